// The seven run-time stacks: argument, mark, scope, save, temporaries,
// context and return.  All are plain arrays reallocated on growth; code
// keeps raw pointers into the argument stack between growth points, so
// anything that may extend it forces callers to reload their `sp`.
#pragma once

#include "support/types.h"

namespace zarn {

struct CONTEXT;

// One save-stack word: an integer, a pointer or a kind code, so it is as
// wide as a pointer.
union ANY {
    void* any_ptr;
    SV* any_sv;
    intptr_t any_word;
    I32 any_i32;
    IV any_iv;
    long any_long;
    int any_int;
    void (*any_dptr)(void*);
};

#include "zarn/export_cxx.h"
#include "zarn/api_scope.def"
#include "zarn/export_end.h"

// Initial capacities, set when the interpreter is constructed.
constexpr I32 STACK_INITIAL_MAX = 127;
constexpr I32 MARKSTACK_INITIAL = 64;
constexpr I32 SCOPESTACK_INITIAL = 32;
constexpr I32 SAVESTACK_INITIAL = 128;
constexpr I32 TMPS_INITIAL = 128;
constexpr I32 TMPS_GROWTH = 128;
constexpr I32 CXSTACK_INITIAL_MAX = 118;
constexpr I32 RETSTACK_INITIAL = 16;

// Allocates all seven stacks with their initial sizes (interpreter
// construction); free_stacks releases them again.
void create_stacks();
void free_stacks();

// Makes `to` the argument stack in use; the depth of the one left is kept
// as its fill so that switching back resumes it (signal and sort stacks).
void switch_stack(AV* from, AV* to);

// ---- idioms used at every call site ----

// Room for n more values above sp; reloads sp when the stack moves.
inline void EXTEND(SV**& sp, int n)
{
#ifdef ZARN_STACK_STRESS
    sp = stack_grow(sp, sp, n);
#else
    if (stack_max - sp < n)
        sp = stack_grow(sp, sp, n);
#endif
}

inline void PUSHMARK(SV** sp)
{
    if (++markstack_ptr == markstack_max)
        markstack_grow();
    *markstack_ptr = static_cast<I32>(sp - stack_base);
}

inline I32 POPMARK() { return *markstack_ptr--; }
inline I32 TOPMARK() { return *markstack_ptr; }

// Makes room for k words on the save stack.
inline void SSCHECK(I32 k)
{
    while (savestack_ix + k > savestack_max)
        savestack_grow();
}

inline void OPEN_SCOPE() { push_scope(); }
inline void CLOSE_SCOPE() { pop_scope(); }
// UNWIND_SAVES, MARK_TEMPS and FREE_TEMPS live in runtime/scope.h.

// The temporaries stack owns one count of sv from now on.
inline void tmps_push(SV* sv)
{
    if (tmps_ix + 1 >= tmps_max)
        tmps_grow();
    tmps_stack[++tmps_ix] = sv;
}

} // namespace zarn
