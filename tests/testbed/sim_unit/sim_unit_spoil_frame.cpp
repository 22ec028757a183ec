// An answer frame with a wrong check digit, for the invalid-answer fault.
#include "sim_unit_core.h"

#include "dtmf_protocol/dtmf_frame.h"

std::string sim_unit_spoil_frame(const std::string& text) {
    char frame[DTMF_FRAME_BUF];
    dtmf_frame_encode(text.c_str(), frame);
    std::string spoiled = frame;
    size_t check = spoiled.size() - 2;
    char out[DTMF_FRAME_BUF];
    // The first digit that the decoder refuses in the check position.
    for (char d = '0'; d <= '9'; ++d) {
        spoiled[check] = d;
        if (!dtmf_frame_decode(out, spoiled.c_str())) break;
    }
    return spoiled;
}
