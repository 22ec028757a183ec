#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "dtmf_protocol/dtmf_session.h"
#include "protocol_fixture.h"

namespace {

const char* kPassword = "8642097531";

config_param param(uint16_t number, const char* value, int32_t line) {
    config_param p{};
    p.number = number;
    p.number_as_written = number;
    std::snprintf(p.value, sizeof p.value, "%s", value);
    p.line = line;
    return p;
}

// The usage example's parameters on lines 3 to 6.
const std::vector<config_param> kExample = {
    param(11, "123456789", 3), param(12, "987654321", 4), param(111, "3", 5), param(112, "1", 6)};
const std::string kBatch1 = "0811A123456789A12A987654321A111A3";
const std::string kBatch2 = "08112A1";
const std::string kSha256Answer = "09142016321839989221455617459748";
const std::string kCrc32Answer = "092514112027";

std::string pw(const std::string& prefix) { return prefix + kPassword; }

struct SessionTest : ProtocolTest {
    std::unique_ptr<dtmf_session> s = std::make_unique<dtmf_session>();
    std::vector<config_param> params;

    void start(std::vector<config_param> p = {}, int32_t reset = 0, int32_t preset = -1,
               const checksum_ops* ops = &checksum_ops_sha256) {
        params = std::move(p);
        ASSERT_EQ(dtmf_session_setup(s.get(), kPassword, reset, preset, params.data(),
                                     int32_t(params.size()), ops, 3),
                  0);
        ASSERT_EQ(dtmf_link_current.load(), &s->link);
        dtmf_session_step(s.get(), nullptr);
    }

    // The unit answers the frame going out; returns dtmf_session_poll's
    // result after the reply has been taken.
    int32_t answer(const std::string& reply) {
        EXPECT_TRUE(phone_double_complete());
        advance(2000);
        EXPECT_EQ(dtmf_session_poll(s.get()), 1);
        feed(&s->link, frame_of(reply));
        advance(DTMF_LINK_SILENCE_MS);
        return dtmf_session_poll(s.get());
    }

    // Answers each reply in turn, recording done_steps after each.
    std::vector<int32_t> answer_all(const std::vector<std::string>& replies) {
        std::vector<int32_t> steps;
        for (const auto& r : replies) {
            answer(r);
            steps.push_back(s->done_steps);
        }
        return steps;
    }

