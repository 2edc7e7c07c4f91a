// The run-time stacks that every layer pushes on: argument, mark, scope,
// save, context and return (the temporaries are in values/tmps.h).  All are
// plain arrays reallocated on growth; code keeps raw pointers into the
// argument stack between growth points, so anything that may extend it
// forces callers to reload their `sp`.  Declared at the bottom because values
// call subroutines (tie methods, overloading) and localize; the run loop
// defines the growth and the undo (runtime/stack.cpp, runtime/scope.cpp).
#pragma once

#include "state/state.h"
#include "support/types.h"

namespace zarn {

struct CONTEXT;

#include "zarn/export_cxx.h"
#include "zarn/api_scope.def"
#include "zarn/export_end.h"

// Makes `to` the argument stack in use; the depth of the one left is kept
// as its fill so that switching back resumes it (signal and sort stacks).
void switch_stack(AV* from, AV* to);

// ---- idioms used at every call site ----

#ifdef ZARN_STACK_STRESS
// The stress build moves the argument stack at every extension and every
// call-out, so that a stale sp fails at once.  A deep stack (a long list,
// deep recursion) moves at every 64th only: copying it each time would make
// such programs quadratic under the sanitizers.
inline bool stress_move_due(I32 stack_max_index)
{
    static unsigned moves;
    return stack_max_index < 4096 || ++moves % 64 == 0;
}
#endif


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

// Scopes open and close at every call and block: the common case inline,
// growth and the undo out of line.
[[gnu::always_inline]] inline void OPEN_SCOPE()
{
    if (scopestack_ix < scopestack_max)
        scopestack[scopestack_ix++] = savestack_ix;
    else
        push_scope();
}

inline void CLOSE_SCOPE()
{
    I32 base = scopestack[--scopestack_ix];
    if (base < savestack_ix)
        leave_scope(base);
}

inline void PUSH_RETURN(OP* o)
{
    if (retstack_ix < retstack_max)
        retstack[retstack_ix++] = o;
    else
        push_return(o);
}
// UNWIND_SAVES lives in runtime/scope.h, MARK_TEMPS and FREE_TEMPS with the
// temporaries in values/tmps.h.

} // namespace zarn
