// The unit's use of the SIP engine: start, accounts, stop. The engine's
// callbacks become sim_unit_events.
#pragma once

#include <string>

#include "sim_unit_options.h"

struct sim_unit_engine {
    int acc_id = -1;       // the account that registers or takes the calls
    int call_acc_id = -1;  // the account the unit calls from
    std::string address;   // the unit's own address, for the ready line
    bool registering = false;
};

// Creates and starts the engine and adds the accounts. "" on success, else
// what failed. A registering account reports its result as an event.
std::string sim_unit_engine_start(const sim_unit_options& opts, sim_unit_engine* eng);
void sim_unit_engine_stop();
