// The SIP user-agent engine: lifecycle, transports, accounts, calls, DTMF,
// timers and URI checks. Every function may be called from any thread,
// including from inside an engine callback; sipua_destroy is the exception
// (application threads outside callbacks only).
//
// Threads: one worker thread (SIP, timers and every SIP callback), one media
// thread (RTP reception, on_dtmf_digit) and, with the null sound device, its
// clock thread (bridge and outgoing RTP). A local hang-up and sipua_destroy
// raise their callbacks on the calling thread.
#pragma once

#include "sipua/sipua_config.h"
#include "sipua/sipua_media.h"
#include "sipua/sipua_msg.h"
#include "sipua/sipua_types.h"
#include "sipua/sipua_video.h"

// ---------------------------------------------------------------- lifecycle

// Creates the engine (its worker thread starts here). Only one engine at a
// time; a create after a destroy makes a new one.
sipua_status_t sipua_create();
// Applies the settings; any record may be absent (defaults). Starts the media
// thread. ua_cfg->use_srtp outside disabled/optional/mandatory gives SIPUA_EINVAL.
sipua_status_t sipua_init(const sipua_config* ua_cfg, const sipua_logging_config* log_cfg,
                          const sipua_media_config* media_cfg);
sipua_status_t sipua_start();
// Hangs up every call, unregisters every registered account (waiting at most
// about 4 s), stops the threads and raises the remaining callbacks on the
// calling thread. No application timer fires once it has begun, and nothing
// new starts: from then on, also inside the callbacks it raises, a call, an
// answer other than a rejection, an account (add, add_local, modify), a
// REGISTER, a transport and a timer are refused with SIPUA_ENOTSTARTED;
// hang-ups, rejections and un-REGISTERs still go out. The timers still
// scheduled are taken off (their entries may be scheduled again in a later
// engine). Call it from an application thread outside any callback: from
// inside a callback or on an engine thread (worker, media, clock) it is
// refused with SIPUA_EINVALIDOP, as is a second destroy while one runs.
sipua_status_t sipua_destroy();
// Level of the engine's log (0 writes nothing), as pj_log_set_level.
void sipua_log_set_level(int level);

// ---------------------------------------------------------------- transports

// One transport of each type (UDP, TCP, TLS), ids in creation order; a second
// of a type gives SIPUA_ETOOMANY. A request of an account goes over the
// account's transport (its transport_id, or the first one created) unless its
// URI names a transport (";transport=tls"). TLS: the server's certificate is
// always checked, against the system's trust store plus tls_setting's
// ca_list_file and cert_file, and against the host of the URI; a failed check
// fails the request as a transport error (503). cert_file with privkey_file
// is also the certificate of incoming TLS connections (else a self-signed
// one). An unreadable file gives SIPUA_EFILE. A transport lives until
// sipua_destroy.
sipua_status_t sipua_transport_create(sipua_transport_type_e type,
                                      const sipua_transport_config* cfg,
                                      sipua_transport_id* p_id);

struct sipua_host_port {
    sipua_str_t host;
    int port;
};

struct sipua_transport_info {
    sipua_transport_id id;
    sipua_transport_type_e type;
    sipua_host_port local_name;  // address and port written into Via/Contact (loopback first)
    char buf_[64];
};

// The transport's address and port (the port the system chose for port 0).
sipua_status_t sipua_transport_get_info(sipua_transport_id id, sipua_transport_info* info);

// ---------------------------------------------------------------- accounts

struct sipua_regc_cbparam {
    void* token;
    // 0 when a final response was received, else the error. A 2xx that
    // keeps no binding of ours (our Contact's expires=0, or Expires: 0 and
    // no Contact) is a failed registration: SIPUA_EUNKNOWN with that code,
    // expiration 0, retried after reg_retry_interval. A 401/407 whose
    // challenges offer no algorithm the engine computes (MD5 only) gives
    // SIPUA_ENOTSUP with that code, at once.
    sipua_status_t status;
    int code;                // SIP code of the final response; 408 time-out, 503 transport error
    sipua_str_t reason;      // its reason phrase (counted, not terminated)
    sipua_rx_data* rdata;    // the response, nullptr for a time-out or transport error
    int expiration;          // expiry granted to our own Contact, seconds (-1 when unknown)
    unsigned contact_cnt;
    sipua_bool_t is_unreg;   // result of an un-REGISTER
};

