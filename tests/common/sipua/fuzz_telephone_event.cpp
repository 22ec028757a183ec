// The RFC 4733 reader on a stream of arbitrary packets: each input is a run
// of (SSRC, sequence, timestamp, payload length, payload) records, the SSRC
// one of a few so that streams interleave. It never reads past a payload,
// reports only DTMF characters, and never an event from a packet shorter
// than an event.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sipua::DtmfReceiver rx;
    size_t at = 0;
    while (at + 8 <= size) {
        uint32_t ssrc = data[at] % 8;
        uint16_t seq = static_cast<uint16_t>(data[at + 1] << 8 | data[at + 2]);
        uint32_t ts = uint32_t(data[at + 3]) << 24 | uint32_t(data[at + 4]) << 16 |
                      uint32_t(data[at + 5]) << 8 | data[at + 6];
        size_t len = data[at + 7] % 16;
        at += 8;
        if (len > size - at) len = size - at;
        // An exact-size copy, so that the sanitizer sees any read past it.
        std::vector<uint8_t> payload(data + at, data + at + len);
        at += len;
        int ch = rx.on_packet(ssrc, seq, ts, payload.data(), payload.size());
        if (ch) {
            if (!std::strchr("0123456789*#ABCDR", ch)) __builtin_trap();
        }
        if (ch && payload.size() < 4) __builtin_trap();  // no event without its 4 bytes
    }
    return 0;
}
