// Basic types of the SIP user-agent engine: status codes, counted texts,
// identifiers, time values and timer entries.
#pragma once

#include <cstddef>
#include <cstdint>

// Status of every engine call: 0 success, otherwise one of the codes below.
typedef int sipua_status_t;
typedef int sipua_bool_t;

enum {
    SIPUA_FALSE = 0,
    SIPUA_TRUE = 1,
};

enum sipua_status_code {
    SIPUA_SUCCESS = 0,
    SIPUA_EUNKNOWN = 170001,     // unspecified failure
    SIPUA_EINVAL = 170002,       // invalid argument
    SIPUA_ENOTSUP = 170003,      // setting or facility not supported by this engine
    SIPUA_EINVALIDOP = 170004,   // operation not valid in the current state
    SIPUA_ENOTFOUND = 170005,    // no such call, account, slot or timer
    SIPUA_ETOOMANY = 170006,     // table full (calls, accounts, bridge slots)
    SIPUA_ENOMEM = 170007,       // out of memory
    SIPUA_EEXISTS = 170008,      // already created / already scheduled
    SIPUA_ETIMEDOUT = 170009,    // no answer in time
    SIPUA_EINVALIDURI = 170010,  // text is not a valid SIP, SIPS or tel URI
    SIPUA_ETRANSPORT = 170011,   // transport could not be created or failed
    SIPUA_EAUTH = 170012,        // credentials rejected (second challenge)
    SIPUA_ENOCRED = 170013,      // challenged and no matching credential
    SIPUA_EDTMFDIGIT = 170014,   // character is not a DTMF digit
    SIPUA_ENOAUDIO = 170015,     // call has no active audio
    SIPUA_ENOTELEVENT = 170016,  // peer did not negotiate telephone-event
    SIPUA_EDTMFQUEUE = 170017,   // DTMF queue of the call is full (32 digits)
    SIPUA_ESDP = 170018,         // SDP missing, malformed or without common codec
    SIPUA_ESIPSTATE = 170019,    // call state does not allow the request
    SIPUA_ENOTSTARTED = 170020,  // engine not created / initialised / started
    SIPUA_EFILE = 170021,        // file cannot be opened or read
    SIPUA_ENOVIDEO = 170022,     // video is not supported
    SIPUA_ENOSYS = 170023,       // system call failed
    SIPUA_ENOTVALIDWAVE = 170024,  // not a PCM 16-bit WAV file of a supported rate
    SIPUA_EHELD = 170025,        // the far end holds the call: nothing may be sent
};

// Counted text, not necessarily NUL-terminated: slen characters at ptr.
struct sipua_str_t {
    char* ptr;
    ptrdiff_t slen;
};

// A counted text over a NUL-terminated text (the text is not copied).
sipua_str_t sipua_str(char* str);

// Writes the text of a status into buf (at most bufsize - 1 characters and a
// NUL) and returns it as a counted text over buf.
sipua_str_t sipua_strerror(sipua_status_t status, char* buf, size_t bufsize);

typedef int sipua_call_id;
typedef int sipua_acc_id;
typedef int sipua_transport_id;
typedef int sipua_conf_port_id;
typedef int sipua_vid_win_id;

enum {
    SIPUA_INVALID_ID = -1,
    SIPUA_MAX_CALLS = 512,  // upper bound of sipua_config.max_calls
    SIPUA_MAX_ACC = 32,     // accounts at once, the local account included
    SIPUA_MAX_CRED = 8,
    SIPUA_MAX_SDP_MEDIA = 16,
    SIPUA_MAX_VID_WINS = 16,
};

struct sipua_time_val {
    long sec;
    long msec;
};

// Timers, run on the engine's worker thread.
struct sipua_timer_heap_t;  // opaque; passed to timer callbacks
struct sipua_timer_entry;
typedef void sipua_timer_heap_callback(sipua_timer_heap_t* timer_heap, sipua_timer_entry* entry);

struct sipua_timer_entry {
    void* user_data;
    int id;
    sipua_timer_heap_callback* cb;
    uint64_t _timer_id;  // engine's own; 0 while not scheduled
};

// Fills an entry (id, user data, callback); returns the entry.
sipua_timer_entry* sipua_timer_entry_init(sipua_timer_entry* entry, int id, void* user_data,
                                          sipua_timer_heap_callback* cb);

// Memory pool: an owner of copied texts and media ports, released as a whole.
struct sipua_pool_t;
