// Calls: the call slots, their SIP handlers, message views, SDP and SRTP
// (call_*.cpp: call_sess.cpp the session handlers of both directions,
// call_msg.cpp the message helpers; pager.cpp).
#pragma once

#include "engine.h"
#include "account.h"

namespace sipua {

// Handler argument of one call's SIP session: a libre object (mem_new) held
// by the slot and by the session's digest state, so that late handlers of a
// dead session find it and a challenge to its BYE is answered after the slot
// has gone (call_auth.cpp).
struct CallCtx {
    int call_id = -1;
    uint64_t gen = 0;  // matches Call::gen while the call is alive
    // From the hang-up on (call_bye_watch): the account's credentials, the
    // dialog, and the challenges to our BYEs as seen on the wire. The
    // destructor (the session has ended) sends the BYE once more when the
    // session let the first challenge go unanswered.
    std::vector<Cred> creds;
    le link{};  // in Engine::closing_calls while watched
    mem_ptr<sip_dialog> dlg;
    std::string sip_call_id;
    unsigned challenges = 0;        // BYE CSeqs challenged
    uint32_t challenged_cseq = 0;   // the last of them
    mem_ptr<sip_msg> challenge;     // its 401/407, a decoded copy
    std::vector<std::string> forks_ended;  // To tags of other forks' 2xx (call_fork.cpp)
    CallCtx() = default;
    CallCtx(const CallCtx&) = delete;
    CallCtx& operator=(const CallCtx&) = delete;
    ~CallCtx();
};

struct Call {
    int id = 0;
    bool in_use = false;
    uint64_t gen = 0;
    mem_ptr<CallCtx> ctx;
    sipua_role_e role = SIPUA_ROLE_UAC;
    int acc_id = SIPUA_INVALID_ID;
    sipua_inv_state state = SIPUA_INV_STATE_NULL;
    mem_ptr<sipsess> sess;
    mem_ptr<const sip_msg> invite;  // incoming INVITE (referenced) until answered
    bool accepted = false;            // incoming: the session exists
    bool cancel_reported = false;
    std::string local_info, local_contact, remote_info, remote_contact, call_id;
    std::string invite_branch;
    int last_status = 0;
    std::string last_status_text;
    void* user_data = nullptr;
    mem_ptr<sdp_session> sdp;
    sdp_media* sdpm = nullptr;
    std::shared_ptr<CallMedia> media;
    sipua_call_media_status media_status = SIPUA_CALL_MEDIA_NONE;
    int conf_slot = SIPUA_INVALID_ID;
    uint64_t start_ms = 0, connect_ms = 0;
    sipua_call_setting setting{};
    // SRTP with SDES keys (call_srtp.cpp).
    int srtp_mode = SIPUA_MEDIA_SRTP_DISABLED;  // of the call's account
    std::array<uint8_t, 30> srtp_lkey{};         // our master key and salt
    bool srtp_remote = false;                    // srtp_rkey holds the peer's key
    std::array<uint8_t, 30> srtp_rkey{};
    bool srtp_refused = false;  // mandatory SRTP and the answer had no key
};


// Calls (call_*.cpp).
Call* call_get(Engine* e, int call_id);
Call* call_from_ctx(Engine* e, void* arg);
Call* call_alloc(Engine* e);
// The call whose session's dialog the in-dialog request or response is of.
Call* call_of_dialog(Engine* e, const sip_msg* msg);
void call_set_state(Engine* e, Call* c, sipua_inv_state st, sipua_event* ev);
void call_disconnect(Engine* e, Call* c, int code, const char* reason, sipua_event* ev);
// Empties a slot: its media closed, its libre objects released at the next
// loop turn. No report (call_disconnect reports, then frees).
void call_free(Engine* e, Call* c);
// Rejects an unanswered incoming call with code (300-699) and ends it: the
// final response (with the extra header lines, each ending in CRLF), then
// DISCONNECTED. An empty reason takes the code's text.
void call_reject(Engine* e, Call* c, unsigned code, std::string reason,
                 const std::string& extra = "");
void call_connect_handler(const sip_msg* msg, void* arg);
bool call_request_handler(const sip_msg* msg, void* arg);
void call_trace_rx(Engine* e, const uint8_t* pkt, size_t len);
// A request that requires an extension we lack (we support none): answered
// 420 with Unsupported naming them; ACK and CANCEL are never refused
// (call_ext.cpp).
bool call_require_refused(Engine* e, const sip_msg* msg);
// A 2xx of another fork to one of our INVITEs: ACKed, and that dialog ended
// with a BYE at once, so that only one call comes of the INVITE
// (call_fork.cpp).
bool call_fork_response(const sip_msg* msg, void* arg);
void call_hangup_all_now(Engine* e);
std::string sip_ua_header(Engine* e);
void pager_request(Engine* e, const sip_msg* msg);  // a received MESSAGE
// "Display" <uri> or <uri>, as pjsua prints a From or To header.
std::string name_addr(const pl& dname, const pl& auri);
// Answers a request with our User-Agent, the extra header lines and no body:
// statelessly, except a final answer to an INVITE, which goes out in a
// server transaction (retransmissions of the INVITE answered again, the
// answer repeated until the ACK, the ACK taken quietly) unless max_calls + 32
// such answers went out in the last 40 s (a flood): then statelessly too.
void reply(Engine* e, const sip_msg* msg, uint16_t code, const char* reason,
           const char* extra = "");
extern sipsess_offer_h* const call_offer_h;
extern sipsess_progr_h* const call_progr_h;
extern sipsess_answer_h* const call_answer_h;
extern sipsess_estab_h* const call_estab_h;
extern sipsess_close_h* const call_close_h;
extern sip_auth_h* const call_auth_h;
// The hang-up of a call whose session is still held: from here on the
// call's context answers challenges to the session's BYE (call_auth.cpp).
void call_bye_watch(Engine* e, Call* c);
// A received message: a 401/407 to the BYE of a watched call is kept.
void call_bye_trace_rx(Engine* e, const uint8_t* pkt, size_t len);
// The response that ended the call's INVITE: a challenge that offers no
// algorithm we can answer is named in the log.
void call_challenge_note(const Call* c, const sip_msg* msg);

// The methods we accept, on OPTIONS answers, INVITEs and their answers.
inline constexpr char kAllowHeader[] = "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, MESSAGE\r\n";
// The header lines of msg_data (none when absent), each ending in CRLF;
// SIPUA_EINVAL for a bad name or value or too many.
sipua_status_t msg_data_headers(const sipua_msg_data* md, std::string* out);

// A decoded copy of a raw message (it keeps its own buffer); nullptr when
// undecodable.
sip_msg* msg_decode_copy(const uint8_t* pkt, size_t len);

// SIP message views for callbacks.
struct MsgView {
    sipua_msg msg{};
    sipua_msg_body body{};
    sipua_rx_data rdata{};
    sipua_tx_data tdata{};
    sipua_transaction tsx{};
    sipua_event ev{};
    std::string raw, reason, method, ctype, uri;
    void from_rx(const sip_msg* m);
    void from_tx(sipua_method_e method, const char* name, int code, const char* reason);
};

// SDP (call_sdp.cpp).
int sdp_prepare(Engine* e, Call* c, const sa* laddr);
int sdp_offer(Call* c, mbuf** mbp);
int sdp_answer(Call* c, mbuf** mbp);
int sdp_take_remote(Call* c, mbuf* mb, bool offer);
void media_update(Engine* e, Call* c);  // after negotiation: activate and report

// SRTP (call_srtp.cpp): the media line's protocol for the call's mode (and a
// fresh key), our a=crypto line, the peer's key from its description
// (SIPUA_ESDP when mandatory and none is usable), and the keys for the media.
const char* srtp_proto(Engine* e, Call* c);
int srtp_local(Call* c);
sipua_status_t srtp_take_remote(Call* c, bool offer);
void srtp_apply(Call* c);

}  // namespace sipua
