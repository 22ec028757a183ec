// The tool's command line: "<-option1 ... -optionN> <phone_number> [cfg_file]".
#pragma once
#include <cstdint>

struct cmdline_options {
    const char* sip_server;           // -s, required
    const char* sip_username;         // -u, required
    const char* sip_authname;         // -a, nullptr when not given
    const char* sip_password;         // -p, "" when not given
    const char* service_password;     // -l, required
    int32_t reset;                    // -r: 1, else 0
    int32_t preset;                   // -t 0..9, -1 when not given
    const char* phone_number;         // first positional word
    const char* cfg_file;             // second positional word, or nullptr
    int32_t sip_reg_timeout;          // -e, 300
    int32_t init_attempts;            // -i, 1 or more, 3
    int32_t call_waiting_timeout;     // -w 0..3600, 0
};

// 1 when the command line is valid and complete, with every field set; 0
// otherwise, after printing the error message (if any) on standard output.
// The text fields point into argv.
int32_t cmdline_parse(cmdline_options* options, int argc, char** argv);

// Overwrites every -p and -l argument inside argv's own words with 'x'
// (lengths kept), so that the process's command line, as other users see it
// in the process list, holds no password for the rest of the run. Call it
// after a successful cmdline_parse, once the two values have been copied:
// the options' text fields point into these words.
void cmdline_hide_secrets(int argc, char** argv);

// The usage text: a printf format with one "%s" for the program's name.
extern const char* const cmdline_usage_text;

// Prints the usage text with program for its "%s".
void cmdline_print_usage(const char* program);