struct sipua_reg_info {
    sipua_regc_cbparam* cbparam;
    void* regc;
    sipua_bool_t renew;  // false for the result of an unregistration
};

// Adds an account; with a reg_uri its first REGISTER is sent before this returns.
sipua_status_t sipua_acc_add(const sipua_acc_config* acc_cfg, sipua_bool_t is_default,
                             sipua_acc_id* p_acc_id);
// Adds the local account "sip:<address>:<port>" for direct calls over the transport.
sipua_status_t sipua_acc_add_local(sipua_transport_id tid, sipua_bool_t is_default,
                                   sipua_acc_id* p_acc_id);
// Copies the account's settings; texts are copied into the pool.
sipua_status_t sipua_acc_get_config(sipua_acc_id acc_id, sipua_pool_t* pool,
                                    sipua_acc_config* acc_cfg);
sipua_status_t sipua_acc_modify(sipua_acc_id acc_id, const sipua_acc_config* acc_cfg);
unsigned sipua_acc_get_count();
sipua_bool_t sipua_acc_is_valid(sipua_acc_id acc_id);
sipua_acc_id sipua_acc_get_default();
sipua_status_t sipua_acc_set_default(sipua_acc_id acc_id);
// renew true: REGISTER now; false: un-REGISTER (Expires 0), whose result is
// reported no sooner than 0.5 s after this call, so that a delete right
// after it drops that report.
sipua_status_t sipua_acc_set_registration(sipua_acc_id acc_id, sipua_bool_t renew);
// Deletes the account; a pending registration report is dropped. Its calls go
// on with acc_id SIPUA_INVALID_ID: no account's credentials answer their later
// challenges, and an account added later in the same slot is not theirs.
sipua_status_t sipua_acc_del(sipua_acc_id acc_id);

// ---------------------------------------------------------------- calls

enum sipua_inv_state {
    SIPUA_INV_STATE_NULL = 0,
    SIPUA_INV_STATE_CALLING = 1,
    SIPUA_INV_STATE_INCOMING = 2,
    SIPUA_INV_STATE_EARLY = 3,
    SIPUA_INV_STATE_CONNECTING = 4,
    SIPUA_INV_STATE_CONFIRMED = 5,
    SIPUA_INV_STATE_DISCONNECTED = 6,
};

enum sipua_call_media_status {
    SIPUA_CALL_MEDIA_NONE = 0,
    SIPUA_CALL_MEDIA_ACTIVE = 1,
    SIPUA_CALL_MEDIA_LOCAL_HOLD = 2,
    SIPUA_CALL_MEDIA_REMOTE_HOLD = 3,
    SIPUA_CALL_MEDIA_ERROR = 4,
};

enum sipua_media_type {
    SIPUA_MEDIA_TYPE_NONE = 0,
    SIPUA_MEDIA_TYPE_AUDIO = 1,
    SIPUA_MEDIA_TYPE_VIDEO = 2,
};

enum sipua_media_dir {
    SIPUA_MEDIA_DIR_NONE = 0,
    SIPUA_MEDIA_DIR_ENCODING = 1,
    SIPUA_MEDIA_DIR_DECODING = 2,
    SIPUA_MEDIA_DIR_ENCODING_DECODING = 3,
};

struct sipua_call_media_info {
    unsigned index;
    sipua_media_type type;
    sipua_media_dir dir;
    sipua_call_media_status status;
    struct {
        struct {
            sipua_conf_port_id conf_slot;
        } aud;
        struct {
            sipua_vid_win_id win_in;  // always -1: no video
            sipua_conf_port_id dec_slot;
            sipua_conf_port_id enc_slot;
            int cap_dev;
        } vid;
    } stream;
};

