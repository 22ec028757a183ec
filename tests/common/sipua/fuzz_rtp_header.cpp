// The RTP header reader on arbitrary packets: it never reads past the packet,
// and a packet it takes has its payload within it, after the fixed header and
// the CSRC list; the payload is then read to its end, so the sanitizer sees
// any payload that lies outside.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> pkt(data, data + size);  // exact size: a read past it is seen
    sipua::RtpHeader h;
    if (!sipua::rtp_parse(pkt.data(), pkt.size(), &h)) return 0;
    if (size < 12 || (pkt[0] >> 6) != 2) __builtin_trap();
    if (h.payload < 12 + 4u * (pkt[0] & 0x0f)) __builtin_trap();
    if (h.payload > size || h.payload_len > size - h.payload) __builtin_trap();
    unsigned sum = 0;
    for (size_t i = 0; i < h.payload_len; ++i) sum += pkt.at(h.payload + i);
    if (h.pt > 127) __builtin_trap();
    return static_cast<int>(sum & 0);
}
