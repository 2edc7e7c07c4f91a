// Checked allocation: never returns null (prints "Out of memory!" and exits)
// unless nomemok is set.  The declarations are in the api_support list.
#pragma once

#include <cstring>

#include "support/diag.h"

namespace zarn {

// Typed helpers over safemalloc for the interpreter's own arrays.
template <typename T>
inline T* New(size_t n)
{
    return static_cast<T*>(safemalloc(n * sizeof(T)));
}
template <typename T>
inline T* Newz(size_t n)
{
    void* p = safemalloc(n * sizeof(T));
    std::memset(p, 0, n * sizeof(T));
    return static_cast<T*>(p);
}
template <typename T>
inline T* Renew(T* p, size_t n)
{
    return static_cast<T*>(saferealloc(p, n * sizeof(T)));
}

} // namespace zarn
