// One run of the simulated unit on the SIP engine: get ready, take or place
// one call, answer the tool's digits through the protocol core, and end.
#pragma once

#include <atomic>

#include "sim_unit_options.h"

enum sim_unit_exit_code {
    SIM_UNIT_EXIT_SESSION_DONE = 0,  // 0601 answered, then the call ended
    SIM_UNIT_EXIT_USAGE = 1,         // bad command line
    SIM_UNIT_EXIT_SETUP = 2,         // engine, transport or account could not be set up
    SIM_UNIT_EXIT_REGISTRATION = 3,  // the server refused or did not answer the REGISTER
    SIM_UNIT_EXIT_NO_CALL = 4,       // no call was established (declined, unanswered, failed)
    SIM_UNIT_EXIT_SESSION_CUT = 5,   // the call ended before 0601 was answered
    SIM_UNIT_EXIT_TIMEOUT = 6,       // --timeout ran out
    SIM_UNIT_EXIT_STOPPED = 7,       // SIGTERM or SIGINT
};

// Returns one of the exit codes above. stop is polled at least every 100 ms.
int sim_unit_run(const sim_unit_options& opts, const std::atomic<bool>& stop);
