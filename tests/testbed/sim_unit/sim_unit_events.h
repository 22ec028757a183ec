// What the engine's callbacks report to the unit's main thread. The callbacks
// only queue events; every decision and every engine call of the unit is made
// on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

enum sim_unit_event_kind {
    SIM_UNIT_EV_REGISTERED = 0,
    SIM_UNIT_EV_REG_FAILED = 1,
    SIM_UNIT_EV_INCOMING = 2,     // call_id; text: the caller
    SIM_UNIT_EV_CALL_STATE = 3,   // call_id, state, code (last status)
    SIM_UNIT_EV_DIGIT = 4,        // call_id, digit, ms
};

struct sim_unit_event {
    sim_unit_event_kind kind = SIM_UNIT_EV_DIGIT;
    int call_id = -1;
    int state = 0;
    int code = 0;
    char digit = 0;
    uint32_t ms = 0;
    std::string text;
};

void sim_unit_events_push(sim_unit_event ev);
// Takes the next event, waiting at most until deadline; false when none came.
bool sim_unit_events_pop(sim_unit_event* ev, std::chrono::steady_clock::time_point deadline);
