// Console keys without echo or line buffering, for noticing ESC (27).
// With standard input not a terminal (scripts, CI) or closed, no key is ever
// reported. The terminal's settings are restored at exit and on the common
// terminating signals; the signal then goes on to the handling that was in
// place before raw mode began (the stop handling of platform/stop_signal.h,
// or the signal's default action).
#pragma once

// 1 when a key is waiting, else 0.
int platform_console_kbhit();
// The next key's byte, or -1 when none can be read.
int platform_console_getch();
// Puts the terminal back as it was; harmless when nothing was changed.
void platform_console_restore();
