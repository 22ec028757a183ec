// Authenticate first, then let libre decrypt (see srtp_rx.h).
#include "srtp_rx.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace sipua {

namespace {

constexpr size_t kMasterKey = 16;
constexpr size_t kTag = 10;           // HMAC-SHA1 truncated to 80 bits
constexpr size_t kRtpHeader = 12;
constexpr uint8_t kLabelRtpAuth = 0x01;
constexpr int kMaxStreams = 8;        // libre's limit of streams per session

// The session key of `label` (RFC 3711 4.3, key derivation rate 0): the
// AES-CM key stream of the master key from the master salt with the label
// in its eighth byte.
bool derive(const uint8_t* key, uint8_t label, uint8_t* out, size_t out_len) {
    uint8_t iv[16] = {};
    std::memcpy(iv, key + kMasterKey, SrtpRx::kKeyLen - kMasterKey);
    iv[7] ^= label;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    std::vector<uint8_t> zeros(out_len, 0);
    int n = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv) == 1 &&
              EVP_EncryptUpdate(ctx, out, &n, zeros.data(), static_cast<int>(out_len)) == 1 &&
              static_cast<size_t>(n) == out_len;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

uint32_t rd32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Length of the RTP header with its CSRCs and extension, 0 when the packet
// cannot hold it and a tag (libre would refuse it before authenticating).
size_t header_len(const uint8_t* buf, size_t len) {
    if (len < kRtpHeader || (buf[0] >> 6) != 2) return 0;
    size_t h = kRtpHeader + 4u * (buf[0] & 0x0f);
    if (buf[0] & 0x10) {
        if (len < h + 4) return 0;
        h += 4 + 4u * ((buf[h + 2] << 8) | buf[h + 3]);
    }
    return len >= h + kTag ? h : 0;
}

}  // namespace

std::unique_ptr<SrtpRx> SrtpRx::make(const uint8_t* key, size_t key_len) {
    if (!key || key_len != kKeyLen) return nullptr;
    std::unique_ptr<SrtpRx> rx(new SrtpRx());
    if (!derive(key, kLabelRtpAuth, rx->auth_key_.data(), rx->auth_key_.size())) return nullptr;
    if (srtp_alloc(&rx->ctx_, SRTP_AES_CM_128_HMAC_SHA1_80, key, key_len, 0)) return nullptr;
    return rx;
}

SrtpRx::~SrtpRx() { mem_deref(ctx_); }

SrtpRx::Stream* SrtpRx::find(uint32_t ssrc) {
    for (auto& s : streams_)
        if (s.ssrc == ssrc) return &s;
    return nullptr;
}

bool SrtpRx::tag_matches(const uint8_t* buf, size_t len, uint32_t roc) {
    const size_t auth_len = len - kTag;
    scratch_.assign(buf, buf + auth_len);
    const uint32_t roc_n = htonl(roc);
    const auto* r = reinterpret_cast<const uint8_t*>(&roc_n);
    scratch_.insert(scratch_.end(), r, r + sizeof roc_n);
    uint8_t md[EVP_MAX_MD_SIZE];
    unsigned md_len = 0;
    if (!HMAC(EVP_sha1(), auth_key_.data(), static_cast<int>(auth_key_.size()), scratch_.data(),
              scratch_.size(), md, &md_len) ||
        md_len < kTag)
        return false;
    return CRYPTO_memcmp(md, buf + auth_len, kTag) == 0;
}

bool SrtpRx::decrypt(uint8_t* buf, size_t* len) {
    if (!header_len(buf, *len)) return false;
    const uint16_t seq = static_cast<uint16_t>((buf[2] << 8) | buf[3]);
    const uint32_t ssrc = rd32(buf + 8);

    // The index libre will use: a new stream starts at this packet; a known
    // one refuses a jump of more than half the sequence space forward and
    // counts a fall of half or more as the next rollover.
    Stream* s = find(ssrc);
    if (!s && static_cast<int>(streams_.size()) >= kMaxStreams) return false;
    Stream cur = s ? *s : Stream{ssrc, 0, seq};
    const int diff = static_cast<int>(seq) - static_cast<int>(cur.s_l);
    if (diff > 32768) return false;
    const bool rollover = diff <= -32768;
    if (rollover) {
        cur.roc += 1;
        cur.s_l = 0;
    }
    if (!tag_matches(buf, *len, cur.roc)) return false;

    mbuf mb{};
    mb.buf = buf;
    mb.size = *len;
    mb.end = *len;
    const int err = srtp_decrypt(ctx_, &mb);
    // libre has now made the stream and moved its counter as computed above;
    // its highest sequence number moves only with a packet it took.
    if (!err && seq > cur.s_l) cur.s_l = seq;
    if (s) *s = cur;
    else streams_.push_back(cur);
    if (err) return false;
    *len = mb.end;
    return true;
}

}  // namespace sipua
