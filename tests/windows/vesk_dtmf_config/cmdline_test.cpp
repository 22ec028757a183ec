/*
 * Checks the command-line parser, its usage text and the hiding of password words. Each table case
 * builds an argv with a program name in front and a closing null entry, runs cmdline_parse with
 * stdout captured, and compares the return code and the exact printed text. When both the expected
 * and the actual result are 1, every field of the filled record is compared with a Want that
 * starts from the defaults and changes only the fields the case names. The usage text for the name
 * "prog" is compared whole. cmdline_hide_secrets is checked on argv words whose buffers it
 * overwrites in place.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vesk_dtmf_config/cmdline.h"

namespace {

// One parse's outcome: the return code, the record as the parser left it, and everything it
// printed to stdout during the call.
struct Parsed {
    int32_t result;
    cmdline_options o;
    std::string output;
};

Parsed parse(const std::vector<std::string>& words) {
    // The record points into the words: they stay alive until the next call.
    static std::vector<std::string> keep;
    // Reassigning keep frees the previous call's words, so a Parsed is only good until the next
    // parse; the table loop checks each result before it parses again.
    keep = words;
    keep.insert(keep.begin(), "vesk_dtmf_config");
    std::vector<char*> argv;
    for (auto& w : keep) argv.push_back(w.data());
    argv.push_back(nullptr);

    Parsed p{};
    std::memset(&p.o, 0x5A, sizeof p.o);  // defaults must overwrite everything
    testing::internal::CaptureStdout();
    p.result = cmdline_parse(&p.o, int(keep.size()), argv.data());
    // Flushed before the capture ends, so printf output still in the stdio buffer is part of the
    // captured text.
    std::fflush(stdout);
    p.output = testing::internal::GetCapturedStdout();
    return p;
}

std::string str(const char* s) { return s ? s : "<none>"; }

// Exact texts the parser prints, trailing newline included; output is compared whole, so any extra
// line fails a case.
const char* kNotEnough = "ERROR: Not enough parameters\n";
const char* kIllegalT = "ERROR: illegal parameters preset number (-t). Must be between 0 and 9.\n";
const char* kIllegalE = "ERROR: illegal SIP registration timeout (-e)\n";
const char* kIllegalI = "ERROR: illegal initialization timeout (-i)\n";
const char* kIllegalW =
    "ERROR: illegal invoming call waiting timeout value (-w). Must be between 0 and 3600.\n";

// Expected record, written as the fields' texts; "<none>" for no text.
struct Want {
    // Defaults match the record that base({"123"}) yields: the three required values, the phone
    // number "123", no config file and preset -1 when -t is absent.
    std::string server = "h", user = "u", auth = "<none>", sip_pw = "", service = "p";
    int32_t reset = 0, preset = -1;
    std::string phone = "123", cfg = "<none>";
    int32_t expiry = 300, attempts = 3, waiting = 0;
};

// name labels failures; output is the whole expected stdout, "" when nothing may be printed.
struct Case {
    const char* name;
    std::vector<std::string> words;
    int32_t result;
    std::string output;
    Want want;  // checked when result is 1
};

// The lambdas capture nothing, so they convert to this plain function pointer; each case edits
// only the fields it expects to change.
Want with(void (*edit)(Want&)) {
    Want w;
    edit(w);
    return w;
}

// -s, -u and -l are the options the parser requires (the "no -l" and "no -s" cases get
// kNotEnough); extra words go after them so any positionals come last.
std::vector<std::string> base(std::vector<std::string> extra) {
    std::vector<std::string> w = {"-s", "h", "-u", "u", "-l", "p"};
    w.insert(w.end(), extra.begin(), extra.end());
    return w;
}

// Rules the table pins down: options must come before the positionals; a value is either joined to
// its letter (-shost) or the next word, even one starting with '-'; "--" or any word starting "--"
// ends the options, while a lone "-" is a positional; -t takes leading blanks and a sign but no
// trailing text; -e clamps to the int32_t range; -i must be at least 1, -w between 0 and 3600;
// parsing stops at the first error.
TEST(CmdlineParse, Table) {
    const Case cases[] = {
        {"bare call prints nothing", {}, 0, "", {}},
        {"minimal", base({"123"}), 1, "", {}},
        {"auth and cfg", {"-s", "h", "-u", "u", "-a", "auth", "-l", "p", "123", "cfg.txt"}, 1, "",
         with([](Want& w) { w.auth = "auth"; w.cfg = "cfg.txt"; })},
        {"three positionals", base({"123", "a.cfg", "b"}), 0, kNotEnough, {}},
        {"no -l", {"-s", "h", "-u", "u", "123"}, 0, kNotEnough, {}},
        {"no -s", {"-u", "u", "-l", "p", "123"}, 0, kNotEnough, {}},
        {"no positional", base({}), 0, kNotEnough, {}},
        {"options after positional", {"123", "-s", "h", "-u", "u", "-l", "p"}, 0, kNotEnough, {}},
        {"-rt5 and -shost", {"-rt5", "-shost", "-u", "u", "-l", "p", "123"}, 1, "",
         with([](Want& w) { w.reset = 1; w.preset = 5; w.server = "host"; })},
        {"-- ends options", base({"--", "123"}), 1, "", {}},
        {"--x ends options", base({"--x", "123"}), 1, "", {}},
        {"-- then nothing", base({"--"}), 0, kNotEnough, {}},
        {"- is positional", base({"-", "123"}), 1, "",
         with([](Want& w) { w.phone = "-"; w.cfg = "123"; })},
        {"-x", {"-x"}, 0, "ERROR: illegal option -x\n", {}},
        {"-rx", {"-rx"}, 0, "ERROR: illegal option -rx\n", {}},
        {"colon", {"-r:"}, 0, "ERROR: illegal option -r:\n", {}},
        {"upper case", {"-S", "h"}, 0, "ERROR: illegal option -S\n", {}},
        {"-s last word", {"-u", "u", "-s"}, 0, "ERROR: illegal option -s\n", {}},
        {"-s takes -u", {"-s", "-u", "-u", "u", "-l", "p", "123"}, 1, "",
         with([](Want& w) { w.server = "-u"; })},
        {"empty arguments", {"-s", "", "-u", "", "-l", "", "", ""}, 1, "",
         with([](Want& w) { w.server = ""; w.user = ""; w.service = ""; w.phone = ""; w.cfg = ""; })},
        {"last value wins", base({"-t", "1", "-t", "2", "-p", "x", "123"}), 1, "",
         with([](Want& w) { w.preset = 2; w.sip_pw = "x"; })},
        {"-t 9", base({"-t", "9", "123"}), 1, "", with([](Want& w) { w.preset = 9; })},
        {"-t 0", base({"-t0", "123"}), 1, "", with([](Want& w) { w.preset = 0; })},
        {"-t empty", base({"-t", "", "123"}), 1, "", with([](Want& w) { w.preset = 0; })},
        {"-t 10", base({"-t", "10", "123"}), 0, kIllegalT, {}},
        {"-t -1", base({"-t", "-1", "123"}), 0, kIllegalT, {}},
        {"-t 5x", base({"-t", "5x", "123"}), 0, kIllegalT, {}},
        {"-t '5 '", base({"-t", "5 ", "123"}), 0, kIllegalT, {}},
        {"-t ' +5'", base({"-t", " +5", "123"}), 1, "", with([](Want& w) { w.preset = 5; })},
        {"-e 0", base({"-e", "0", "123"}), 1, "", with([](Want& w) { w.expiry = 0; })},
        {"-e -5", base({"-e", "-5", "123"}), 1, "", with([](Want& w) { w.expiry = -5; })},
        {"-e clamps", base({"-e", "99999999999", "123"}), 1, "",
         with([](Want& w) { w.expiry = INT32_MAX; })},
        {"-e clamps low", base({"-e", "-99999999999", "123"}), 1, "",
         with([](Want& w) { w.expiry = INT32_MIN; })},
        {"-e text", base({"-e", "abc", "123"}), 0, kIllegalE, {}},
        {"-i 1", base({"-i", "1", "123"}), 1, "", with([](Want& w) { w.attempts = 1; })},
        {"-i 0", base({"-i", "0", "123"}), 0, kIllegalI, {}},
        {"-i empty", base({"-i", "", "123"}), 0, kIllegalI, {}},
        {"-w 3600", base({"-w", "3600", "123"}), 1, "", with([](Want& w) { w.waiting = 3600; })},
        {"-w 3601", base({"-w", "3601", "123"}), 0, kIllegalW, {}},
        {"-w -1", base({"-w", "-1", "123"}), 0, kIllegalW, {}},
        {"first error only", {"-t", "10", "-x"}, 0, kIllegalT, {}},
        {"non-ASCII option", {"-\xc3\xa9"}, 0, "ERROR: illegal option -\xc3\xa9\n", {}},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.words);
        EXPECT_EQ(p.result, c.result) << c.name;
        EXPECT_EQ(p.output, c.output) << c.name;
        // Fields are only read after a successful parse; after a failure they may still hold the
        // 0x5A fill, and str would follow those bytes as a pointer.
        if (c.result != 1 || p.result != 1) continue;
        const Want& w = c.want;
        EXPECT_EQ(str(p.o.sip_server), w.server) << c.name;
        EXPECT_EQ(str(p.o.sip_username), w.user) << c.name;
        EXPECT_EQ(str(p.o.sip_authname), w.auth) << c.name;
        EXPECT_EQ(str(p.o.sip_password), w.sip_pw) << c.name;
        EXPECT_EQ(str(p.o.service_password), w.service) << c.name;
        EXPECT_EQ(p.o.reset, w.reset) << c.name;
        EXPECT_EQ(p.o.preset, w.preset) << c.name;
        EXPECT_EQ(str(p.o.phone_number), w.phone) << c.name;
        EXPECT_EQ(str(p.o.cfg_file), w.cfg) << c.name;
        EXPECT_EQ(p.o.sip_reg_timeout, w.expiry) << c.name;
        EXPECT_EQ(p.o.init_attempts, w.attempts) << c.name;
        EXPECT_EQ(p.o.call_waiting_timeout, w.waiting) << c.name;
    }
}

// The whole usage text as printed for the program name "prog". The example
// server (line 10) and the example number and address (line 42) are ours.
const char* const kUsage =
    "\n"
    "Tovmark Vesk Remote DTMF Configuration Tool v2.8.5.33.25\n"
    "\n"
    "Usage:\n"
    "\n"
    "\tprog <-option1 ... -optionN> <phone_number> [cfg_file]\n"
    "\n"
    "Options:\n"
    "\n"
    "\t-s sip_server[:port]\n"
    "\t\tSet SIP server. Optionally enter non-default SIP port after colon, e.g. "
    "192.0.2.10:5070\n"
    "\n"
    "\t-u sip_username\n"
    "\t\tSet SIP server username.\n"
    "\n"
    "\t-a sip_authname\n"
    "\t\tSet SIP server authorization name.\n"
    "\n"
    "\t-l vesk_pass\n"
    "\t\tService password for remote Vesk Unit.\n"
    "\n"
    "\t[-r]\tReset parameters.\n"
    "\n"
    "\t[-t preset]\n"
    "\t\tUse a parameters preset.\n"
    "\n"
    "\t[-p sip_password]\n"
    "\t\tSet SIP account password if authorization is required by server.\n"
    "\n"
    "\t[-e sip_reg_timeout]\n"
    "\t\tSet SIP server registration timeout in sec. Default is 300s.\n"
    "\n"
    "\t[-i init_timeout]\n"
    "\t\tInitialization timeout. Default is 3s.\n"
    "\n"
    "\t[-w call_waiting_timeout]\n"
    "\t\tWaiting to incoming call [sec]. Range from 0 to 3600. Default is 0 - no waiting to "
    "incoming call.\n"
    "\n"
    "Parameters:\n"
    "\n"
    "\tphone_number\n"
    "\t\tVesk Unit phone number in national format (\"123456789\"),\n"
    "\t\tinternational format (\"00420601234567\") or SIP address (\"sip:name@example.com\").\n"
    "\n"
    "\tcfg_file\n"
    "\t\tPath (absolute or relative) to the Vesk config file containing parameters to be "
    "changed.\n"
    "\n"
    "Config file:\n"
    "\n"
    "\tThe config file is a text file whose first line is the \"OrvexConfig\" or "
    "\"TalixConfig\" string.\n"
    "\tOther lines contain parameter numbers and their values in the \"param_number;value\" "
    "format.\n"
    "\tA comment line is introduced by the # symbol and is ignored by this tool.\n"
    "\n"
    "Config file example:\n"
    "\n"
    "\tOrvexConfig\n"
    "\t# comment - ignored\n"
    "\t011;123456789\n"
    "\t012;987654321\n"
    "\t111;3\n"
    "\t112;1\n";

// The given program name is printed on the Usage line, so the expected text fixes "prog" there.
TEST(CmdlineUsage, Text) {
    testing::internal::CaptureStdout();
    cmdline_print_usage("prog");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kUsage);
}

}  // namespace

// The passwords leave the process's own argument words once copied; every
// other word, and the rest of a word that holds a password, stays.
TEST(CmdlineHideSecrets, OverwritesEveryPasswordArgumentInPlace) {
    // words are the arguments after the program name; hidden is how every word must read after the
    // call.
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> hidden;
    };
    // Each password character becomes 'x' and the length stays: for a joined form such as
    // -ptoolpass or -rl975310 only the part after the letter changes; a value that looks like an
    // option ("-l" after -p) is still hidden; words after "--" are left alone.
    const std::vector<Case> cases = {
        {{"-s", "h", "-u", "u", "-p", "toolpass", "-l", "975310", "123", "a.cfg"},
         {"-s", "h", "-u", "u", "-p", "xxxxxxxx", "-l", "xxxxxx", "123", "a.cfg"}},
        // Joined to its letter, after -r, and a word that looks like an option.
        {{"-ptoolpass", "-rl975310", "-s", "h", "-u", "u", "123"},
         {"-pxxxxxxxx", "-rlxxxxxx", "-s", "h", "-u", "u", "123"}},
        {{"-s", "h", "-u", "u", "-p", "-l", "-l", "pw", "123"},
         {"-s", "h", "-u", "u", "-p", "xx", "-l", "xx", "123"}},
        // Given twice: the earlier value is hidden too. An empty one stays empty.
        {{"-p", "first", "-p", "", "-s", "h", "-u", "u", "-l", "pw", "--", "-p", "x"},
         {"-p", "xxxxx", "-p", "", "-s", "h", "-u", "u", "-l", "xx", "--", "-p", "x"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        words.insert(words.begin(), "vesk_dtmf_config");
        std::vector<char*> argv;
        // argv points into the strings' own buffers, so the in-place writes show up in words and
        // then in seen.
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        cmdline_hide_secrets(int(words.size()), argv.data());
        // Drops argv[0] and the closing null so seen lines up with the case's hidden list.
        std::vector<std::string> seen(argv.begin() + 1, argv.end() - 1);
        EXPECT_EQ(seen, c.hidden);
    }
}
