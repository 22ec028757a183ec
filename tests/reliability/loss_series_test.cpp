// The whole session through the impairment relay: packet loss, jitter and
// reordering in both directions of the call's media, each level from fixed
// seeds. A session may fail with a clear exit code; it may never end with
// exit 0 while the unit keeps other parameters than the file's, and the unit
// never keeps parameters that differ from the file's.
//
// A lossy line loses digits; it never doubles, invents or reorders one (the
// receive rule is held to that packet by packet in the engine's unit tests).
// A frame that lost digits still passes its one check digit about one time
// in ten, notably when a repeat marker 'B' then stands behind another digit
// than the one it repeated and so doubles that one: the unit reads a
// mangled message. What a session may therefore end with, and why:
//   0  every frame got through in the end;
//   7  the wake-up 'A' or the unit's 'B' was lost on every attempt;
//   9  a frame or its answer was lost on every transmission, an answer came
//      mangled past its check digit, or a mangled value reached the unit and
//      the checksum stopped the write;
//   8  a mangled password frame reached the unit, which refused it;
//   2  a mangled parameter frame reached the unit, which refused a good
//      line: the line's loss, reported as the unit's refusal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "reliability_fixture.h"

namespace {

struct Level {
    const char* name;
    Impairment imp;
};

// 50 ms +- 20 ms one-way delay and 1 % of the packets overtaking the queue
// at every level; the last level loses packets in runs of 400 ms on average,
// which takes whole telephone events and so whole digits.
const Level kLevels[] = {
    {"Loss1", {1, 1, 50, 20, 1}},
    {"Loss5", {5, 1, 50, 20, 1}},
    {"Loss10", {10, 1, 50, 20, 1}},
    {"Bursts3", {3, 20, 50, 20, 1}},
};

struct Case {
    const Level* level;
    unsigned seed;
};

std::ostream& operator<<(std::ostream& o, const Case& c) {
    return o << c.level->name << " seed " << c.seed;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const Level& l : kLevels)
        for (unsigned s = 1; s <= VESK_RELIABILITY_SEEDS; ++s) out.push_back({&l, s});
    return out;
}

const std::string kParams = kUsageParams;

// One line per session for the figures (tests/reliability/figures.sh).
void record(const Case& c, int exit_code, bool kept_ok, int timeouts, int invalid,
            const std::string& relay_stats) {
    std::ostringstream line;
    std::string stats = relay_stats;
    for (char& ch : stats)
        if (ch == '\n') ch = ' ';
    line << c.level->name << " seed=" << c.seed << " exit=" << exit_code
         << " kept_ok=" << kept_ok << " timeouts=" << timeouts << " invalid=" << invalid << " "
         << stats << "\n";
    int fd = ::open(VESK_RELIABILITY_RESULTS, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    std::string s = line.str();
    (void)!::write(fd, s.data(), s.size());
    ::close(fd);
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class LossSeries : public ::testing::TestWithParam<Case> {};

TEST_P(LossSeries, NeverKeepsWrongParameters) {
    const Case& c = GetParam();
    E2eRun run;
    MediaRelay relay(run.dir(), c.level->imp, c.seed);
    // Both checksum models, in turn.
    bool crc = c.seed % 2 == 0;
    run.start_unit(crc ? "crc32" : "sha256", relay.unit_flags());
    std::vector<std::string> args = run.account_args();
    args.push_back("unit");
    args.push_back(run.write("params.cfg", std::string(crc ? "TalixConfig\n" : "OrvexConfig\n") +
                                               kParams)
                       .string());
    ToolResult r = run.run_tool(args);
    run.wait_unit(15000);
    std::string stats = relay.stop();
    std::optional<std::string> kept = run.kept();
    bool kept_ok = kept.has_value() && *kept == kParams;
    record(c, r.exit_code, kept_ok, count(r.log, "Message response timeout!"),
           count(r.log, "Invalid message received"), stats);

    // The call's media really went through the relay, both ways: a whole
    // transfer takes well over 20 s of 20 ms packets; a session that ended
    // early (exit 9 after one mangled frame took about 20 s) still sends
    // more than 5 s of them, as one frame alone takes longer.
    const long min_relayed = r.exit_code == 0 ? 1000 : 250;
    for (const char* dir : {"to_unit", "to_tool"}) {
        std::smatch m;
        std::string pattern = std::string(dir) + R"( in=\d+ dropped=\d+ ahead=\d+ sent=(\d+))";
        ASSERT_TRUE(std::regex_search(stats, m, std::regex(pattern))) << stats;
        EXPECT_GT(std::stol(m[1].str()), min_relayed)
            << dir << ", exit " << r.exit_code << ": " << stats;
    }
    std::string context = r.console + "\n--- log\n" + r.log + "\n--- unit\n" + run.unit_log() +
                          "\n--- relay\n" + stats;
    // The outcomes a lossy line may give (see the top of this file).
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 7 || r.exit_code == 9 || r.exit_code == 8 ||
                r.exit_code == 2)
        << "exit " << r.exit_code << "\n" << context;
    if (r.exit_code == 0) {
        EXPECT_TRUE(kept_ok) << "exit 0, but the unit kept something else\n"
                             << kept.value_or("<nothing>") << "\n" << context;
    }
    if (kept) {
        EXPECT_EQ(*kept, kParams) << "the unit kept parameters other than the file's\n"
                                  << context;
    }
    expect_no_secrets_anywhere(run, r);
}

INSTANTIATE_TEST_SUITE_P(Levels, LossSeries, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                             return std::string(info.param.level->name) + "_seed" +
                                    std::to_string(info.param.seed);
                         });

}  // namespace
