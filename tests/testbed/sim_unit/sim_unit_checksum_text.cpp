// The unit's checksum text, the form the tool's parse_remote reads.
#include "sim_unit_core.h"

#include <cstdio>
#include <cstring>

std::string sim_unit_checksum_text(sim_unit_model model, const checksum_context& ctx, bool wrong) {
    checksum_context copy = ctx;  // final must not disturb the running value
    uint8_t out[CHECKSUM_OUT] = {};
    char text[64];
    if (model == SIM_UNIT_MODEL_CRC32) {
        checksum_ops_crc32.final(&copy, out);
        uint32_t value;
        static_assert(sizeof value <= CHECKSUM_OUT);
        std::memcpy(&value, out, sizeof value);
        if (wrong) value ^= 1u;
        std::snprintf(text, sizeof text, "%u", value);
        return text;
    }
    checksum_ops_sha256.final(&copy, out);
    std::string s;
    for (int i = 0; i < 6; ++i) {
        unsigned number = out[2 * i] + 256u * out[2 * i + 1];
        if (wrong && i == 0) number = (number + 1) % 65536;
        std::snprintf(text, sizeof text, "%05u", number);
        s += text;
    }
    return s;
}