    void expect_finished(int32_t result) {
        EXPECT_EQ(s->state, DTMF_SESSION_FINISHED);
        EXPECT_EQ(s->result, result);
        EXPECT_EQ(s->link.state, DTMF_LINK_STOPPED);
        EXPECT_EQ(dtmf_session_poll(s.get()), 0);
        EXPECT_EQ(s->result, result);
    }
};

TEST_F(SessionTest, NoParameters) {
    start();
    EXPECT_EQ(s->total_steps, 2);
    answer_all({"011", "03"});
    EXPECT_EQ(sent_messages(), (std::vector<std::string>{pw("0690"), "0601"}));
    EXPECT_EQ(s->done_steps, 2);
    EXPECT_STREQ(s->error_text, "");
    expect_finished(DTMF_RESULT_SUCCESS);
}

TEST_F(SessionTest, NoParametersWithResetAndPreset) {
    start({}, 1, 5);
    EXPECT_EQ(s->total_steps, 4);
    answer_all({"011", "011", "011", "010"});
    EXPECT_EQ(sent_messages(), (std::vector<std::string>{pw("0690"), pw("0699"), "06985", "0601"}));
    EXPECT_EQ(s->done_steps, 4);
    expect_finished(DTMF_RESULT_SUCCESS);
}

// Both methods, once with every reply clean and once with the first batch's
// reply garbled, so that the batch goes out twice: the unit's 09 answer is
// the sum of each batch taken once.
TEST_F(SessionTest, ExampleParametersBothMethods) {
    struct Case {
        const checksum_ops* ops;
        std::string answer;
        bool garble_first_batch;
    } cases[] = {{&checksum_ops_sha256, kSha256Answer, false},
                 {&checksum_ops_crc32, kCrc32Answer, false},
                 {&checksum_ops_sha256, kSha256Answer, true},
                 {&checksum_ops_crc32, kCrc32Answer, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer + (c.garble_first_batch ? " garbled" : ""));
        s = std::make_unique<dtmf_session>();
        phone_double_reset();
        start(kExample, 0, -1, c.ops);
        EXPECT_EQ(s->total_steps, 9);
        std::vector<std::string> batches = {kBatch1, kBatch2};
        auto steps = answer_all({"011", "011"});
        if (c.garble_first_batch) {
            EXPECT_TRUE(phone_double_complete());
            advance(2000);
            EXPECT_EQ(dtmf_session_poll(s.get()), 1);
            feed(&s->link, "C01B6D");  // 011 with a wrong check digit
            advance(DTMF_LINK_SILENCE_MS);
            EXPECT_EQ(dtmf_session_poll(s.get()), 1);
            batches.insert(batches.begin(), kBatch1);
        }
        auto more = answer_all({"011", "011", c.answer, "011", "011"});
        steps.insert(steps.end(), more.begin(), more.end());
        EXPECT_EQ(steps, (std::vector<int32_t>{1, 2, 5, 6, 7, 8, 9}));
        std::vector<std::string> sent = {pw("0690"), "0691"};
        sent.insert(sent.end(), batches.begin(), batches.end());
        sent.insert(sent.end(), {"09", "0692", "0601"});
        EXPECT_EQ(sent_messages(), sent);
        EXPECT_STREQ(s->error_text, "");
        expect_finished(DTMF_RESULT_SUCCESS);
    }
}

// Each refusal: its text and result, then 0601, and the session finishes
// with that result when 0601 is answered.
TEST_F(SessionTest, Refusals) {
    struct Case {
        const char* name;
        int32_t reset, preset;
        std::vector<std::string> replies;  // the last one is refused or wrong
        const char* text;
        int32_t result;
    } cases[] = {
        {"auth", 0, -1, {"010"}, "Authentication failed!", DTMF_RESULT_AUTH_FAILED},
        {"auth by 02", 0, -1, {"021"}, "Authentication failed!", DTMF_RESULT_AUTH_FAILED},
        {"reset", 1, -1, {"011", "010"}, "Parameters reset failed!", DTMF_RESULT_STEP_FAILED},
        {"preset", 0, 2, {"011", "03"}, "Parameters preset failed!", DTMF_RESULT_STEP_FAILED},
        {"begin", 0, -1, {"011", "010"}, "Transfer failed!", DTMF_RESULT_STEP_FAILED},
        {"first batch", 0, -1, {"011", "011", "010"},
         "Parameters sending failed! Check config file at line(s) 3-5.",
         DTMF_RESULT_PARAMS_REJECTED},
        {"last batch", 0, -1, {"011", "011", "011", "053"},
         "Parameters sending failed! Check config file at line(s) 6-6.",
         DTMF_RESULT_PARAMS_REJECTED},
        {"hash of other type", 0, -1, {"011", "011", "011", "011", "011"},
         "Reading remote hash failed!", DTMF_RESULT_STEP_FAILED},
        {"hash missing", 0, -1, {"011", "011", "011", "011", "09"}, "Invalid remote hash",
         DTMF_RESULT_CHECKSUM_FAILED},
        {"hash with a letter", 0, -1, {"011", "011", "011", "011", "0914201632183998922145561745974A"},
         "Invalid remote hash", DTMF_RESULT_CHECKSUM_FAILED},
        {"hash differs", 0, -1, {"011", "011", "011", "011", "09142016321839989221455617459749"},
         "Checksum failed!", DTMF_RESULT_CHECKSUM_FAILED},
        {"confirm", 0, -1, {"011", "011", "011", "011", kSha256Answer, "010"},
         "Write confirmation failed!", DTMF_RESULT_STEP_FAILED},
    };
    for (const auto& c : cases) {
        s = std::make_unique<dtmf_session>();
        phone_double_reset();
        const std::string line = std::string("err  ovconfig] ") + c.text;
        const int logged_before = count_lines(line);
        start(kExample, c.reset, c.preset);
        answer_all(c.replies);
        EXPECT_STREQ(s->error_text, c.text) << c.name;
        EXPECT_EQ(s->result, c.result) << c.name;
        EXPECT_EQ(s->state, DTMF_SESSION_END) << c.name;
        EXPECT_EQ(sent_messages().back(), "0601") << c.name;
        EXPECT_EQ(count_lines(line), logged_before + 1) << c.name;
        EXPECT_LT(s->done_steps, s->total_steps) << c.name;
        answer("011");
        expect_finished(c.result);
    }
}

TEST_F(SessionTest, ChecksumAnswerIsCounted) {
    start(kExample);
    answer_all({"011", "011", "011", "011", "09"});
    EXPECT_EQ(s->done_steps, 7);  // counted before the comparison failed
}

// 07 (and 012) in a valid frame never parse, in every state awaiting a reply.
TEST_F(SessionTest, UnparsableReplyInAnyAwaitingState) {
    const std::vector<std::string> path = {"011", "011", "011", "011", "011", "011", kSha256Answer, "011"};
    for (size_t depth = 0; depth < path.size(); ++depth) {
        for (const char* bad : {"07", "012"}) {
            s = std::make_unique<dtmf_session>();
            phone_double_reset();
            start(kExample, 1, 4);
            answer_all(std::vector<std::string>(path.begin(), path.begin() + long(depth)));
            answer(bad);
            EXPECT_EQ(s->result, DTMF_RESULT_PARSE_ERROR) << depth << bad;
            EXPECT_EQ(std::string(s->error_text), std::string("Cannot parse decoded message '") + bad + "'")
                << depth;
            EXPECT_EQ(sent_messages().back(), "0601") << depth;
            EXPECT_EQ(s->state, DTMF_SESSION_END) << depth;
        }
    }
}

TEST_F(SessionTest, UnparsableAnswerToTheEndReplacesSuccess) {
    start();
    answer_all({"011", "07"});
    EXPECT_EQ(s->result, DTMF_RESULT_PARSE_ERROR);
    EXPECT_EQ(sent_messages(), (std::vector<std::string>{pw("0690"), "0601", "0601"}));
    answer("010");
    expect_finished(DTMF_RESULT_PARSE_ERROR);
}

TEST_F(SessionTest, EndIsSentAtMostFiveTimes) {
    start();
    answer("011");
    for (int i = 0; i < 5; ++i) answer("07");
    auto sent = sent_messages();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "0601"), DTMF_SESSION_MAX_END_SENDS);
    EXPECT_EQ(count_lines("err  ovconfig] Cannot parse decoded message '07'"), 5);
    expect_finished(DTMF_RESULT_PARSE_ERROR);
}

