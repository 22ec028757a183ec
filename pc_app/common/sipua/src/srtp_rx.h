// The receiving side of one call's SRTP (AES_CM_128_HMAC_SHA1_80): a packet
// changes SRTP state only once its tag checks out.
//
// libre's srtp_decrypt makes a stream for every new SSRC (8 at most) and
// moves a stream's rollover counter before it checks the tag, so anyone's
// packets could use up the streams or shift the counter and leave the peer's
// packets failing. Each packet is therefore authenticated here first, with
// the session's authentication key and the index libre is about to use, and
// only a packet that passes reaches libre, which decrypts it and keeps its
// replay window. The index follows libre's own (a mirror per SSRC of its
// rollover counter and highest sequence number), so both always agree.
//
// Used by the media thread under the call's CallMedia::mu.
#pragma once

#include <re.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sipua {

class SrtpRx {
public:
    static constexpr size_t kKeyLen = 30;  // master key (16) and master salt (14)

    // Keyed by the peer's master key and salt; nullptr when libre or the key
    // derivation fails.
    static std::unique_ptr<SrtpRx> make(const uint8_t* key, size_t key_len);
    ~SrtpRx();
    SrtpRx(const SrtpRx&) = delete;
    SrtpRx& operator=(const SrtpRx&) = delete;

    // Authenticates the packet and decrypts it in place (*len becomes the
    // length without the tag). False when it fails: SRTP state is unchanged
    // unless the packet authenticated (then libre may still refuse a replay).
    bool decrypt(uint8_t* buf, size_t* len);

private:
    SrtpRx() = default;
    struct Stream {
        uint32_t ssrc;
        uint32_t roc;  // rollover counter
        uint16_t s_l;  // highest sequence number taken
    };
    Stream* find(uint32_t ssrc);
    bool tag_matches(const uint8_t* buf, size_t len, uint32_t roc);

    srtp* ctx_ = nullptr;
    std::array<uint8_t, 20> auth_key_{};
    std::vector<Stream> streams_;  // the streams libre holds, as it holds them
    std::vector<uint8_t> scratch_;  // a packet and its rollover counter, to authenticate
};

}  // namespace sipua
