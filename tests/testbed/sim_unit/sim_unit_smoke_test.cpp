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

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::mutex lock;
std::condition_variable cond;
std::deque<char> digits;
int call_state = 0;

void on_call_state(sipua_call_id id, sipua_event*) {
    sipua_call_info info;
    if (sipua_call_get_info(id, &info) != SIPUA_SUCCESS) return;
    std::lock_guard<std::mutex> g(lock);
    call_state = info.state;
    cond.notify_all();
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
    checksum_ctx ctx{};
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

    void start_unit() {
        write_file("service", "1234\n");
        std::vector<std::string> args = {
            SIM_UNIT_PROGRAM, "--model", "crc32", "--service-password-file", "service",
            "--ready-file", "ready", "--kept-file", "kept", "--log-file", "unit.log",
            "--pace-ms", "30", "--ring-ms", "50", "--timeout", "60"};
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

TEST_F(SimUnitSmoke, AnswersACallerOverSip) {
    sipua_status_t created = sipua_create();
    if (created == SIPUA_ENOTSUP) GTEST_SKIP() << "the SIP engine has only placeholder bodies";
    ASSERT_EQ(created, SIPUA_SUCCESS);
    start_unit();
    std::string uri = wait_ready();
    ASSERT_NE(uri, "") << read_file("unit.log");

    sipua_config cfg;
    sipua_config_default(&cfg);
    cfg.cb.on_call_state = on_call_state;
    cfg.cb.on_dtmf_digit = on_dtmf_digit;
    ASSERT_EQ(sipua_init(&cfg, nullptr, nullptr), SIPUA_SUCCESS);
    sipua_transport_config tcfg;
    sipua_transport_config_default(&tcfg);
    tcfg.port = 0;  // any free port: tests run in parallel
    sipua_transport_id tid;
    ASSERT_EQ(sipua_transport_create(SIPUA_TRANSPORT_UDP, &tcfg, &tid), SIPUA_SUCCESS);
    ASSERT_EQ(sipua_start(), SIPUA_SUCCESS);
    ASSERT_EQ(sipua_set_null_snd_dev(), SIPUA_SUCCESS);
    sipua_acc_id acc;
    ASSERT_EQ(sipua_acc_add_local(tid, SIPUA_TRUE, &acc), SIPUA_SUCCESS);

    sipua_str_t dst{uri.data(), static_cast<ptrdiff_t>(uri.size())};
    sipua_call_id call;
    ASSERT_EQ(sipua_call_make_call(acc, &dst, nullptr, nullptr, nullptr, &call), SIPUA_SUCCESS);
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

}  // namespace
