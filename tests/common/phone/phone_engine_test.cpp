// The phone layer over the real engine on 127.0.0.1: Kamailio as the
// registrar, sipp as the far end whose SIP must be exact, and calls from the
// layer's own local account to itself where both ends must be real.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "vx_phone_internal.h"
#include "phone_log.h"
#include "platform/clock.h"
#include "testbed/sip_server.h"
#include "testbed/sipp_runner.h"
#include "testbed/test_cert.h"

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

// What the callbacks saw, written on the engine's threads.
class Events {
  public:
    // Callbacks call this on the engine's threads. Every waiter is woken so it can recheck its own
    // condition.
    void add(std::string e) {
        std::lock_guard<std::mutex> g(mu_);
        events_.push_back(std::move(e));
        cv_.notify_all();
    }
    bool wait_for(const std::string& e, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> l(mu_);
        // The predicate scans the whole list, so an event that arrived before the wait returns at
        // once. A timeout yields false.
        return cv_.wait_for(l, timeout, [&] { return std::count(events_.begin(), events_.end(), e) > 0; });
    }
    // Waits until n events begin with prefix.
    bool wait_prefix(const std::string& prefix, size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> l(mu_);
        // This counts all matching events so far, including those from earlier steps of the same
        // test. Callers pass a cumulative n.
        return cv_.wait_for(l, timeout, [&] { return count_locked(prefix) >= n; });
    }
    std::vector<std::string> with_prefix(const std::string& prefix) {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<std::string> out;
        for (const std::string& e : events_)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> g(mu_);
        return events_;
    }

