#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "dtmf_protocol/dtmf_link.h"
#include "protocol_fixture.h"

// The wall clock of this process, shifted by wall_shift_s: readings of
// CLOCK_REALTIME (std::chrono::system_clock) come through here.
static std::atomic<int64_t> wall_shift_s{0};

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
    int r = int(syscall(SYS_clock_gettime, id, ts));
    if (r == 0 && id == CLOCK_REALTIME) ts->tv_sec += time_t(wall_shift_s.load());
    return r;
}

namespace {

const std::string kTimeout = "info Ostrel server] Message response timeout!";
const std::string kGiveUp = "err  Ostrel server] Too many attempts -> stopping";

struct LinkTest : ProtocolTest {
    dtmf_link link{};
    std::vector<std::string> received;

    LinkTest() {
        dtmf_link_start(&link, 7, [](void* ctx, const char* text) {
            static_cast<LinkTest*>(ctx)->received.push_back(text);
        }, this);
    }

    // Lets the pending job finish and the reply time-out run out: nothing
    // 9999 ms after the job ended, the frame again at 10000 ms.
    void time_out() {
        ASSERT_TRUE(phone_double_complete());
        const size_t jobs = phone_double_jobs().size();
        advance(9999);
        dtmf_link_poll(&link);
        ASSERT_EQ(link.state, DTMF_LINK_AWAITING_REPLY);
        ASSERT_EQ(phone_double_jobs().size(), jobs);
        advance(1);
        dtmf_link_poll(&link);
        ASSERT_NE(link.state, DTMF_LINK_AWAITING_REPLY);
    }

