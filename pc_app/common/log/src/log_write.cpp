// Writing a line: the level and module tables, log_printf and the two
// helpers for the levels the system writes. Messages carry text from the
// network (callers' addresses, refused requests, reason texts), so every
// byte outside printable ASCII is written as "\xHH": no message can move the
// cursor, clear a terminal or start a line of its own. Only a message's
// trailing line ends (the banners') stay as they are.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log_internal.h"
#include "platform/clock.h"

const char* const log_level_names[6] = {"dbg ", "info", "warn", "err ", "ERR!", "----"};

const char* const log_module_names[11] = {
    "Data protocol", "Internal",  "Unused-03",   "Unused-04", "Unused-05",    "Unused-06",
    "Unused-07",     "Unused-08", "pjSIP phone", "ovconfig",  "Ostrel server",
};

size_t log_escape(const char* text, size_t len, char* out, size_t room) {
    static const char kHex[] = "0123456789ABCDEF";
    size_t body = len;
    while (body > 0 && text[body - 1] == '\n') --body;
    size_t n = 0;
    for (size_t i = 0; i < body; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c <= 0x7e) {
            if (n + 1 > room) return n;
            out[n++] = static_cast<char>(c);
        } else {
            if (n + 4 > room) return n;  // an escape is never cut in half
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = kHex[c >> 4];
            out[n++] = kHex[c & 0xf];
        }
    }
    for (size_t i = body; i < len && n < room; ++i) out[n++] = '\n';
    return n;
}

namespace {
constexpr int kLineBuffer = 4096;
constexpr int kLineMax = 4093;  // prefix and message, without the final "\n"

void log_write_line(const char* level, const char* module, const char* format, va_list args) {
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
    int mlen = std::vsnprintf(message, sizeof message, format, args);
    if (mlen < 0) mlen = 0;
    if (mlen > kLineBuffer - 1) mlen = kLineBuffer - 1;  // cut to the buffer

    int len = prefix + log_escape(message, static_cast<size_t>(mlen), line + prefix,
                                  static_cast<size_t>(kLineMax - prefix));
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

}  // namespace

void log_printf(const char* level, const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_write_line(level, module, format, args);
    va_end(args);
}

void log_info(int module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_write_line(log_level_names[LOG_LEVEL_INFO], log_module_names[module], format, args);
    va_end(args);
}

void log_err(int module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_write_line(log_level_names[LOG_LEVEL_ERR], log_module_names[module], format, args);
    va_end(args);
}
