// SRTP of a call with SDES keys in the SDP (RFC 4568, AES_CM_128_HMAC_SHA1_80
// only). Optional: RTP/AVP offered with an a=crypto line, plain RTP when the
// peer sends no key. Mandatory: RTP/SAVP offered, and a description without a
// usable key is refused (488 to an offer; the call ends after an answer).
// The keys travel in the SDP as the standard defines: in the clear unless the
// signalling itself is protected (TLS).
#include <openssl/rand.h>

#include <cstring>

#include "engine.h"
#include "account.h"
#include "call.h"
#include "media.h"

namespace sipua {

namespace {

constexpr const char* kSuite = "AES_CM_128_HMAC_SHA1_80";
constexpr int kLocalTag = 1;

struct Pick {
    bool found = false;
    int tag = 0;
    std::array<uint8_t, 30> key{};
};

// One a=crypto line: "<tag> <suite> inline:<key||salt base64>[|lifetime|mki] ...".
bool crypto_h(const char* name, const char* value, void* arg) {
    (void)name;
    auto* pick = static_cast<Pick*>(arg);
    if (!value) return false;
    pl tag, suite, key;
    if (re_regex(value, std::strlen(value), "[0-9]+[ \t]+[^ \t]+[ \t]+inline:[^ \t|]+", &tag,
                 nullptr, &suite, nullptr, &key))
        return false;
    if (pl_strcmp(&suite, kSuite)) return false;
    uint8_t raw[64];
    size_t n = sizeof raw;
    if (base64_decode(key.p, key.l, raw, &n) || n != pick->key.size()) return false;
    std::memcpy(pick->key.data(), raw, n);
    pick->tag = static_cast<int>(pl_u32(&tag));
    pick->found = true;
    return true;  // the first usable line
}

int set_crypto_attr(Call* c, int tag) {
    char b64[64];
    size_t n = sizeof b64 - 1;
    if (base64_encode(c->srtp_lkey.data(), c->srtp_lkey.size(), b64, &n)) return ENOMEM;
    b64[n] = '\0';
    return sdp_media_set_lattr(c->sdpm, true, "crypto", "%d %s inline:%s", tag, kSuite, b64);
}

}  // namespace

const char* srtp_proto(Engine* e, Call* c) {
    Account* a = c->acc_id >= 0 ? e->accounts[c->acc_id].get() : nullptr;
    int mode = a ? a->cfg.cfg.use_srtp : g_default_srtp.load();
    if (mode < SIPUA_MEDIA_SRTP_DISABLED || mode > SIPUA_MEDIA_SRTP_MANDATORY)
        mode = SIPUA_MEDIA_SRTP_DISABLED;
    c->srtp_mode = mode;
    return mode == SIPUA_MEDIA_SRTP_MANDATORY ? "RTP/SAVP" : "RTP/AVP";
}

int srtp_local(Call* c) {
    if (c->srtp_mode == SIPUA_MEDIA_SRTP_DISABLED) return 0;
    if (RAND_bytes(c->srtp_lkey.data(), static_cast<int>(c->srtp_lkey.size())) != 1) return EIO;
    // Either profile is matched in a peer's description; the answer keeps the offer's.
    int err = sdp_media_set_alt_protos(c->sdpm, 2, "RTP/AVP", "RTP/SAVP");
    if (!err) err = set_crypto_attr(c, kLocalTag);
    return err;
}

sipua_status_t srtp_take_remote(Call* c, bool offer) {
    if (c->srtp_mode == SIPUA_MEDIA_SRTP_DISABLED) return SIPUA_SUCCESS;
    Pick pick;
    (void)sdp_media_rattr_apply(c->sdpm, "crypto", crypto_h, &pick);
    c->srtp_remote = pick.found;
    if (pick.found) c->srtp_rkey = pick.key;
    if (offer) {
        // Our answer carries our key under the tag the offer chose, or no line.
        if (pick.found) {
            if (set_crypto_attr(c, pick.tag)) return SIPUA_ENOMEM;
        } else {
            sdp_media_del_lattr(c->sdpm, "crypto");
        }
    }
    if (!pick.found && c->srtp_mode == SIPUA_MEDIA_SRTP_MANDATORY) {
        if (!offer) c->srtp_refused = true;
        return SIPUA_ESDP;
    }
    return SIPUA_SUCCESS;
}

void srtp_apply(Call* c) {
    srtp* tx = nullptr;
    std::unique_ptr<SrtpRx> rx;
    bool on = false;
    if (c->srtp_remote && c->srtp_mode != SIPUA_MEDIA_SRTP_DISABLED) {
        if (!srtp_alloc(&tx, SRTP_AES_CM_128_HMAC_SHA1_80, c->srtp_lkey.data(),
                        c->srtp_lkey.size(), 0))
            rx = SrtpRx::make(c->srtp_rkey.data(), c->srtp_rkey.size());
        if (!rx) {
            tx = static_cast<srtp*>(mem_deref(tx));
            elog(1, "call %d: SRTP set-up failed", c->id);
        }
        on = tx != nullptr;
    }
    {
        // The media threads use them only under this lock.
        std::lock_guard<std::mutex> g(c->media->mu);
        std::swap(c->media->srtp_tx, tx);
        std::swap(c->media->srtp_rx, rx);
    }
    mem_deref(tx);
    rx.reset();
    elog(4, "call %d: SRTP %s", c->id, on ? "on" : "off");
}

}  // namespace sipua
