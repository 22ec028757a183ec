// Internal state of the engine. Everything in Engine except the media
// records is touched only while holding the loop (EngineLock): on the worker
// thread, or on another thread inside re_thread_enter/leave.
#pragma once

#include <cstddef>
#include <re.h>
#include <rem.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mem_ptr.h"
#include "sipua/sipua.h"

namespace sipua {

class Media;
struct CallMedia;

// Holds the loop for the current scope, unless the thread already holds it
// (the worker, or a thread inside an engine call or callback).
class EngineLock {
public:
    EngineLock();
    ~EngineLock();
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
    static bool held();  // this thread holds the loop
    static bool on_loop();  // this thread runs the loop (inside libre's dispatch)
    static void mark_loop_thread(bool on);  // the thread runs the loop itself
private:
    bool entered_ = false;
};

// A sipua_acc_config whose texts are owned by the record.
struct OwnedAccConfig {
    sipua_acc_config cfg{};
    std::string id, reg_uri, algorithm;
    std::array<std::string, SIPUA_MAX_CRED> realm, scheme, username, data;
    void assign(const sipua_acc_config& src);
};

std::string to_string(const sipua_str_t* s);
std::string to_string(const sipua_str_t& s);
std::string to_string(const pl& p);

struct Account;
struct RegClient;

// One listening address of a transport; a transport without a bound address
// has two (loopback and the default interface), both with its id.
struct Transport {
    int id = 0;
    sipua_transport_type_e type = SIPUA_TRANSPORT_UDP;
    sip_transp tp = SIP_TRANSP_UDP;
    sa laddr{};
};

struct Call;

// Handler argument of one call's SIP session: a libre object, referenced by
// the session itself, so that late handlers of a dead session find it.
struct CallCtx {
    int call_id;
    uint64_t gen;  // matches Call::gen while the call is alive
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

struct TimerRec {
    tmr t{};
    sipua_timer_entry* entry = nullptr;
    uint64_t key = 0;
};

struct Engine {
    // Settings (fixed after sipua_init).
    bool inited = false;
    bool started = false;
    std::atomic<bool> destroying{false};
    std::string user_agent;
    unsigned max_calls = 4;
    sipua_callback cb{};
    sipua_media_config media_cfg{};
    sa sdp_rtp_addr{};   // media relay: address the SDP names (af 0: none)
    sa rtp_peer_addr{};  // media relay: where RTP goes and comes from (af 0: none)

    // Worker thread and its message queue.
    std::thread worker;
    mem_ptr<mqueue> mq;
    tmr reap_tmr{};
    std::vector<mem_ptr<void>> reap;  // libre objects released at the next loop turn

    // SIP: made by sipua_init, released by sipua_destroy in the order it
    // states (sip_release).
    mem_ptr<sip> stack;
    mem_ptr<sipsess_sock> sock;
    mem_ptr<sip_lsnr> lsnr;
    mem_ptr<sip_lsnr> stray_req;  // the last listeners (sip_wire.cpp)
    mem_ptr<sip_lsnr> stray_resp;
    std::vector<Transport> transports;
    int next_transport = 0;
    mem_ptr<tls> tls_ctx;  // the TLS transport's client and server context

    std::array<std::unique_ptr<Account>, SIPUA_MAX_ACC> accounts;
    int default_acc = SIPUA_INVALID_ID;
    list reg_clients{};  // every live registration client (registration.cpp)

    std::vector<Call> calls;
    uint64_t next_gen = 1;

    std::map<uint64_t, std::unique_ptr<TimerRec>> timers;
    uint64_t next_timer = 1;

