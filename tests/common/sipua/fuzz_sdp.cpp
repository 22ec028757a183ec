// The engine's SDP handling on arbitrary remote session descriptions: the
// offer it prepares for a call, the remote offer or answer taken into it, the
// media started from it and the answer encoded back. Nothing may crash or
// leak, and media only starts towards an IPv4 peer with a port.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "account.h"
#include "call.h"
#include "transport.h"
#include "media.h"

namespace {

sipua::Engine* engine() {
    static sipua::Engine* e = [] {
        auto* eng = new sipua::Engine();
        sipua_media_config cfg;
        sipua_media_config_default(&cfg);
        eng->media = std::make_unique<sipua::Media>(cfg, nullptr);
        return eng;
    }();
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    sipua::Engine* e = engine();
    sipua::Call c;
    sa laddr;
    sa_set_str(&laddr, "127.0.0.1", 5060);
    if (sipua::sdp_prepare(e, &c, &laddr) != SIPUA_SUCCESS) return 0;
    bool offer = data[0] & 1;
    mbuf* mb = mbuf_alloc(size);
    mbuf_write_mem(mb, data + 1, size - 1);
    mb->pos = 0;
    if (sipua::sdp_take_remote(&c, mb, offer) == SIPUA_SUCCESS) {
        sipua::media_update(e, &c);
        if (c.media_status == SIPUA_CALL_MEDIA_ACTIVE) {
            if (c.media->src.peer.sin_family != AF_INET || c.media->src.peer.sin_port == 0)
                __builtin_trap();
        }
        mbuf* out = nullptr;
        if (offer) (void)sipua::sdp_answer(&c, &out);
        else (void)sipua::sdp_offer(&c, &out);
        mem_deref(out);
    }
    mem_deref(mb);
    if (c.media) e->media->close(c.media);
    c.media.reset();
    c.sdp.reset();
    return 0;
}
