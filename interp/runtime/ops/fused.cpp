// The fused operators: the head of a common sequence (see
// compiler/fusion.h) doing the whole sequence at once when its operands
// are plain numbers or a plain @_, with no dispatch between the parts.
// Anything else (magic, ties, overloading, text, undef, taint) makes the
// head do only its own part: the separate ops behind it run as before,
// with their warnings, call-outs and results.
#include "compiler/fusion.h"
#include "compiler/opcode.h"
#include "runtime/ops/numeric.h"
#include "runtime/pp.h"

namespace zarn {

namespace {

// ---- a lexical and a constant or a second lexical, then an operator ----

// The slow path: padsv's own work, the rest of the thread following.
inline OP* push_pad_operand()
{
    SV** sp = stack_sp;
    return pp_push(sp, curpad[op->op_targ]);
}

// The operands as plain numbers, when both are: the head's lexical and
// the op after it (a constant or a second lexical; neither is ever null,
// as padsv and const push them unchecked).  The operator follows.
inline bool pad_operands(OP** oper, NV* l, NV* r)
{
    OP* second = op->op_next;
    *oper = second->op_next;
    SV* right = (op->op_private & FUSED_CONST_OPERAND) ? cSVOP(second)->op_sv : curpad[second->op_targ];
    return !tainting && plain_number(curpad[op->op_targ], l) && plain_number(right, r);
}

// The push of push_fresh when the stack must grow first: out of line, so
// that a head's usual path needs no frame of its own.
[[gnu::noinline]] OP* push_fresh_growing(SV** sp, SV* value, OP* next)
{
    EXTEND(sp, 1);
    *++sp = value;
    stack_sp = sp;
    return next;
}

// Pushes a result that nothing else has seen yet (no stack moved) and
// goes on at next.
inline OP* push_fresh(SV* value, OP* next)
{
    SV** sp = stack_sp;
#ifndef ZARN_STACK_STRESS
    if (stack_max - sp >= 1) [[likely]] {
        *++sp = value;
        stack_sp = sp;
        return next;
    }
#endif
    return push_fresh_growing(sp, value, next);
}

template <class F>
OP* pad_arithmetic(F f)
{
    OP* binop;
    NV l, r;
    if (!pad_operands(&binop, &l, &r))
        return push_pad_operand();
    SV* targ = curpad[binop->op_targ];
    if (!store_plain_number(targ, f(l, r)))
        return push_pad_operand();   // a target not yet made a number: the operator makes it one
    return push_fresh(targ, binop->op_next);
}

// A comparison; when its value only steers a branch, the branch is taken
// at once, leaving on the stack exactly what the branching op leaves.
template <class F>
OP* pad_comparison(F f)
{
    OP* cmp;
    NV l, r;
    if (!pad_operands(&cmp, &l, &r))
        return push_pad_operand();
    bool truth = f(l, r);
    U8 steers = op->op_private & FUSED_STEERS;
    if (steers) {
        OP* branch = cmp->op_next;
        if (steers == FUSED_STEERS_COND)
            return truth ? cCONDOP(branch)->op_true : cCONDOP(branch)->op_false;
        if (truth == (steers == FUSED_STEERS_AND))
            return cLOGOP(branch)->op_other;   // the and/or pops the value it tested
        cmp = branch;                          // and leaves it otherwise
    }
    return push_fresh(pp_bool(truth), cmp->op_next);
}

} // namespace

OP* pp_padsv_add() { return pad_arithmetic([](NV l, NV r) { return l + r; }); }
OP* pp_padsv_subtract() { return pad_arithmetic([](NV l, NV r) { return l - r; }); }
OP* pp_padsv_multiply() { return pad_arithmetic([](NV l, NV r) { return l * r; }); }

// The integer twins the compiler chose (exact integers or the
// floating-point comparison) agree with these on plain numbers.
OP* pp_padsv_lt() { return pad_comparison([](NV l, NV r) { return l < r; }); }
OP* pp_padsv_gt() { return pad_comparison([](NV l, NV r) { return l > r; }); }
OP* pp_padsv_le() { return pad_comparison([](NV l, NV r) { return l <= r; }); }
OP* pp_padsv_ge() { return pad_comparison([](NV l, NV r) { return l >= r; }); }
OP* pp_padsv_eq() { return pad_comparison([](NV l, NV r) { return l == r; }); }
OP* pp_padsv_ne() { return pad_comparison([](NV l, NV r) { return l != r; }); }

// ---- my $x = shift; ----
// The head is the gv of the array (gv rv2av shift padsv sassign).  A call's
// @_ of aliases without magic gives up its first slot at once; the new
// lexical registers its clearing as padsv does, and sassign itself stores.
// The slow paths are out of line, so that the usual one needs no frame.

namespace {

// gv's own work; rv2av and shift follow.
[[gnu::noinline]] OP* shift_my_gv(GV* gv) { return pp_push(stack_sp, gv); }

// The first alias of @_, given up as shift does for an array it does not own.
inline SV* shift_alias(AV* av)
{
    SV* first = *AvARRAY(av);
    ++AvARRAY(av);
    --AvMAX(av);
    --AvFILLp(av);
    return first;
}

// The shifted value and the lexical for sassign to store.
[[gnu::noinline]] OP* shift_my_sassign(SV* first, SV* targ, OP* assign)
{
    SV** sp = stack_sp;
    EXTEND(sp, 2);
    sp[1] = first ? first : &sv_undef;
    sp[2] = targ;
    stack_sp = sp + 2;
    op = assign;
    return pp_sassign();
}

// The shift, the clear and the store when a stack must grow first.
[[gnu::noinline]] OP* shift_my_growing(AV* av, OP* padsv)
{
    SAVE_CLEARSV(&curpad[padsv->op_targ]);
    SV* first = shift_alias(av);
    return shift_my_sassign(first, curpad[padsv->op_targ], padsv->op_next);
}

} // namespace

OP* pp_shift_my()
{
    GV* gv = cGVOP(op)->op_gv;
    AV* av = GvAV(gv);
    if (!av || SvTYPE(av) != SVt_PVAV || AvREAL(av) || SvMAGICAL(av) || AvFILLp(av) < 0) [[unlikely]]
        return shift_my_gv(gv);
    OP* padsv = op->op_next->op_next->op_next;
    SV** sp = stack_sp;
    bool room = savestack_ix + 2 <= savestack_max && stack_max - sp >= 1;
#ifdef ZARN_STACK_STRESS
    room = false;
#endif
    if (!room) [[unlikely]]
        return shift_my_growing(av, padsv);
    // Both stacks have room: the usual path below calls nothing.
    SV** slot = &curpad[padsv->op_targ];
    save_clearsv_in_room(slot);
    SV* targ = *slot;
    SV* first = shift_alias(av);
    OP* assign = padsv->op_next;
    if (first && !tainting && assign_plain_number(targ, first)) [[likely]] {
        *++sp = targ;   // what sassign leaves
        stack_sp = sp;
        return assign->op_next;
    }
    return shift_my_sassign(first, targ, assign);
}

// ---- my ($x, $y, ...) = @_; ----
// The head is the first pushmark (pushmark gv rv2av pushmark padsv...
// aassign); op_private counts the lexicals.  An array without magic gives
// its elements as rv2av does and each new lexical registers its clearing
// as padsv does.  When there is a plain number for every lexical and the
// count is all that is wanted, the head assigns too; else aassign does.
OP* pp_my_list_assign()
{
    OP* gvop = op->op_next;
    AV* av = GvAV(cGVOP(gvop)->op_gv);
    SV** sp = stack_sp;
    if (!av || SvTYPE(av) != SVt_PVAV || SvRMAGICAL(av)) {
        PUSHMARK(sp);
        return op->op_next;   // pushmark's own work; gv, rv2av and the rest follow
    }
    I32 count = op->op_private;
    I32 n = AvFILLp(av) + 1;
    SV** elems = AvARRAY(av);
    OP* first_pad = gvop->op_next->op_next->op_next;
    OP* assign = first_pad;
    bool plain = n >= count && !tainting && savestack_ix + 2 * count <= savestack_max;
    for (I32 i = 0; i < count; ++i, assign = assign->op_next)
        plain = plain && elems[i] && plain_number_assignable(curpad[assign->op_targ], elems[i]);
    if (plain && op_want(assign) == WANT_SCALAR && !(assign->op_private & OPPRIV_SHARED_VARIABLES) &&
        store_plain_integer(curpad[assign->op_targ], n)) {
        tainted = false;   // as aassign leaves it
        OP* pad = first_pad;
        for (I32 i = 0; i < count; ++i, pad = pad->op_next) {
            copy_plain_number(curpad[pad->op_targ], elems[i]);
            save_clearsv_in_room(&curpad[pad->op_targ]);
        }
        return push_fresh(curpad[assign->op_targ], assign->op_next);   // the count, as aassign leaves it
    }
    PUSHMARK(sp);
    EXTEND(sp, n + count);
    elems = AvARRAY(av);
    for (I32 i = 0; i < n; ++i)
        *++sp = elems[i] ? elems[i] : &sv_undef;
    PUSHMARK(sp);
    for (OP* pad = first_pad; pad != assign; pad = pad->op_next) {
        *++sp = curpad[pad->op_targ];
        SAVE_CLEARSV(&curpad[pad->op_targ]);
    }
    stack_sp = sp;
    op = assign;
    return pp_aassign();
}

} // namespace zarn
