#include "number_parse/number_parse.h"

namespace {

// The magnitude saturates here: anything above it is out of range for both
// conversions, so the exact value no longer matters.
constexpr uint64_t kSaturated = uint64_t{1} << 33;

struct number_scan {
    uint64_t magnitude;
    bool negative;
    const char* end;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

number_scan scan(const char* text) {
    number_scan r{0, false, text};
    const char* p = text;
    while (is_space(*p)) ++p;
    if (*p == '+' || *p == '-') {
        r.negative = *p == '-';
        ++p;
    }
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
        if (r.magnitude < kSaturated) r.magnitude = r.magnitude * 10 + uint64_t(*p - '0');
        ++p;
    }
    if (p != digits) r.end = p;
    else r.negative = false;
    return r;
}

}  // namespace

uint32_t number_parse_u32(const char* text, const char** end) {
    number_scan s = scan(text);
    if (end) *end = s.end;
    if (s.magnitude > UINT32_MAX) return UINT32_MAX;
    uint32_t v = static_cast<uint32_t>(s.magnitude);
    return s.negative ? 0u - v : v;
}

int32_t number_parse_i32(const char* text, const char** end) {
    number_scan s = scan(text);
    if (end) *end = s.end;
    if (s.negative) {
        if (s.magnitude >= uint64_t{1} << 31) return INT32_MIN;
        return -static_cast<int32_t>(s.magnitude);
    }
    if (s.magnitude > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(s.magnitude);
}

int number_parse_i32_whole(const char* text, int32_t* value) {
    const char* end = nullptr;
    int32_t v = number_parse_i32(text, &end);
    if (*end != '\0') return 0;
    *value = v;
    return 1;
}
