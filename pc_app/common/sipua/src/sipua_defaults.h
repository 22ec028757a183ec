// State behind the default fillers (sipua_defaults.cpp, a target of its own
// that the engine and its test double share).
#pragma once

#include <atomic>

namespace sipua {

// The engine's use_srtp (sipua_init), the default of new account settings.
extern std::atomic<int> g_default_srtp;

}  // namespace sipua
