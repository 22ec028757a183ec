#include "dtmf_protocol/checksum.h"

namespace {

uint8_t reverse8(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1u) << (7 - i)));
    return r;
}

}  // namespace

void crc_update_byte(crc_params* params, uint8_t byte) {
    uint32_t topbit = uint32_t{1} << (params->width - 1);
    uint32_t mask = params->width >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << params->width) - 1;
    if (params->refin) byte = reverse8(byte);
    params->reg ^= uint32_t(byte) << (params->width - 8);
    for (int i = 0; i < 8; ++i) {
        params->reg = (params->reg & topbit) ? (params->reg << 1) ^ params->poly : params->reg << 1;
        params->reg &= mask;
    }
}
