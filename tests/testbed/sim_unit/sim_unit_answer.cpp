// What the unit answers to each of the tool's messages, and what it records.
#include "sim_unit_core.h"

#include "dtmf_protocol/dtmf_msg.h"

namespace {

const char* const kAccepted = "011";
const char* const kRefused = "010";

// Compares without stopping at the first difference.
bool same_secret(const std::string& a, const std::string& b) {
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < a.size(); ++i) diff |= unsigned(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

std::string on_command(sim_unit_core* core, uint8_t code, const std::string& arg) {
    switch (code) {
    case DTMF_CMD_AUTH:
        core->authenticated =
            !core->settings.faults.refuse_password && same_secret(arg, core->settings.service_password);
        return core->authenticated ? kAccepted : kRefused;
    case DTMF_CMD_RESET:
    case DTMF_CMD_PRESET:
        return core->authenticated ? kAccepted : kRefused;
    case DTMF_CMD_BEGIN:
        if (!core->authenticated) return kRefused;
        core->begun = true;
        core->received.clear();
        sim_unit_ops(core->settings.model).init(&core->checksum);
        return kAccepted;
    case DTMF_CMD_CONFIRM:
        if (!core->begun) return kRefused;
        core->confirmed = true;
        return kAccepted;
    case DTMF_CMD_END:
        core->ended = true;
        return kAccepted;
    default:
        return kRefused;
    }
}

std::string on_batch(sim_unit_core* core, const std::string& body) {
    ++core->batch_no;
    if (!core->begun || core->settings.faults.refuse_batch == core->batch_no) return kRefused;
    std::vector<sim_unit_param> items;
    if (!sim_unit_parse_items(body, &items)) return kRefused;
    core->received.insert(core->received.end(), items.begin(), items.end());
    sim_unit_ops(core->settings.model)
        .update(&core->checksum, reinterpret_cast<const uint8_t*>(body.data()),
                static_cast<uint32_t>(body.size()));
    return kAccepted;
}

}  // namespace

std::string sim_unit_core_answer(sim_unit_core* core, const std::string& message) {
    uint8_t type = 0;
    uint8_t code = 0;
    const char* payload = nullptr;
    if (!dtmf_msg_parse(message.c_str(), &type, &code, &payload)) return kRefused;
    std::string rest = payload ? payload : "";
    switch (type) {
    case DTMF_MSG_COMMAND:
        return on_command(core, code, rest);
    case DTMF_MSG_PARAMS:
        return on_batch(core, rest);
    case DTMF_MSG_CHECKSUM:
        return "09" + sim_unit_checksum_text(core->settings.model, core->checksum,
                                             core->settings.faults.wrong_checksum);
    default:
        return kRefused;
    }
}