  private:
    // The caller must already hold mu_.
    size_t count_locked(const std::string& prefix) {
        size_t n = 0;
        for (const std::string& e : events_) n += e.rfind(prefix, 0) == 0;
        return n;
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// This points at the running test's Events. It is set in the fixture constructor and cleared in
// its destructor. The callbacks dereference it, so they may fire only while a fixture is alive.
Events* g_ev = nullptr;
std::atomic<int> g_answer{1};  // what the incoming-call callback asks for; -1: nothing
// This holds the monotonic time of the last completion, written on an engine thread and read by
// the test.
std::atomic<uint32_t> g_done_at{0};

std::string ev3(const char* name, long a, long b, const std::string& c) {
    return std::string(name) + " " + std::to_string(a) + " " + std::to_string(b) + " " + c;
}

void on_incoming(int32_t line, int32_t call, const char* number) {
    g_ev->add(ev3("incoming", line, call, number));
    int answer = g_answer.load();
    // The default 1 is expected to answer the call. RejectedIncomingCallGets603 sets 0, and -1
    // leaves the call ringing for the cancel tests.
    if (answer >= 0) vx_phone_answer(call, answer);
}
void on_confirmed(int32_t line, int32_t call, const char* number) { g_ev->add(ev3("confirmed", line, call, number)); }
void on_dtmf(int32_t line, int32_t call, int32_t digit) {
    g_ev->add(ev3("dtmf", line, call, std::string(1, static_cast<char>(digit))));
}
void on_ended(int32_t line, int32_t call, int32_t elsewhere) {
    g_ev->add(ev3("ended", line, call, std::to_string(elsewhere)));
}
void on_reg(int32_t line, const char* reason, int32_t code, int32_t ok) {
    // The reason goes last, in brackets, so results read like "reg 1 200 1 [OK]".
    g_ev->add("reg " + std::to_string(line) + " " + std::to_string(code) + " " + std::to_string(ok) + " [" +
              reason + "]");
}
void on_not_accepted(int32_t line, int32_t call, int32_t elsewhere) {
    g_ev->add(ev3("not_accepted", line, call, std::to_string(elsewhere)));
}
void on_done(int32_t call) {
    // The time is stamped before the event is added, so a waiter woken by "done" already sees it.
    g_done_at = platform_monotonic_ms();
    g_ev->add("done " + std::to_string(call));
}

// This is the same job as the double tests build, but its completion is on_done.
vx_phone_dtmf_job* make_job(const char* digits, int32_t call_id) {
    auto* job = static_cast<vx_phone_dtmf_job*>(std::malloc(sizeof(vx_phone_dtmf_job)));
    job->digits = static_cast<char*>(std::malloc(std::strlen(digits) + 1));
    std::strcpy(job->digits, digits);
    job->call_id = call_id;
    job->pause_ms = 400;
    job->cb_done = on_done;
    job->index = nullptr;
    job->log_digits = nullptr;
    return job;
}

// Polls pred until it holds (the slot is reset just after the report returns).
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 2s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    // The predicate is polled every 5 ms. The result is false once the deadline has passed without
    // it holding.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class PhoneEngineTest : public ::testing::Test {
  protected:
    PhoneLog log;
    Events events;
    vx_phone_config cfg{};
    // This tells the destructor whether a stop is still owed. Tests that stop the layer themselves
    // clear it.
    bool started = false;
    // This is the bound port of transport 0. A zero local_port lets the engine pick it, so start
    // reads it back.
    int port = 0;

    PhoneEngineTest() {
        g_ev = &events;
        // Resets the answer, since an earlier test may have changed it.
        g_answer = 1;
        cfg.max_calls = 4;
        cfg.mic_muted = 1;
        cfg.null_snd_dev = 1;
        // IncomingCallIsRungAnsweredConfirmedAndEnded expects this text in the User-Agent header
        // on the wire.
        std::snprintf(cfg.user_agent, sizeof cfg.user_agent, "Vesk Config Tool (v2.8.5.33.25)");
        cfg.cb_incoming_call = on_incoming;
        cfg.cb_call_confirmed = on_confirmed;
        cfg.cb_dtmf_digit = on_dtmf;
        cfg.cb_call_ended = on_ended;
        cfg.cb_reg_state = on_reg;
        cfg.cb_call_not_accepted = on_not_accepted;
    }
    ~PhoneEngineTest() override {
        if (started) vx_phone_stop();
        g_ev = nullptr;
    }

    void start() {
        ASSERT_EQ(vx_phone_start(&cfg), 0);
        started = true;
        sipua_transport_info ti{};
        // Transport 0 is asked for its local name because only the engine knows which port it
        // bound.
        ASSERT_EQ(sipua_transport_get_info(0, &ti), 0);
        port = ti.local_name.port;
        ASSERT_GT(port, 0);
    }
    std::string self() const { return "127.0.0.1:" + std::to_string(port); }

    // A call from the local account to this phone itself; the caller's side
    // is recorded in its slot as the tool records its placed call when record.
    // A call to the engine's own local account; the layer takes the
    // caller's slot itself.
    int call_self() {
        // The call goes to user "tool" at this phone's own address, so the layer sees both sides:
        // out for the placing side and another slot for the incoming side.
        std::string uri = "sip:tool@" + self();
        sipua_str_t dst{uri.data(), static_cast<ptrdiff_t>(uri.size())};
        sipua_call_id out = -1;
        // The call is placed straight through the engine, not through the layer.
        EXPECT_EQ(sipua_call_make_call(0, &dst, nullptr, nullptr, nullptr, &out), 0);
        if (out >= 0) {
            EXPECT_EQ(vx_phone_calls[out].line_id.load(), 0) << "taken when placed";
        }
        return out;
    }
    int incoming_call_id() {
        for (const std::string& e : events.with_prefix("incoming ")) return std::atoi(e.c_str() + 11);
        return -1;
    }
};

}  // namespace

TEST_F(PhoneEngineTest, StartsAndStopsWithItsLogLines) {
    start();
    // The start logs five lines in this order. "local port 0" shows that the engine chose the
    // port.
    EXPECT_EQ(log.lines(), (Lines{"info|pjsua_init() started",
                                  "info|pjsua transport layer (UDP) starting on local port 0",
                                  "info|pjsua transport layer started, transport id:0",
                                  "info|local account for P2P calls added", "info|pjsua started"}));
    EXPECT_EQ(vx_phone_stop(), 0);
    started = false;
    EXPECT_EQ(log.lines().back(), "info|phone was stopped.");
}

