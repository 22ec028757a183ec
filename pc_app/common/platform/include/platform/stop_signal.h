// Stop requests: SIGINT, SIGTERM and SIGHUP. The handler records the first
// one and wakes the main thread; the main thread then ends its work in order
// and ends the process as stopped by that signal (platform_stop_exit), so that
// a parent can tell an interruption from an exit code. A second stop signal
// ends the process at once, by the signal's default action.
//
// The handler only stores the signal number (a lock-free atomic) and writes
// one byte into a pipe that stays readable from then on: from that moment
// every platform_event_wait and platform_stop_sleep_ms returns at once.
#pragma once
#include <cstdint>

// Installs the handler for the three signals; 0, or -1 when it cannot be set
// up. Install it before the console keys are first read: their terminal
// restore then runs first and passes the signal on to this handler.
int platform_stop_install();

// The first stop signal's number, 0 while none has come.
int platform_stop_signal();

// Sleeps ms milliseconds, or less when a stop signal comes; 1 when a stop
// ended (or preceded) it, else 0.
int platform_stop_sleep_ms(uint32_t ms);

// When a stop signal was recorded: flushes standard output, restores the
// terminal and the signal's default action and raises the signal; does not
// return. Without a recorded stop it returns at once.
void platform_stop_exit();
