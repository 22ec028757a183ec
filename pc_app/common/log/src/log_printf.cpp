#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log/log.h"
#include "platform/clock.h"

namespace {
constexpr int kLineBuffer = 4096;
constexpr int kLineMax = 4093;  // prefix and message, without the final "\n"
}

void log_printf(const char* level, const char* module, const char* format, ...) {
    log_state* s = log_instance;
    if (!s) return;
    std::lock_guard<std::mutex> guard(s->lock);
    if (!s->file) return;

    platform_local_time t{};
    platform_get_local_time(&t);

    char line[kLineBuffer];
    int prefix = std::snprintf(line, sizeof line, "[%04d-%02d-%02d %02d:%02d:%02d.%03d %-4.4s %s] ",
                               t.year, t.month, t.day, t.hour, t.minute, t.second,
                               t.millisecond, level, module);
    if (prefix < 0) return;
    if (prefix > kLineMax) prefix = kLineMax;

    char message[kLineBuffer];
    va_list args;
    va_start(args, format);
    int mlen = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (mlen < 0) mlen = 0;
    if (mlen > kLineBuffer - 1) mlen = kLineBuffer - 1;  // cut to the buffer
    if (mlen > kLineMax - prefix) mlen = kLineMax - prefix;

    std::memcpy(line + prefix, message, static_cast<size_t>(mlen));
    int len = prefix + mlen;
    line[len++] = '\n';

    // Text mode writes "\n" as one byte here, so the count equals the size
    // on disk.
    s->size += len;
    std::fwrite(line, 1, static_cast<size_t>(len), s->file);
    std::fflush(s->file);

    if (s->size > s->config->max_size) {
        std::fclose(s->file);
        s->file = nullptr;
        log_open_file();
    }
}
