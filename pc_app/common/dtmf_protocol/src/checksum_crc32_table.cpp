// Reflected CRC-32 by tables, sixteen bytes per step ("slicing by 16").
#include "checksum_internal.h"

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;  // 0x04C11DB7 bit-reversed
constexpr int kSlices = 16;

// table[k][b]: the register change of byte b followed by k zero bytes.
struct Tables {
    uint32_t t[kSlices][256];
};

constexpr Tables make_tables() {
    Tables tables{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = b;
        for (int i = 0; i < 8; ++i) r = (r & 1u) ? (r >> 1) ^ kPoly : r >> 1;
        tables.t[0][b] = r;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t prev = tables.t[k - 1][b];
            tables.t[k][b] = (prev >> 8) ^ tables.t[0][prev & 0xFFu];
        }
    }
    return tables;
}

constexpr Tables kTables = make_tables();

uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// What the four bytes of word add to the register when `zeros` to
// `zeros` + 3 bytes still follow them.
uint32_t slice(uint32_t word, int zeros) {
    const auto& t = kTables.t;
    return t[zeros + 3][word & 0xFFu] ^ t[zeros + 2][(word >> 8) & 0xFFu] ^
           t[zeros + 1][(word >> 16) & 0xFFu] ^ t[zeros][word >> 24];
}

}  // namespace

uint32_t crc32_update_table(uint32_t reg, const uint8_t* data, size_t length) {
    while (length >= kSlices) {
        reg = slice(load_le32(data) ^ reg, 12) ^ slice(load_le32(data + 4), 8) ^
              slice(load_le32(data + 8), 4) ^ slice(load_le32(data + 12), 0);
        data += kSlices;
        length -= kSlices;
    }
    for (; length > 0; --length, ++data) reg = (reg >> 8) ^ kTables.t[0][(reg ^ *data) & 0xFFu];
    return reg;
}
