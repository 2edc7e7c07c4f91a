// The operator calling convention shared by the core and control-flow
// operators: stack idioms, the running context, the context searches and
// the die that operators return through.
#pragma once

#include "compiler/op_build.h"
#include "compiler/pad.h"
#include "runtime/cx.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "state/state.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"
#include "values/sv.h"

namespace zarn {

// ---- context searches and unwinding (pp_ctl.cpp) ----
I32 find_sub_context(I32 ix) ZARN_EXPORT(find_sub_context);
I32 find_eval_context(I32 ix) ZARN_EXPORT(find_eval_context);
I32 find_loop_context(I32 ix) ZARN_EXPORT(find_loop_context);
I32 find_label_context(const char* label) ZARN_EXPORT(find_label_context);
I32 dowantarray() ZARN_EXPORT(dowantarray);
void dounwind(I32 ix) ZARN_EXPORT(dounwind);

// Formats the message, offers it to $SIG{__DIE__}, unwinds to the
// innermost eval and returns the op to resume at (pp_eval.cpp).  Never
// returns outside an eval: the program ends.
OP* die(const char* pat, ...) ZARN_EXPORT(die) __attribute__((format(printf, 1, 2)));

// Before a die unwinds to the block at ix: when that lies outside one or
// more running sorts, goes back to the argument stack the outermost of
// them was called on, so the eval's value lands on the right stack
// (pp_sort.cpp).
void unwind_sort_stacks(I32 ix) ZARN_EXPORT(unwind_sort_stacks);

// Autovivification of an undefined element into an array or hash ref.
void provide_ref(OP* o, SV* sv) ZARN_EXPORT(provide_ref);

// The line-input body of readline, rcatline and glob (pp_hot.cpp).
OP* do_readline() ZARN_EXPORT(do_readline);

// ---- stack idioms ----

// The context the running op is in: fixed by the op, else that of the
// innermost sub or eval.
inline I32 want_context()
{
    I32 w = op_want(op);
    return w >= 0 ? w : dowantarray();
}

inline SV* pp_target() { return curpad[op->op_targ]; }

inline void set_magic(SV* sv)
{
    if (SvSMAGICAL(sv))
        mg_set(sv);
}

inline void get_magic(SV* sv)
{
    if (SvGMAGICAL(sv))
        mg_get(sv);
}

inline SV* yes_or_no(bool b) { return b ? &sv_yes : &sv_no; }

// Pushes one value, making room first.
inline void XPUSHs(SV**& sp, SV* sv)
{
    EXTEND(sp, 1);
    *++sp = sv;
}

// A mortal copy, unless the value is already a temporary.
inline SV* mortal_unless_temp(SV* sv)
{
    return SvTEMP(sv) ? sv : sv_mortalcopy(sv);
}

// The truth of a stack slot, where a null pointer is false.
inline bool slot_true(SV* sv) { return sv && SvTRUE(sv); }

// The values a block hands back, moved down to start just above `base`:
// list context copies each one that is not already a temporary (or, when
// pad_temps_ok, a pad temporary); scalar context keeps the top one only
// (or nothing when void). Returns the new top of the stack.
SV** block_results(SV** base, SV** sp, I32 want, bool pad_temps_ok, bool is_void)
    ZARN_EXPORT(block_results);

// Undoes a sub block as dounwind does: @_ back, depth back.
void pop_sub_frame(CONTEXT* cx) ZARN_EXPORT(pop_sub_frame);

// Builds (once) the pad for depth `depth` of cv, as a recursive call needs.
void pad_for_depth(CV* cv, I32 depth) ZARN_EXPORT(pad_for_depth);

// Makes the arguments at [first, first + items) the @_ of the sub in cx.
void set_sub_args(CONTEXT* cx, SV** first, I32 items) ZARN_EXPORT(set_sub_args);

// Raises the depth of cv for a new call (the warning at depth 100, the pad
// of a new depth) and makes its pad current.
void enter_sub_depth(CV* cv) ZARN_EXPORT(enter_sub_depth);

} // namespace zarn
