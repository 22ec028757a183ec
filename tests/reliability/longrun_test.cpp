// Many sessions one after the other against the same SIP server and the same
// simulated unit, with the rotating log: every session succeeds, the log
// files stay within their limit, and neither the unit's memory nor the
// server's registrations grow.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "reliability_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uintmax_t kLogLimit = 100000;
constexpr uintmax_t kLongestLine = 2000;  // a file may pass the limit by its last line

long rss_kib(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(LongRun, SessionsInARowStayFlat) {
    const int sessions = VESK_LONGRUN_SESSIONS;
    E2eRun run;
    run.start_unit("sha256", {"--calls", std::to_string(sessions), "--timeout", "86400"});
    pid_t unit = process_in(run, VESK_SIM_UNIT_PATH);
    ASSERT_GT(unit, 0);
    std::vector<std::string> args = run.account_args();
    args.push_back("unit");
    args.push_back(run.write("params.cfg", std::string("OrvexConfig\n") + kUsageParams).string());

    long rss_warm = -1;
    int rotations = 0;
    std::string last_index;
    for (int i = 1; i <= sessions; ++i) {
        SCOPED_TRACE("session " + std::to_string(i));
        fs::remove(run.dir() / "kept.txt");
        ToolResult r = run.run_tool(args);
        ASSERT_EQ(r.exit_code, 0) << r.console << "\n--- unit\n" << run.unit_log();
        // The unit writes what it kept once the call has ended on its side.
        for (int w = 0; w < 300 && !run.kept(); ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(run.kept().value_or("<nothing kept>"), kUsageParams);
        for (const char* name : {"log000.log", "log001.log"}) {
            fs::path p = run.dir() / "logs" / name;
            if (fs::exists(p)) {
                EXPECT_LE(fs::file_size(p), kLogLimit + kLongestLine) << name;
            }
        }
        std::string index = read_text(run.dir() / "logs" / "log.idx");
        if (!last_index.empty() && index != last_index) ++rotations;
        last_index = index;
        if (i == 1 || i == sessions) expect_no_secrets_anywhere(run, r);
        if (i == 5) rss_warm = rss_kib(unit);
        if (i % 10 == 0 || i == sessions) {
            EXPECT_EQ(bindings(run, "unit", "unitpass"), 1) << "the unit's registration";
            EXPECT_EQ(bindings(run, "tool", "toolpass"), 0) << "the tool unregisters each time";
        }
    }
    if (rss_warm > 0) {
        long rss_end = rss_kib(unit);
        EXPECT_LE(rss_end, rss_warm + rss_warm / 4 + 2048)
            << "the unit's memory grew from " << rss_warm << " KiB to " << rss_end << " KiB";
    }
    if (sessions >= 10) {
        EXPECT_GT(rotations, 0) << "the log should have rotated";
    }
}

}  // namespace
