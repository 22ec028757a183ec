// RTP packets as a test's far end sends them.
#pragma once

#include <cstdint>
#include <string>

// A packet with the first byte b0 (version, padding, extension, CSRC count).
inline std::string rtp(uint8_t b0, int pt, bool marker, uint16_t seq, uint32_t ts, uint32_t ssrc,
                       const std::string& payload) {
    std::string h(12, '\0');
    h[0] = char(b0);
    h[1] = char((marker ? 0x80 : 0) | pt);
    h[2] = char(seq >> 8), h[3] = char(seq);
    for (int i = 0; i < 4; ++i) h[4 + i] = char(ts >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) h[8 + i] = char(ssrc >> (24 - 8 * i));
    return h + payload;
}

// The payload of a telephone event (RFC 4733) of 20 ms.
inline std::string event(int code, bool end = false) {
    return std::string{char(code), char((end ? 0x80 : 0) | 10), char(0), char(0xa0)};
}
