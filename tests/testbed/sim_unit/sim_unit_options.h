// The simulated unit's command line.
#pragma once

#include <cstdint>
#include <string>

#include "sim_unit_core.h"

struct sim_unit_options {
    // Account: with server, register there as user; without, take calls
    // directly on address:port (0: any free port).
    std::string server;       // "host[:port]"
    std::string user;
    std::string sip_password; // read from --sip-password-file
    std::string from_user;    // user part the unit calls from ("another number")
    std::string address = "127.0.0.1";
    unsigned port = 0;
    // A media relay in the path: the address the unit's SDP names for its RTP,
    // and the address its RTP goes to and comes from. Empty: none.
    std::string sdp_rtp_addr;
    std::string rtp_peer_addr;

    // Call.
    std::string call_uri;     // call the tool here instead of waiting for its call
    uint32_t ring_ms = 300;   // 180 this long before the final answer
    bool decline = false;     // final answer 603
    bool no_answer = false;   // ring until the caller gives up
    bool hangup_after_end = false;  // hang up once 0601 is answered, not wait for BYE
    bool hangup_after_b = false;    // hang up right after the 'B' that answers 'A'
    bool hangup_on_a = false;       // hang up on the wake-up 'A' instead of answering it
    uint32_t calls = 1;       // take this many calls, one after another

    // Protocol.
    sim_unit_settings unit;   // model, service password, pace, faults
    bool model_given = false;

    // Output.
    std::string kept_file;
    std::string log_file;
    std::string ready_file;
    uint32_t timeout_s = 300;
};

// Fills opts from argv. Returns "" on success, otherwise the error text.
std::string sim_unit_options_parse(int argc, const char* const* argv, sim_unit_options* opts);

extern const char* const sim_unit_usage;