// A start that fails once the engine exists releases it again: the tool
// skips the stop after a failed start.
TEST_F(PhoneEngineTest, FailedStartLeavesNoEngineBehind) {
    // A UDP port that another socket holds.
    int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed address binds any interface on port 0, so the kernel picks a free port and
    // getsockname reads it back. The second case asks the transport for that held port.
    ASSERT_GE(holder, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t alen = sizeof a;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &alen), 0);
    const struct {
        const char* what;
        unsigned max_calls;
        uint32_t local_port;
        const char* line;
    } cases[] = {
        {"engine settings refused", SIPUA_MAX_CALLS + 1, 0, "err |Error in pjsua_init() {status : "},
        {"transport cannot bind", 4, ntohs(a.sin_port), "err |pjsua transport layer not started {status : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfg.max_calls = c.max_calls;
        cfg.local_port = c.local_port;
        size_t before = log.lines().size();
        EXPECT_NE(vx_phone_start(&cfg), 0);
        Lines all = log.lines();
        // Keeps only the lines this start attempt wrote.
        Lines tail(all.begin() + static_cast<ptrdiff_t>(before), all.end());
        ASSERT_GE(tail.size(), 2u);
        // Only the prefix is compared because the status value follows it. The last line shows the
        // failed start ran the stop itself.
        EXPECT_EQ(tail[tail.size() - 2].rfind(c.line, 0), 0u) << tail[tail.size() - 2];
        EXPECT_EQ(tail.back(), "info|phone was stopped.");
        // A destroy that finds nothing started shows no engine was left running.
        EXPECT_EQ(sipua_destroy(), SIPUA_ENOTSTARTED);  // the engine is gone with its threads
    }
    ::close(holder);
}

TEST_F(PhoneEngineTest, LineRegistersWithKamailio) {
    // The SipServer registrar accepts user "tool" with password "toolpass".
    SipServer server;
    server.start();
    start();
    int32_t line = -1;
    ASSERT_EQ(vx_phone_line_register(server.address().c_str(), "tool", nullptr, "toolpass", 300, &line), 0);
    EXPECT_EQ(line, 1);
    ASSERT_TRUE(events.wait_prefix("reg ", 1)) << server.log();
    // Code 200, ok 1 and the reason text all come through the callback.
    EXPECT_EQ(events.with_prefix("reg ")[0], "reg 1 200 1 [OK]");
    EXPECT_TRUE(contains(log.lines(), "info|line {1} register {state:successfull, code:200, reason:OK}"));
}

TEST_F(PhoneEngineTest, LineWithAWrongPasswordFails) {
    SipServer server;
    server.start();
    start();
    int32_t line = -1;
    // The wrong password is refused with 401, reported with ok 0 and logged as an error line.
    ASSERT_EQ(vx_phone_line_register(server.address().c_str(), "tool", "tool", "wrong", 300, &line), 0);
    ASSERT_TRUE(events.wait_prefix("reg ", 1)) << server.log();
    std::string reg = events.with_prefix("reg ")[0];
    EXPECT_EQ(reg, "reg 1 401 0 [Unauthorized]");
    EXPECT_TRUE(contains(log.lines(), "err |line {1} register {state : unsuccessfull, code 401, reason : Unauthorized}"));
}

TEST_F(PhoneEngineTest, RefusedRegistrationReportsTheReasonAlone) {
    start();
    SippRunner registrar;
    // The script answers the REGISTER with 403. wait then confirms that the script ran to its end.
    registrar.start(SIPP_DIR "/reg_403.xml");
    int32_t line = -1;
    ASSERT_EQ(vx_phone_line_register(registrar.address().c_str(), "tool", nullptr, "x", 300, &line), 0);
    ASSERT_TRUE(events.wait_prefix("reg ", 1)) << registrar.errors();
    EXPECT_EQ(events.with_prefix("reg ")[0], "reg 1 403 0 [Forbidden]");
    EXPECT_TRUE(contains(log.lines(), "err |line {1} register {state : unsuccessfull, code 403, reason : Forbidden}"));
    EXPECT_EQ(registrar.wait(5s), 0) << registrar.errors();
}

