// SIP messages, transactions and events as the engine's callbacks see them.
// Every record passed to a callback is valid only while the callback runs.
#pragma once

#include "sipua/sipua_types.h"

enum sipua_method_e {
    SIPUA_INVITE_METHOD = 0,
    SIPUA_CANCEL_METHOD = 1,
    SIPUA_ACK_METHOD = 2,
    SIPUA_BYE_METHOD = 3,
    SIPUA_REGISTER_METHOD = 4,
    SIPUA_OPTIONS_METHOD = 5,
    SIPUA_OTHER_METHOD = 6,
};

struct sipua_method {
    sipua_method_e id;
    sipua_str_t name;
};

enum sipua_msg_type_e {
    SIPUA_REQUEST_MSG = 0,
    SIPUA_RESPONSE_MSG = 1,
};

struct sipua_msg_body {
    sipua_str_t content_type;  // e.g. "application/sdp"
    void* data;
    unsigned len;
};

struct sipua_msg {
    sipua_msg_type_e type;
    struct {
        struct {
            sipua_method method;
            sipua_str_t uri;
        } req;  // requests
        struct {
            int code;
            sipua_str_t reason;
        } status;  // responses
    } line;
    sipua_msg_body* body;  // nullptr when the message has no body
};

// A received message: parsed form and raw text.
struct sipua_rx_data {
    struct {
        char* msg_buf;  // the whole message text as received
        int len;        // its length in bytes
        sipua_msg* msg;
    } msg_info;
};

// A message being sent.
struct sipua_tx_data {
    sipua_msg* msg;
};

enum sipua_tsx_state_e {
    SIPUA_TSX_STATE_NULL = 0,
    SIPUA_TSX_STATE_CALLING = 1,
    SIPUA_TSX_STATE_TRYING = 2,
    SIPUA_TSX_STATE_PROCEEDING = 3,
    SIPUA_TSX_STATE_COMPLETED = 4,
    SIPUA_TSX_STATE_CONFIRMED = 5,
    SIPUA_TSX_STATE_TERMINATED = 6,
    SIPUA_TSX_STATE_DESTROYED = 7,
};

enum sipua_role_e {
    SIPUA_ROLE_UAC = 0,
    SIPUA_ROLE_UAS = 1,
};

struct sipua_transaction {
    sipua_method method;
    sipua_tsx_state_e state;
    sipua_role_e role;
    int status_code;
    sipua_str_t status_text;
};

enum sipua_event_id_e {
    SIPUA_EVENT_UNKNOWN = 0,
    SIPUA_EVENT_TIMER = 1,
    SIPUA_EVENT_TX_MSG = 2,
    SIPUA_EVENT_RX_MSG = 3,
    SIPUA_EVENT_TRANSPORT_ERROR = 4,
    SIPUA_EVENT_TSX_STATE = 5,
    SIPUA_EVENT_USER = 6,
};

struct sipua_event {
    sipua_event_id_e type;  // SIPUA_EVENT_TSX_STATE for call events
    struct {
        struct {
            struct {
                sipua_rx_data* rdata;  // set when type is SIPUA_EVENT_RX_MSG
                sipua_tx_data* tdata;  // set when type is SIPUA_EVENT_TX_MSG
            } src;
            sipua_transaction* tsx;
            sipua_tsx_state_e prev_state;
            sipua_event_id_e type;  // what moved the transaction
        } tsx_state;
    } body;
};

enum {
    SIPUA_MAX_MSG_HDRS = 8,
};

// One header line "name: value". The name is a token, the value holds no
// CR or LF; anything else makes the call that carries it fail SIPUA_EINVAL.
struct sipua_msg_hdr {
    sipua_str_t name;
    sipua_str_t value;
};

// Extra headers of an outgoing message, added as they stand; may be absent.
// They go on the INVITE of sipua_call_make_call, on every response of
// sipua_call_answer, and on the final response that sipua_call_hangup sends
// to an unanswered incoming call. A BYE or CANCEL carries none: libre writes
// them itself when the session goes.
struct sipua_msg_data {
    unsigned hdr_cnt;  // at most SIPUA_MAX_MSG_HDRS
    sipua_msg_hdr hdr[SIPUA_MAX_MSG_HDRS];
};

void sipua_msg_data_init(sipua_msg_data* msg_data);
