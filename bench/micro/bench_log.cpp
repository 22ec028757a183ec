// log_printf's lines per second next to a bare fprintf + fflush loop writing
// a line of the same length into the same file. The log's files go to a fresh
// folder under /tmp; its size limit is raised so that no file change happens
// during the run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "log/log.h"

namespace {

// The tool's commonest line, "outgoing dtmf {digits : 5} on call {call_id : 0}".
const char kFormat[] = "outgoing dtmf {digits : %c} on call {call_id : %d}";

std::filesystem::path log_folder() {
    static std::filesystem::path dir = [] {
        char tmpl[] = "/tmp/vesk-bench-log-XXXXXX";
        const char* made = mkdtemp(tmpl);
        return std::filesystem::path(made ? made : "/tmp");
    }();
    return dir;
}

void ensure_log() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    std::string dir = (log_folder() / "logs").string() + "/";
    log_config cfg{2, 0x7FFFFFFF, {}};
    std::snprintf(cfg.dir, sizeof cfg.dir, "%s", dir.c_str());
    log_init(&cfg);
}

void BM_log_printf(benchmark::State& state) {
    ensure_log();
    const char* info = log_level_names[LOG_LEVEL_INFO];
    const char* module = log_module_names[LOG_MODULE_PJSIP_PHONE];
    for (auto _ : state) log_printf(info, module, kFormat, '5', 0);
    state.SetItemsProcessed(state.iterations());
}

void BM_fprintf_fflush(benchmark::State& state) {
    ensure_log();
    // The same file the logger writes, opened a second time for appending.
    std::string path = (log_folder() / "logs" / "log000.log").string();
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) {
        state.SkipWithError("cannot open the log file");
        return;
    }
    for (auto _ : state) {
        std::fprintf(f,
                     "[%04d-%02d-%02d %02d:%02d:%02d.%03d %-4.4s %s] "
                     "outgoing dtmf {digits : %c} on call {call_id : %d}\n",
                     2026, 1, 1, 0, 0, 0, 0, "info", "pjSIP phone", '5', 0);
        std::fflush(f);
    }
    std::fclose(f);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_log_printf);
BENCHMARK(BM_fprintf_fflush);
