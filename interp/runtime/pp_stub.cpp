// Stand-ins for the operators not built yet: each croaks
// "panic: pp_<name> not built yet". When you write a real operator, delete
// its name from this list; nothing else changes. The stand-ins are weak
// aliases, so a real pp_<name> elsewhere already takes their place at link
// time (and pp_not_built stops reporting it) before the name is deleted.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "compiler/opcode.h"
#include "runtime/pp_stub.h"
#include "support/diag.h"

// clang-format off
#define ZARN_NOT_BUILT(X) \
    X(dbmopen) X(dbmclose) X(read) X(sysread) X(syswrite)
// clang-format on

// The bodies have C names of their own, so that the weak pp_ aliases can
// point at them and pp_not_built can tell a stand-in from a real operator.
#define ZARN_STUB_BODY(name) \
    extern "C" [[gnu::used]] zarn::OP* zarn_stub_##name() { \
        zarn::croak("panic: pp_" #name " not built yet"); \
    }
ZARN_NOT_BUILT(ZARN_STUB_BODY)
#undef ZARN_STUB_BODY

namespace zarn {

#define ZARN_STUB_ALIAS(name) OP* pp_##name() __attribute__((weak, alias("zarn_stub_" #name)));
ZARN_NOT_BUILT(ZARN_STUB_ALIAS)
#undef ZARN_STUB_ALIAS

bool pp_not_built(PPADDR fn) {
    // Sorted once, searched by halves: folding asks for every op it meets.
    static const std::vector<uintptr_t> stubs = [] {
        std::vector<uintptr_t> v = {
#define ZARN_STUB_ADDR(name) reinterpret_cast<uintptr_t>(&zarn_stub_##name),
            ZARN_NOT_BUILT(ZARN_STUB_ADDR)
#undef ZARN_STUB_ADDR
        };
        std::sort(v.begin(), v.end());
        return v;
    }();
    return std::binary_search(stubs.begin(), stubs.end(), reinterpret_cast<uintptr_t>(fn));
}

} // namespace zarn
