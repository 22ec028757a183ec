// sipua_verify_url on arbitrary text: never crashes, gives the same answer
// twice, and anything it accepts names a scheme it knows.
#include <strings.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sipua/sipua.h"

namespace {

bool names_scheme(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("sip:") != std::string::npos || lower.find("sips:") != std::string::npos ||
           lower.find("tel:") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    sipua_status_t first = sipua_verify_url(text.c_str());
    if (sipua_verify_url(text.c_str()) != first) __builtin_trap();
    if (first == SIPUA_SUCCESS && !names_scheme(text.c_str())) __builtin_trap();
    return 0;
}
