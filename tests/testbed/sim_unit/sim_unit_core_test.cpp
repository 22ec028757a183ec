#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "dtmf_protocol/dtmf_frame.h"
#include "sim_unit_core.h"

namespace {

const char* const kPassword = "1234";
const char* const kBatch1 = "0811A123456789A12A987654321A111A3";
const char* const kBatch2 = "08112A1";
const char* const kCrcAnswer = "092514112027";
const char* const kShaAnswer = "09142016321839989221455617459748";

// What the unit does in reply to one frame of the tool.
const char* const kSilent = "";
const char* const kInvalid = "!invalid";  // a frame that fails the check
const char* const kHangup = "!hangup";

struct Step {
    std::string sent;      // the tool's message, sent as one frame
    std::string expected;  // the unit's decoded answer, or one of the markers above
    uint32_t pace_ms = 60;
};

struct Exchange {
    const char* name;
    std::function<void(sim_unit_settings&)> tweak;
    std::vector<Step> steps;
    bool confirmed;
    bool ended;
    size_t received;  // parameters the unit holds at the end
};

struct Unit {
    sim_unit_core core;
    uint32_t now = 1000;

    explicit Unit(const sim_unit_settings& s) { sim_unit_core_init(&core, s); }

    std::vector<sim_unit_action> feed(const std::string& digits, uint32_t gap = 400) {
        std::vector<sim_unit_action> acts;
        for (char d : digits) {
            now += gap;
            if (d == '~') {  // a pause longer than a frame may have
                now += SIM_UNIT_FRAME_GAP_MS;
                continue;
            }
            for (auto& a : sim_unit_core_on_digit(&core, d, now))
                if (a.kind != SIM_UNIT_NOTE) acts.push_back(a);
        }
        return acts;
    }

