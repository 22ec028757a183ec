// Shared inside the platform layer: the read end of the stop pipe, readable
// once a stop signal was recorded; -1 before platform_stop_install.
#pragma once

int platform_stop_fd();

// Waits at most timeout_ms for fd (or -1 for none) or the stop pipe to become
// readable. Returns 2 when a stop was recorded, 1 when fd is readable, 0 on
// time-out. Restarted after EINTR with the time left.
int platform_stop_poll(int fd, uint32_t timeout_ms);
