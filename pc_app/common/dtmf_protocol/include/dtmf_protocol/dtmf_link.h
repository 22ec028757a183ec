// Link layer: carries one message at a time as a DTMF frame over the call,
// waits for the unit's reply, takes it as complete after 1 s of silence,
// and sends a frame at most five times.
//
// Threads: the main thread sends and polls; the phone layer's worker thread
// runs the send completion; the media thread delivers received digits; the
// call-end callback may stop the link from any thread. Every field below is
// written under `lock`; `state` may also be read without it. No lock is held
// while the link calls vx_phone_dtmf_send or on_message.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "dtmf_protocol/dtmf_frame.h"

enum dtmf_link_state : int32_t {
    DTMF_LINK_STOPPED = 0,         // no traffic; the transfer loop ends
    DTMF_LINK_IDLE = 1,            // ready for the next message
    DTMF_LINK_SENDING = 2,         // the frame's digits are going out
    DTMF_LINK_AWAITING_REPLY = 3,  // the timer decides when the reply is over
};

enum {
    DTMF_LINK_PAUSE_MS = 400,           // between two digits of a frame
    DTMF_LINK_REPLY_TIMEOUT_MS = 10000, // from the hand-over of the last digit
    DTMF_LINK_SILENCE_MS = 1000,        // end of reply, from the latest digit
    DTMF_LINK_RX_MAX = 40,              // digits kept of one reply
    DTMF_LINK_MAX_TRANSMISSIONS = 5,
};

struct dtmf_link {
    std::atomic<int32_t> state;
    uint32_t timer_start_ms;   // clock reading when the timer was last armed
    uint32_t timeout_ms;       // length of the timer last armed
    int32_t timer_armed;
    int32_t attempts;          // transmissions of the current frame without a valid reply
    char tx_frame[DTMF_FRAME_BUF];
    char rx_buf[DTMF_FRAME_BUF];
    int32_t rx_len;
    int32_t call_id;
    void* on_message_ctx;
    void (*on_message)(void* ctx, const char* text);  // each valid reply
    std::mutex lock;
};

// The link of the running session, for the send completion, which only
// receives the call id.
extern std::atomic<dtmf_link*> dtmf_link_current;

// 0 when the message was encoded and handed over, 1 when the link is not
// idle, 3 when the text is longer than 37 characters (nothing changes).
int dtmf_link_send_message(dtmf_link* link, const char* text);
// Sends the current frame once more.
void dtmf_link_transmit(dtmf_link* link);
// Completion of the phone layer's DTMF job: arms the reply time-out.
void dtmf_link_on_sent(int32_t call_id);
// One received DTMF character: kept (up to 40) and the silence timer re-armed.
void dtmf_link_on_digit(dtmf_link* link, char digit);
// One turn of the timer work; main's transfer loop calls it every 10 ms.
void dtmf_link_poll(dtmf_link* link);
// Stops the link for good.
void dtmf_link_stop(dtmf_link* link);

// Milliseconds from a monotonic clock; differences are taken as unsigned
// 32-bit values.
uint32_t dtmf_link_now_ms();