TEST_F(SessionTest, CallEndsInData) {
    start(kExample);
    answer_all({"011", "011"});
    ASSERT_EQ(s->state, DTMF_SESSION_DATA);
    dtmf_session_call_ended(s.get());
    EXPECT_STREQ(s->error_text, "");
    size_t sent = phone_double_jobs().size();
    EXPECT_EQ(dtmf_session_poll(s.get()), 0);
    phone_double_complete();
    feed(&s->link, frame_of("011"));
    advance(20000);
    dtmf_session_poll(s.get());
    EXPECT_EQ(phone_double_jobs().size(), sent);
    expect_finished(DTMF_RESULT_CALL_INTERRUPTED);
}

// The unit answers on other threads while the call ends from a third one.
TEST_F(SessionTest, CallEndRacesTheSteps) {
    start(kExample);
    std::atomic<bool> done{false};
    std::thread unit([&] {
        const std::string reply = frame_of("011");
        while (!done) {
            if (phone_double_complete()) feed(&s->link, reply);
            else std::this_thread::yield();
        }
    });
    std::thread ender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        dtmf_session_call_ended(s.get());
    });
    while (dtmf_session_poll(s.get())) advance(DTMF_LINK_SILENCE_MS);
    ender.join();
    done = true;
    unit.join();
    EXPECT_EQ(s->state, DTMF_SESSION_FINISHED);
    EXPECT_EQ(s->link.state, DTMF_LINK_STOPPED);
    // The unit answers 011 even to 09, so a session that finishes before the
    // call ends fails its checksum step; otherwise the end interrupts it.
    EXPECT_TRUE(s->result == DTMF_RESULT_CALL_INTERRUPTED ||
                s->result == DTMF_RESULT_STEP_FAILED)
        << s->result;
}