TEST_F(PhoneEngineTest, IncomingCallIsRungAnsweredConfirmedAndEnded) {
    start();
    SippRunner caller;
    caller.start(SIPP_DIR "/uac_answered.xml", self(), {"-s", "tool", "-d", "500"});
    // The script calls user "tool" at this phone. on_incoming answers it with 1, and the script
    // later hangs up.
    ASSERT_TRUE(events.wait_prefix("ended ", 1)) << caller.errors();
    EXPECT_EQ(caller.wait(5s), 0) << caller.errors() << caller.messages();
    int call = incoming_call_id();
    ASSERT_GE(call, 0);
    // Reported with the caller's number, confirmed with the contact's user part.
    EXPECT_EQ(events.all(), (Lines{ev3("incoming", 0, call, "5551234"), ev3("confirmed", 0, call, "5551234"),
                                   ev3("ended", 0, call, "0")}))
        << caller.messages();
    std::string wire = caller.messages();
    // On the wire, the 180 ringing must come before the 200 answer.
    size_t ringing = wire.find("SIP/2.0 180");
    size_t ok = wire.find("SIP/2.0 200");
    ASSERT_NE(ringing, std::string::npos);
    EXPECT_LT(ringing, ok) << wire;
    EXPECT_NE(wire.find("User-Agent: Vesk Config Tool (v2.8.5.33.25)"), std::string::npos) << wire;
    // The slot is freed just after the end is reported, so it is polled.
    EXPECT_TRUE(eventually([&] { return vx_phone_calls[call].line_id.load() == -1; }));
}

TEST_F(PhoneEngineTest, RejectedIncomingCallGets603) {
    // 0 makes on_incoming decline the call, and the script expects 603.
    g_answer = 0;
    start();
    SippRunner caller;
    caller.start(SIPP_DIR "/uac_declined.xml", self(), {"-s", "tool"});
    EXPECT_EQ(caller.wait(5s), 0) << caller.errors() << caller.messages();
    ASSERT_TRUE(events.wait_prefix("incoming ", 1));
    // The wait gives any late event time to arrive before the count is checked.
    std::this_thread::sleep_for(200ms);
    // The slot was freed before the hang-up: its end reports nothing.
    EXPECT_EQ(events.all().size(), 1u);
    int call = incoming_call_id();
    EXPECT_TRUE(eventually([&] { return vx_phone_calls[call].line_id.load() == -1; }));
}

namespace {

struct CancelCase {
    const char* cause;
    const char* want_elsewhere;
};

// This is parameterized by the cause the caller's CANCEL carries and the elsewhere flag expected
// for it.
struct CancelTest : PhoneEngineTest, ::testing::WithParamInterface<CancelCase> {};

}  // namespace

TEST_P(CancelTest, CancelledWhileRingingIsNotAccepted) {
    // -1 keeps on_incoming from answering, so the call is still ringing when the cancel comes.
    g_answer = -1;
    start();
    SippRunner caller;
    caller.start(SIPP_DIR "/uac_cancel.xml", self(), {"-s", "tool", "-d", "300", "-key", "cause", GetParam().cause});
    ASSERT_TRUE(events.wait_prefix("not_accepted ", 1)) << caller.errors() << caller.messages();
    EXPECT_EQ(caller.wait(5s), 0) << caller.errors() << caller.messages();
    int call = incoming_call_id();
    // Cause 200 is reported as completed elsewhere (1), and 487 is not (0).
    EXPECT_EQ(events.with_prefix("not_accepted "), Lines{ev3("not_accepted", 0, call, GetParam().want_elsewhere)});
    EXPECT_TRUE(contains(log.lines(), "err |call {call_id : " + std::to_string(call) + "} was not accepted."));
    // A call that was never answered reports no "ended".
    EXPECT_TRUE(events.with_prefix("ended ").empty());
}

INSTANTIATE_TEST_SUITE_P(Reason, CancelTest,
                         ::testing::Values(CancelCase{"200", "1"}, CancelCase{"487", "0"}),
                         [](const auto& info) { return std::string("cause_") + info.param.cause; });

