// vesk_sim_unit: a stand-in for the device on the other end of the tool's
// call, for the end-to-end tests and the demo. See sim_unit_usage.
#include <csignal>
#include <cstdio>

#include "sim_unit_log.h"
#include "sim_unit_options.h"
#include "sim_unit_run.h"

namespace {

std::atomic<bool> stop_requested{false};

void on_signal(int) { stop_requested.store(true); }

}  // namespace

int main(int argc, char** argv) {
    sim_unit_options opts;
    std::string err = sim_unit_options_parse(argc, argv, &opts);
    if (!err.empty()) {
        std::fprintf(stderr, "vesk_sim_unit: %s\n%s", err.c_str(), sim_unit_usage);
        return SIM_UNIT_EXIT_USAGE;
    }
    if (!sim_unit_log_open(opts.log_file)) {
        std::fprintf(stderr, "vesk_sim_unit: cannot open %s\n", opts.log_file.c_str());
        return SIM_UNIT_EXIT_USAGE;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    int code = sim_unit_run(opts, stop_requested);
    sim_unit_log_close();
    return code;
}