    // The unit answers the pending frame with reply, digits gap_ms apart.
    void answer(const std::string& reply, uint32_t gap_ms = 100) {
        ASSERT_TRUE(phone_double_complete());
        for (char c : reply) {
            advance(gap_ms);
            dtmf_link_poll(&link);
            dtmf_link_on_digit(&link, c);
        }
        advance(DTMF_LINK_SILENCE_MS);
        dtmf_link_poll(&link);
    }
};

TEST_F(LinkTest, UnitThatNeverAnswers) {
    ASSERT_EQ(dtmf_link_send_message(&link, "0601"), 0);
    for (int i = 0; i < DTMF_LINK_MAX_TRANSMISSIONS; ++i) time_out();
    EXPECT_EQ(link.state, DTMF_LINK_STOPPED);
    EXPECT_EQ(link.timer_armed, 0);

    auto jobs = phone_double_jobs();
    ASSERT_EQ(jobs.size(), 5u);
    for (const auto& j : jobs) {
        EXPECT_EQ(j.digits, "C0601BD");
        EXPECT_EQ(j.call_id, 7);
        EXPECT_EQ(j.pause_ms, 400);
    }
    EXPECT_EQ(count_lines("info Ostrel server] -> 'C0601BD'"), 5);
    EXPECT_EQ(count_lines(kTimeout), 5);
    EXPECT_EQ(count_lines(kGiveUp), 1);
    EXPECT_EQ(log_lines().back(), kGiveUp);
    EXPECT_TRUE(received.empty());

    advance(100000);
    dtmf_link_poll(&link);
    EXPECT_EQ(phone_double_jobs().size(), 5u);  // nothing after the stop
}

TEST_F(LinkTest, SilenceEndsTheReply) {
    ASSERT_EQ(dtmf_link_send_message(&link, "0691"), 0);
    answer("C01B5D", 999);  // 999 ms apart: still one reply
    ASSERT_EQ(received, std::vector<std::string>{"011"});
    EXPECT_EQ(link.state, DTMF_LINK_IDLE);
    EXPECT_EQ(count_lines("info Ostrel server] <- 'C01B5D'"), 1);

    ASSERT_EQ(dtmf_link_send_message(&link, "0691"), 0);
    answer("C01B5D", 1000);  // 1000 ms after 'C' the reply is over
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(count_lines("info Ostrel server] <- 'C'"), 1);
    EXPECT_EQ(count_lines("info Ostrel server] Invalid message received: 'C'"), 1);
    EXPECT_EQ(phone_double_jobs().size(), 3u);  // the frame again
}

TEST_F(LinkTest, ReplyThatBeganWhileSending) {
    ASSERT_EQ(dtmf_link_send_message(&link, "0691"), 0);
    feed(&link, "C01");
    advance(5000);  // nobody watches the timer while sending
    dtmf_link_poll(&link);
    ASSERT_TRUE(phone_double_complete());
    advance(DTMF_LINK_REPLY_TIMEOUT_MS - 1);
    dtmf_link_poll(&link);
    EXPECT_TRUE(received.empty());
    feed(&link, "B5D");
    advance(DTMF_LINK_SILENCE_MS);
    dtmf_link_poll(&link);
    EXPECT_EQ(received, std::vector<std::string>{"011"});
}

TEST_F(LinkTest, BadCheckDigitSendsTheFrameAgain) {
    ASSERT_EQ(dtmf_link_send_message(&link, "0691"), 0);
    answer("C01B6D");  // bad check digit: decoded text logged, frame again
    EXPECT_EQ(count_lines("info Ostrel server] Invalid message received: '011'"), 1);
    answer("C01B5D");
    EXPECT_EQ(received, std::vector<std::string>{"011"});
}

TEST_F(LinkTest, FortyFirstDigitDroppedButRearms) {
    ASSERT_EQ(dtmf_link_send_message(&link, "0691"), 0);
    ASSERT_TRUE(phone_double_complete());
    std::string digits(45, '1');
    for (char c : digits) {
        dtmf_link_on_digit(&link, c);
        advance(900);
        dtmf_link_poll(&link);
    }
    EXPECT_EQ(link.rx_len, 40);
    EXPECT_EQ(phone_double_jobs().size(), 1u);  // still collecting after 45 x 900 ms
    advance(100);
    dtmf_link_poll(&link);
    EXPECT_EQ(count_lines("info Ostrel server] <- '" + std::string(40, '1') + "'"), 1);
    EXPECT_EQ(phone_double_jobs().size(), 2u);
}

TEST_F(LinkTest, AttemptsStartAgainForTheNextMessage) {
    ASSERT_EQ(dtmf_link_send_message(&link, "0691"), 0);
    answer("C0D");
    answer("X");
    answer("C01B5D");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(phone_double_jobs().size(), 3u);

    ASSERT_EQ(dtmf_link_send_message(&link, "09"), 0);
    for (int i = 0; i < DTMF_LINK_MAX_TRANSMISSIONS; ++i) time_out();
    EXPECT_EQ(link.state, DTMF_LINK_STOPPED);
    EXPECT_EQ(phone_double_jobs().size(), 8u);
}

TEST_F(LinkTest, SendOnlyWhenIdleAndShortEnough) {
    const std::string m37 = "08" + std::string(35, '5');
    const std::string m38 = m37 + "5";
    EXPECT_EQ(dtmf_link_send_message(&link, m38.c_str()), 3);
    EXPECT_EQ(link.state, DTMF_LINK_IDLE);
    EXPECT_TRUE(phone_double_jobs().empty());

    ASSERT_EQ(dtmf_link_send_message(&link, m37.c_str()), 0);
    ASSERT_EQ(phone_double_jobs().size(), 1u);
    EXPECT_EQ(phone_double_jobs()[0].digits.size(), 40u);
    const std::string frame = link.tx_frame;

    EXPECT_EQ(dtmf_link_send_message(&link, "09"), 1);  // sending
    ASSERT_TRUE(phone_double_complete());
    EXPECT_EQ(dtmf_link_send_message(&link, "09"), 1);  // awaiting the reply
    EXPECT_EQ(dtmf_link_send_message(&link, m38.c_str()), 1);
    EXPECT_EQ(link.tx_frame, frame);
    EXPECT_EQ(phone_double_jobs().size(), 1u);
}

TEST_F(LinkTest, StopDuringSendingIsFinal) {
    ASSERT_EQ(dtmf_link_send_message(&link, "0691"), 0);
    dtmf_link_stop(&link);
    ASSERT_TRUE(phone_double_complete());  // the completion comes late
    EXPECT_EQ(link.state, DTMF_LINK_STOPPED);
    feed(&link, "C01B5D");
    advance(DTMF_LINK_REPLY_TIMEOUT_MS);
    dtmf_link_poll(&link);
    EXPECT_EQ(link.state, DTMF_LINK_STOPPED);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(dtmf_link_send_message(&link, "09"), 1);
    EXPECT_EQ(phone_double_jobs().size(), 1u);
}

TEST_F(LinkTest, CompletionInsideTheSenderDoesNotDeadlock) {
    phone_double_reset(true);  // one-digit job, or a refused first digit
    ASSERT_EQ(dtmf_link_send_message(&link, "0691"), 0);
    EXPECT_EQ(link.state, DTMF_LINK_AWAITING_REPLY);
    for (int i = 0; i < DTMF_LINK_MAX_TRANSMISSIONS; ++i) {
        advance(DTMF_LINK_REPLY_TIMEOUT_MS);
        dtmf_link_poll(&link);
    }
    EXPECT_EQ(link.state, DTMF_LINK_STOPPED);
    EXPECT_EQ(phone_double_jobs().size(), 5u);
}

TEST(DtmfLinkTrace, MasksThePassword) {
    struct Case {
        const char* message;
        const char* trace;
    } cases[] = {
        {"06901234", "C0690*****D"},
        {"06991234", "C069B*****D"},
        {"069011", "C0690***D"},
        {"0690", "C0690*D"},
        {"0691", "C06910D"},
        {"0698", nullptr},
        {"0601", "C0601BD"},
        {"011", "C01B5D"},
    };
    for (const auto& c : cases) {
        char frame[DTMF_FRAME_BUF], trace[DTMF_FRAME_BUF];
        dtmf_frame_encode(c.message, frame);
        dtmf_link_trace_frame(frame, trace);
        EXPECT_STREQ(trace, c.trace ? c.trace : frame) << c.message;
    }
}

// Without a clock set, the link reads a clock that runs with real time and
// that setting the wall clock (shifted below) does not move.
TEST(DtmfLinkClock, RealClockByDefault) {
    dtmf_link_set_clock(nullptr);
    uint32_t a = dtmf_link_now_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint32_t b = dtmf_link_now_ms();
    EXPECT_GE(uint32_t(b - a), 50u);
    EXPECT_LT(uint32_t(b - a), 10000u);

    const auto wall = std::chrono::system_clock::now();
    wall_shift_s = 3600;
    const auto shifted = std::chrono::system_clock::now();
    uint32_t c = dtmf_link_now_ms();
    wall_shift_s = 0;
    ASSERT_GE(shifted - wall, std::chrono::seconds(3600));  // the shift took effect
    EXPECT_LT(uint32_t(c - b), 10000u);
}

// Digits from the media thread, completions from the worker thread and a
// stop from the call-end callback, while the main thread polls.
TEST_F(LinkTest, ConcurrentDigitsCompletionsAndStop) {
    ASSERT_EQ(dtmf_link_send_message(&link, "0601"), 0);
    std::atomic<bool> done{false};
    std::thread media([&] {
        const std::string reply = "C01B5D";
        for (int i = 0; !done; ++i) dtmf_link_on_digit(&link, reply[size_t(i) % reply.size()]);
    });
    std::thread worker([&] {
        while (!done) {
            if (!phone_double_complete()) std::this_thread::yield();
        }
    });
    std::thread ender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        dtmf_link_stop(&link);
    });
    while (link.state != DTMF_LINK_STOPPED) {
        advance(250);
        dtmf_link_poll(&link);
    }
    ender.join();
    for (int i = 0; i < 200; ++i) {
        advance(250);
        dtmf_link_poll(&link);
        EXPECT_EQ(link.state, DTMF_LINK_STOPPED);
    }
    done = true;
    media.join();
    worker.join();
    while (phone_double_complete()) {
    }
    EXPECT_EQ(link.state, DTMF_LINK_STOPPED);
}

}  // namespace

// The phone layer logs each digit it sends: a frame with the service password
// goes to it with a masked log text, any other frame without one.
TEST_F(LinkTest, SecretFramesCarryAMaskedLogText) {
    ASSERT_EQ(dtmf_link_send_message(&link, "06904711"), 0);
    auto jobs = phone_double_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].digits.substr(0, 5), "C0690");
    EXPECT_EQ(jobs[0].log_digits, "C0690*****D");
    EXPECT_EQ(jobs[0].log_digits.size(), jobs[0].digits.size());
    time_out();  // no reply: the same frame again, masked again
    jobs = phone_double_jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].log_digits, "C0690*****D");

    answer("C01B5D");
    ASSERT_EQ(link.state, DTMF_LINK_IDLE);
    ASSERT_EQ(dtmf_link_send_message(&link, "0691"), 0);
    EXPECT_EQ(phone_double_jobs().back().log_digits, "");
}