TEST_F(PhoneEngineTest, SixDigitJobArrivesInOrder) {
    start();
    int out = call_self();
    ASSERT_GE(out, 0);
    // Two confirmed events, one per side, show the self call is up.
    ASSERT_TRUE(events.wait_prefix("confirmed ", 2));
    int in = incoming_call_id();
    ASSERT_EQ(vx_phone_calls[out].confirmed.load(), 1);

    uint32_t sent_at = platform_monotonic_ms();
    ASSERT_EQ(vx_phone_dtmf_send(make_job("A12#*B", out)), 0);
    ASSERT_TRUE(events.wait_for("done " + std::to_string(out)));
    // Five pauses of 400 ms lie between the first digit and the completion.
    EXPECT_GE(platform_elapsed_ms(sent_at, g_done_at.load()), 1990u);
    ASSERT_TRUE(events.wait_prefix("dtmf ", 6));
    std::string digits;
    for (const std::string& e : events.with_prefix("dtmf 0 " + std::to_string(in) + " ")) digits += e.back();
    EXPECT_EQ(digits, "A12#*B");
    EXPECT_EQ(events.with_prefix("done ").size(), 1u);
    EXPECT_TRUE(contains(log.lines(), "info|incoming dtmf {digit : A} on line {call_id : " + std::to_string(in) + "}"));
}

TEST_F(PhoneEngineTest, UnconfirmedCallNeitherSendsNorReceives) {
    start();
    int out = call_self();
    ASSERT_GE(out, 0);
    ASSERT_TRUE(events.wait_prefix("confirmed ", 2));
    int in = incoming_call_id();
    // The caller's side is freed: its slot is then free and unconfirmed.
    vx_phone_calls[out].line_id = -1;
    vx_phone_calls[out].confirmed = 0;

    EXPECT_EQ(vx_phone_dtmf_send(make_job("123", out)), 1);
    EXPECT_EQ(events.with_prefix("done "), Lines{"done " + std::to_string(out)});
    EXPECT_TRUE(contains(log.lines(), "err |outgoing dtmf {digits : 123} on call {call_id : " + std::to_string(out) +
                                          "} cannot be sent, call is not confirmed."));

    // Digits that reach the unconfirmed side are dropped without a trace.
    ASSERT_EQ(vx_phone_dtmf_send(make_job("45", in)), 0);
    ASSERT_TRUE(events.wait_prefix("done ", 2));
    // "45" has one 400 ms pause, so a second lets both digits arrive and be dropped.
    std::this_thread::sleep_for(1000ms);
    // Once the side is confirmed, a later digit gets through: the path works.
    vx_phone_calls[out].line_id = 0;
    vx_phone_calls[out].confirmed = 1;
    ASSERT_EQ(vx_phone_dtmf_send(make_job("7", in)), 0);
    ASSERT_TRUE(events.wait_prefix("dtmf ", 1));
    EXPECT_EQ(events.with_prefix("dtmf "), Lines{ev3("dtmf", 0, out, "7")});
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find("incoming dtmf {digit : 4}"), std::string::npos) << l;
}

// ---------------------------------------------------------------- ring sounds (media_extras 1)

