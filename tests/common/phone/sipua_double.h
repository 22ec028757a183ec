// A small stand-in for the SIP engine, linked into the phone layer's tests
// only, for the cases the real engine cannot produce on demand: a chosen
// failure of any step, a refused digit, call states and video windows set by
// the test, and timers that fire only when the test runs them.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sipua/sipua.h"

struct dbl_media {
    sipua_media_type type;
    sipua_vid_win_id win_in;  // video only
};

struct dbl_call {
    sipua_inv_state state = SIPUA_INV_STATE_INCOMING;
    sipua_role_e role = SIPUA_ROLE_UAS;
    sipua_acc_id acc_id = 0;
    std::string remote_info;
    std::string remote_contact;
    sipua_call_media_status media_status = SIPUA_CALL_MEDIA_NONE;
    sipua_conf_port_id conf_slot = -1;
    std::vector<dbl_media> media;
};

struct dbl_timer {
    sipua_timer_entry* entry;
    long msec;
};

struct dbl_state {
    std::vector<std::string> journal;              // engine calls, e.g. "conf_connect 3 0"
    std::map<std::string, sipua_status_t> fail;    // engine call name -> status it returns
    sipua_config ua{};                             // as handed to sipua_init
    std::string user_agent;
    sipua_logging_config log{};
    std::string log_filename;
    sipua_acc_config acc{};                        // last sipua_acc_add settings
    std::map<std::string, std::string> acc_text;   // its texts: id, reg_uri, username, ...
    unsigned acc_count = 0;
    std::deque<dbl_timer> timers;
    std::map<int, dbl_call> calls;                 // what sipua_call_get_info reports
    std::vector<std::string> dtmf;                 // every digit handed to call_dial_dtmf
    int dtmf_refuse_at = -1;                       // 0-based number of the digit refused
    sipua_status_t dtmf_refusal = SIPUA_EDTMFDIGIT;  // and the status it is refused with
    sipua_tone_desc tone{};
    std::map<int, void*> window_handles;           // vid_win_get_info succeeds for these ids
    bool pool_create_fails = false;
};

extern dbl_state dbl;

// Back to the initial state; pending timers are forgotten (their entries
// belong to the phone layer).
void dbl_reset();
// Runs the oldest pending timer; false when none is pending.
bool dbl_run_timer();
// The journal entries that begin with prefix.
std::vector<std::string> dbl_calls(const std::string& prefix);
