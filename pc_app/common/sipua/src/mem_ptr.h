// Owners of libre objects: a unique_ptr whose deleter is mem_deref, an
// out-parameter for libre's allocators (foo_alloc(T** out, ...)), and C++
// objects in libre's memory, reference-counted like its own.
#pragma once

#include <re.h>

#include <memory>
#include <new>
#include <utility>

namespace sipua {

struct MemDeref {
    void operator()(const void* p) const { mem_deref(const_cast<void*>(p)); }
};

template <class T>
using mem_ptr = std::unique_ptr<T, MemDeref>;

// mem_out(p) passes &raw to an allocator and hands raw back to p at the end
// of the full expression: p owns what was made, or keeps what it held when
// the allocator left *out alone. Only for allocators that forget the
// address they were given: raw is a temporary.
template <class T>
class MemOut {
public:
    explicit MemOut(mem_ptr<T>& p) : p_(p), raw_(p.release()) {}
    ~MemOut() { p_.reset(raw_); }
    MemOut(const MemOut&) = delete;
    MemOut& operator=(const MemOut&) = delete;
    operator T**() { return &raw_; }
private:
    mem_ptr<T>& p_;
    T* raw_;
};

template <class T>
MemOut<T> mem_out(mem_ptr<T>& p) { return MemOut<T>(p); }

// The owner of an object whose allocator keeps the address it was handed and
// clears the pointer there when the object goes (sip_listen does): the
// pointer lives in place, inside this holder, for the object's whole life.
template <class T>
class mem_slot {
public:
    mem_slot() = default;
    ~mem_slot() { reset(); }
    mem_slot(const mem_slot&) = delete;
    mem_slot& operator=(const mem_slot&) = delete;
    T** out() { return &p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        T* q = p_;
        p_ = nullptr;
        mem_deref(q);  // may clear p_ again through the kept address
    }
private:
    T* p_ = nullptr;
};

template <class T>
void mem_destroy(void* p) { static_cast<T*>(p)->~T(); }

// A T built in mem_zalloc'd memory whose destructor runs at the last
// mem_deref; nullptr when out of memory. A constructor that throws ends the
// process (noexcept), as running out of memory does anywhere in the engine.
template <class T, class... A>
mem_ptr<T> mem_new(A&&... args) noexcept {
    void* mem = mem_zalloc(sizeof(T), mem_destroy<T>);
    if (!mem) return nullptr;
    return mem_ptr<T>(::new (mem) T(std::forward<A>(args)...));
}

}  // namespace sipua
