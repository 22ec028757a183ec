// The simulated unit as a program, driven over a real SIP call on loopback by
// a small caller on the engine: wake-up, a short session, the kept file and
// the exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "dtmf_protocol/checksum.h"
#include "dtmf_protocol/dtmf_frame.h"
#include "sipua/sipua.h"
#include "support/temp_dir.h"
#include "testbed/sip_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::mutex lock;
std::condition_variable cond;
std::deque<char> digits;
int call_state = 0;
int last_status = 0;
int incoming_id = -1;
std::string incoming_from;

void on_call_state(sipua_call_id id, sipua_event*) {
    sipua_call_info info;
    if (sipua_call_get_info(id, &info) != SIPUA_SUCCESS) return;
    std::lock_guard<std::mutex> g(lock);
    call_state = info.state;
    last_status = info.last_status;
    cond.notify_all();
}

// Answers the unit's call at once.
void on_incoming_call(sipua_acc_id, sipua_call_id id, sipua_rx_data*) {
    sipua_call_info info;
    std::string from;
    if (sipua_call_get_info(id, &info) == SIPUA_SUCCESS)
        from.assign(info.remote_info.ptr, static_cast<size_t>(info.remote_info.slen));
    {
        std::lock_guard<std::mutex> g(lock);
        incoming_id = id;
        incoming_from = from;
    }
    sipua_call_answer(id, 200, nullptr, nullptr);
}

void on_dtmf_digit(sipua_call_id, int digit) {
    std::lock_guard<std::mutex> g(lock);
    digits.push_back(static_cast<char>(digit));
    cond.notify_all();
}

bool wait_state(int state, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> g(lock);
    return cond.wait_for(g, limit, [&] { return call_state == state; });
}

// The unit's next digit, or 0 after the limit.
char next_digit(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> g(lock);
    if (!cond.wait_for(g, limit, [] { return !digits.empty(); })) return 0;
    char d = digits.front();
    digits.pop_front();
    return d;
}

// The unit's next frame, decoded; "" when none comes or it is invalid.
std::string next_message() {
    std::string frame;
    for (char d; (d = next_digit(10s)) != 0;) {
        if (d == 'C') frame.clear();
        frame += d;
        if (d == 'D') break;
    }
    char out[DTMF_FRAME_BUF];
    return dtmf_frame_decode(out, frame.c_str()) ? out : "";
}

void dial(sipua_call_id call, std::string text) {
    sipua_str_t s{text.data(), static_cast<ptrdiff_t>(text.size())};
    ASSERT_EQ(sipua_call_dial_dtmf(call, &s), SIPUA_SUCCESS) << text;
}

std::string exchange(sipua_call_id call, const char* message) {
    char frame[DTMF_FRAME_BUF];
    dtmf_frame_encode(message, frame);
    dial(call, frame);
    return next_message();
}

std::string crc32_text(const char* body) {
    checksum_context ctx{};
    uint8_t out[CHECKSUM_OUT] = {};
    checksum_ops_crc32.init(&ctx);
    checksum_ops_crc32.update(&ctx, reinterpret_cast<const uint8_t*>(body), 5);
    checksum_ops_crc32.final(&ctx, out);
    uint32_t v;
    std::memcpy(&v, out, sizeof v);
    return std::to_string(v);
}

struct SimUnitSmoke : ::testing::Test {
    TempCwd cwd;
    pid_t pid = -1;
    sipua_acc_id acc = -1;
    std::string own_uri;  // the caller's local account, "sip:127.0.0.1:port"

    SimUnitSmoke() {
        std::lock_guard<std::mutex> g(lock);
        digits.clear();
        call_state = last_status = 0;
        incoming_id = -1;
        incoming_from.clear();
    }

    // The caller's engine on a free port; false when the engine is not built.
    bool start_engine() {
        sipua_status_t created = sipua_create();
        if (created == SIPUA_ENOTSUP) return false;
        EXPECT_EQ(created, SIPUA_SUCCESS);
        sipua_config cfg;
        sipua_config_default(&cfg);
        cfg.cb.on_call_state = on_call_state;
        cfg.cb.on_dtmf_digit = on_dtmf_digit;
        cfg.cb.on_incoming_call = on_incoming_call;
        EXPECT_EQ(sipua_init(&cfg, nullptr, nullptr), SIPUA_SUCCESS);
        sipua_transport_config tcfg;
        sipua_transport_config_default(&tcfg);
        tcfg.port = 0;  // any free port: tests run in parallel
        sipua_transport_id tid;
        EXPECT_EQ(sipua_transport_create(SIPUA_TRANSPORT_UDP, &tcfg, &tid), SIPUA_SUCCESS);
        EXPECT_EQ(sipua_start(), SIPUA_SUCCESS);
        EXPECT_EQ(sipua_set_null_snd_dev(), SIPUA_SUCCESS);
        EXPECT_EQ(sipua_acc_add_local(tid, SIPUA_TRUE, &acc), SIPUA_SUCCESS);
        sipua_pool_t* pool = sipua_pool_create("smoke", 1024, 1024);
        sipua_acc_config acfg;
        EXPECT_EQ(sipua_acc_get_config(acc, pool, &acfg), SIPUA_SUCCESS);
        std::string id(acfg.id.ptr, static_cast<size_t>(acfg.id.slen));
        sipua_pool_release(pool);
        own_uri = id.substr(id.find("sip:"));
        own_uri = own_uri.substr(0, own_uri.find('>'));
        return true;
    }

