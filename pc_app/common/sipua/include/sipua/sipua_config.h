// Settings records of the engine and their default fillers.
#pragma once

#include "sipua/sipua_msg.h"
#include "sipua/sipua_types.h"

struct sipua_reg_info;
struct sipua_call_info;

// Callbacks of the application. Every one may be absent. SIP callbacks and
// timer callbacks run on the worker thread, or on the application's thread
// inside an engine call it makes (local hang-up, answer, make_call, destroy),
// and always with the engine's loop lock held (libre's loop mutex, which
// every engine call takes): while one runs, no other thread's engine call and
// no SIP timer, retransmission or DTMF pacing of the worker proceeds. So a
// callback must return quickly and never block or wait for another thread
// that makes engine calls; engine calls from inside it are fine, except
// sipua_destroy, which is refused there (SIPUA_EINVALIDOP).
// on_dtmf_digit runs on the media thread, holding no engine lock; there too
// every engine call but sipua_destroy is fine.
struct sipua_callback {
    void (*on_call_state)(sipua_call_id call_id, sipua_event* e);
    void (*on_incoming_call)(sipua_acc_id acc_id, sipua_call_id call_id, sipua_rx_data* rdata);
    void (*on_call_tsx_state)(sipua_call_id call_id, sipua_transaction* tsx, sipua_event* e);
    void (*on_call_media_state)(sipua_call_id call_id);
    void (*on_dtmf_digit)(sipua_call_id call_id, int digit);
    void (*on_reg_state2)(sipua_acc_id acc_id, sipua_reg_info* info);
    void (*on_pager)(sipua_call_id call_id, const sipua_str_t* from, const sipua_str_t* to,
                     const sipua_str_t* contact, const sipua_str_t* mime_type,
                     const sipua_str_t* body);
};

enum sipua_srtp_use : int {  // a fixed type: any int is a value, refused when out of range
    SIPUA_MEDIA_SRTP_DISABLED = 0,
    SIPUA_MEDIA_SRTP_OPTIONAL = 1,
    SIPUA_MEDIA_SRTP_MANDATORY = 2,
};

struct sipua_config {
    unsigned max_calls;      // default 4, at most SIPUA_MAX_CALLS
    sipua_str_t user_agent;  // User-Agent of every request and response; empty: engine's own
    // SRTP with SDES keys (AES_CM_128_HMAC_SHA1_80) in the SDP, the default of
    // every account's use_srtp: optional offers RTP/AVP with a key and falls
    // back to plain RTP; mandatory offers RTP/SAVP and refuses a peer without
    // a key (488 to its offer; a call answered without one ends with 488).
    // The key is in clear SDP unless the SIP transport is TLS.
    sipua_srtp_use use_srtp;
    sipua_callback cb;
    // Where requests outside a dialog and STUN are taken from when the
    // account they are for has no registrar of its own (a local account) or
    // when there is no account yet: "sip:host[:port]", any address its host
    // resolves to (resolved by sipua_init), any port; a host that does not
    // resolve refuses them all. Refused ones get no answer at all. An
    // application that makes no direct calls names its SIP server here, so
    // that no window of the engine's life admits strangers. Empty (the
    // default): from anywhere.
    sipua_str_t sip_server;
};

enum {
    SIPUA_O_APPEND = 0x1108,  // log_file_flags: append to the log file
};

struct sipua_logging_config {
    sipua_bool_t msg_logging;  // log every SIP message (at level 5)
    unsigned level;            // level of the log file, 0-6 (default 5)
    unsigned console_level;    // accepted; the engine never writes to the console
    sipua_str_t log_filename;  // empty: no log file
    unsigned log_file_flags;   // SIPUA_O_APPEND appends, otherwise the file is truncated
    // Optional: also receives every log line of level <= level (SIP messages
    // as msg_logging says), stamped and ending in a newline, whether or not
    // there is a file. It runs on the thread that logs, possibly holding the
    // loop lock or libre's debug lock: it must not block or call the engine.
    void (*cb)(int level, const char* data, int len);
};

struct sipua_media_config {
    unsigned clock_rate;         // bridge rate, 16000
    unsigned channel_count;      // 1
    unsigned audio_frame_ptime;  // bridge frame time, 20 ms
    unsigned max_media_ports;    // bridge slots, 254
    // A media relay in the path (tests): "ip:port" the local SDP names for
    // every call's RTP instead of the call's own socket, and "ip:port" the
    // calls' RTP is sent to and accepted from instead of the peer's SDP
    // address. Empty: none. Read by sipua_init; SIPUA_EINVAL when malformed.
    sipua_str_t sdp_rtp_addr;
    sipua_str_t rtp_peer_addr;
};