namespace {

// A PCM 16-bit mono WAV file of 0.1 s at 8 kHz in the working directory.
void write_ring_wav(const char* name) {
    // 800 samples at 8000 Hz make 0.1 s, and 16-bit mono makes 1600 data bytes.
    const uint32_t samples = 800, data = samples * 2;
    std::FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    // The values are written in host byte order, which matches WAV only on a little-endian host.
    auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus 1600 data bytes
    // make 1636.
    u32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    // The fmt chunk holds size 16, PCM format 1, one channel, 8000 Hz, a byte rate of 16000 (8000
    // × 2), a block align of 2 and 16 bits.
    u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
    std::fwrite("data", 1, 4, f);
    u32(data);
    // The samples form a sawtooth that repeats every 20 samples and climbs from 0 to 19000.
    for (uint32_t i = 0; i < samples; ++i) u16(static_cast<uint16_t>((i % 20) * 1000));
    std::fclose(f);
}

class RingSoundsTest : public PhoneEngineTest {
  protected:
    RingSoundsTest() {
        // media_extras makes the start set up the ring player and the ringback, which the start
        // then expects to find in ring.wav.
        cfg.media_extras = 1;
        std::snprintf(cfg.ring_wav_file, sizeof cfg.ring_wav_file, "ring.wav");
    }
    // Whether the ringback feeds the sound device: probed by taking the
    // connection away and putting it back.
    static bool ringback_connected() {
        int32_t slot = vx_phone_ringback_slot.load();
        // The disconnect fails unless the ringback was connected to slot 0. Reconnecting
        // afterwards leaves the state as the probe found it.
        if (sipua_conf_disconnect(slot, 0) != SIPUA_SUCCESS) return false;
        EXPECT_EQ(sipua_conf_connect(slot, 0), SIPUA_SUCCESS);
        return true;
    }
    static bool all_released() {
        // The ring-sound globals must all be back at their empty values: null pointers, slot -1
        // and no users.
        return !vx_phone_pool.load() && !vx_phone_wav_port.load() && !vx_phone_snd_player.load() &&
               !vx_phone_ringback_port.load() && vx_phone_ringback_slot.load() == -1 &&
               vx_phone_ringback_users.load() == 0;
    }
    // An outgoing call to a ringing sipp callee, recorded as the tool does.
    int call_ringing(const SippRunner& callee) {
        std::string uri = "sip:unit@" + callee.address();
        sipua_str_t dst{uri.data(), static_cast<ptrdiff_t>(uri.size())};
        sipua_call_id out = -1;
        EXPECT_EQ(sipua_call_make_call(0, &dst, nullptr, nullptr, nullptr, &out), 0);
        if (out >= 0) {
            vx_phone_calls[out].line_id = 0;
            vx_phone_calls[out].confirmed = 0;
        }
        return out;
    }
};

}  // namespace

TEST_F(RingSoundsTest, StartSetsUpTheRingSoundsDetachedAndTheStopReleasesThem) {
    write_ring_wav("ring.wav");
    for (int round = 0; round < 2; ++round) {  // a start after a stop sets them up again
        SCOPED_TRACE(round);
        start();
        ASSERT_NE(vx_phone_pool.load(), nullptr);
        ASSERT_NE(vx_phone_wav_port.load(), nullptr);
        ASSERT_NE(vx_phone_snd_player.load(), nullptr);
        ASSERT_NE(vx_phone_ringback_port.load(), nullptr);
        EXPECT_GT(vx_phone_ringback_slot.load(), 0);  // slot 0 is the sound device
        sipua_port_info wav{}, tone{};
        ASSERT_EQ(sipua_port_get_info(vx_phone_wav_port.load(), &wav), 0);
        // 160 samples at 8 kHz and 320 at 16 kHz both make 20 ms frames.
        EXPECT_EQ(wav.clock_rate, 8000u);
        EXPECT_EQ(wav.samples_per_frame, 160u);
        ASSERT_EQ(sipua_port_get_info(vx_phone_ringback_port.load(), &tone), 0);
        EXPECT_EQ(tone.clock_rate, 16000u);
        EXPECT_EQ(tone.samples_per_frame, 320u);
        // Nothing plays until a call needs it.
        EXPECT_EQ(sipua_snd_port_get_port(vx_phone_snd_player.load()), nullptr);
        EXPECT_FALSE(ringback_connected());
        // Setting up the ring sounds adds no log line of its own.
        EXPECT_EQ(log.lines().back(), "info|pjsua started");
        EXPECT_EQ(vx_phone_stop(), 0);
        started = false;
        EXPECT_TRUE(all_released());
        EXPECT_EQ(log.lines().back(), "info|phone was stopped.");
    }
}