    void start_unit(std::vector<std::string> extra) {
        write_file("service", "1234\n");
        std::vector<std::string> args = {
            SIM_UNIT_PROGRAM, "--model", "crc32", "--service-password-file", "service",
            "--ready-file", "ready", "--kept-file", "kept", "--log-file", "unit.log",
            "--pace-ms", "30", "--ring-ms", "50", "--timeout", "60"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "unit.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
    }

    std::string wait_ready() {
        for (int i = 0; i < 100; ++i) {
            std::string line = read_file("ready");
            if (!line.empty()) return line.substr(6, line.size() - 7);  // "ready " ... "\n"
            std::this_thread::sleep_for(100ms);
        }
        return "";
    }

    sipua_call_id call_unit() {
        std::string uri = wait_ready();
        EXPECT_NE(uri, "") << read_file("unit.log");
        sipua_str_t dst{uri.data(), static_cast<ptrdiff_t>(uri.size())};
        sipua_call_id call = -1;
        EXPECT_EQ(sipua_call_make_call(acc, &dst, nullptr, nullptr, nullptr, &call), SIPUA_SUCCESS);
        return call;
    }

    int wait_exit() {
        int status = 0;
        for (int i = 0; i < 150; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(100ms);
        }
        return -2;
    }

    ~SimUnitSmoke() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        sipua_destroy();
    }
};

#define START_ENGINE() \
    if (!start_engine()) GTEST_SKIP() << "the SIP engine has only placeholder bodies"

TEST_F(SimUnitSmoke, AnswersACallerOverSip) {
    START_ENGINE();
    start_unit({});
    sipua_call_id call = call_unit();
    ASSERT_TRUE(wait_state(SIPUA_INV_STATE_CONFIRMED, 10s)) << read_file("unit.log");

    dial(call, "A");
    EXPECT_EQ(next_digit(5s), 'B');
    EXPECT_EQ(exchange(call, "06901234"), "011");
    EXPECT_EQ(exchange(call, "0691"), "011");
    EXPECT_EQ(exchange(call, "08112A1"), "011");
    EXPECT_EQ(exchange(call, "09"), "09" + crc32_text("112A1"));
    EXPECT_EQ(exchange(call, "0692"), "011");
    EXPECT_EQ(exchange(call, "0601"), "011");
    sipua_call_hangup(call, 0, nullptr, nullptr);

    EXPECT_EQ(wait_exit(), 0) << read_file("unit.log");
    EXPECT_EQ(read_file("kept"), "112;1\n");
    EXPECT_EQ(read_file("unit.log").find("1234"), std::string::npos) << "password in the log";
}

// The waiting mode's side: the unit calls in from the number it is told and
// hangs up itself once the session has ended.
TEST_F(SimUnitSmoke, CallsFromAnotherNumberAndHangsUpAtTheEnd) {
    START_ENGINE();
    start_unit({"--call", own_uri, "--from-user", "4711", "--hangup-after-end"});
    ASSERT_TRUE(wait_state(SIPUA_INV_STATE_CONFIRMED, 10s)) << read_file("unit.log");
    sipua_call_id call;
    {
        std::lock_guard<std::mutex> g(lock);
        call = incoming_id;
        EXPECT_NE(incoming_from.find("sip:4711@"), std::string::npos) << incoming_from;
    }
    dial(call, "A");
    EXPECT_EQ(next_digit(5s), 'B');
    EXPECT_EQ(exchange(call, "06901234"), "011");
    EXPECT_EQ(exchange(call, "0601"), "011");
    EXPECT_TRUE(wait_state(SIPUA_INV_STATE_DISCONNECTED, 10s));
    EXPECT_EQ(wait_exit(), 0) << read_file("unit.log");
    EXPECT_FALSE(std::filesystem::exists("kept")) << "no 0692, nothing kept";
}

TEST_F(SimUnitSmoke, DeclinesWith603) {
    START_ENGINE();
    start_unit({"--decline"});
    call_unit();
    ASSERT_TRUE(wait_state(SIPUA_INV_STATE_DISCONNECTED, 10s)) << read_file("unit.log");
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(last_status, 603);
    }
    EXPECT_EQ(wait_exit(), 4) << read_file("unit.log");
}

// Registered with the test bed's server, the unit is reached through it; a
// wrong SIP password ends the unit with its registration exit code.
TEST_F(SimUnitSmoke, RegistersAndIsReachedThroughTheServer) {
    START_ENGINE();
    SipServer server;
    server.start();
    write_file("sip", "unitpass\n");
    write_file("bad", "wrong\n");
    start_unit({"--server", server.address(), "--user", "unit", "--sip-password-file", "bad"});
    EXPECT_EQ(wait_exit(), 3) << read_file("unit.log");

    std::filesystem::remove("ready");
    start_unit({"--server", server.address(), "--user", "unit", "--sip-password-file", "sip"});
    EXPECT_EQ(wait_ready(), "sip:unit@" + server.address()) << read_file("unit.log");
    std::string uri = "sip:unit@" + server.address();
    sipua_str_t dst{uri.data(), static_cast<ptrdiff_t>(uri.size())};
    sipua_call_id call = -1;
    ASSERT_EQ(sipua_call_make_call(acc, &dst, nullptr, nullptr, nullptr, &call), SIPUA_SUCCESS);
    ASSERT_TRUE(wait_state(SIPUA_INV_STATE_CONFIRMED, 10s)) << read_file("unit.log");
    dial(call, "A");
    EXPECT_EQ(next_digit(5s), 'B');
    sipua_call_hangup(call, 0, nullptr, nullptr);
    EXPECT_EQ(wait_exit(), 5) << read_file("unit.log");
}

}  // namespace
