// Which datagrams the engine decodes at all: STUN by its header, SIP by its
// first line's start and a line end within the first kilobyte; anything else
// is dropped unread, so that a long line-less datagram costs nothing.
#include <gtest/gtest.h>

#include <string>

#include "transport.h"

namespace {

std::string stun(uint8_t first, uint32_t cookie) {
    std::string s(20, '\0');
    s[0] = static_cast<char>(first);
    s[1] = 0x01;
    for (int i = 0; i < 4; ++i) s[4 + i] = static_cast<char>(cookie >> (24 - 8 * i));
    return s;
}

TEST(WireFilter, TakesSipAndStunByTheirFirstBytesAlone) {
    const std::string line_at_edge = "OPTIONS " + std::string(sipua::kLineWindow - 10, 'a') + "\r\n";
    const std::string line_past_edge = "OPTIONS " + std::string(sipua::kLineWindow - 9, 'a') + "\r\n";
    const struct {
        const char* what;
        std::string data;
        bool taken;
    } cases[] = {
        {"a request", "OPTIONS sip:tool@127.0.0.1 SIP/2.0\r\nVia: x\r\n\r\n", true},
        {"a method of marks", "X-Met.h!%*_+`'~ sip:a SIP/2.0\r\n", true},
        {"a response", "SIP/2.0 200 OK\r\nCall-ID: x\r\n\r\n", true},
        {"a STUN binding request", stun(0x00, 0x2112A442), true},
        {"a line end at the edge of the first kilobyte", line_at_edge, true},
        {"a line end just past it", line_past_edge, false},
        {"65 KB without a line end", std::string(65000, 'A'), false},
        {"a response without a line end", "SIP/2.0 200 OK", false},
        {"a space first", " OPTIONS sip:a SIP/2.0\r\n", false},
        {"no space after the method", "OPTIONS\r\n", false},
        {"a character outside a token", "OPT<IONS sip:a SIP/2.0\r\n", false},
        {"a terminal control sequence", "\x1b[2J\x1b[H sip:a\r\n", false},
        {"STUN with the top bits set", stun(0xC0, 0x2112A442), false},
        {"STUN without the magic cookie", stun(0x00, 0x2112A443), false},
        {"STUN shorter than its header", stun(0x00, 0x2112A442).substr(0, 19), false},
        {"binary", std::string("\x80\x00\x12\x34\xde\xad\xbe\xef\r\n", 10), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sipua::wire_looks_valid(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()),
                  c.taken);
    }
}

}  // namespace
