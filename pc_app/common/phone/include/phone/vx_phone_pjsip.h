// The SIP phone layer over the engine: start and stop, registering lines,
// the call table, answering incoming calls and sending DTMF strings, with
// the reports of registration, call and DTMF events to the application's
// callbacks.
//
// Threads: start, stop and line_register run on the application's thread;
// the engine handlers and the layer's timers on the engine's worker thread
// (or on the application's thread inside an engine call it makes), holding
// the engine's loop lock, so the application's callbacks they raise must not
// block. answer runs there too: from the incoming-call handler and from the
// deferred report's timer (through the application's incoming-call
// callback); the DTMF digit callback runs on the media thread. Every
// value these threads share (each slot field, the ring-sound globals, the
// ringback count, the settings reference) is an atomic of its own. The
// layer's one lock is the mutex of its set of pending timers, which guards
// that set only and is never held across an engine call or a callback.
#pragma once

#include <atomic>
#include <cstdint>

#include "phone/vx_phone_dtmf.h"

// The application's settings. The application owns the record; the layer
// keeps a reference to it from vx_phone_start until vx_phone_stop returns.
struct vx_phone_config {
    uint32_t local_port;         // SIP transport port; 0: any free port
    uint32_t max_calls;          // calls at a time, at most VX_PHONE_CALL_SLOTS
    int32_t media_extras;        // 1: ring sounds (pool, WAV ring, ringback tone)
    char ring_wav_file[32];      // WAV played while an incoming call rings
    char user_agent[32];         // User-Agent text; empty: the engine's own
    int32_t mic_muted;           // slot reset value: non-zero keeps slot 0 off the call
    int32_t null_snd_dev;        // non-zero: the bridge runs on the null sound device
    int32_t pjsua_log_file_on;   // 1: the engine writes its log into pjsua_log_file
    const char* pjsua_log_file;  // may be absent
    int32_t transport;           // 0 UDP, 1 TCP, 2 TLS
    int32_t use_srtp;            // 0 disabled, 1 optional, 2 mandatory; else the default
    char tls_cert_file[2048];    // empty: none
    int32_t video_on;            // 1: video on the local account, lines and answers
    // The application's callbacks; each may be empty. Texts are valid only
    // while the callback runs.
    void (*cb_incoming_call)(int32_t line_id, int32_t call_id, const char* number);
    void (*cb_call_confirmed)(int32_t line_id, int32_t call_id, const char* number);
    void (*cb_dtmf_digit)(int32_t line_id, int32_t call_id, int32_t digit);
    void (*cb_call_ended)(int32_t line_id, int32_t call_id, int32_t completed_elsewhere);
    void (*cb_reg_state)(int32_t line_id, const char* reason, int32_t code, int32_t ok);
    void (*cb_call_not_accepted)(int32_t line_id, int32_t call_id, int32_t completed_elsewhere);
    void (*cb_pager)(int32_t call_id, const char* from, const char* to, const char* body);
    void (*cb_video_window)(int32_t call_id, void* hwnd);
    // The SIP server, "host[:port]" as a line's server is given: from the
    // start to the stop, requests outside a call reach the layer only from
    // its addresses (the local account takes no direct call from anyone
    // else). Absent or empty: the local account takes them from anywhere.
    const char* sip_server;
};

enum { VX_PHONE_CALL_SLOTS = 512 };

// One call slot, indexed by the engine's call id. Each field is read and
// written on its own (there is no multi-field transaction).
struct vx_phone_call {
    std::atomic<int32_t> line_id;              // account of the call; -1: slot free
    std::atomic<int32_t> confirmed;            // 1: DTMF is sent and accepted
    std::atomic<int32_t> ringback_on;          // 1: counted among the ringback users
    std::atomic<int32_t> ring_player_on;       // 1: the WAV ring plays for this call
    std::atomic<int32_t> conf_slot;            // bridge slot of the call's audio; -1: none
    std::atomic<int32_t> mic_muted;            // non-zero: slot 0 not connected to the call
    std::atomic<int32_t> completed_elsewhere;  // 1: cancelled with "cause=200"
    std::atomic<int32_t> video_window;         // video window id; -1: none
};

// The call table. A call the application places takes its slot when the
// engine reports it CALLING (inside make_call, before any answer), an
// incoming call when it arrives; the application only reads the slots.
extern vx_phone_call vx_phone_calls[VX_PHONE_CALL_SLOTS];

// Start and stop, on the application's thread: 0 or the failed step's status.
// A failed start has released what it made (the engine included): no stop
// follows it.
int vx_phone_start(const vx_phone_config* cfg);
int vx_phone_stop();

// Adds a registering line (an engine account); 0 and its id in *line_id_out.
int vx_phone_line_register(const char* server, const char* user, const char* auth_name,
                           const char* password, int expiry, int32_t* line_id_out);

// Answers an incoming call with 200 (accept 1) or rejects it: 0 done.
int vx_phone_answer(int32_t call_id, int32_t accept);
