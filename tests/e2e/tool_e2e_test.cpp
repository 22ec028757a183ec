// Whole-tool scenarios: the real tool against Kamailio and the simulated
// unit, checking the exit code, the console, the log and what the unit kept.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_expect.h"
#include "e2e_fixture.h"

namespace {

struct Scenario {
    const char* name;
    const char* model;                    // the unit's checksum model
    const char* cfg;                      // configuration file, nullptr for none
    std::vector<std::string> unit_flags;  // faults of the simulated unit
    std::vector<std::string> tool_flags;  // options after the account options
    int exit_code;
    std::vector<std::string> console;     // texts the console shows, in order
    std::vector<std::string> log;         // texts the log holds
    const char* kept;                     // what the unit kept; nullptr: nothing
    // Texts the log holds exactly this many times.
    std::vector<std::pair<std::string, size_t>> log_counts = {};
};

std::ostream& operator<<(std::ostream& o, const Scenario& s) { return o << s.name; }

const std::string kOrvex = std::string("OrvexConfig\n") + kUsageParams;
const std::string kTalix = std::string("TalixConfig\n") + kUsageParams;
const char* const kKeptExample = "11;123456789\n12;987654321\n111;3\n112;1\n";

// The usual console of a call-out run that reached the transfer.
std::vector<std::string> call_out_console(const std::vector<std::string>& tail) {
    std::vector<std::string> c = {"Registering to SIP server... ok.\n", "Calling 'sip:unit@",
                                  "'... ok.\nWaiting for remote party... ok.\n",
                                  "Initializing... ok.\nData transfer... "};
    c.insert(c.end(), tail.begin(), tail.end());
    return c;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ToolScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(ToolScenario, Runs) {
    const Scenario& s = GetParam();
    E2eRun run;
    run.start_unit(s.model, s.unit_flags);
    std::vector<std::string> args = run.account_args();
    args.insert(args.end(), s.tool_flags.begin(), s.tool_flags.end());
    args.push_back("unit");
    if (s.cfg) args.push_back(run.write("params.cfg", s.cfg).string());

    ToolResult r = run.run_tool(args);
    EXPECT_EQ(r.exit_code, s.exit_code) << r.console << "\n--- log\n" << r.log
                                        << "\n--- unit\n" << run.unit_log();
    expect_in_order(r.console, s.console, "console");
    expect_in_order(r.log, s.log, "log");
    for (const auto& [text, n] : s.log_counts) EXPECT_EQ(count(r.log, text), n) << text;
    EXPECT_EQ(r.errors, "") << "nothing goes to standard error";
    run.wait_unit();
    if (s.kept) {
        EXPECT_EQ(run.kept().value_or("<nothing kept>"), s.kept);
    } else {
        EXPECT_FALSE(run.kept().has_value()) << *run.kept();
    }
    expect_no_secrets(r.log, "toolpass", kServicePassword);
    expect_unregistration_unreported(r.log);
    if (s.exit_code == 0) {
        EXPECT_FALSE(outgoing_digits(r.log).empty()) << "the frames' digits are logged";
        // The server challenged the tool's INVITE and took its answer.
        EXPECT_NE(run.server().log().find("INVITE from tool authenticated"), std::string::npos);
    }
}

// The server retires its nonce after 20 s; the tool registers for 10 s
// (refreshed 5 s before expiry) and waits 90 s before the unit calls in, so
// about 17 refreshes meet a retired nonce four times. Every one must succeed
// and the unit, whose INVITE is challenged too, must reach the tool.
TEST(ToolWaiting, RegistrationOutlivesTheServersNonceUntilTheUnitCallsIn) {
    E2eRun run(20);
    std::vector<std::string> args = run.account_args();
    for (const char* a : {"-e", "10", "-w", "150", "unit"}) args.push_back(a);
    args.push_back(run.write("params.cfg", kOrvex).string());
    run.start_tool(args);
    ASSERT_TRUE(run.wait_console("Tout:"));
    std::this_thread::sleep_for(std::chrono::seconds(90));
    run.start_unit("sha256", {"--call", "sip:tool@" + run.server().address()});
    ToolResult r = run.wait_tool();
    EXPECT_EQ(r.exit_code, 0) << r.console << "\n--- log\n" << r.log << "\n--- unit\n"
                              << run.unit_log();
    expect_in_order(r.console, {"\nIncoming call is answered\n",
                                "\nParameters transfer succeeded.\n"},
                    "console");
    EXPECT_GE(count(r.log, "register {state:successfull, code:200"), 15u) << r.log;
    EXPECT_EQ(count(r.log, "unsuccessfull"), 0u) << r.log;
    run.wait_unit();
    EXPECT_EQ(run.kept().value_or("<nothing kept>"), kKeptExample);
    std::string server_log = run.server().log();
    EXPECT_NE(server_log.find("INVITE from unit challenged"), std::string::npos);
    EXPECT_NE(server_log.find("INVITE from unit authenticated"), std::string::npos);
}

// The unit's URI as the tool calls it (console and log): a number becomes
// sip:NUMBER@SERVER, a text that begins with "sip:" in lower case is taken
// as it stands, and either is cut to 99 characters. No unit answers.
TEST(ToolUri, BuiltFromANumberOrTakenAsItStands) {
    const std::string digits(120, '7');
    const struct {
        const char* name;
        std::string arg;   // "@S": the server's address follows
        std::string want;
    } cases[] = {
        {"number", "4711", "sip:4711@S"},
        {"sip: URI", "sip:nobody@S;transport=udp", "sip:nobody@S;transport=udp"},
        {"upper-case SIP: is a number", "SIP:nobody@S", "sip:SIP:nobody@S@S"},
        {"long number", digits, ("sip:" + digits).substr(0, 99)},
        {"long sip: URI", "sip:" + digits + "@S", ("sip:" + digits).substr(0, 99)},
    };
    for (const auto& c : cases) {
        E2eRun run;
        auto fill = [&run](std::string t) {
            for (size_t at = t.find("@S"); at != std::string::npos; at = t.find("@S", at + 2))
                t.replace(at + 1, 1, run.server().address());
            return t;
        };
        std::vector<std::string> args = run.account_args();
        args.push_back(fill(c.arg));
        ToolResult r = run.run_tool(args, 90);
        std::string want = fill(c.want);
        EXPECT_NE(r.console.find("Calling '" + want + "'... "), std::string::npos)
            << c.name << ":\n" << r.console;
        EXPECT_NE(r.log.find("info ovconfig] Calling '" + want + "'\n"), std::string::npos)
            << c.name << ":\n" << r.log;
        EXPECT_EQ(r.exit_code, 5) << c.name;
    }
}

const char* const kEnd = "Session terminated. Return value = ";
// The banners byte for byte, with their level, module and the empty lines
// their own line breaks leave.
const std::string kStartBanner =
    "info ovconfig] ==================   Vesk DTMF configuration tool v2.8.5.33.25  SESSION "
    "START   ==================\n\n";
const std::string kEndBanner =
    "info ovconfig] =====================   Vesk DTMF configuration tool   SESSION END   "
    "=====================\n\n\n";

INSTANTIATE_TEST_SUITE_P(
    Sessions, ToolScenario,
    ::testing::Values(
        Scenario{"Sha256UsageExample", "sha256", kOrvex.c_str(), {}, {}, 0,
                 call_out_console({"\rData transfer... 0%  ", "\rData transfer... 88%  ",
                                   "\rData transfer complete.\n",
                                   "\nParameters transfer succeeded.\n"}),
                 {kStartBanner, "SIP server registration ok", "Programming mode ready",
                  "Starting M2M session", "Transfer terminated, result = 0",
                  "line {", "unregistered successfully", "phone was stopped.",
                  "info ovconfig] " + std::string(kEnd) + "0\n\n", kEndBanner},
                 kKeptExample},
        Scenario{"Crc32UsageExample", "crc32", kTalix.c_str(), {}, {}, 0,
                 call_out_console({"\rData transfer complete.\n",
                                   "\nParameters transfer succeeded.\n"}),
                 {"Transfer terminated, result = 0", std::string(kEnd) + "0\n"},
                 kKeptExample},
        Scenario{"ResetAndPresetWithoutFile", "sha256", nullptr, {}, {"-r", "-t", "5"}, 0,
                 call_out_console({"\rData transfer complete.\n",
                                   "\nParameters transfer succeeded.\n"}),
                 {"Transfer terminated, result = 0"}, nullptr},
        Scenario{"BatchRefused", "sha256", kOrvex.c_str(), {"--refuse-batch", "1"}, {}, 2,
                 call_out_console({"\nParameters sending failed! Check config file at "
                                   "line(s) 2-4.\n",
                                   "\nParameters transfer failed.\n"}),
                 {"Transfer terminated, result = 5", std::string(kEnd) + "2\n"}, nullptr},
        Scenario{"UnitHangsUpDuringTransfer", "sha256", kOrvex.c_str(), {"--hangup-at", "2"}, {},
                 6, call_out_console({"\nParameters transfer failed.\n"}),
                 {"Call interrupted by remote end.", "Transfer terminated, result = 2",
                  std::string(kEnd) + "6\n"},
                 nullptr},
        Scenario{"UnitIgnoresA", "sha256", kOrvex.c_str(), {"--ignore-a"}, {"-i", "2"}, 7,
                 {"Initializing... failed!\n", "\nParameters transfer failed.\n"},
                 {"outgoing dtmf {digit : A}", "outgoing dtmf {digit : A}", "failed!",
                  std::string(kEnd) + "7\n"},
                 nullptr,
                 {{"outgoing dtmf {digit : A}", 2}}},
        Scenario{"PasswordRefused", "sha256", kOrvex.c_str(), {"--refuse-password"}, {}, 8,
                 call_out_console({"\nAuthentication failed!\n",
                                   "\nParameters transfer failed.\n"}),
                 {"Authentication failed!", std::string(kEnd) + "8\n"}, nullptr},
        Scenario{"ChecksumMismatch", "sha256", kOrvex.c_str(), {"--wrong-checksum"}, {}, 9,
                 call_out_console({"\nChecksum failed!\n", "\nParameters transfer failed.\n"}),
                 {"Checksum failed!", std::string(kEnd) + "9\n"}, nullptr},
        // The unit's CRC-32 answer is no SHA-256 text: the session's
        // checksum failure (result 7), not another cause of exit code 9.
        Scenario{"ModelMismatchIsAChecksumFailure", "crc32", kOrvex.c_str(), {}, {}, 9,
                 call_out_console({"\nInvalid remote hash\n", "\nParameters transfer failed.\n"}),
                 {"Invalid remote hash", "Transfer terminated, result = 7",
                  std::string(kEnd) + "9\n"},
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
