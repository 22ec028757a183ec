// The engine's own log file: appended or truncated as the logging settings
// say, every SIP message at level 5. Nothing goes to the console: libre's and
// librem's own debug lines come here too.
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/time.h>

#include "engine.h"
#define DEBUG_MODULE "sipua"
#define DEBUG_LEVEL 0
#include <re_dbg.h>

namespace sipua {

namespace {
std::mutex g_log_mu;
FILE* g_log = nullptr;
int g_level = 5;
bool g_msg_logging = true;

void stamp(FILE* f) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm t;
    localtime_r(&tv.tv_sec, &t);
    std::fprintf(f, "%02d:%02d:%02d.%03d ", t.tm_hour, t.tm_min, t.tm_sec,
                 static_cast<int>(tv.tv_usec / 1000));
}
// libre's levels (DBG_EMERG 0 .. DBG_DEBUG 7) as the engine's (1 error ..
// 5 trace).
int engine_level(int dbg_level) {
    if (dbg_level <= DBG_ERR) return 1;
    if (dbg_level == DBG_WARNING) return 2;
    if (dbg_level == DBG_NOTICE) return 3;
    if (dbg_level == DBG_INFO) return 4;
    return 5;
}

// Called by libre under its own debug lock, on whichever thread printed.
void libre_dbg(int level, const char* p, size_t len, void* arg) {
    (void)arg;
    while (len > 0 && (p[len - 1] == '\n' || p[len - 1] == '\r')) --len;
    elog(engine_level(level), "libre: %.*s", static_cast<int>(len), p);
}
}  // namespace

void elog_capture_libre() {
    // With a print handler set, libre writes no debug line to stderr; the
    // level lets every line that libre was built to print reach the handler.
    dbg_init(DBG_DEBUG, DBG_NONE);
    dbg_handler_set(libre_dbg, nullptr);
}

void elog_open(const sipua_logging_config* cfg) {
    std::lock_guard<std::mutex> g(g_log_mu);
    if (g_log) std::fclose(g_log);
    g_log = nullptr;
    g_level = static_cast<int>(cfg->level);
    g_msg_logging = cfg->msg_logging != 0;
    std::string name = to_string(cfg->log_filename);
    if (name.empty() || cfg->level == 0) return;
    bool append = (cfg->log_file_flags & SIPUA_O_APPEND) == SIPUA_O_APPEND;
    g_log = std::fopen(name.c_str(), append ? "a" : "w");
}

void elog_close() {
    std::lock_guard<std::mutex> g(g_log_mu);
    if (g_log) std::fclose(g_log);
    g_log = nullptr;
}

void elog_set_level(int level) {
    std::lock_guard<std::mutex> g(g_log_mu);
    g_level = level;
}

void elog(int level, const char* fmt, ...) {
    std::lock_guard<std::mutex> g(g_log_mu);
    if (!g_log || level > g_level) return;
    stamp(g_log);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(g_log, fmt, ap);
    va_end(ap);
    std::fputc('\n', g_log);
    std::fflush(g_log);
}

void elog_sip(bool tx, const sa* src, const sa* dst, const uint8_t* pkt, size_t len) {
    std::lock_guard<std::mutex> g(g_log_mu);
    if (!g_log || !g_msg_logging || g_level < 5) return;
    char a[64], b[64];
    re_snprintf(a, sizeof a, "%J", src);
    re_snprintf(b, sizeof b, "%J", dst);
    stamp(g_log);
    std::fprintf(g_log, "%s %zu bytes %s %s:\n%.*s\n--end msg--\n", tx ? "TX" : "RX", len,
                 tx ? "to" : "from", tx ? b : a, static_cast<int>(len),
                 reinterpret_cast<const char*>(pkt));
    std::fflush(g_log);
}

}  // namespace sipua

void sipua_log_set_level(int level) { sipua::elog_set_level(level); }
