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
// the op after it (a constant or a second lexical).  The operator follows.
inline bool pad_operands(OP** oper, NV* l, NV* r)
{
    OP* second = op->op_next;
    *oper = second->op_next;
    SV* right = (op->op_private & FUSED_CONST_OPERAND) ? cSVOP(second)->op_sv : curpad[second->op_targ];
    return plain_numbers(curpad[op->op_targ], right, l, r);
}

// Pushes a result that nothing else has seen yet (no stack moved).
inline void push_fresh(SV* value)
{
    SV** sp = stack_sp;
    EXTEND(sp, 1);
    *++sp = value;
    stack_sp = sp;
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
    push_fresh(targ);
    return binop->op_next;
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
    push_fresh(pp_bool(truth));
    return cmp->op_next;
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
OP* pp_shift_my()
{
    GV* gv = cGVOP(op)->op_gv;
    AV* av = GvAV(gv);
    SV** sp = stack_sp;
    if (!av || SvTYPE(av) != SVt_PVAV || AvREAL(av) || SvMAGICAL(av) || AvFILLp(av) < 0)
        return pp_push(sp, gv);   // gv's own work; rv2av and shift follow
    OP* padsv = op->op_next->op_next->op_next;
    OP* assign = padsv->op_next;
    SV* first = *AvARRAY(av);
    ++AvARRAY(av);
    --AvMAX(av);
    --AvFILLp(av);
    SV* targ = curpad[padsv->op_targ];
    SAVE_CLEARSV(&curpad[padsv->op_targ]);
    if (first && !tainting && assign_plain_number(targ, first)) {
        push_fresh(targ);   // what sassign leaves
        return assign->op_next;
    }
    EXTEND(sp, 2);
    sp[1] = first ? first : &sv_undef;
    sp[2] = targ;
    stack_sp = sp + 2;
    op = assign;
    return pp_sassign();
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
    bool plain = n >= count && !tainting;
    for (I32 i = 0; i < count; ++i, assign = assign->op_next)
        plain = plain && elems[i] && plain_number_assignable(curpad[assign->op_targ], elems[i]);
    if (plain && op_want(assign) == WANT_SCALAR && !(assign->op_private & OPPRIV_SHARED_VARIABLES) &&
        store_plain_integer(curpad[assign->op_targ], n)) {
        tainted = false;   // as aassign leaves it
        OP* pad = first_pad;
        for (I32 i = 0; i < count; ++i, pad = pad->op_next) {
            copy_plain_number(curpad[pad->op_targ], elems[i]);
            SAVE_CLEARSV(&curpad[pad->op_targ]);
        }
        push_fresh(curpad[assign->op_targ]);   // the count, as aassign leaves it
        return assign->op_next;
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