    std::unique_ptr<Media> media;
};

// The one engine; nullptr when none is created. Its fields are read and
// written under the loop. The pointer is published by sipua_create, and
// cleared by sipua_destroy while it holds the loop, before the engine is
// freed: a thread that holds the loop and finds the engine may use it until
// it lets go of the loop.
extern std::atomic<Engine*> g_engine;
// The engine's use_srtp (sipua_init), the default of new account settings.
extern std::atomic<int> g_default_srtp;

// Engine under the lock: nullptr (and *status set) when absent or stopping.
Engine* engine_get(sipua_status_t* status);

// Releases a libre object at the next loop turn (never inside its handler).
void engine_reap(Engine* e, void* obj);
// Releases it at once when this thread is not inside libre's dispatch (an
// application thread holding the loop), otherwise at the next loop turn: a
// session released at once sends its BYE or CANCEL before the caller's next
// request (an un-REGISTER) goes out.
void engine_release(Engine* e, void* obj);
// Wakes the loop so that it sees new timers and sockets.
void engine_poke(Engine* e);

uint64_t now_ms();

// Engine log (file named by sipua_logging_config).
void elog_open(const sipua_logging_config* cfg);
void elog_close();
void elog_set_level(int level);
void elog(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Sends libre's and librem's debug lines into the engine log (process-wide).
void elog_capture_libre();
void elog_sip(bool tx, const sa* src, const sa* dst, const uint8_t* pkt, size_t len);

// The wire (sip_wire.cpp). wire_listen adds the last listeners, which log
// and answer what nobody else took; wire_probe sends a datagram to a UDP
// transport's address so that its socket gets the engine's helper.
// wire_rewrite_response leaves one User-Agent header in a response text
// (libre's Server header dropped, or renamed when we wrote none); false when
// nothing changed. wire_is_probe: the probe's raw text.
int wire_listen(Engine* e);
void wire_probe(const sa* laddr);
bool wire_rewrite_response(std::string& msg);
bool wire_is_probe(const uint8_t* pkt, size_t len);

// The transport address that reaches dst (loopback for a loopback peer).
const sa* laddr_for(Engine* e, const sa* dst);
// The first address of transport id, nullptr when there is none.
const Transport* transport_get(Engine* e, int id);
// The URI a request of the account goes to: uri with ";transport=tcp" or
// ";transport=tls" added when the account's transport (its transport_id, or
// the first transport) is TCP or TLS and uri names no transport itself.
std::string uri_for_account(Engine* e, const Account* acc, const std::string& uri);
// " ;transport=..." suffix of a Contact over the account's transport.
const char* acc_transport_param(Engine* e, const Account* acc);

// Next hop of a request to uri (next_hop.cpp): *addr is the numeric IPv4
// host, or the first IPv4 address the system resolver gives for a host name
// (port from the URI or 5060). For a name, *route is the route set entry
// ("sip:IP[:PORT][;transport=...]") that sends the request there; empty for
// a numeric host. Returns 0, EINVAL (no usable host), EPROTONOSUPPORT (a
// name in a sips URI) or EADDRNOTAVAIL (the name does not resolve).
// Blocks for as long as the resolver takes.
int next_hop(const std::string& uri, sa* addr, std::string* route);

// TLS (tls_setup.cpp): the context of a TLS transport, and the name its next
// client connection must present (the host of the URI about to be sent to).
sipua_status_t tls_make(const sipua_tls_setting& s, tls** out);
void tls_expect_host(Engine* e, const std::string& uri);

// Accounts and registration (account.cpp, registration.cpp).
struct Account {
    int id = 0;
    bool local = false;
    OwnedAccConfig cfg;
    int transport_id = -1;  // -1: the first transport
    std::string contact_user;  // user part of our Contact
    mem_ptr<RegClient> reg;  // the registration client, let go of by reg_drop
    Account() = default;
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;
    ~Account();
};
int acc_auth_handler(Account* acc, char** username, char** password, const char* realm);
sipua_status_t reg_start(Engine* e, Account* acc);
sipua_status_t reg_send(Engine* e, Account* acc, bool renew);
// Lets go of a client: no more reports, its request ends unanswered.
void reg_drop(mem_ptr<RegClient>& rc);
// The account's settings changed (same registrar): new credentials or
// expiry register again at once when a registration runs.
sipua_status_t reg_update(Engine* e, Account* acc);
void reg_orphan(Engine* e, Account* acc);  // account deleted: un-REGISTER quietly
void reg_destroy_all(Engine* e);            // un-REGISTER every account quietly
bool reg_pending(Engine* e);
void reg_release_all(Engine* e);
// How long sipua_destroy waits for the un-REGISTERs: the longest
// unreg_timeout of the accounts that registered (4000 ms without one).
unsigned reg_wait_ms(Engine* e);
std::string acc_local_uri(Engine* e, const Account* acc);
std::string acc_contact_uri(Engine* e, const Account* acc);

// Calls (call_*.cpp).
Call* call_get(Engine* e, int call_id);
Call* call_from_ctx(Engine* e, void* arg);
Call* call_alloc(Engine* e);
void call_set_state(Engine* e, Call* c, sipua_inv_state st, sipua_event* ev);
void call_disconnect(Engine* e, Call* c, int code, const char* reason, sipua_event* ev);
// Empties a slot: its media closed, its libre objects released at the next
// loop turn. No report (call_disconnect reports, then frees).
void call_free(Engine* e, Call* c);
// Rejects an unanswered incoming call with code (300-699) and ends it: the
// final response, then DISCONNECTED. An empty reason takes the code's text.
void call_reject(Engine* e, Call* c, unsigned code, std::string reason);
void call_connect_handler(const sip_msg* msg, void* arg);
bool call_request_handler(const sip_msg* msg, void* arg);
void call_trace_rx(Engine* e, const uint8_t* pkt, size_t len);
void call_hangup_all_now(Engine* e);
std::string sip_ua_header(Engine* e);
void pager_request(Engine* e, const sip_msg* msg);  // a received MESSAGE
// "Display" <uri> or <uri>, as pjsua prints a From or To header.
std::string name_addr(const pl& dname, const pl& auri);
// Answers a request statelessly, with our User-Agent and no body.
void reply(Engine* e, const sip_msg* msg, uint16_t code, const char* reason);
extern sipsess_offer_h* const call_offer_h;
extern sipsess_progr_h* const call_progr_h;
extern sipsess_answer_h* const call_answer_h;
extern sipsess_estab_h* const call_estab_h;
extern sipsess_close_h* const call_close_h;
extern sip_auth_h* const call_auth_h;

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
