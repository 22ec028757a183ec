// Lower-case hex text of a digest, for comparing with published vectors.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

inline std::string hex(const uint8_t* p, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
    }
    return out;
}
