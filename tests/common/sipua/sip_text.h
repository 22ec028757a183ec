// SIP responses from text for the engine's unit tests.
#pragma once

#include <string>

#include <re.h>

// The response text decoded; nullptr when it does not decode.
struct Decoded {
    explicit Decoded(const std::string& text) {
        mbuf* mb = mbuf_alloc(text.size());
        mbuf_write_str(mb, text.c_str());
        mb->pos = 0;
        if (sip_msg_decode(&msg, mb)) msg = nullptr;
        mem_deref(mb);
    }
    ~Decoded() { mem_deref(msg); }
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
    sip_msg* msg = nullptr;
};

inline std::string response(const std::string& code, const std::string& headers) {
    return "SIP/2.0 " + code + "\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
           "From: <sip:tool@127.0.0.1>;tag=1\r\nTo: <sip:tool@127.0.0.1>;tag=2\r\n"
           "Call-ID: c1\r\nCSeq: 2 REGISTER\r\n" + headers + "Content-Length: 0\r\n\r\n";
}

