// Internal state of the engine, and the one statement of its threads and
// locks (every other comment on them follows this one).
//
// Threads, what runs on each and which engine entries it may call:
//   worker        libre's loop (re_main): SIP stack, transports, sessions,
//                 registrations, timers; every SIP callback and every
//                 sipua_schedule_timer callback. It holds the loop, so its
//                 entries run directly. Any entry but sipua_destroy.
//   media         Media::rx_main: the calls' RTP sockets, SRTP check, the
//                 source rule, telephone-event decoding; on_dtmf_digit,
//                 raised with no lock held. Any entry but sipua_destroy
//                 (each takes the loop as an application thread does).
//   clock         Media::clock_main, while a call or a connected port needs
//                 it: the bridge's mix, each call's outgoing RTP and DTMF.
//                 Calls no entry and raises no callback.
//   application   every thread of the caller: each entry takes the loop;
//                 a local hang-up's and sipua_destroy's callbacks run here,
//                 under the loop. Any entry; sipua_destroy only outside a
//                 callback (refused on the worker, media and clock threads
//                 and while this thread holds the loop).
//   A sound port (snd_port.cpp) has a clock thread of its own that reads and
//   writes ports only.
//
// Locks, outer first; a thread takes a lock only while holding none below
// it in this list:
//   1. the loop: libre's loop mutex (re_thread_enter/leave, EngineLock).
//      Every field of Engine but `media`'s records; `cb`, fixed by
//      sipua_init before the media threads start, is read there without it. Re-entry is decided per thread: t_loop (the
//      worker, or destroy's thread while it runs the loop) and t_depth (a
//      thread inside an EngineLock) take it no second time.
//   2. Media::mu_: the bridge's slots, connections and mix buffers.
//   3. CallMedia::mu: one call's media record (under 2 in the clock's tick,
//      on its own on the media thread); beside it, with nothing under them,
//      a port's Port::mu and Media::run_mu_ (running, clock wanted).
//   Leaves, taken with nothing under them: Media::rx_mu_ (the calls the
//   media thread polls), the engine log's lock (its cb runs outside it), a
//   pool's lock, the sound ports' list lock and then one port's lock.
// No lock but the loop is held while an application callback runs.
#pragma once

#include <cstddef>
#include <re.h>
#include <rem.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mem_ptr.h"
#include "refused_log.h"
#include "sipua/sipua.h"
#include "sipua_defaults.h"

namespace sipua {

class Media;
struct CallMedia;
struct Account;
struct Call;
struct Transport;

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

std::string to_string(const sipua_str_t* s);
std::string to_string(const sipua_str_t& s);
std::string to_string(const pl& p);

uint64_t now_ms();
void elog(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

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
    mem_slot<sip_lsnr> gate_lsnr;  // the first of our listeners (sip_gate.cpp)
    mem_slot<sip_lsnr> lsnr;
    mem_slot<sip_lsnr> fork_lsnr;  // ahead of the session socket's (call_fork.cpp)
    mem_slot<sip_lsnr> stray_req;  // the last listeners (sip_wire.cpp)
    mem_slot<sip_lsnr> stray_resp;
    std::vector<Transport> transports;
    int next_transport = 0;
    mem_ptr<tls> tls_ctx;  // the TLS transport's client and server context

    // The gate (sip_gate.cpp): sipua_config's sip_server (named: it was
    // given; servers: its addresses, none when it did not resolve), and the
    // log of refused sources.
    bool gate_server_named = false;
    std::vector<sa> gate_servers;
    RefusedLog refused{[](const std::string& line) { elog(2, "%s", line.c_str()); }, now_ms};

    std::array<std::unique_ptr<Account>, SIPUA_MAX_ACC> accounts;
    int default_acc = SIPUA_INVALID_ID;
    list reg_clients{};  // every live registration client (registration.cpp)

    std::deque<uint64_t> held_answers;  // when each held final answer to an INVITE went out (call_msg.cpp)
    std::vector<Call> calls;
    uint64_t next_gen = 1;
    list closing_calls{};  // contexts of hung-up calls whose session still runs (call_auth.cpp)

    std::map<uint64_t, std::unique_ptr<TimerRec>> timers;  // by id, unique in the process (timer.cpp)

    std::unique_ptr<Media> media;
};

// The one engine; nullptr when none is created. Its fields are read and
// written under the loop. The pointer is published by sipua_create, and
// cleared by sipua_destroy while it holds the loop, before the engine is
// freed: a thread that holds the loop and finds the engine may use it until
// it lets go of the loop.
extern std::atomic<Engine*> g_engine;

// Engine under the lock: nullptr (and *status set) when absent or stopping.
Engine* engine_get(sipua_status_t* status);
// The same for an entry that starts something (a call, an answer, an
// account, a REGISTER, a transport, a timer): also nullptr, with
// SIPUA_ENOTSTARTED, inside the callbacks that sipua_destroy raises, so
// nothing starts after destroy has passed it by.
Engine* engine_get_to_start(sipua_status_t* status);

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

// Takes every timer still scheduled off, at destroy: its entry reads as not
// scheduled and may be scheduled again in a later engine (timer.cpp).
void timers_release(Engine* e);

// Engine log (file named by sipua_logging_config).
void elog_open(const sipua_logging_config* cfg);
void elog_close();
void elog_set_level(int level);
void elog(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Sends libre's and librem's debug lines into the engine log (process-wide).
void elog_capture_libre();
void elog_sip(bool tx, const sa* src, const sa* dst, const uint8_t* pkt, size_t len);

}  // namespace sipua
