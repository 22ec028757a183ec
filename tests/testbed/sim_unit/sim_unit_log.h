// The simulated unit's log: time-stamped lines on standard error or in a file.
// Safe from any thread. Callers never pass a password.
#pragma once

#include <string>

// path empty: standard error. false when the file cannot be opened.
bool sim_unit_log_open(const std::string& path);
void sim_unit_log(const std::string& line);
void sim_unit_log_close();
