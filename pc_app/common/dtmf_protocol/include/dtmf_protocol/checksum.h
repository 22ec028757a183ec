// Checksum methods of the parameter transfer: SHA-256 (FIPS 180-4) and the
// reflected CRC-32 of ISO/IEC 3309 / IEEE 802.3, both computed here. The
// device model picks one of the two constant instances; the session calls
// init, update for each 08 item list, then final, parse_remote and equal.
// No operation allocates, logs or keeps state outside the context.
#pragma once
#include <cstdint>

struct sha256_ctx {
    uint32_t count_low;   // bytes absorbed since init, low half
    uint32_t count_high;  // high half, incremented when count_low wraps
    uint32_t hash[8];     // intermediate hash value H0..H7
    uint8_t block[64];    // the first (count mod 64) bytes are pending
};

// The parameters and the register of the generic bit-by-bit CRC engine
// (width 8 to 32 bits). The CRC-32 method builds one for each update.
struct crc_params {
    uint32_t width;
    uint32_t poly;     // most significant bit first, top term left out
    uint32_t init;
    uint32_t refin;    // non-zero: input bytes are bit-reversed
    uint32_t refout;   // non-zero: the register is reversed before xorout
    uint32_t xorout;
    uint32_t reg;      // the running register, kept to width bits
};

// The running checksum of either method: the SHA-256 state, or the CRC-32
// value as zlib's crc32() would return it so far.
union checksum_context {
    sha256_ctx sha256;
    uint32_t crc32;
};

enum { CHECKSUM_OUT = 32 };  // bytes of the buffers of final and parse_remote

struct checksum_ops {
    void (*init)(checksum_context* ctx);
    void (*update)(checksum_context* ctx, const uint8_t* data, uint32_t length);
    void (*final)(checksum_context* ctx, uint8_t* out);
    // 0 when text is a valid answer of the unit, 1 otherwise.
    int (*parse_remote)(const char* text, uint8_t* out);
    // 1 when the computed and the remote checksums match, else 0.
    int (*equal)(const uint8_t* computed, const uint8_t* remote);
};

extern const checksum_ops checksum_ops_sha256;  // "OrvexConfig"
extern const checksum_ops checksum_ops_crc32;   // "TalixConfig"
