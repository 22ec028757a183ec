// Memory pools.
#include "pool.h"

#include "engine.h"

sipua_str_t sipua::pool_strdup(sipua_pool_t* pool, const sipua_str_t& s) {
    std::lock_guard<std::mutex> g(pool->mu);
    pool->texts.emplace_back(to_string(s));
    std::string& t = pool->texts.back();
    return sipua_str_t{t.data(), static_cast<ptrdiff_t>(t.size())};
}

sipua_pool_t* sipua_pool_create(const char* name, size_t init_size, size_t increment) {
    (void)init_size;
    (void)increment;
    if (!sipua::g_engine.load()) return nullptr;
    sipua::mem_ptr<sipua_pool_t> p = sipua::mem_new<sipua_pool_t>();
    if (p && name) p->name = name;
    return p.release();  // the caller's, until sipua_pool_release
}

void sipua_pool_release(sipua_pool_t* pool) { mem_deref(pool); }
