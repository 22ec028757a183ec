/*
 * Tests the two-file rotating logger through its public calls, each test running in a fresh
 * temporary working directory. The LogTest fixture calls log_init with a size limit and the folder
 * "logs\\", and its destructor calls log_release_for_tests so the next test starts with no logger
 * instance. Most tests first seed logs/ with log000.log, log001.log and log.idx, which holds a
 * 4-byte little-endian index. They then write lines with log_printf or the helpers and read the
 * files back. The checks cover which file receives a line, the prefix format, escaping, the
 * per-line bound, rotation at the limit, file modes and thread safety.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "log/log.h"
#include "log/log_test_support.h"
#include "log_internal.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Both texts come from the logger's own tables, so expected lines follow them. TextsByteForByte
// pins them to "info" and "ovconfig".
const char* kInfo = log_level_names[LOG_LEVEL_INFO];
const char* kOvconfig = log_module_names[LOG_MODULE_OVCONFIG];
// The prefix is "[" plus a 23-character timestamp and a blank (25 bytes), then the 4-byte level, a
// blank, the module and "] ". That makes 32 plus the module length, so 40 for "ovconfig".
constexpr int kPrefixOvconfig = 32 + 8;  // prefix length with module "ovconfig"

// Encodes little-endian whatever the host order, the layout log.idx is compared against: 1 gives
// bytes 01 00 00 00 and -5 gives FB FF FF FF.
std::string index_bytes(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return std::string{char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF),
                       char((u >> 24) & 0xFF)};
}

// getline drops each '\n' and makes no element after a final one, but an empty line inside stays:
// "a\n\n" gives {"a", ""}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

struct LogTest : ::testing::Test {
    TempCwd cwd;
    // The default limit of 100000 matches the sizes the start-up cases seed, so "full" there means
    // a file of at least that size.
    void init(int32_t max_size = 100000) {
        log_config c{2, max_size, "logs\\"};
        log_init(&c);
    }
    ~LogTest() override { log_release_for_tests(); }
};

// Start-up: what is found in logs/ decides the current file.
struct StartCase {
    const char* name;
    bool have_index;
    std::string index;      // contents of log.idx
    long log0_size;         // -1: no log000.log
    long log1_size;         // -1: no log001.log
    // Expected contents of log.idx after the first line, compared through index_bytes.
    int32_t want_index;
    const char* want_file;  // file that receives the first line
    bool want_emptied;      // that file was emptied first
};

// Lets gtest print a failing case by its name rather than by its fields.
std::ostream& operator<<(std::ostream& o, const StartCase& c) { return o << c.name; }

struct LogStartTest : LogTest, ::testing::WithParamInterface<StartCase> {};

// Seeds logs/ as the case describes, starts the logger and writes one line. It then checks the
// index written, that the chosen file ends with that line, and whether the file's old contents
// survived.
TEST_P(LogStartTest, PicksTheCurrentFile) {
    const StartCase& c = GetParam();
    fs::create_directory("logs");
    if (c.have_index) write_file("logs/log.idx", c.index);
    if (c.log0_size >= 0) write_file("logs/log000.log", std::string(size_t(c.log0_size), 'x'));
    if (c.log1_size >= 0) write_file("logs/log001.log", std::string(size_t(c.log1_size), 'y'));

    init();
    log_printf(kInfo, kOvconfig, "first line");

    // The index file is rewritten to the chosen file's index, even when the seeded one was
    // malformed or out of range.
    EXPECT_EQ(read_file("logs/log.idx"), index_bytes(c.want_index));
    std::string text = read_file(fs::path("logs") / c.want_file);
    ASSERT_FALSE(text.empty());
    std::string last = lines_of(text).back();
    EXPECT_NE(last.find("] first line"), std::string::npos);
    if (c.want_emptied) {
        // An emptied file starts with the "[" of the new line's prefix; rfind with position 0 is a
        // starts-with test.
        EXPECT_EQ(text.rfind("[", 0), 0u) << "the file was not emptied";
    } else {
        // Seeded log000.log is filled with 'x' and log001.log with 'y', so the first byte shows
        // whether the old contents were kept.
        char kept = std::string(c.want_file) == "log000.log" ? 'x' : 'y';
        long before = std::string(c.want_file) == "log000.log" ? c.log0_size : c.log1_size;
        // A file seeded with zero bytes has nothing to keep, so only a non-empty seed is checked.
        if (before > 0) {
            EXPECT_EQ(text[0], kept) << "old contents must stay";
        }
    }
}

// In IndexOneFullFile, log001.log is at the limit, so the logger moves to index 0 and empties
// log000.log. In ExactlyMaxIsFull, log000.log holds exactly 100000 bytes, which counts as full, so
// log001.log becomes current and is emptied. Indexes outside 0..1 (7, -5) and a 2-byte index file
// all fall back to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogStartTest,
    ::testing::Values(
        StartCase{"EmptyDirectory", false, "", -1, -1, 0, "log000.log", true},
        StartCase{"IndexZeroSmallFile", true, index_bytes(0), 500, -1, 0, "log000.log", false},
        StartCase{"IndexOneFullFile", true, index_bytes(1), 10, 100000, 0, "log000.log", true},
        StartCase{"IndexOneNoFile", true, index_bytes(1), 10, -1, 1, "log001.log", true},
        StartCase{"IndexSeven", true, index_bytes(7), 10, 10, 0, "log000.log", true},
        StartCase{"IndexNegative", true, index_bytes(-5), 10, 10, 0, "log000.log", true},
        StartCase{"TwoByteIndex", true, std::string("\x01\x00", 2), 20, 20, 0, "log000.log",
                  false},
        StartCase{"ExactlyMaxIsFull", true, index_bytes(0), 100000, 10, 1, "log001.log", true},
        StartCase{"BelowMax", true, index_bytes(0), 99000, 10, 0, "log000.log", false}),
    [](const auto& info) { return std::string(info.param.name); });

// init alone creates the folder and log000.log and writes index 0, before any line is logged.
TEST_F(LogTest, EmptyDirectoryCreatesTheFolder) {
    init();
    EXPECT_TRUE(fs::is_directory("logs"));
    EXPECT_TRUE(fs::exists("logs/log000.log"));
    EXPECT_EQ(read_file("logs/log.idx"), index_bytes(0));
}

// The log holds the transferred parameters and the unit's answers: its
// folder and files are the user's only, also files an earlier run left
// readable by others (umask 0, so the modes come from the writer alone).
TEST_F(LogTest, FilesAreTheUsersOnly) {
    // With umask 0, the modes seen afterwards come only from how the logger creates or changes the
    // files; the old mask is restored before the checks.
    mode_t old_umask = umask(0);
    fs::create_directory("logs");
    write_file("logs/log000.log", std::string(100000, 'x'));  // full: the change empties log001
    write_file("logs/log001.log", "old\n");
    write_file("logs/log.idx", index_bytes(0));
    // Starting from 0644 shows that existing files are tightened, not just new ones.
    for (const char* f : {"logs/log000.log", "logs/log001.log", "logs/log.idx"})
        fs::permissions(f, fs::perms(0644));
    init(1000);
    // Each line is 40 + 7 + 1 = 48 bytes. After 21 lines log001.log holds 1008 bytes, past 1000,
    // so later lines go to log000.log, which is emptied.
    for (int i = 0; i < 40; ++i) log_printf(kInfo, kOvconfig, "line %02d", i);  // back to log000
    umask(old_umask);
    for (const char* f : {"logs/log000.log", "logs/log001.log", "logs/log.idx"})
        EXPECT_EQ(fs::status(f).permissions(), fs::perms(0600)) << f;
}

TEST_F(LogTest, NewFolderAndFilesAreTheUsersOnly) {
    mode_t old_umask = umask(0);
    init(1000);
    // With no seed, 40 lines of 48 bytes at a limit of 1000 cross the limit once, so both files
    // get created.
    for (int i = 0; i < 40; ++i) log_printf(kInfo, kOvconfig, "line %02d", i);  // both files
    umask(old_umask);
    EXPECT_EQ(fs::status("logs").permissions(), fs::perms(0700));
    for (const char* f : {"logs/log000.log", "logs/log001.log", "logs/log.idx"})
        EXPECT_EQ(fs::status(f).permissions(), fs::perms(0600)) << f;
}

TEST_F(LogTest, LineFormat) {
    init();
    log_printf(log_level_names[LOG_LEVEL_ERR], log_module_names[LOG_MODULE_PJSIP_PHONE],
               "value %d", 42);
    log_printf("toolong", "m", "cut level");
    log_printf("i", "m", "padded level");
    // substr(25) skips "[", the timestamp and its blank, leaving level, module and message. Levels
    // are cut or blank-padded to 4 bytes ("toolong" becomes "tool", "i" becomes "i   "), while
    // modules are written as given.
    auto l = lines_of(read_file("logs/log000.log"));
    ASSERT_EQ(l.size(), 3u);
    // Only the timestamp's shape is checked, since its value depends on the clock.
    const std::regex stamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");
    EXPECT_TRUE(std::regex_search(l[0], stamp));
    EXPECT_EQ(l[0].substr(25), "err  pjSIP phone] value 42");
    EXPECT_EQ(l[1].substr(25), "tool m] cut level");
    EXPECT_EQ(l[2].substr(25), "i    m] padded level");
}

// The two helpers write the level they name and the module of the index.
TEST_F(LogTest, InfoAndErrHelpersTagTheLine) {
    init();
    // The helpers take a module index rather than a text and pick the level themselves.
    log_info(LOG_MODULE_OVCONFIG, "started %s", "now");
    log_err(LOG_MODULE_OSTREL_SERVER, "failed %d", 7);
    log_info(LOG_MODULE_PJSIP_PHONE, "plain");
    auto l = lines_of(read_file("logs/log000.log"));
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].substr(25), "info ovconfig] started now");
    EXPECT_EQ(l[1].substr(25), "err  Ostrel server] failed 7");
    EXPECT_EQ(l[2].substr(25), "info pjSIP phone] plain");
}

// The level and module texts byte for byte, the unused ones included: a
// log reader matches them exactly.
TEST(LogNames, TextsByteForByte) {
    struct Case {
        const char* table;
        int index;
        const char* actual;
        std::string want;
    } cases[] = {
        {"level", 0, log_level_names[0], "dbg "},
        {"level", 1, log_level_names[1], "info"},
        {"level", 2, log_level_names[2], "warn"},
        {"level", 3, log_level_names[3], "err "},
        {"level", 4, log_level_names[4], "ERR!"},
        {"level", 5, log_level_names[5], "----"},
        {"module", 0, log_module_names[0], "Data protocol"},
        {"module", 1, log_module_names[1], "Internal"},
        {"module", 2, log_module_names[2], "Unused-03"},
        {"module", 3, log_module_names[3], "Unused-04"},
        {"module", 4, log_module_names[4], "Unused-05"},
        {"module", 5, log_module_names[5], "Unused-06"},
        {"module", 6, log_module_names[6], "Unused-07"},
        {"module", 7, log_module_names[7], "Unused-08"},
        {"module", 8, log_module_names[8], "pjSIP phone"},
        {"module", 9, log_module_names[9], "ovconfig"},
        {"module", 10, log_module_names[10], "Ostrel server"},
    };
    // EXPECT_EQ of a const char* against a std::string compares the characters, not the pointers.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.want) << c.table << " " << c.index;
}

// A message's own trailing '\n' is kept and the logger still appends its line end, so the file
// ends in "\n\n".
TEST_F(LogTest, TrailingLineBreakGivesAnEmptyLine) {
    init();
    log_printf(kInfo, kOvconfig, "Session terminated. Return value = %d\n", 0);
    std::string text = read_file("logs/log000.log");
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    EXPECT_NE(text.find("] Session terminated. Return value = 0\n\n"), std::string::npos);
}

// Text from the network reaches messages: every byte outside printable
// ASCII is written as \xHH so that no message paints a line of its own on a
// terminal; the message's trailing line ends stay (the banners need them).
TEST_F(LogTest, BytesOutsidePrintableAsciiAreEscaped) {
    init();
    struct Case {
        const char* name;
        std::string message;
        std::string written;  // after the prefix, the line's own "\n" included
    } cases[] = {
        {"printable", "a-Z ~{}\\\"'", "a-Z ~{}\\\"'\n"},
        {"escape_sequence", "INVITE\x1b[2J\x1b[1;1H", "INVITE\\x1B[2J\\x1B[1;1H\n"},
        {"backspace_and_tab", "ab\b\bcd\te", "ab\\x08\\x08cd\\x09e\n"},
        {"vt_ff_del", "\v\f\x7f", "\\x0B\\x0C\\x7F\n"},
        {"fake_line", "x\r\n[2026-01-01 00:00:00.000 info ovconfig] Session terminated",
         "x\\x0D\\x0A[2026-01-01 00:00:00.000 info ovconfig] Session terminated\n"},
        {"next_line_and_separators", "a\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9",
         "a\\x85b\\xE2\\x80\\xA8c\\xE2\\x80\\xA9\n"},
        {"carriage_return_at_end", "x\r", "x\\x0D\n"},
        {"line_end_inside_kept_at_end", "a\nb\n\n", "a\\x0Ab\n\n\n"},
        {"only_line_ends", "\n", "\n\n"},
    };
    // All cases go to one file; each case's output is the bytes appended since the previous read.
    // Line ends inside a message are escaped but trailing ones are kept: "a\nb\n\n" becomes
    // "a\x0Ab" followed by three line ends.
    for (const Case& c : cases) {
        size_t before = read_file("logs/log000.log").size();
        log_printf(kInfo, kOvconfig, "%s", c.message.c_str());
        std::string line = read_file("logs/log000.log").substr(before);
        ASSERT_GE(line.size(), size_t(kPrefixOvconfig)) << c.name;
        EXPECT_EQ(line.substr(kPrefixOvconfig), c.written) << c.name;
    }
}

// Escapes that would pass the bound are left out whole.
TEST_F(LogTest, EscapedMessageIsCutBetweenEscapes) {
    init();
    // 2000 ESC bytes would expand to 8000 characters, far past the per-line bound.
    log_printf(kInfo, kOvconfig, "%s", std::string(2000, '\x1b').c_str());
    std::string text = read_file("logs/log000.log");
    ASSERT_LE(text.size(), 4094u);
    // The body is everything between the 40-byte prefix and the final '\n'.
    std::string body = text.substr(kPrefixOvconfig, text.size() - kPrefixOvconfig - 1);
    EXPECT_EQ(body.size() % 4, 0u);
    // Room for the body is 4093 - 40 = 4053 bytes. Whole 4-byte escapes fill at most 4052 of them,
    // which is above 4049, so no escape that fit was dropped.
    EXPECT_GT(body.size(), 4093u - kPrefixOvconfig - 4);
    for (size_t i = 0; i < body.size(); i += 4) ASSERT_EQ(body.substr(i, 4), "\\x1B") << i;
    EXPECT_EQ(text.back(), '\n');
}

// The line is cut to 4094 bytes in all: 40 prefix bytes, 4053 'm' and '\n'. The first non-'m'
// after the prefix is therefore the '\n' at offset 4093.
TEST_F(LogTest, LongMessageIsCutToTheBound) {
    init();
    std::string big(5000, 'm');
    log_printf(kInfo, kOvconfig, "%s", big.c_str());
    std::string text = read_file("logs/log000.log");
    EXPECT_EQ(text.size(), 4094u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find_first_not_of('m', kPrefixOvconfig), 4093u);
}

// The line is 40 + 8 + 1 = 49 bytes, taking log000.log from 99990 to 100039. It is written whole
// even so, and the next line goes to log001.log, which is emptied and recorded as index 1.
TEST_F(LogTest, LineCrossingTheLimitStaysAndTheNextGoesToTheOtherFile) {
    fs::create_directory("logs");
    write_file("logs/log000.log", std::string(99990, 'x'));
    write_file("logs/log001.log", "old contents\n");
    init();
    log_printf(kInfo, kOvconfig, "crossing");  // 40 + 8 + 1 bytes: above 100000
    log_printf(kInfo, kOvconfig, "next");
    std::string f0 = read_file("logs/log000.log");
    EXPECT_EQ(f0.size(), 99990u + kPrefixOvconfig + 8 + 1);
    EXPECT_NE(f0.find("] crossing\n"), std::string::npos);
    auto f1 = lines_of(read_file("logs/log001.log"));
    ASSERT_EQ(f1.size(), 1u);
    EXPECT_NE(f1[0].find("] next"), std::string::npos);
    EXPECT_EQ(read_file("logs/log.idx"), index_bytes(1));
}

TEST_F(LogTest, CountReachingExactlyTheLimitChangesNothing) {
    fs::create_directory("logs");
    // Seeding 100000 - 46 bytes makes the line end exactly at the limit.
    const int line = kPrefixOvconfig + 5 + 1;  // "exact" and "\n"
    write_file("logs/log000.log", std::string(size_t(100000 - line), 'x'));
    init();
    log_printf(kInfo, kOvconfig, "exact");
    // Reaching the limit exactly is not crossing it, so no switch happens and log001.log is not
    // created.
    EXPECT_EQ(fs::file_size("logs/log000.log"), 100000u);
    EXPECT_FALSE(fs::exists("logs/log001.log"));
    log_printf(kInfo, kOvconfig, "over");
    EXPECT_EQ(fs::file_size("logs/log000.log"), 100000u + kPrefixOvconfig + 5);
    // Crossing the limit makes the logger create and empty the other file right after that write,
    // before any further line.
    EXPECT_TRUE(fs::exists("logs/log001.log"));
    EXPECT_EQ(fs::file_size("logs/log001.log"), 0u);
}

TEST_F(LogTest, FilesAlternateOverALongRun) {
    init(1000);
    // Each line is 49 bytes, so 200 of them at a limit of 1000 switch files several times.
    for (int i = 0; i < 200; ++i) log_printf(kInfo, kOvconfig, "line %03d", i);
    for (const char* f : {"logs/log000.log", "logs/log001.log"}) {
        // A file never holds more than the limit plus the one line that crossed it.
        EXPECT_LE(fs::file_size(f), 1000u + kPrefixOvconfig + 8 + 1) << f;
    }
    // The current file is read from the index, and the last line must be there.
    std::string cur = read_file("logs/log.idx") == index_bytes(0) ? "logs/log000.log"
                                                                  : "logs/log001.log";
    EXPECT_NE(read_file(cur).find("line 199"), std::string::npos);
}

// Plain TEST, not the fixture: nothing was initialised, so log_instance stays null and log_printf
// creates nothing.
TEST(LogNoSetup, LoggingBeforeSetupDoesNothing) {
    TempCwd cwd;
    ASSERT_EQ(log_instance, nullptr);
    log_printf(kInfo, kOvconfig, "nobody hears this");
    EXPECT_FALSE(fs::exists("logs"));
}

TEST_F(LogTest, FailedOpenLogsNothing) {
    // A regular file named "logs" stops the folder from being created.
    write_file("logs", "a file where the folder should be");
    init();
    // init still creates the instance but leaves its file null, and later lines are dropped
    // without touching "logs".
    ASSERT_NE(log_instance, nullptr);
    EXPECT_EQ(log_instance->file, nullptr);
    log_printf(kInfo, kOvconfig, "lost");
    EXPECT_EQ(read_file("logs"), "a file where the folder should be");
}

TEST_F(LogTest, ThreadsWriteWholeLines) {
    // The limit is high enough that all 2000 lines stay in log000.log.
    init(50 * 1000 * 1000);
    constexpr int kThreads = 4, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                log_printf(kInfo, kOvconfig, "thread %d line %04d %s", t, i,
                           std::string(64, char('a' + t)).c_str());
        });
    }
    for (auto& th : threads) th.join();
    auto l = lines_of(read_file("logs/log000.log"));
    // Each line must match the whole pattern, so two threads' text never mixes within a line;
    // counting per thread shows no line was lost.
    ASSERT_EQ(l.size(), size_t(kThreads * kLines));
    const std::regex whole(R"(^\[.{23} info ovconfig\] thread (\d) line \d{4} ([a-d]){64}$)");
    int seen[kThreads] = {};
    for (const auto& line : l) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        int t = m[1].str()[0] - '0';
        EXPECT_EQ(m[2].str()[0], char('a' + t));
        ++seen[t];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], kLines);
}

}  // namespace
