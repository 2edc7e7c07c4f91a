// Call-outs: code below the run loop (a warning or die hook, a tie method,
// an overloaded operator, a signal handler) running a subroutine of the
// program.  They all go through one runner, defined with the run loop
// (runtime/callout.cpp).
#pragma once

#include "state/ops.h"
#include "state/state.h"
#include "support/types.h"
#include "values/mg.h"
#include "values/sv.h"

namespace zarn {

struct Callout {
    SV* code = nullptr;            // a subroutine, glob, name or code reference
    const char* method = nullptr;  // or, when set, this method of args[0]
    SV* const* args = nullptr;     // the arguments, args[0] first
    int nargs = 0;
    I32 flags = 0;                 // CALL_EVAL, CALL_KEEPERR as for zarn_call_sv
    // Receives the value returned in scalar context (undefined when none);
    // null: the values are discarded.
    SV* result = nullptr;
    // The stack to run on; null: a spare one.
    AV* on_stack = nullptr;
};

// Runs the call on an argument stack of its own, so that the operator
// which reached the call-out finds its own stack where it left it; a die
// caught outside goes back to that stack first.  Temporaries of the call
// are freed before it returns.
void run_callout(const Callout& call) ZARN_EXPORT(run_callout);

// The stack-stress build moves the argument stack in use here, so that an
// operator which kept a pointer into it across a call-out fails at once;
// other builds do nothing.  Every call-out passes here (the runner above,
// zarn_call_sv, and each comparison of a sort with a block or routine).
void callout_moves_stack() ZARN_EXPORT(callout_moves_stack);

// An operator's place on the argument stack, read again after anything
// that may have run a call-out (a conversion, magic, a warning): the
// call-out leaves the depth as it was but may have moved the stack, so the
// operator finds the slot `depth` below the top through these, never
// through a pointer taken before.
inline SV** reread_slot(I32 depth) { return stack_sp - depth; }

// The common tail so read: value in the slot `depth` below the top, which
// becomes the top; then the next op.
inline OP* result_at(I32 depth, SV* value)
{
    SV** sp = stack_sp - depth;
    *sp = value;
    stack_sp = sp;
    return op->op_next;
}

// The same for the target, its set magic run first (a tied target's STORE
// is a call-out too).
inline OP* set_targ_at(I32 depth, SV* targ)
{
    if (SvSMAGICAL(targ))
        mg_set(targ);
    return result_at(depth, targ);
}

} // namespace zarn
