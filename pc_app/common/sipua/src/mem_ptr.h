// Owners of libre objects: a unique_ptr whose deleter is mem_deref, and an
// out-parameter for libre's allocators (foo_alloc(T** out, ...)).
#pragma once

#include <re.h>

#include <memory>

namespace sipua {

struct MemDeref {
    void operator()(void* p) const { mem_deref(p); }
};

template <class T>
using mem_ptr = std::unique_ptr<T, MemDeref>;

// mem_out(p) passes &raw to an allocator and hands raw back to p at the end
// of the full expression: p owns what was made, or keeps what it held when
// the allocator left *out alone.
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

}  // namespace sipua