TEST_F(SessionTest, CallEndAfterConfirmedWriteKeepsSuccess) {
    start();
    answer("011");
    ASSERT_EQ(s->state, DTMF_SESSION_END);
    dtmf_session_call_ended(s.get());
    expect_finished(DTMF_RESULT_SUCCESS);
}

TEST_F(SessionTest, LinkGivesUpInAuth) {
    start(kExample);
    int32_t running = 1;
    for (int i = 0; i < DTMF_LINK_MAX_TRANSMISSIONS && running; ++i) {
        phone_double_complete();
        advance(DTMF_LINK_REPLY_TIMEOUT_MS);
        running = dtmf_session_poll(s.get());
    }
    EXPECT_EQ(running, 0);
    EXPECT_EQ(s->result, DTMF_RESULT_STEP_FAILED);
    EXPECT_STREQ(s->error_text, "");
    EXPECT_EQ(s->state, DTMF_SESSION_AUTH);
    auto sent = sent_messages();
    EXPECT_EQ(sent, std::vector<std::string>(5, pw("0690")));
}

TEST_F(SessionTest, PasswordLength) {
    std::string pw30(30, '1'), pw31(31, '1');
    ASSERT_EQ(dtmf_session_setup(s.get(), pw30.c_str(), 0, -1, nullptr, 0, nullptr, 1), 0);
    dtmf_session_step(s.get(), nullptr);
    EXPECT_EQ(sent_messages(), std::vector<std::string>{"0690" + pw30});

    s = std::make_unique<dtmf_session>();
    phone_double_reset();
    EXPECT_EQ(dtmf_session_setup(s.get(), pw31.c_str(), 0, -1, nullptr, 0, nullptr, 1), 1);
    EXPECT_EQ(s->result, DTMF_RESULT_RUNNING);
    EXPECT_EQ(dtmf_session_poll(s.get()), 0);
    EXPECT_EQ(s->result, DTMF_RESULT_STEP_FAILED);
    EXPECT_TRUE(phone_double_jobs().empty());
}

TEST_F(SessionTest, CallEndedBeforeTheTransfer) {
    dtmf_session_call_ended(s.get());
    EXPECT_EQ(dtmf_session_setup(s.get(), kPassword, 0, -1, nullptr, 0, nullptr, 1), 2);
    EXPECT_EQ(dtmf_session_poll(s.get()), 0);
    EXPECT_EQ(s->result, DTMF_RESULT_CALL_INTERRUPTED);
}

TEST_F(SessionTest, ProgressTotals) {
    struct Case {
        int32_t params, reset, preset, total;
    } cases[] = {{0, 0, -1, 2}, {0, 1, -1, 3}, {0, 0, 0, 3}, {4, 0, -1, 9}, {4, 1, 9, 11}, {1, 0, -1, 6}};
    for (const auto& c : cases) {
        dtmf_session fresh{};
        dtmf_session_setup(&fresh, kPassword, c.reset, c.preset, kExample.data(), c.params,
                           &checksum_ops_crc32, 1);
        EXPECT_EQ(fresh.total_steps, c.total) << c.params << c.reset << c.preset;
    }
}

TEST_F(SessionTest, PasswordNeverLogged) {
    start(kExample, 1, -1);
    answer("011");
    // The reset frame goes out again after a lost reply.
    phone_double_complete();
    advance(DTMF_LINK_REPLY_TIMEOUT_MS);
    dtmf_session_poll(s.get());
    answer_all({"011", "011", "011", "011", kSha256Answer, "011", "011"});
    expect_finished(DTMF_RESULT_SUCCESS);
    std::string log = log_text();
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
    EXPECT_EQ(count_lines("info Ostrel server] -> 'C0690***********D'"), 1);
    EXPECT_EQ(count_lines("info Ostrel server] -> 'C069B***********D'"), 2);
}

}  // namespace
