// Checked allocation and string duplication.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "support/diag.h"

namespace zarn {

// No croak here: running out of memory is not something an eval may catch.
[[noreturn]] static void out_of_memory()
{
    // write(2), not stdio: stdio may itself need memory.
    ssize_t r = write(2, no_mem, std::strlen(no_mem));
    (void)r;
    my_exit(1);
}

void* safemalloc(size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        if (nomemok)
            return nullptr;
        out_of_memory();
    }
    return p;
}

void* saferealloc(void* where, size_t size)
{
    if (!where)
        croak("Null realloc");
    void* p = std::realloc(where, size ? size : 1);
    if (!p) {
        if (nomemok)
            return nullptr;
        out_of_memory();
    }
    return p;
}

void safefree(void* where)
{
    std::free(where);
}

char* savepv(const char* sv)
{
    size_t n = std::strlen(sv) + 1;
    char* p = static_cast<char*>(safemalloc(n));
    std::memcpy(p, sv, n);
    return p;
}

char* savepvn(const char* sv, STRLEN len)
{
    char* p = static_cast<char*>(safemalloc(size_t(len) + 1));
    std::memcpy(p, sv, len);
    p[len] = '\0';
    return p;
}

} // namespace zarn
