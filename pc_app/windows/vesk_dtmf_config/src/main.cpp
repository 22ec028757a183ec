// The configuration tool's entry point.
#include "log/log.h"
#include "vesk_dtmf_config/cmdline.h"

int main(int argc, char** argv) {
    cmdline_options options{};
    if (!cmdline_parse(&options, argc, argv)) {
        cmdline_print_usage(argv[0]);
        return 1;
    }
    log_config settings{2, 100000, "logs\\"};
    log_init(&settings);
    return 1;
}