// The texts point into buf_ of the same record: do not copy the record
// member-wise and keep the texts after it is gone.
struct sipua_call_info {
    sipua_call_id id;
    sipua_role_e role;
    sipua_acc_id acc_id;
    sipua_str_t local_info;      // local URI in name-addr form
    sipua_str_t local_contact;
    sipua_str_t remote_info;     // incoming: the From header's "Display" <uri>; outgoing: <dialled uri>
    sipua_str_t remote_contact;  // the peer's Contact URI with port and parameters; empty until known
    sipua_str_t call_id;         // the Call-ID
    sipua_call_setting setting;
    sipua_inv_state state;
    sipua_str_t state_text;
    int last_status;
    sipua_str_t last_status_text;
    sipua_call_media_status media_status;
    sipua_media_dir media_dir;
    sipua_conf_port_id conf_slot;  // bridge slot of the call's audio, -1 none
    unsigned media_cnt;
    sipua_call_media_info media[SIPUA_MAX_SDP_MEDIA];
    sipua_time_val connect_duration;
    sipua_time_val total_duration;
    struct {
        char local_info[256];
        char local_contact[256];
        char remote_info[256];
        char remote_contact[256];
        char call_id[128];
        char last_status_text[128];
    } buf_;
};

// Places a call; CALLING is raised before this returns. opt, user_data and
// msg_data may be absent.
sipua_status_t sipua_call_make_call(sipua_acc_id acc_id, const sipua_str_t* dst_uri,
                                    const sipua_call_setting* opt, void* user_data,
                                    const sipua_msg_data* msg_data, sipua_call_id* p_call_id);
// Answers an incoming call: 1xx rings, 2xx accepts (with SDP), 3xx-6xx rejects.
sipua_status_t sipua_call_answer(sipua_call_id call_id, unsigned code, const sipua_str_t* reason,
                                 const sipua_msg_data* msg_data);
sipua_status_t sipua_call_answer2(sipua_call_id call_id, const sipua_call_setting* opt,
                                  unsigned code, const sipua_str_t* reason,
                                  const sipua_msg_data* msg_data);
// code 0: BYE when confirmed, 603 for an unanswered incoming call, CANCEL for
// an unanswered outgoing call (sent once a provisional response came).
// DISCONNECTED is raised on the calling thread.
sipua_status_t sipua_call_hangup(sipua_call_id call_id, unsigned code, const sipua_str_t* reason,
                                 const sipua_msg_data* msg_data);
void sipua_call_hangup_all();
sipua_status_t sipua_call_get_info(sipua_call_id call_id, sipua_call_info* info);
sipua_bool_t sipua_call_is_active(sipua_call_id call_id);
sipua_bool_t sipua_call_has_media(sipua_call_id call_id);
unsigned sipua_call_get_count();
unsigned sipua_call_get_max_count();
void* sipua_call_get_user_data(sipua_call_id call_id);
sipua_status_t sipua_call_set_user_data(sipua_call_id call_id, void* user_data);
sipua_conf_port_id sipua_call_get_conf_port(sipua_call_id call_id);
// Queues RFC 4733 telephone events: 0-9 * # A-D (any case) and R, 200 ms each.
// Refused without queueing anything: SIPUA_EDTMFDIGIT, SIPUA_ENOAUDIO,
// SIPUA_ENOTELEVENT, SIPUA_EHELD (the far end holds the call: digits queued
// when the hold began are dropped, not kept for the resume), SIPUA_EDTMFQUEUE
// (more than 32 digits waiting).
sipua_status_t sipua_call_dial_dtmf(sipua_call_id call_id, const sipua_str_t* digits);

// ---------------------------------------------------------------- timers

// Runs entry->cb on the worker thread after delay. The entry must stay valid
// until its callback runs, it is cancelled or sipua_destroy returns.
// SIPUA_EEXISTS when the entry is already scheduled. Once sipua_destroy has
// begun no timer fires and a new one is refused (SIPUA_ENOTSTARTED); a cancel
// still takes its timer off, so the entry may be freed once the cancel
// returns. Destroy takes the timers left off: their entries may be scheduled
// in a later engine, and cancelling them there touches none of its timers.
sipua_status_t sipua_schedule_timer(sipua_timer_entry* entry, const sipua_time_val* delay);
sipua_status_t sipua_schedule_timer_dbg(sipua_timer_entry* entry, const sipua_time_val* delay,
                                        const char* src_file, int src_line);
void sipua_cancel_timer(sipua_timer_entry* entry);

// ---------------------------------------------------------------- helpers

// 0 when url is a sip:, sips: or tel: URI, bare or in name-addr form
// ("Name" <sip:...>), with nothing left over; SIPUA_EINVALIDURI otherwise.
sipua_status_t sipua_verify_url(const char* url);
sipua_status_t sipua_verify_sip_url(const char* url);
