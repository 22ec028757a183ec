// A loopback address of this test's own: 127.X.Y.Z from the process id and a
// counter, outside 127.0.0.0/24 where the servers and fixed peers sit. Tests
// that judge "nothing was sent to this address" take one, so that another
// test running at the same time can never send to it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <string>

inline std::string own_loopback_address() {
    static std::atomic<unsigned> counter{0};
    // 22 bits of the pid and 2 of the counter: four addresses a process, then
    // they repeat (only within the same process, whose tests run in a row).
    unsigned n = ((static_cast<unsigned>(getpid()) & 0x3fffffu) << 2) | (counter++ & 3u);
    unsigned a = 1 + (n >> 16) % 254, b = (n >> 8) & 0xffu, c = 1 + (n & 0xffu) % 254;
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}
