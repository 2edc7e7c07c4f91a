// The one way of writing an operator, shared by every room of runtime/ops/:
// the target, set magic, the running context, a boolean result and the
// common tail (result in place, stack pointer stored, next op); also the
// run-time state these operators keep, the context searches and the die
// that operators return through.
#pragma once

#include <algorithm>
#include <array>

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
#include "values/overload.h"
#include "values/sv.h"

namespace zarn {

// ---- context searches and unwinding (ops/control.cpp) ----
I32 find_sub_context(I32 ix) ZARN_EXPORT(find_sub_context);
I32 find_eval_context(I32 ix) ZARN_EXPORT(find_eval_context);
I32 find_loop_context(I32 ix) ZARN_EXPORT(find_loop_context);
I32 find_label_context(const char* label) ZARN_EXPORT(find_label_context);
I32 dowantarray() ZARN_EXPORT(dowantarray);
void dounwind(I32 ix) ZARN_EXPORT(dounwind);

// Formats the message, offers it to $SIG{__DIE__}, unwinds to the
// innermost eval and returns the op to resume at (ops/control.cpp).  Never
// returns outside an eval: the program ends.
OP* die(const char* pat, ...) ZARN_EXPORT(die) __attribute__((format(printf, 1, 2)));

// Before a die unwinds to the block at ix: when that lies outside one or
// more running sorts, goes back to the argument stack the outermost of
// them was called on, so the eval's value lands on the right stack
// (ops/list.cpp).
void unwind_sort_stacks(I32 ix) ZARN_EXPORT(unwind_sort_stacks);

// Autovivification of an undefined element into an array or hash ref.
void provide_ref(OP* o, SV* sv) ZARN_EXPORT(provide_ref);

// The line-input body of readline, rcatline and glob (ops/io.cpp).
OP* do_readline() ZARN_EXPORT(do_readline);

// ---- the operator idioms ----

// The context the running op is in: fixed by the op, else that of the
// innermost sub or eval, void counted as scalar.
inline I32 want_context()
{
    I32 w = op_want(op);
    return w >= 0 ? w : dowantarray();
}

// The same, keeping a void sub or eval void.
inline I32 running_want()
{
    I32 w = op_want(op);
    if (w >= 0)
        return w;
    I32 ix = find_sub_context(cxstack_ix);
    return ix < 0 ? WANT_SCALAR : cxstack[ix].blk.want;
}

// The op's pad target.
inline SV* pp_targ() { return curpad[op->op_targ]; }

// The target of a binary operator: the left operand itself for `op=`.
inline SV* pp_binary_targ(SV** sp)
{
    return (op->op_flags & OPFLAG_STACKED_OPERAND) ? sp[-1] : pp_targ();
}

inline void pp_set_magic(SV* sv)
{
    if (SvSMAGICAL(sv))
        mg_set(sv);
}

inline void get_magic(SV* sv)
{
    if (SvGMAGICAL(sv))
        mg_get(sv);
}

inline SV* pp_bool(bool b) { return b ? &sv_yes : &sv_no; }

// The operand's number (a missing operand is 0).
inline NV pp_nv(SV* sv)
{
    if (!sv)
        return 0.0;
    if (SvNOK(sv))
        return SvNVX(sv);
    // A constant integer: sv_2nv converts a read-only value afresh each time.
    constexpr U32 mask = SVF_READONLY | SVF_PRIV_INT | SVF_PRIV_STR | SVF_REF | SVF_GET_MAGIC;
    if ((sv->sv_flags & mask) == (SVF_READONLY | SVF_PRIV_INT))
        return static_cast<NV>(SvIVX(sv));
    return sv_2nv(sv);
}
inline IV pp_iv(SV* sv) { return sv ? SvIV(sv) : 0; }

// The operands of a binary operator, and the stack pointer.
struct BinaryOperands {
    SV** sp;
    SV* left;
    SV* right;
};

inline BinaryOperands binary_operands()
{
    SV** sp = stack_sp;
    return {sp, sp[-1], sp[0]};
}

// Pops the one operand of the running op.
inline SV* pop_one() { return *stack_sp--; }

// Pops the top n operands of the running op as values, the lowest first:
// they stay valid across the conversions that follow, which may call out
// and move the stack.
template <size_t n>
inline std::array<SV*, n> pop_operands()
{
    std::array<SV*, n> values;
    SV** first = stack_sp - (n - 1);
    std::copy(first, stack_sp + 1, values.begin());
    stack_sp = first - 1;
    return values;
}

// Pops the two operands of the running op, the lower one first.
inline std::array<SV*, 2> pop_two() { return pop_operands<2>(); }

// Whether an overloaded method ran the binary operator (its result is in
// place then).
inline bool binary_overloaded(int method)
{
    return amagic_pending(stack_sp[-1], stack_sp[0]) && amagic_binary(method);
}

// ---- the common tail: every operator ends through one of these ----

// Stores the stack pointer and goes on with the next op.
inline OP* pp_next(SV** sp)
{
    stack_sp = sp;
    return op->op_next;
}

// value in slot sp, which becomes the top.
inline OP* pp_result(SV** sp, SV* value)
{
    *sp = value;
    return pp_next(sp);
}

// The target, its set magic run, in slot sp as the top.  Set magic may call
// out (a tied STORE) and move the stack: the slot is found again by offset.
inline OP* pp_set_targ(SV** sp, SV* targ)
{
    ptrdiff_t slot = sp - stack_base;
    pp_set_magic(targ);
    return pp_result(stack_base + slot, targ);
}

// The push of pp_push when the stack must grow first: out of line, so
// that the usual push needs no frame of its own.
[[gnu::noinline]] inline OP* pp_push_growing(SV** sp, SV* value)
{
    EXTEND(sp, 1);
    *++sp = value;
    return pp_next(sp);
}

// Pushes one value (making room first) as the top.
inline OP* pp_push(SV** sp, SV* value)
{
#ifndef ZARN_STACK_STRESS
    if (stack_max - sp >= 1) [[likely]] {
        *++sp = value;
        return pp_next(sp);
    }
#endif
    return pp_push_growing(sp, value);
}

// Pushes the target, its set magic run (found again by offset, as above).
inline OP* pp_push_targ(SV** sp, SV* targ)
{
    ptrdiff_t slot = sp - stack_base;
    pp_set_magic(targ);
    return pp_push(stack_base + slot, targ);
}

// Pushes one value, making room first.
inline void XPUSHs(SV**& sp, SV* sv)
{
    EXTEND(sp, 1);
    *++sp = sv;
}

// The glob's full name (main:: shown), in a mortal, as messages give it.
inline const char* glob_efullname(GV* gv)
{
    SV* name = sv_newmortal();
    gv_efullname(name, gv);
    return SvPVX(name);
}

// A mortal copy, unless the value is already a temporary.
inline SV* mortal_unless_temp(SV* sv)
{
    return SvTEMP(sv) ? sv : sv_mortalcopy(sv);
}

// The truth of a stack slot, where a null pointer is false.  The answers
// of comparisons, the two constants, first.
inline bool slot_true(SV* sv)
{
    if (sv == &sv_yes)
        return true;
    if (sv == &sv_no)
        return false;
    return sv && SvTRUE(sv);
}

// The values a block hands back, moved down to start just above `base`:
// list context copies each one that is not already a temporary (or, when
// pad_temps_ok, a pad temporary); scalar context keeps the top one only
// (or nothing when void). Returns the new top of the stack.
SV** block_results(SV** base, SV** sp, I32 want, bool pad_temps_ok, bool is_void)
    ZARN_EXPORT(block_results);

// Pushes the block of a call of cv (through gv) whose arguments start
// above base; the sub's end continues at ret.  No arguments, no depth yet.
CONTEXT* push_sub_block(CV* cv, GV* gv, SV** base, U8 want, OP* ret);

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