    std::vector<sim_unit_action> send(const std::string& message) {
        char frame[DTMF_FRAME_BUF];
        dtmf_frame_encode(message.c_str(), frame);
        return feed(frame);
    }
};

std::string outcome(const std::vector<sim_unit_action>& acts, uint32_t* pace) {
    if (acts.empty()) return kSilent;
    if (acts.size() > 1) return "!several actions";
    if (acts[0].kind == SIM_UNIT_HANGUP) return kHangup;
    *pace = acts[0].pace_ms;
    char out[DTMF_FRAME_BUF];
    if (!dtmf_frame_decode(out, acts[0].text.c_str())) return kInvalid;
    return out;
}

sim_unit_settings base(sim_unit_model model) {
    sim_unit_settings s;
    s.model = model;
    s.service_password = kPassword;
    return s;
}

std::vector<Step> usage_example(const char* checksum_answer) {
    return {{"06901234", "011"}, {"0691", "011"},        {kBatch1, "011"}, {kBatch2, "011"},
            {"09", checksum_answer}, {"0692", "011"}, {"0601", "011"}};
}

auto none = [](sim_unit_settings&) {};

std::vector<Exchange> exchanges() {
    std::vector<Exchange> v;
    v.push_back({"crc32_usage_example", none, usage_example(kCrcAnswer), true, true, 4});
    v.push_back({"sha256_usage_example", [](auto& s) { s.model = SIM_UNIT_MODEL_SHA256; },
                 usage_example(kShaAnswer), true, true, 4});
    v.push_back({"wrong_password", none, {{"06909999", "010"}, {"0601", "011"}}, false, true, 0});
    v.push_back({"refuse_password", [](auto& s) { s.faults.refuse_password = true; },
                 {{"06901234", "010"}, {"0601", "011"}}, false, true, 0});
    v.push_back({"nothing_before_authentication", none,
                 {{"0691", "010"}, {"06991234", "010"}, {"06985", "010"}, {"08112A1", "010"},
                  {"0601", "011"}},
                 false, true, 0});
    v.push_back({"reset_and_preset", none,
                 {{"06901234", "011"}, {"06991234", "011"}, {"06985", "011"}, {"0601", "011"}},
                 false, true, 0});
    v.push_back({"refuse_batch_2", [](auto& s) { s.faults.refuse_batch = 2; },
                 {{"06901234", "011"}, {"0691", "011"}, {kBatch1, "011"}, {kBatch2, "010"},
                  {"0601", "011"}},
                 false, true, 3});
    v.push_back({"wrong_checksum_crc32", [](auto& s) { s.faults.wrong_checksum = true; },
                 {{"06901234", "011"}, {"0691", "011"}, {kBatch1, "011"}, {kBatch2, "011"},
                  {"09", "092514112026"}, {"0601", "011"}},
                 false, true, 4});
    v.push_back({"wrong_checksum_sha256",
                 [](auto& s) {
                     s.model = SIM_UNIT_MODEL_SHA256;
                     s.faults.wrong_checksum = true;
                 },
                 {{"06901234", "011"}, {"0691", "011"}, {kBatch1, "011"}, {kBatch2, "011"},
                  {"09", "09142026321839989221455617459748"}, {"0601", "011"}},
                 false, true, 4});
    // A batch answered only on its third transmission is recorded once.
    v.push_back({"silent_twice_on_message_3",
                 [](auto& s) {
                     s.faults.silent_message = 3;
                     s.faults.silent_count = 2;
                 },
                 {{"06901234", "011"}, {"0691", "011"}, {kBatch1, kSilent}, {kBatch1, kSilent},
                  {kBatch1, "011"}, {kBatch2, "011"}, {"09", kCrcAnswer}, {"0692", "011"},
                  {"0601", "011"}},
                 true, true, 4});
    v.push_back({"silent_five_times", [](auto& s) {
                     s.faults.silent_message = 1;
                     s.faults.silent_count = 5;
                 },
                 {{"06901234", kSilent}, {"06901234", kSilent}, {"06901234", kSilent},
                  {"06901234", kSilent}, {"06901234", kSilent}},
                 false, false, 0});
    // The retransmission after an invalid answer gets the valid one, and the
    // batch is not recorded twice.
    v.push_back({"invalid_answer_to_message_3", [](auto& s) { s.faults.invalid_reply = 3; },
                 {{"06901234", "011"}, {"0691", "011"}, {kBatch1, kInvalid}, {kBatch1, "011"},
                  {kBatch2, "011"}, {"09", kCrcAnswer}, {"0692", "011"}, {"0601", "011"}},
                 true, true, 4});
    v.push_back({"hangup_at_message_3", [](auto& s) { s.faults.hangup_at = 3; },
                 {{"06901234", "011"}, {"0691", "011"}, {kBatch1, kHangup}, {kBatch2, kSilent}},
                 false, false, 3});
    v.push_back({"slow_answer_to_message_2", [](auto& s) { s.faults.slow_reply = 2; },
                 {{"06901234", "011", 60}, {"0691", "011", 900}, {"0601", "011", 60}}, false, true,
                 0});
    v.push_back({"every_answer_slow", [](auto& s) { s.faults.slow_reply = -1; },
                 {{"06901234", "011", 900}, {"0601", "011", 900}}, false, true, 0});
    v.push_back({"own_pace", [](auto& s) { s.pace_ms = 150; },
                 {{"06901234", "011", 150}}, false, false, 0});
    v.push_back({"bad_item_lists_refused", none,
                 {{"06901234", "011"}, {"0691", "011"}, {"081A2A3", "010"}, {"081000A1", "010"},
                  {"08A1", "010"}, {"08", "010"}, {"085A", "011"}, {"0692", "011"}},
                 true, false, 1});
    v.push_back({"unknown_messages_refused", none,
                 {{"06901234", "011"}, {"0650", "010"}, {"07", "010"}, {"0312", "010"}},
                 false, false, 0});
    v.push_back({"confirm_without_begin_refused", none,
                 {{"06901234", "011"}, {"0692", "010"}}, false, false, 0});
    return v;
}

void PrintTo(const Exchange& x, std::ostream* os) { *os << x.name; }

class ExchangeTest : public ::testing::TestWithParam<Exchange> {};

TEST_P(ExchangeTest, AnswersEachFrame) {
    const Exchange& x = GetParam();
    sim_unit_settings s = base(SIM_UNIT_MODEL_CRC32);
    x.tweak(s);
    Unit unit(s);
    for (size_t i = 0; i < x.steps.size(); ++i) {
        const Step& step = x.steps[i];
        uint32_t pace = 0;
        EXPECT_EQ(outcome(unit.send(step.sent), &pace), step.expected)
            << "step " << i + 1 << ": " << step.sent;
        if (!step.expected.empty() && step.expected[0] != '!') {
            EXPECT_EQ(pace, step.pace_ms) << "step " << i + 1;
        }
    }
    EXPECT_EQ(unit.core.confirmed, x.confirmed);
    EXPECT_EQ(unit.core.ended, x.ended);
    EXPECT_EQ(unit.core.received.size(), x.received);
}

INSTANTIATE_TEST_SUITE_P(SimUnit, ExchangeTest, ::testing::ValuesIn(exchanges()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimUnitCore, KeepsTheParametersInOrder) {
    Unit unit(base(SIM_UNIT_MODEL_CRC32));
    for (const Step& step : usage_example(kCrcAnswer)) unit.send(step.sent);
    EXPECT_EQ(sim_unit_kept_text(unit.core.received),
              "11;123456789\n12;987654321\n111;3\n112;1\n");
}

TEST(SimUnitCore, BeginStartsTheDataAfresh) {
    Unit unit(base(SIM_UNIT_MODEL_CRC32));
    unit.send("06901234");
    unit.send("0691");
    unit.send("085A7");
    unit.send("0691");
    unit.send(kBatch1);
    unit.send(kBatch2);
    uint32_t pace = 0;
    EXPECT_EQ(outcome(unit.send("09"), &pace), kCrcAnswer);
    EXPECT_EQ(unit.core.received.size(), 4u);
}

struct DigitCase {
    const char* name;
    bool ignore_wakeup;
    std::string digits;
    uint32_t gap_ms;
    std::vector<std::string> sent;  // the unit's digit strings, decoded when frames
};

void PrintTo(const DigitCase& c, std::ostream* os) { *os << c.name; }

class DigitTest : public ::testing::TestWithParam<DigitCase> {};

TEST_P(DigitTest, Reception) {
    const DigitCase& c = GetParam();
    sim_unit_settings s = base(SIM_UNIT_MODEL_CRC32);
    s.faults.ignore_wakeup = c.ignore_wakeup;
    Unit unit(s);
    std::vector<std::string> sent;
    for (auto& a : unit.feed(c.digits, c.gap_ms)) {
        ASSERT_EQ(a.kind, SIM_UNIT_SEND);
        char out[DTMF_FRAME_BUF];
        sent.push_back(a.text == "B" ? "B" : dtmf_frame_decode(out, a.text.c_str()) ? out : "?");
    }
    EXPECT_EQ(sent, c.sent);
}

std::string frame_of(const char* message) {
    char frame[DTMF_FRAME_BUF];
    dtmf_frame_encode(message, frame);
    return frame;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string with_check(std::string frame, char check) {
    frame[frame.size() - 2] = check;
    return frame;
}

// The frame of the authentication, C069012343D, is answered 011; '~' is a
// pause longer than a frame may have.
INSTANTIATE_TEST_SUITE_P(
    SimUnit, DigitTest,
    ::testing::Values(
        DigitCase{"wakeup_answered", false, "A", 400, {"B"}},
        DigitCase{"every_wakeup_answered", false, "AAA", 1000, {"B", "B", "B"}},
        DigitCase{"wakeup_ignored", true, "A", 400, {}},
        DigitCase{"authentication_frame", false, frame_of("06901234"), 400, {"011"}},
        DigitCase{"lower_case_frame", false, lower(frame_of("06901234")), 400, {"011"}},
        DigitCase{"bad_check_digit_unanswered", false, with_check(frame_of("06901234"), '4'),
                  400, {}},
        DigitCase{"noise_before_frame", false, "5#" + frame_of("06901234"), 400, {"011"}},
        DigitCase{"restart_at_new_C", false, "C069" + frame_of("06901234"), 400, {"011"}},
        DigitCase{"a_inside_frame_is_data", false, frame_of("0811A1111"), 400, {"010"}},
        DigitCase{"pause_drops_partial_frame", false, "C069~A", 400, {"B"}},
        DigitCase{"overlong_frame_dropped", false,
                  "C" + std::string(45, '1') + "D" + frame_of("06901234"), 400, {"011"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimUnitChecksumText, MatchesTheToolsParser) {
    for (sim_unit_model m : {SIM_UNIT_MODEL_SHA256, SIM_UNIT_MODEL_CRC32}) {
        const checksum_ops& ops = sim_unit_ops(m);
        checksum_context ctx{};
        ops.init(&ctx);
        ops.update(&ctx, reinterpret_cast<const uint8_t*>("abc"), 3);
        uint8_t computed[CHECKSUM_OUT] = {};
        checksum_context copy = ctx;
        ops.final(&copy, computed);
        for (bool wrong : {false, true}) {
            std::string text = sim_unit_checksum_text(m, ctx, wrong);
            uint8_t remote[CHECKSUM_OUT] = {};
            ASSERT_EQ(ops.parse_remote(text.c_str(), remote), 0) << text;
            EXPECT_EQ(ops.equal(computed, remote), wrong ? 0 : 1) << text;
        }
    }
    checksum_context ctx{};
    checksum_ops_sha256.init(&ctx);
    checksum_ops_sha256.update(&ctx, reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(sim_unit_checksum_text(SIM_UNIT_MODEL_SHA256, ctx, false),
              "309064891800399601111670556896");
}

TEST(SimUnitItems, SplitsNumbersAndValues) {
    struct Case {
        const char* body;
        bool ok;
        const char* kept;
    } cases[] = {
        {"11A123456789A12A987654321A111A3", true, "11;123456789\n12;987654321\n111;3\n"},
        {"5A", true, "5;\n"},
        {"7A*#0", true, "7;*#0\n"},
        {"999A1", true, "999;1\n"},
        {"1000A1", false, ""},
        {"A1", false, ""},
        {"1A2A3", false, ""},
        {"", false, ""},
        {"1A123456789012345678901234567890", true, "1;123456789012345678901234567890\n"},
        {"1A1234567890123456789012345678901", false, ""},
    };
    for (const Case& c : cases) {
        std::vector<sim_unit_param> items;
        EXPECT_EQ(sim_unit_parse_items(c.body, &items), c.ok) << c.body;
        EXPECT_EQ(sim_unit_kept_text(items), c.kept) << c.body;
    }
}

TEST(SimUnitSpoilFrame, OnlyTheCheckDigitDiffers) {
    for (const char* text : {"011", "010", "0601", "092514112027", "09"}) {
        char good[DTMF_FRAME_BUF];
        dtmf_frame_encode(text, good);
        std::string bad = sim_unit_spoil_frame(text);
        char out[DTMF_FRAME_BUF];
        EXPECT_EQ(dtmf_frame_decode(out, bad.c_str()), 0) << bad;
        ASSERT_EQ(bad.size(), std::string(good).size());
        EXPECT_EQ(bad.substr(0, bad.size() - 2), std::string(good).substr(0, bad.size() - 2));
    }
}

}  // namespace
