/*
 * Checks the config file reader and loader on files written into a temporary working directory.
 * config_file_read returns the count of parameters, -1 on a bad file, or CONFIG_READ_CANNOT_OPEN,
 * and writes the error line and the model only in some cases, which the kUnset sentinel shows.
 * Tables cover the first line, line lengths, the parameter count, NUL bytes and line endings, then
 * the parsing of single parameter lines and the keeping of duplicates. config_file_load is checked
 * for the console message, the "err" log line and the result for each kind of failure.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "log/log.h"
#include "log/log_test_support.h"
#include "support/temp_dir.h"
#include "vesk_dtmf_config/config_file.h"

namespace {

// Preset into the output arguments so a case can tell whether the reader wrote them at all.
constexpr int32_t kUnset = -77;

struct Read {
    int32_t result;
    int32_t err_line = kUnset;
    int32_t model = kUnset;
    // Sized to CONFIG_MAX_PARAMS, the item buffer the reader fills.
    std::vector<config_param> items = std::vector<config_param>(CONFIG_MAX_PARAMS);
};

Read read_text(const std::string& text) {
    TempCwd cwd;
    write_file("cfg.txt", text);
    Read r;
    r.result = config_file_read("cfg.txt", r.items.data(), &r.err_line, &r.model);
    return r;
}

// A model line, then n lines "0;1" to "n-1;1"; each number stays below 1000 for the counts used
// here.
std::string params(int n, const std::string& model = "OrvexConfig") {
    std::string text = model + "\n";
    for (int i = 0; i < n; ++i) text += std::to_string(i) + ";1\n";
    return text;
}

struct FileCase {
    const char* name;
    std::string text;
    int32_t result;
    int32_t err_line;  // kUnset: not written
    int32_t model;     // kUnset: not written
};

TEST(ConfigFileRead, Files) {
    const std::string l98 = "5;" + std::string(30, '1') + std::string(66, ' ');  // 98 characters
    const std::string l99 = l98 + " ";
    const FileCase cases[] = {
        {"zero bytes", "", 0, kUnset, kUnset},
        {"model only", "TalixConfig", 0, kUnset, CONFIG_MODEL_TALIX},
        {"model with blanks", " \tOrvexConfig \t\n", 0, kUnset, CONFIG_MODEL_ORVEX},
        {"model with vertical tab and form feed", "\v\fOrvexConfig\f\v\n", 0, kUnset,
         CONFIG_MODEL_ORVEX},
        {"model CR LF", "TalixConfig\r\n5;1\r\n", 1, kUnset, CONFIG_MODEL_TALIX},
        {"model case", "orvexconfig\n", -1, 1, kUnset},
        {"model and more", "OrvexConfig x\n", -1, 1, kUnset},
        {"empty first line", "\nOrvexConfig\n", -1, 1, kUnset},
        {"comment first", "# c\nOrvexConfig\n", -1, 1, kUnset},
        {"NUL in model", std::string("OrvexConfig\0x\n", 14), -1, 1, kUnset},
        {"98 characters", "OrvexConfig\n" + l98 + "\n", 1, kUnset, 0},
        {"98 characters at end", "OrvexConfig\n" + l98, 1, kUnset, 0},
        {"98 characters CR LF", "OrvexConfig\r\n" + l98 + "\r\n", 1, kUnset, 0},
        {"99 characters", "OrvexConfig\n" + l99 + "\n5;1\n", -1, 2, 0},
        {"99 characters at end", "OrvexConfig\n" + l99, -1, 2, 0},
        {"long first line", std::string(200, 'O') + "\n", -1, 1, kUnset},
        {"100 parameters", params(100), 100, kUnset, 0},
        {"101 parameters", params(100) + "garbage\n", -1, -1, 0},
        {"comments do not count", params(100) + "# c\n\n   \n", 100, kUnset, 0},
        {"syntax error wins", "OrvexConfig\n#\n1000;1\n5;1\n5;1\n5;1\n5;1\n5;1\n5;1\n5\n", -1, 10, 0},
        {"no final break", "OrvexConfig\n5;1", 1, kUnset, 0},
        {"NUL in value", std::string("OrvexConfig\n5;1\0" "2\n", 18), -1, 2, 0},
        {"NUL in number", std::string("OrvexConfig\n5\0;1\n", 17), -1, 2, 0},
        {"NUL in comment", std::string("OrvexConfig\n#\0x\n5;1\n", 20), 1, kUnset, 0},
        {"non-ASCII value", "OrvexConfig\n5;\xc3\xa9\n", -1, 2, 0},
        {"lone CR inside", "OrvexConfig\n5;1\r2\n", -1, 2, 0},
    };
    for (const auto& c : cases) {
        Read r = read_text(c.text);
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_EQ(r.err_line, c.err_line) << c.name;
        EXPECT_EQ(r.model, c.model) << c.name;
    }
}

struct LineCase {
    const char* line;
    bool valid;
    int32_t written;
    const char* value;
};

TEST(ConfigFileRead, ParameterLines) {
    const std::string v30(30, '#'), v31(31, '1');
    // number_as_written keeps the parsed int, clamped to INT32_MAX on overflow; number is its
    // uint16_t truncation, so 65536 gives 0 and -1 gives 65535. The null entry ends the table
    // through the break below.
    const LineCase cases[] = {
        {"011;123456789", true, 11, "123456789"},
        {"5;", true, 5, ""},
        {";123", true, 0, "123"},
        {"+7;1", true, 7, "1"},
        {"5;123   \t", true, 5, "123"},
        {"5;12#*", true, 5, "12#*"},
        {"0;1", true, 0, "1"},
        {"999;1", true, 999, "1"},
        {"1000;1", true, 1000, "1"},   // refused later by the number check
        {"65536;1", true, 65536, "1"},
        {"-1;1", true, -1, "1"},
        {"99999999999;1", true, INT32_MAX, "1"},
        {nullptr, false, 0, nullptr},
    };
    for (const auto& c : cases) {
        if (!c.line) break;
        Read r = read_text("OrvexConfig\n\n" + std::string(c.line) + "\n");
        ASSERT_EQ(r.result, 1) << c.line;
        EXPECT_EQ(r.items[0].number_as_written, c.written) << c.line;
        EXPECT_EQ(r.items[0].number, uint16_t(c.written)) << c.line;
        EXPECT_STREQ(r.items[0].value, c.value) << c.line;
        EXPECT_EQ(r.items[0].line, 3) << c.line;
    }
    // Refused: a blank before ';', a blank inside the value, a second ';', a letter in the value,
    // no ';', a non-digit number, a lone sign, and a 31-character value.
    const std::string bad[] = {"5 ;1", "5;1 2", "5;12;3", "5;1A", "5", "x;1", "-;1", "5;" + v31};
    for (const auto& line : bad) {
        Read r = read_text("OrvexConfig\n" + line + "\n");
        EXPECT_EQ(r.result, -1) << line;
        EXPECT_EQ(r.err_line, 2) << line;
    }
    // Thirty characters is the longest value kept, and '#' inside a value is not a comment.
    Read r = read_text("OrvexConfig\n5;" + v30 + "\n");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(std::string(r.items[0].value), v30);
}

// Both entries for 5 are kept in file order; the comment line is skipped but still counted, so
// item i sits on line i + 3.
TEST(ConfigFileRead, UsageExampleAndDuplicates) {
    Read r = read_text("OrvexConfig\n# comment - ignored\n011;123456789\n012;987654321\n111;3\n112;1\n5;1\n5;2\n");
    ASSERT_EQ(r.result, 6);
    EXPECT_EQ(r.model, CONFIG_MODEL_ORVEX);
    const int numbers[] = {11, 12, 111, 112, 5, 5};
    const char* values[] = {"123456789", "987654321", "3", "1", "1", "2"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(r.items[i].number, numbers[i]);
        EXPECT_STREQ(r.items[i].value, values[i]);
        EXPECT_EQ(r.items[i].line, i + 3);
    }
}

// A missing file, a directory and an empty path all give CANNOT_OPEN and leave both output
// arguments unwritten.
TEST(ConfigFileRead, CannotOpen) {
    TempCwd cwd;
    std::filesystem::create_directory("folder");
    for (const char* path : {"missing.txt", "folder", ""}) {
        int32_t err_line = kUnset, model = kUnset;
        std::vector<config_param> items(CONFIG_MAX_PARAMS);
        EXPECT_EQ(config_file_read(path, items.data(), &err_line, &model), CONFIG_READ_CANNOT_OPEN)
            << path;
        EXPECT_EQ(err_line, kUnset);
        EXPECT_EQ(model, kUnset);
    }
}

// main's configuration step: console message, log line, result.
struct LoadCase {
    const char* name;
    // The "too many" case also has no text here; its file is generated in the loop.
    const char* text;  // nullptr: no file
    int32_t result;
    const char* console;
    const char* log;
};

TEST(ConfigFileLoad, MessagesAndLogLines) {
    const LoadCase cases[] = {
        {"missing", nullptr, -1, "ERROR: Cannot open config file\n", "Cannot open config file"},
        {"too many", nullptr, -1, "ERROR: Too many parameters in file\n",
         "Too many parameters in config file"},
        {"syntax", "OrvexConfig\n5;1\n5\n", -1, "ERROR: Config file error on line 3\n",
         "Config file error on line 3"},
        {"number", "OrvexConfig\n5;1\n\n1000;1\n", -1,
         "ERROR: Invalid parameter number (> 999) on line 4\n",
         "Invalid parameter number (> 999) on line 4"},
        {"negative number", "OrvexConfig\n-1;1\n", -1,
         "ERROR: Invalid parameter number (> 999) on line 2\n",
         "Invalid parameter number (> 999) on line 2"},
        {"good", "TalixConfig\n0;1\n999;2\n", 2, "", nullptr},
    };
    const std::string too_many = params(101);
    for (const auto& c : cases) {
        TempCwd cwd;
        log_config settings{2, 100000, "logs\\"};
        log_init(&settings);
        std::string name = c.name;
        if (c.text) write_file("cfg.txt", c.text);
        // Picked by name because its 101-parameter text is built by params rather than written in
        // the table.
        if (name == "too many") write_file("cfg.txt", too_many);
        std::vector<config_param> items(CONFIG_MAX_PARAMS);
        int32_t model = kUnset;
        testing::internal::CaptureStdout();
        int32_t result = config_file_load("cfg.txt", items.data(), &model);
        std::fflush(stdout);
        std::string console = testing::internal::GetCapturedStdout();
        log_release_for_tests();
        std::string log = read_file("logs/log000.log");

        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(console, c.console) << c.name;
        // An expected message must appear as a whole "err" line; for the good file the log must
        // stay empty and the model must be set from its first line.
        if (c.log) {
            EXPECT_NE(log.find("err  ovconfig] " + std::string(c.log) + "\n"), std::string::npos)
                << c.name << ": " << log;
        } else {
            EXPECT_EQ(log, "") << c.name;
            EXPECT_EQ(model, CONFIG_MODEL_TALIX);
        }
    }
}

}  // namespace