enum sipua_transport_type_e {
    SIPUA_TRANSPORT_UNSPECIFIED = 0,
    SIPUA_TRANSPORT_UDP = 1,
    SIPUA_TRANSPORT_TCP = 2,
    SIPUA_TRANSPORT_TLS = 3,
};

enum sipua_qos_type {
    SIPUA_QOS_TYPE_BEST_EFFORT = 0,
    SIPUA_QOS_TYPE_BACKGROUND,
    SIPUA_QOS_TYPE_VIDEO,
    SIPUA_QOS_TYPE_VOICE,
    SIPUA_QOS_TYPE_CONTROL,
    SIPUA_QOS_TYPE_SIGNALLING,
};

// QoS settings: accepted and not applied; every socket sends best effort.
struct sipua_qos_params {
    uint8_t flags;
    uint8_t dscp_val;
    uint8_t so_prio;
    int wmm_prio;
};

struct sipua_tls_setting {
    sipua_str_t ca_list_file;
    sipua_str_t cert_file;
    sipua_str_t privkey_file;  // not protected by a password
    sipua_qos_type qos_type;
    sipua_qos_params qos_params;
};

struct sipua_transport_config {
    unsigned port;           // 0: any free port
    sipua_str_t bound_addr;  // address to bind; empty: 127.0.0.1 when no other is found
    sipua_tls_setting tls_setting;
    sipua_qos_type qos_type;
    sipua_qos_params qos_params;
};

enum sipua_cred_data_type {
    SIPUA_CRED_DATA_PLAIN_PASSWD = 0,
    SIPUA_CRED_DATA_DIGEST = 1,
};

struct sipua_cred_info {
    sipua_str_t realm;     // "*" answers a challenge of any realm
    sipua_str_t scheme;    // "Digest"
    sipua_str_t username;
    int data_type;         // SIPUA_CRED_DATA_PLAIN_PASSWD only
    sipua_str_t data;      // the password
};

struct sipua_auth_pref {
    sipua_str_t algorithm;  // "md5" (the only one supported)
};

struct sipua_acc_config {
    void* user_data;       // kept with the settings (sipua_acc_get_config)
    sipua_str_t id;        // "sip:user@host[:port]"
    sipua_str_t reg_uri;   // "sip:host[:port]"; empty: no registration
    unsigned cred_count;
    sipua_cred_info cred_info[SIPUA_MAX_CRED];
    sipua_auth_pref auth_pref;
    unsigned reg_timeout;               // registration expiry, seconds (default 300)
    unsigned reg_delay_before_refresh;  // refresh this many seconds before expiry (default 5)
    unsigned unreg_timeout;             // ms to wait for the un-REGISTER's answer (default 4000)
    unsigned reg_retry_interval;        // seconds before a failed registration is retried (default 300; 0: none)
    unsigned reg_first_retry_interval;  // 0: reg_retry_interval
    sipua_bool_t register_on_acc_add;   // default true
    sipua_transport_id transport_id;    // -1: any
    sipua_srtp_use use_srtp;            // default: the engine's use_srtp (sipua_config)
    // Requests outside a dialog (INVITE, OPTIONS, MESSAGE, any method) for
    // this account are taken only from its registrar: from any address that
    // reg_uri's host resolves to, any port (none when it does not resolve).
    // Others get no answer at all and a bounded log (level 2). Default true;
    // an account without a registrar (the local account) takes them from
    // sipua_config's sip_server, or from anywhere when that is empty. False:
    // from anywhere.
    sipua_bool_t sip_from_server_only;
    // Video: accepted and stored, never used.
    sipua_bool_t vid_in_auto_show;
    sipua_bool_t vid_out_auto_transmit;
    unsigned vid_wnd_flags;
    int vid_cap_dev;
    int vid_rend_dev;
};

enum {
    SIPUA_VID_DEFAULT_CAPTURE_DEV = -1,
    SIPUA_VID_DEFAULT_RENDER_DEV = -2,
    SIPUA_VID_DEV_WND_BORDER = 1,
    SIPUA_VID_DEV_WND_RESIZABLE = 2,
};

// Every call has one audio stream.
struct sipua_call_setting {
    unsigned vid_cnt;  // default 0; ignored: video is never offered or accepted
};

void sipua_config_default(sipua_config* cfg);
void sipua_logging_config_default(sipua_logging_config* cfg);
void sipua_media_config_default(sipua_media_config* cfg);
void sipua_transport_config_default(sipua_transport_config* cfg);
void sipua_acc_config_default(sipua_acc_config* cfg);
void sipua_call_setting_default(sipua_call_setting* opt);
