// Which instruction set extensions the checksum engines may use on this CPU.
#include "checksum_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace {

constexpr unsigned kEcx1Pclmul = 1u << 1;
constexpr unsigned kEcx1Ssse3 = 1u << 9;
constexpr unsigned kEcx1Sse41 = 1u << 19;
constexpr unsigned kEbx7Sha = 1u << 29;

unsigned leaf1_ecx() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) ? c : 0;
}

unsigned leaf7_ebx() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) ? b : 0;
}

bool has_all(unsigned reg, unsigned bits) { return (reg & bits) == bits; }

}  // namespace

bool sha256_shani_available() {
    return has_all(leaf1_ecx(), kEcx1Ssse3 | kEcx1Sse41) && has_all(leaf7_ebx(), kEbx7Sha);
}

bool crc32_fold_available() { return has_all(leaf1_ecx(), kEcx1Pclmul | kEcx1Sse41); }

#else

bool sha256_shani_available() { return false; }
bool crc32_fold_available() { return false; }

#endif
