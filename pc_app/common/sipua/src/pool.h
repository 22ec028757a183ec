// Memory pools: owners of copied texts, released as a whole.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "sipua/sipua.h"

struct sipua_pool_t {
    std::string name;
    std::mutex mu;
    std::deque<std::string> texts;
};

namespace sipua {
// A copy of s owned by the pool (empty text when s is empty).
sipua_str_t pool_strdup(sipua_pool_t* pool, const sipua_str_t& s);
}  // namespace sipua
