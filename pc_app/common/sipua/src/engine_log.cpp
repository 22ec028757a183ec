// The engine's own log file: appended or truncated as the logging settings
// say, every SIP message at level 5. Nothing goes to the console: libre's and
// librem's own debug lines come here too. Each line also goes to the
// settings' cb, outside the file's lock.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <algorithm>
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
using LogCb = void (*)(int level, const char* data, int len);
std::atomic<LogCb> g_cb{nullptr};

// "hh:mm:ss.mmm " of now.
std::string stamp() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm t;
    localtime_r(&tv.tv_sec, &t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d ", t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

// Writes one finished line (ending in a newline) to the file and the cb.
void emit(int level, const std::string& line) {
    {
        std::lock_guard<std::mutex> g(g_log_mu);
        if (g_log) {
            std::fwrite(line.data(), 1, line.size(), g_log);
            std::fflush(g_log);
        }
    }
    if (LogCb cb = g_cb.load()) cb(level, line.data(), static_cast<int>(line.size()));
}

// The current level, and whether a line of it goes anywhere.
bool wanted(int level, bool sip_msg) {
    std::lock_guard<std::mutex> g(g_log_mu);
    if (!g_log && !g_cb.load()) return false;
    if (sip_msg) return g_msg_logging && g_level >= 5;
    return level <= g_level;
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
    g_cb = cfg->cb;
    std::string name = to_string(cfg->log_filename);
    if (name.empty() || cfg->level == 0) return;
    bool append = (cfg->log_file_flags & SIPUA_O_APPEND) == SIPUA_O_APPEND;
    g_log = std::fopen(name.c_str(), append ? "a" : "w");
}

void elog_close() {
    std::lock_guard<std::mutex> g(g_log_mu);
    if (g_log) std::fclose(g_log);
    g_log = nullptr;
    g_cb = nullptr;
}

void elog_set_level(int level) {
    std::lock_guard<std::mutex> g(g_log_mu);
    g_level = level;
}

void elog(int level, const char* fmt, ...) {
    if (!wanted(level, false)) return;
    va_list ap;
    va_start(ap, fmt);
    char buf[1024];
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    std::string line = stamp();
    line.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
    line += '\n';
    emit(level, line);
}

void elog_sip(bool tx, const sa* src, const sa* dst, const uint8_t* pkt, size_t len) {
    if (!wanted(5, true)) return;
    char a[64], b[64];
    re_snprintf(a, sizeof a, "%J", src);
    re_snprintf(b, sizeof b, "%J", dst);
    std::string line = stamp();
    line += tx ? "TX " : "RX ";
    line += std::to_string(len) + " bytes " + (tx ? "to " : "from ") + (tx ? b : a) + ":\n";
    line.append(reinterpret_cast<const char*>(pkt), len);
    line += "\n--end msg--\n";
    emit(5, line);
}

}  // namespace sipua

void sipua_log_set_level(int level) { sipua::elog_set_level(level); }
