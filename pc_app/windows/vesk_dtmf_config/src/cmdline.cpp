// The command line: the usage text and the parser of the options and the
// positional words.
#include "vesk_dtmf_config/cmdline.h"

#include <cstdio>
#include <cstring>

#include "number_parse/number_parse.h"

const char* const cmdline_usage_text =
    "\n"
    "Tovmark Vesk Remote DTMF Configuration Tool v2.8.5.33.25\n"
    "\n"
    "Usage:\n"
    "\n"
    "\t%s <-option1 ... -optionN> <phone_number> [cfg_file]\n"
    "\n"
    "Options:\n"
    "\n"
    "\t-s sip_server[:port]\n"
    "\t\tSet SIP server. Optionally enter non-default SIP port after colon, e.g. 192.0.2.10:5070\n"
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

void cmdline_print_usage(const char* program) {
    std::printf(cmdline_usage_text, program);
}

namespace {

constexpr const char* kNotEnough = "ERROR: Not enough parameters\n";

void set_defaults(cmdline_options* o) {
    o->sip_server = nullptr;
    o->sip_username = nullptr;
    o->sip_authname = nullptr;
    o->sip_password = "";
    o->service_password = nullptr;
    o->reset = 0;
    o->preset = -1;
    o->phone_number = nullptr;
    o->cfg_file = nullptr;
    o->sip_reg_timeout = 300;
    o->init_attempts = 3;
    o->call_waiting_timeout = 0;
}

// A number option: the whole argument must be a number within [low, high].
bool number_option(const char* arg, int32_t low, int32_t high, int32_t* field,
                   const char* message) {
    int32_t v = 0;
    if (!number_parse_i32_whole(arg, &v) || v < low || v > high) {
        std::fputs(message, stdout);
        return false;
    }
    *field = v;
    return true;
}

bool apply(cmdline_options* o, char letter, const char* arg) {
    switch (letter) {
    case 's': o->sip_server = arg; return true;
    case 'u': o->sip_username = arg; return true;
    case 'a': o->sip_authname = arg; return true;
    case 'p': o->sip_password = arg; return true;
    case 'l': o->service_password = arg; return true;
    case 't':
        return number_option(arg, 0, 9, &o->preset,
                             "ERROR: illegal parameters preset number (-t). Must be between 0 "
                             "and 9.\n");
    case 'e':
        return number_option(arg, INT32_MIN, INT32_MAX, &o->sip_reg_timeout,
                             "ERROR: illegal SIP registration timeout (-e)\n");
    case 'i':
        return number_option(arg, 1, INT32_MAX, &o->init_attempts,
                             "ERROR: illegal initialization timeout (-i)\n");
    case 'w':
        return number_option(arg, 0, 3600, &o->call_waiting_timeout,
                             "ERROR: illegal invoming call waiting timeout value (-w). Must be "
                             "between 0 and 3600.\n");
    default: return false;
    }
}

int32_t fail_not_enough(int argc) {
    if (argc > 1) std::fputs(kNotEnough, stdout);
    return 0;
}

// The option words as the command line defines them: each option letter goes
// to on_option(letter, argument) (argument nullptr for r), which returns
// false to stop. Returns the index of the first positional word; kNoWords
// when the words ran out before one; kStopped after an illegal option (its
// message printed) or when on_option stopped the walk.
constexpr int kNoWords = -1;
constexpr int kStopped = -2;

template <typename OnOption>
int walk_options(int argc, char** argv, OnOption on_option) {
    int next = 1;                // index of the next word
    const char* letters = "";    // rest of the current word still to be read
    const char* word = nullptr;  // the current word, for the messages
    for (;;) {
        if (*letters == '\0') {
            if (next >= argc) return kNoWords;
            const char* w = argv[next];
            if (w[0] != '-' || w[1] == '\0') return next;
            if (w[1] == '-') return next + 1;
            word = w;
            letters = w + 1;
            ++next;
        }

        char letter = *letters++;
        if (!std::strchr("suaplrteiw", letter)) {
            std::printf("ERROR: illegal option %s\n", word);
            return kStopped;
        }
        if (letter == 'r') {
            if (!on_option(letter, nullptr)) return kStopped;
            continue;
        }
        const char* arg = nullptr;
        if (*letters != '\0') {
            arg = letters;
        } else if (next < argc) {
            arg = argv[next++];
        } else {
            std::printf("ERROR: illegal option %s\n", word);
            return kStopped;
        }
        letters = "";
        if (!on_option(letter, arg)) return kStopped;
    }
}

}  // namespace

int32_t cmdline_parse(cmdline_options* options, int argc, char** argv) {
    set_defaults(options);
    int positional = walk_options(argc, argv, [options](char letter, const char* arg) {
        if (letter == 'r') {
            options->reset = 1;
            return true;
        }
        return apply(options, letter, arg);
    });
    if (positional == kStopped) return 0;
    if (positional == kNoWords) return fail_not_enough(argc);

    int count = argc - positional;
    if (count < 1 || count > 2 || !options->sip_server || !options->sip_username ||
        !options->service_password) {
        return fail_not_enough(argc);
    }
    options->phone_number = argv[positional];
    if (count == 2) options->cfg_file = argv[positional + 1];
    return 1;
}

void cmdline_hide_secrets(int argc, char** argv) {
    walk_options(argc, argv, [](char letter, const char* arg) {
        // arg points into one of argv's own, writable words.
        if (letter == 'p' || letter == 'l')
            std::memset(const_cast<char*>(arg), 'x', std::strlen(arg));
        return true;
    });
}
