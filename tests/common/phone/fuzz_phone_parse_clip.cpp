// The number reader on any text: no fault, and a found number is short,
// printable ASCII (safe to compare and to log) and written inside the buffer;
// a text without one leaves the buffer as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vx_phone_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);  // cut at a NUL by the reader
    char area[257];
    std::memset(area, 'U', sizeof area);
    area[255] = '\0';
    char* buffer = area;
    int result = vx_phone_parse_clip(text.c_str(), &buffer);
    if (area[256] != 'U') std::abort();
    if (result == 1) {
        for (size_t i = 0; i < 255; ++i)
            if (area[i] != 'U') std::abort();
        return 0;
    }
    if (result != 0) std::abort();
    size_t n = strnlen(area, sizeof area);
    if (n > 255) std::abort();
    for (size_t i = 0; i < n; ++i)
        if (area[i] < 0x21 || area[i] > 0x7e) std::abort();
    return 0;
}
