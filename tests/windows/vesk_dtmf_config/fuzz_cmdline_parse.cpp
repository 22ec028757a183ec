// Splits the input at NUL bytes into argument words and parses them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vesk_dtmf_config/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;
    std::vector<std::string> words = {"vesk_dtmf_config"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    if (size) words.push_back(current);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    cmdline_options o{};
    if (cmdline_parse(&o, int(words.size()), argv.data()) == 1) {
        if (!o.sip_server || !o.sip_username || !o.service_password || !o.phone_number)
            __builtin_trap();
        if (o.preset < -1 || o.preset > 9 || o.init_attempts < 1) __builtin_trap();
        if (o.call_waiting_timeout < 0 || o.call_waiting_timeout > 3600) __builtin_trap();
    }
    return 0;
}