TEST_F(RingSoundsTest, RingFileThatCannotBePlayedFailsTheStartWithTheEngineStatus) {
    struct Case {
        const char* what;
        const char* content;  // nullptr: no file
        int status;
    };
    const Case cases[] = {
        {"missing", nullptr, SIPUA_EFILE},
        {"not a WAV file", "not audio at all", SIPUA_ENOTVALIDWAVE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case starts from no file, and the second case then writes text that is not audio.
        std::remove("ring.wav");
        if (k.content) {
            std::FILE* f = std::fopen("ring.wav", "wb");
            ASSERT_NE(f, nullptr);
            std::fputs(k.content, f);
            std::fclose(f);
        }
        size_t before = log.lines().size();
        // The start returns the engine's own status for the file.
        EXPECT_EQ(vx_phone_start(&cfg), k.status);
        Lines all = log.lines();
        Lines tail(all.begin() + static_cast<ptrdiff_t>(before), all.end());
        // No line of the layer's own for it: the stop follows "local account" at once.
        ASSERT_GE(tail.size(), 2u);
        EXPECT_EQ(tail[tail.size() - 2], "info|local account for P2P calls added");
        EXPECT_EQ(tail.back(), "info|phone was stopped.");
        // The failed start releases the ring sounds as well as the engine.
        EXPECT_TRUE(all_released());
        EXPECT_EQ(sipua_destroy(), SIPUA_ENOTSTARTED);  // the engine is gone too
    }
}

TEST_F(RingSoundsTest, RingbackIsSharedByTwoRingingCallsAndStopsWithTheLast) {
    write_ring_wav("ring.wav");
    start();
    SippRunner first, second;
    // The 180 comes a moment later, once the call is recorded in its slot.
    first.start("uas_ring_forever.xml", {}, {"-d", "300"});
    second.start("uas_ring_forever.xml", {}, {"-d", "300"});
    int a = call_ringing(first);
    // The users count becomes 1 once the first 180 arrives, and that connects the ringback.
    ASSERT_TRUE(eventually([] { return vx_phone_ringback_users.load() == 1; }, 5s)) << first.messages();
    EXPECT_TRUE(ringback_connected());
    int b = call_ringing(second);
    ASSERT_TRUE(eventually([] { return vx_phone_ringback_users.load() == 2; }, 5s)) << second.messages();
    EXPECT_EQ(vx_phone_calls[a].ringback_on.load(), 1);
    EXPECT_EQ(vx_phone_calls[b].ringback_on.load(), 1);

    ASSERT_EQ(sipua_call_hangup(a, 0, nullptr, nullptr), 0);
    // One user left keeps the ringback connected. The last hang-up brings the count to 0 and
    // disconnects it.
    ASSERT_TRUE(eventually([] { return vx_phone_ringback_users.load() == 1; }));
    EXPECT_TRUE(ringback_connected());  // the other call still rings
    ASSERT_EQ(sipua_call_hangup(b, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(eventually([] { return vx_phone_ringback_users.load() == 0; }));
    EXPECT_FALSE(ringback_connected());
    EXPECT_EQ(first.wait(5s), 0) << first.errors();
    EXPECT_EQ(second.wait(5s), 0) << second.errors();
}

TEST_F(RingSoundsTest, WavRingPlaysWhileAnIncomingCallRings) {
    write_ring_wav("ring.wav");
    g_answer = -1;
    start();
    SippRunner caller;
    // The script rings for a while and then cancels with cause 487, so the ring can be checked
    // while it plays.
    caller.start(SIPP_DIR "/uac_cancel.xml", self(), {"-s", "tool", "-d", "1000", "-key", "cause", "487"});
    ASSERT_TRUE(events.wait_prefix("incoming ", 1)) << caller.errors();
    int call = incoming_call_id();
    EXPECT_EQ(vx_phone_calls[call].ring_player_on.load(), 1);
    // While the call rings, the player feeds the WAV port. After the cancel it plays no port
    // again.
    EXPECT_EQ(sipua_snd_port_get_port(vx_phone_snd_player.load()), vx_phone_wav_port.load());
    ASSERT_TRUE(events.wait_prefix("not_accepted ", 1)) << caller.errors() << caller.messages();
    EXPECT_TRUE(eventually([] { return sipua_snd_port_get_port(vx_phone_snd_player.load()) == nullptr; }));
    EXPECT_EQ(caller.wait(5s), 0) << caller.errors();
}

// ---------------------------------------------------------------- TCP and TLS lines

TEST_F(PhoneEngineTest, LineRegistersOverTcpAndOverTls) {
    make_test_cert("server.pem", "server.key", "IP:127.0.0.1");
    size_t round = 0;
    // Transport 1 runs plain and 2 uses TLS. round counts the registration reports so far, since
    // events are not cleared between rounds.
    for (int32_t transport : {1, 2}) {
        SCOPED_TRACE(transport);
        ++round;
        SipServer server;
        if (transport == 2) server.set_tls("server.pem", "server.key");
        server.start();
        cfg.transport = transport;
        // The server's certificate is trusted through the settings' file.
        std::snprintf(cfg.tls_cert_file, sizeof cfg.tls_cert_file, "%s",
                      transport == 2 ? "server.pem" : "");
        start();
        // The TLS round registers to the server's separate TLS port.
        std::string host = transport == 2 ? "127.0.0.1:" + std::to_string(server.tls_port())
                                          : server.address();
        int32_t line = -1;
        ASSERT_EQ(vx_phone_line_register(host.c_str(), "tool", nullptr, "toolpass", 300, &line), 0);
        ASSERT_TRUE(events.wait_prefix("reg ", round)) << server.log();
        EXPECT_EQ(events.with_prefix("reg ")[round - 1], "reg 1 200 1 [OK]");
        // Stopping each round lets the next start take the new transport.
        EXPECT_EQ(vx_phone_stop(), 0);
        started = false;
    }
}

TEST_F(PhoneEngineTest, MandatorySrtpCallToItselfCarriesADigitJob) {
    // With use_srtp 2 the self call must still be set up and carry digits both ways.
    cfg.use_srtp = 2;
    start();
    int out = call_self();
    ASSERT_GE(out, 0);
    ASSERT_TRUE(events.wait_prefix("confirmed ", 2));
    int in = incoming_call_id();
    ASSERT_EQ(vx_phone_dtmf_send(make_job("19", out)), 0);
    ASSERT_TRUE(events.wait_for("done " + std::to_string(out)));
    ASSERT_TRUE(events.wait_prefix("dtmf ", 2));
    EXPECT_EQ(events.with_prefix("dtmf "), (Lines{ev3("dtmf", 0, in, "1"), ev3("dtmf", 0, in, "9")}));
}

namespace {
void on_pager(int32_t call, const char* from, const char* to, const char* body) {
    // The fields are joined with "|" because the from value contains spaces.
    g_ev->add("pager " + std::to_string(call) + " " + from + "|" + to + "|" + body);
}
}  // namespace

TEST_F(PhoneEngineTest, InstantMessagesInAndOutsideACallAreLoggedAndReported) {
    cfg.cb_pager = on_pager;
    start();
    SippRunner outside;
    // One script sends a message outside any call, and the other sends one inside a call it places
    // to this phone.
    outside.start("uac_message.xml", self(), {"-s", "unit"});
    EXPECT_EQ(outside.wait(5s), 0) << outside.errors();
    SippRunner in_call;
    in_call.start("uac_message_in_call.xml", self(), {"-s", "unit"});
    EXPECT_EQ(in_call.wait(10s), 0) << in_call.errors();
    ASSERT_TRUE(events.wait_prefix("pager ", 2));
    int call = incoming_call_id();
    ASSERT_GE(call, 0);

    // The from header carries the outside script's own port.
    std::string sipp = "127.0.0.1:" + std::to_string(outside.port());
    std::string from = "\"Sipp Sender\" <sip:sipp@" + sipp + ">";
    std::string to = "<sip:unit@" + self() + ">";
    auto pagers = events.with_prefix("pager ");
    // The body as sent, its final line break included.
    EXPECT_EQ(pagers[0], "pager -1 " + from + "|" + to + "|hello outside a call\r\n");
    // The in-call message reports the incoming call's id in place of -1.
    EXPECT_EQ(pagers[1].rfind("pager " + std::to_string(call) + " ", 0), 0u) << pagers[1];
    EXPECT_NE(pagers[1].find("|hello in a call"), std::string::npos) << pagers[1];
    EXPECT_TRUE(contains(log.lines(), "info|incoming message on {call_id : -1} from {uri : " + from +
                                          "} to uri {uri : " + to + "}."))
        << ::testing::PrintToString(log.lines());
    bool in_call_logged = false;
    for (const std::string& l : log.lines())
        in_call_logged |= l.rfind("info|incoming message on {call_id : " + std::to_string(call) + "}", 0) == 0;
    EXPECT_TRUE(in_call_logged);
}
