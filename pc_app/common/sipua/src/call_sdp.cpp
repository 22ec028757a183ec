// SDP offer/answer of a call: PCMU and PCMA at 8 kHz and telephone-event
// (payload 101) on one audio stream, with SDES keys when SRTP is on; and the
// start of the call's media once negotiated.
#include <arpa/inet.h>

#include <cstring>

#include "engine.h"
#include "call.h"
#include "media.h"

namespace sipua {

int sdp_prepare(Engine* e, Call* c, const sa* laddr) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    sipua_status_t st = SIPUA_SUCCESS;
    c->media = e->media->open(c->id, any, &st);
    if (!c->media) return st;
    sa rtp = *laddr;
    sa_set_port(&rtp, ntohs(c->media->local.sin_port));
    if (sa_af(&e->sdp_rtp_addr) == AF_INET) rtp = e->sdp_rtp_addr;
    int err = sdp_session_alloc(mem_out(c->sdp), &rtp);
    if (!err) err = sdp_media_add(&c->sdpm, c->sdp.get(), "audio", sa_port(&rtp), srtp_proto(e, c));
    if (!err) err = srtp_local(c);
    if (!err)
        err = sdp_format_add(nullptr, c->sdpm, false, "0", "PCMU", 8000, 1, nullptr, nullptr,
                             nullptr, false, nullptr);
    if (!err)
        err = sdp_format_add(nullptr, c->sdpm, false, "8", "PCMA", 8000, 1, nullptr, nullptr,
                             nullptr, false, nullptr);
    if (!err)
        err = sdp_format_add(nullptr, c->sdpm, false, "101", telev_rtpfmt, 8000, 1, nullptr,
                             nullptr, nullptr, false, "0-15");
    return err ? SIPUA_ENOMEM : SIPUA_SUCCESS;
}

int sdp_offer(Call* c, mbuf** mbp) {
    // Always our full offer: also the formats that an earlier answer left out.
    for (le* l = list_head(sdp_media_format_lst(c->sdpm, true)); l; l = l->next)
        static_cast<sdp_format*>(l->data)->sup = true;
    return sdp_encode(mbp, c->sdp.get(), true) ? SIPUA_ESDP : 0;
}
int sdp_answer(Call* c, mbuf** mbp) { return sdp_encode(mbp, c->sdp.get(), false) ? SIPUA_ESDP : 0; }

int sdp_take_remote(Call* c, mbuf* mb, bool offer) {
    if (!mb || !c->sdp) return SIPUA_ESDP;
    size_t pos = mb->pos;
    int err = sdp_decode(c->sdp.get(), mb, offer);
    mb->pos = pos;
    if (err) return SIPUA_EINVAL;  // not a session description at all
    const sdp_format* f = sdp_media_rformat(c->sdpm, nullptr);
    if (!f || (str_casecmp(f->name, "PCMU") && str_casecmp(f->name, "PCMA"))) {
        // The first common format may be telephone-event: look for audio.
        f = sdp_media_rformat(c->sdpm, "PCMU");
        if (!f) f = sdp_media_rformat(c->sdpm, "PCMA");
    }
    if (!f || sdp_media_rport(c->sdpm) == 0) return SIPUA_ESDP;
    return srtp_take_remote(c, offer);
}

void media_update(Engine* e, Call* c) {
    if (!c->media || !c->sdpm) return;
    const sdp_format* f = sdp_media_rformat(c->sdpm, "PCMU");
    const sdp_format* fa = sdp_media_rformat(c->sdpm, "PCMA");
    const sdp_format* first = sdp_media_rformat(c->sdpm, nullptr);
    if (first && !str_casecmp(first->name, "PCMA")) f = first;
    if (!f) f = fa;
    const sdp_format* tel = sdp_media_rformat(c->sdpm, telev_rtpfmt);
    // Ours as our last description numbered it (an answer of ours takes the
    // offer's number; an offer of ours keeps 101 whatever the answer names).
    const sdp_format* ltel = sdp_media_format(c->sdpm, true, nullptr, -1, telev_rtpfmt, -1, -1);
    const sa* raddr = sdp_media_raddr(c->sdpm);
    if (raddr && sa_af(&e->rtp_peer_addr) == AF_INET) raddr = &e->rtp_peer_addr;
    if (!f || !raddr || sa_af(raddr) != AF_INET || sa_port(raddr) == 0) {
        c->media_status = SIPUA_CALL_MEDIA_ERROR;
        return;
    }
    // A hold: a direction that lets us send nothing (the far end's sendonly
    // or inactive), or the older form, no address at all (c=0.0.0.0), which
    // keeps what was learnt of the peer's address.
    bool no_addr = sa_in(raddr) == 0;
    if (no_addr) {
        // Held before any address of the peer was known: nowhere to send to.
        std::lock_guard<std::mutex> g(c->media->mu);
        if (c->media->src.peer.sin_family != AF_INET) {
            c->media_status = SIPUA_CALL_MEDIA_ERROR;
            return;
        }
    }
    bool send = (sdp_media_dir(c->sdpm) & SDP_SENDONLY) != 0 && !no_addr;
    bool held, resumed, no_tel;
    unsigned dropped = 0;
    {
        CallMedia& m = *c->media;
        std::lock_guard<std::mutex> g(m.mu);
        if (!no_addr) m.src.negotiated(raddr->u.in);
        m.pt = str_casecmp(f->name, "PCMA") ? 0 : 8;
        no_tel = !tel && (!m.active || m.tel_pt >= 0);
        m.tel_pt = tel ? tel->pt : -1;
        m.tel_pt_local = tel && ltel ? ltel->pt : -1;
        held = m.send && !send;
        resumed = !m.send && send;
        if (held) {
            // Digits waiting now would go out stale after the resume: dropped.
            dropped = static_cast<unsigned>(m.dtmf.queue.size() + (m.dtmf.code >= 0 ? 1 : 0));
            m.dtmf.queue.clear();
            m.dtmf.code = -1;
        }
        m.send = send;
        m.active = true;
    }
    srtp_apply(c);
    c->conf_slot = e->media->activate(c->media);
    c->media_status = SIPUA_CALL_MEDIA_ACTIVE;
    int id = c->id;
    elog(4, "call %d media active: pt %d, telephone-event %d (ours %d), %s", id, c->media->pt,
         c->media->tel_pt, c->media->tel_pt_local, send ? "sending" : "not sending");
    if (no_tel) elog(2, "call %d: the far end accepted no telephone-event: no DTMF can be sent", id);
    if (held)
        elog(2, "call %d: the far end holds the call: nothing is sent until it resumes (%u DTMF "
             "digits dropped)", id, dropped);
    if (resumed) elog(2, "call %d: the far end resumed the call", id);
    if (e->cb.on_call_media_state) e->cb.on_call_media_state(id);
}

}  // namespace sipua
