// The control room: control flow across blocks (the context searches,
// loops and their exits, return, goto, caller, wantarray, the small
// logical operators), die and its unwinding, eval, require and do FILE,
// and subroutine call and return with @_ aliasing, recursion pads and
// method lookup.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/toke.h"
#include "driver/driver.h"
#include "runtime/ops/numeric.h"
#include "runtime/pp.h"
#include "support/callflags.h"
#include "support/diag.h"
#include "support/taint.h"

namespace zarn {

// ---- context searches ----

I32 find_sub_context(I32 ix)
{
    for (; ix >= 0; --ix) {
        I32 t = cxstack[ix].cx_type;
        if (t == CXt_SUB || t == CXt_EVAL)
            return ix;
    }
    return -1;
}

I32 find_eval_context(I32 ix)
{
    for (; ix >= 0; --ix)
        if (cxstack[ix].cx_type == CXt_EVAL)
            return ix;
    return -1;
}

// Warns (under -w) about leaving a sub, eval or substitution on the way
// to a loop.
static void warn_exiting(I32 type, const char* subst_word)
{
    if (!dowarn)
        return;
    const char* name = op_name[op->op_type];
    if (type == CXt_SUB)
        warn("Exiting subroutine via %s", name);
    else if (type == CXt_EVAL)
        warn("Exiting eval via %s", name);
    else if (type == CXt_SUBST)
        warn("Exiting %s via %s", subst_word, name);
}

I32 find_loop_context(I32 ix)
{
    for (; ix >= 0; --ix) {
        I32 t = cxstack[ix].cx_type;
        if (t == CXt_LOOP)
            return ix;
        warn_exiting(t, "substitition");
    }
    return -1;
}

I32 find_label_context(const char* label)
{
    for (I32 ix = cxstack_ix; ix >= 0; --ix) {
        I32 t = cxstack[ix].cx_type;
        if (t == CXt_LOOP) {
            const char* l = cxstack[ix].blk.loop.label;
            if (l && !std::strcmp(l, label))
                return ix;
            continue;
        }
        warn_exiting(t, "substitution");
    }
    return -1;
}

I32 dowantarray()
{
    I32 ix = find_sub_context(cxstack_ix);
    if (ix < 0)
        return WANT_SCALAR;
    return cxstack[ix].blk.want == WANT_LIST ? WANT_LIST : WANT_SCALAR;
}

// An eval block ends: the eval state of its caller comes back.
static void leave_eval_state(const CONTEXT* cx)
{
    in_eval = cx->blk.eval.saved_in_eval;
    eval_root = cx->blk.eval.saved_eval_root;
}

// Pops the eval block at the top, as pop_block does, leaving its state.
static CONTEXT* pop_eval_block(I32& saved_sp, PMOP*& newpm)
{
    CONTEXT* cx = pop_block(saved_sp, newpm);
    leave_eval_state(cx);
    return cx;
}

// The stacks back to where the block at cx began (the block itself stays).
static void restore_block_stacks(const CONTEXT* cx)
{
    stack_sp = stack_base + cx->blk.saved_sp;
    markstack_ptr = markstack + cx->blk.saved_mark_offset;
    scopestack_ix = cx->blk.saved_scopestack_ix;
    retstack_ix = cx->blk.saved_retstack_ix;
}

void dounwind(I32 ix)
{
    while (cxstack_ix > ix) {
        CONTEXT* cx = &cxstack[cxstack_ix--];
        switch (cx->cx_type) {
        case CXt_SUB:
            pop_sub_frame(cx);
            break;
        case CXt_EVAL:
            leave_eval_state(cx);
            break;
        default:
            break;
        }
    }
}

// The stack top of the innermost block with a header.
static I32 innermost_base()
{
    for (I32 ix = cxstack_ix; ix >= 0; --ix)
        if (cxstack[ix].cx_type != CXt_SUBST)
            return cxstack[ix].blk.saved_sp;
    return 0;
}

// What the block's last statement left on the temporaries stack goes,
// but for the values it hands back at (base, stack_sp]; the block is still
// on the context stack, so a destructor run here cannot take its place.
static void release_block_temps(SV** base)
{
    FREE_TEMPS_KEEPING(base, stack_sp);
}

// A call's scalar result as a mortal copy.  The temporary on top of the
// call's own, if nothing else holds it (a callee's result the last
// statement used up), is spent: it takes the value instead of a new head,
// and the release that follows keeps it as the one handed back.
[[gnu::always_inline]] static inline SV* result_copy(SV* value)
{
    constexpr U32 special = SVF_READONLY | SVF_REF | SVF_OFFSET | SVF_MAGIC_MASK;
    if (tmps_ix > tmps_floor && !SvMAGICAL(value)) {
        SV* spent = tmps_stack[tmps_ix];
        if (spent && spent != value && SvTEMP(spent) && SvREFCNT(spent) == 1 &&
            !(SvFLAGS(spent) & special) && SvTYPE(spent) <= SVt_PVNV) {
            if (!assign_plain_number(spent, value))
                sv_setsv(spent, value);
            SvFLAGS_on(spent, SVF_TEMP);
            return spent;
        }
    }
    return sv_mortalcopy(value);
}

// How a scalar result is handed over: a temporary that nothing else holds
// goes as it is (no reference to it can exist, so no one can tell it from a
// copy, but for the taint a copy would take from a tainted statement);
// other values are copied, by a sub's return or the end of its body into a
// spent temporary of the call's.  The end of a body hands over any
// temporary, as blocks do.
enum class Handover { own_temp, sub_return, sub_end };

// copy_results in scalar context: the top value (or undef) goes to dst[1].
[[gnu::always_inline]] static inline SV** copy_scalar_result(SV** dst, SV** first, SV** sp, Handover how)
{
    ptrdiff_t to = dst - stack_base;
    SV* result = &sv_undef;
    if (sp > first && *sp) {
        SV* top = *sp;
        bool own = how == Handover::sub_end ? SvTEMP(top)
                                             : SvTEMP(top) && SvREFCNT(top) == 1 && !(tainting && tainted);
        result = own ? top : how == Handover::own_temp ? sv_mortalcopy(top) : result_copy(top);
    }
    dst = stack_base + to;
    if (dst + 1 > stack_max) {
        I32 off = static_cast<I32>(dst - stack_base);
        SV** s = dst;
        EXTEND(s, 1);
        dst = stack_base + off;
    }
    *++dst = result;
    return dst;
}

// Copies the values (first, sp] down to start above dst: all as mortal
// copies in list context, the top (or undef) in scalar context (where a
// temporary of its own goes over uncopied).  A sub's return may copy into
// a spent temporary: above a call frame's floor, every temporary is the
// call's own.
static SV** copy_results(SV** dst, SV** first, SV** sp, I32 want, bool sub_return = false)
{
    // A copy may FETCH (a tied value) and move the stack: slots by offset.
    ptrdiff_t to = dst - stack_base;
    const ptrdiff_t from = first - stack_base, last = sp - stack_base;
    if (want == WANT_LIST) {
        for (ptrdiff_t p = from + 1; p <= last; ++p) {
            SV* copy = sv_mortalcopy(stack_base[p] ? stack_base[p] : &sv_undef);
            stack_base[++to] = copy;
        }
        return stack_base + to;
    }
    return copy_scalar_result(stack_base + to, first, sp, sub_return ? Handover::sub_return : Handover::own_temp);
}

// ---- loops ----

static void fill_loop(CONTEXT* cx, I32 result_offset)
{
    LOOP* lop = cLOOP(op);
    BLOCK_LOOP& lp = cx->blk.loop;
    lp.label = curcop->cop_label;
    lp.result_offset = result_offset;
    lp.redo_target = lop->op_redoop;
    lp.next_target = lop->op_nextop;
    lp.last_target = lop->op_lastop;
    lp.iter_slot = nullptr;
    lp.iter_saved = nullptr;
    lp.iter_array = nullptr;
    lp.iter_index = 0;
}

OP* pp_enterloop()
{
    I32 want = want_context();
    OPEN_SCOPE();
    MARK_TEMPS();
    OPEN_SCOPE();
    CONTEXT* cx = push_block(CXt_LOOP, stack_sp, static_cast<U8>(want));
    fill_loop(cx, static_cast<I32>(stack_sp - stack_base));
    return op->op_next;
}

void save_foreach_slot(SV** slot);   // ops/core.cpp

OP* pp_enteriter()
{
    SV** sp = stack_sp;
    I32 mark = POPMARK();
    I32 want = want_context();
    OPEN_SCOPE();
    MARK_TEMPS();
    SV** slot;
    if (op->op_targ) {
        slot = &curpad[op->op_targ];
    } else {
        GV* gv = static_cast<GV*>(*sp--);
        slot = &GvSV(gv);
    }
    SV* saved = *slot;
    save_foreach_slot(slot);
    OPEN_SCOPE();
    AV* av = nullptr;
    if (op->op_flags & OPFLAG_STACKED_OPERAND)
        av = static_cast<AV*>(*sp--);
    CONTEXT* cx = push_block(CXt_LOOP, sp, static_cast<U8>(want));
    fill_loop(cx, mark);
    BLOCK_LOOP& lp = cx->blk.loop;
    lp.iter_slot = slot;
    lp.iter_saved = saved;
    bool counted = counted_range_loop == op && !av && sp - (stack_base + mark) == 2;
    counted_range_loop = nullptr;
    if (counted) {
        // The range's ends stay at mark + 1 and mark + 2.
        lp.iter_array = nullptr;
        lp.iter_index = -1;
    } else if (av && SvTYPE(av) == SVt_PVAV) {
        lp.iter_array = av;
        lp.iter_index = -1;
    } else {
        lp.iter_array = stack;
        AvFILLp(stack) = static_cast<I32>(sp - stack_base);
        lp.iter_index = mark;
    }
    return pp_next(sp);
}

OP* pp_leaveloop()
{
    SV** sp = stack_sp;
    const BLOCK& loop = cxstack[cxstack_ix].blk;
    SV** base = stack_base + loop.saved_sp;
    I32 result_offset = loop.loop.result_offset;   // the copies' call-outs may grow the context stack
    SV** dst = stack_base + result_offset;
    I32 want = loop.want;
    if (want != WANT_LIST && (op->op_private & OPPRIV_VOID_CONTEXT))
        sp = dst;
    else
        sp = copy_results(dst, base, sp, want);
    stack_sp = sp;
    release_block_temps(stack_base + result_offset);
    I32 saved_sp;
    PMOP* newpm;
    pop_block(saved_sp, newpm);
    curpm = newpm;
    CLOSE_SCOPE();
    CLOSE_SCOPE();
    return op->op_next;
}

// Finds the loop a last/next/redo names; dies with the op's own words.
// A negative index comes with `resume`, the op die chose.
static I32 loop_target(const char* word, OP*& resume)
{
    if (op->op_flags & OPFLAG_SPECIAL_FORM) {
        I32 ix = find_loop_context(cxstack_ix);
        if (ix < 0)
            resume = die("Can't \"%s\" outside a block", word);
        return ix;
    }
    const char* label = cPVOP(op)->op_pv;
    I32 ix = find_label_context(label);
    if (ix < 0)
        resume = die("Label not found for \"%s %s\"", word, label);
    return ix;
}

OP* pp_last()
{
    OP* resume = nullptr;
    I32 ix = loop_target("last", resume);
    if (ix < 0)
        return resume;
    if (!cxstack[ix].blk.loop.last_target)   // the block around a sort comparison
        return die("Can't \"last\" outside a block");
    // By offset: unwinding and closing the scopes may restore tied values
    // and run destructors, which may move the stack; the popped block's
    // entry may be reused by them, so what it holds is read first.
    ptrdiff_t top = stack_sp - stack_base;
    ptrdiff_t first = innermost_base();
    if (ix < cxstack_ix)
        dounwind(ix);
    I32 saved_sp;
    PMOP* newpm;
    CONTEXT* cx = pop_block(saved_sp, newpm);
    if (cx->cx_type != CXt_LOOP)
        return die("panic: last");
    OP* next = cx->blk.loop.last_target->op_next;
    I32 result_offset = cx->blk.loop.result_offset;
    I32 want = cx->blk.want;
    CLOSE_SCOPE();
    if (first > top)
        first = top;
    stack_sp = copy_results(stack_base + result_offset, stack_base + first, stack_base + top, want);
    curpm = newpm;
    CLOSE_SCOPE();
    return next;
}

static OP* restart_iteration(I32 ix, bool redo)
{
    BLOCK_LOOP& target = cxstack[ix].blk.loop;
    if (!(redo ? target.redo_target : target.next_target))   // the block around a sort comparison
        return die("Can't \"%s\" outside a block", redo ? "redo" : "next");
    if (ix < cxstack_ix)
        dounwind(ix);
    CONTEXT* cx = &cxstack[cxstack_ix];
    restore_block_stacks(cx);
    UNWIND_SAVES(scopestack[scopestack_ix - 1]);
    return redo ? cx->blk.loop.redo_target : cx->blk.loop.next_target;
}

OP* pp_next()
{
    OP* resume = nullptr;
    I32 ix = loop_target("next", resume);
    return ix < 0 ? resume : restart_iteration(ix, false);
}

OP* pp_redo()
{
    OP* resume = nullptr;
    I32 ix = loop_target("redo", resume);
    return ix < 0 ? resume : restart_iteration(ix, true);
}

// ---- return ----

[[gnu::always_inline]] static inline OP* finish_sub_call();   // with the calls below

// Every return but the usual one (pp_return below): out of inner blocks,
// from an eval, a require or a sort block.
[[gnu::noinline]] static OP* return_from_any(I32 markix)
{
    // By offset: unwinding may restore tied values and run destructors,
    // which may move the stack.
    ptrdiff_t top = stack_sp - stack_base;

    if (stack == sortstack && sortstack) {
        if (cxstack_ix == sort_context_index || find_sub_context(cxstack_ix) < sort_context_index) {
            if (cxstack_ix > sort_context_index)
                dounwind(sort_context_index);
            stack_base[1] = top > markix ? stack_base[top] : &sv_undef;
            stack_sp = stack_base + 1;
            return nullptr;
        }
    }

    I32 ix = find_sub_context(cxstack_ix);
    if (ix < 0)
        return die("Can't return outside a subroutine");
    if (ix < cxstack_ix)
        dounwind(ix);
    SV** sp = stack_base + top;
    SV** mark = stack_base + markix;
    I32 type = cxstack[ix].cx_type;
    if (type != CXt_EVAL && type != CXt_SUB)
        return die("panic: return");
    if (mark > sp)
        mark = sp;
    if (type == CXt_EVAL && cxstack[ix].blk.eval.entry_op_type == OP_require) {
        I32 want = cxstack[ix].blk.want;
        bool ok = want == WANT_LIST ? sp > mark : (sp > mark && slot_true(*sp));
        if (!ok) {
            I32 saved_sp;
            PMOP* newpm;
            CONTEXT* cx = pop_eval_block(saved_sp, newpm);
            const char* name = cx->blk.eval.file_name ? cx->blk.eval.file_name : "";
            hv_delete(GvHVn(incgv), name, static_cast<I32>(std::strlen(name)), HV_DELETE_DISCARD);
            return die("%s did not return a true value", name);
        }
    }
    SV** base = stack_base + cxstack[ix].blk.saved_sp;
    stack_sp = copy_results(base, mark, sp, cxstack[ix].blk.want, type == CXt_SUB);
    if (type == CXt_SUB)
        return finish_sub_call();
    release_block_temps(stack_base + cxstack[ix].blk.saved_sp);   // the copies may have moved the stack
    I32 saved_sp;
    PMOP* newpm;
    leave_eval_state(pop_block(saved_sp, newpm));
    curpm = newpm;
    CLOSE_CALL_SCOPE();
    return pop_return();
}

OP* pp_return()
{
    // The usual return: from the sub block on top, not a sort's block.
    I32 markix = POPMARK();
    if (cxstack_ix >= 0 && cxstack[cxstack_ix].cx_type == CXt_SUB &&
        (stack != sortstack || cxstack_ix > sort_context_index)) {
        const BLOCK& b = cxstack[cxstack_ix].blk;
        SV** sp = stack_sp;
        SV** mark = stack_base + markix;
        if (mark > sp)
            mark = sp;
        SV** base = stack_base + b.saved_sp;
        stack_sp = b.want == WANT_LIST ? copy_results(base, mark, sp, WANT_LIST)
                                       : copy_scalar_result(base, mark, sp, Handover::sub_return);
        return finish_sub_call();
    }
    return return_from_any(markix);
}

// ---- goto and dump ----

constexpr int GOTO_MAX_DEPTH = 64;

// Searches the tree under o for a statement labelled `label`, collecting
// the block-entering ops on the way; skip is the tree searched last.
static OP* find_label(OP* o, const char* label, OP** list, int& n, OP* skip, bool& too_deep)
{
    I32 type = o->op_type;
    if (type == OP_leave || type == OP_scope || type == OP_leaveloop || type == OP_leavetry) {
        if (n >= GOTO_MAX_DEPTH - 1) {
            too_deep = true;
            return nullptr;
        }
        list[n++] = cUNOP(o)->op_first;
    }
    if (!(o->op_flags & OPFLAG_HAS_CHILDREN))
        return nullptr;
    for (OP* kid = cUNOP(o)->op_first; kid; kid = kid->op_sibling) {
        if ((kid->op_type == OP_nextstate || kid->op_type == OP_dbstate) && cCOP(kid)->cop_label &&
            !std::strcmp(cCOP(kid)->cop_label, label))
            return kid;
    }
    int base = n;
    for (OP* kid = cUNOP(o)->op_first; kid; kid = kid->op_sibling) {
        if (kid == skip)
            continue;
        if (kid->op_type == OP_nextstate || kid->op_type == OP_dbstate) {
            if (n > base && (list[n - 1]->op_type == OP_nextstate || list[n - 1]->op_type == OP_dbstate))
                list[n - 1] = kid;
            else if (n < GOTO_MAX_DEPTH - 1)
                list[n++] = kid;
            else {
                too_deep = true;
                return nullptr;
            }
        }
        int before = n;
        if (OP* hit = find_label(kid, label, list, n, skip, too_deep))
            return hit;
        if (too_deep)
            return nullptr;
        n = before;
    }
    n = base;
    return nullptr;
}

[[gnu::always_inline]] static inline void enter_sub_pad(CV* cv);   // with the calls below

static OP* goto_sub(CV* cv)
{
    if (!CvROOT(cv) && !CvXSUB(cv)) {
        if (CvGV(cv)) {
            SV* name = sv_newmortal();
            gv_efullname(name, CvGV(cv));
            return die("Goto undefined subroutine &%s", SvPVX(name));
        }
        return die("Goto undefined subroutine");
    }
    I32 ix = find_sub_context(cxstack_ix);
    if (ix < 0 || cxstack[ix].cx_type != CXt_SUB)
        return die("Can't goto subroutine outside a subroutine");
    if (ix < cxstack_ix)
        dounwind(ix);
    CONTEXT* cx = &cxstack[cxstack_ix];
    I32 cxix = cxstack_ix;
    I32 base = cx->blk.saved_sp;
    SV** sp = stack_base + base;
    markstack_ptr = markstack + cx->blk.saved_mark_offset;
    scopestack_ix = cx->blk.saved_scopestack_ix;
    retstack_ix = cx->blk.saved_retstack_ix;
    BLOCK_SUB& sub = cx->blk.sub;
    I32 items = 0;
    bool has_args = sub.has_args;
    if (has_args) {
        AV* args = sub.call_args;
        items = AvFILLp(args) + 1;
        EXTEND(sp, items);
        // Keep each argument alive past the clearing below.
        for (I32 i = 0; i < items; ++i) {
            SV* a = AvARRAY(args)[i] ? AvARRAY(args)[i] : &sv_undef;
            if (AvREAL(args))
                a = sv_2mortal(SvREFCNT_inc(a));
            sp[i + 1] = a;
        }
        AV* cur = GvAV(defgv);
        GvAV(defgv) = sub.caller_args;
        if (AvREAL(args)) {
            av_clear(args);
            AvFLAGS(args) &= static_cast<U8>(~AV_OWNS);
            AvFLAGS(args) |= AV_CAN_OWN;
        } else {
            AvFILLp(args) = -1;
        }
        if (cur)
            SvREFCNT_dec(cur);
    }
    CV* oldcv = sub.cv;
    // Clearing @_ and the scope's restores may run destructors and magic:
    // the stack and the context stack are read again after them.
    UNWIND_SAVES(scopestack[scopestack_ix - 1]);
    MARK_CALL_FRAME();
    if (--CvDEPTH(oldcv) == 0)
        sv_2mortal(oldcv);   // released at the next statement, not under our feet
    SV** mark = stack_base + base;
    sp = mark + items;
    cx = &cxstack[cxix];

    if (CvXSUB(cv)) {
        // The frame is gone: the native sub returns to our caller.  It may
        // move the stacks, so what the frame said is read first.
        U8 want = cx->blk.want;
        OP* next = cx->blk.sub.return_op;
        --cxstack_ix;
        stack_sp = sp;
        PUSHMARK(mark);
        CvXSUB(cv)(cv);
        if (want != WANT_LIST) {
            mark = stack_base + base;
            SV* result = stack_sp > mark ? *stack_sp : &sv_undef;
            mark[1] = result;
            stack_sp = mark + 1;
        }
        CLOSE_SCOPE();
        return next;
    }
    cx->blk.sub.cv = cv;
    cx->blk.sub.gv = CvGV(cv);
    enter_sub_pad(cv);   // the deep recursion warning may call out
    if (has_args) {
        cx = &cxstack[cxix];
        cx->blk.sub.caller_args = nullptr;
        set_sub_args(cx, stack_base + base + 1, items);
    }
    stack_sp = stack_base + base + items;
    return CvSTART(cv);
}

static OP* do_goto(bool dumping)
{
    const char* label = nullptr;
    if (op->op_flags & OPFLAG_STACKED_OPERAND) {
        SV* sv = *stack_sp--;
        if (SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVCV)
            return goto_sub(static_cast<CV*>(SvRV(sv)));
        if (SvTYPE(sv) == SVt_PVCV)
            return goto_sub(static_cast<CV*>(sv));
        label = SvPV_nolen(sv);
    } else if (!(op->op_flags & OPFLAG_SPECIAL_FORM)) {
        label = cPVOP(op)->op_pv;
    } else if (!dumping) {
        return die("goto must have label");
    }

    OP* target = nullptr;
    OP* list[GOTO_MAX_DEPTH];
    int n = 0;
    I32 ix = cxstack_ix;
    if (label && *label) {
        OP* last_searched = nullptr;
        bool too_deep = false;
        for (; ix >= 0; --ix) {
            CONTEXT* cx = &cxstack[ix];
            OP* root = nullptr;
            switch (cx->cx_type) {
            case CXt_SUB:
                root = CvROOT(cx->blk.sub.cv);
                break;
            case CXt_EVAL:
                root = eval_root;
                break;
            case CXt_LOOP:
            case CXt_BLOCK:
                if (ix == 0 && cx->cx_type == CXt_BLOCK)
                    root = main_root;
                else
                    root = cx->blk.saved_cop;   // the statements that follow it
                break;
            case CXt_SUBST:
                continue;
            default:
                if (ix)
                    return die("panic: goto");
                root = main_root;
                break;
            }
            if (!root)
                continue;
            n = 0;
            if (root == reinterpret_cast<OP*>(cx->blk.saved_cop) && cx->cx_type != CXt_SUB) {
                for (OP* s = root->op_sibling; s && !target; s = s->op_sibling) {
                    if ((s->op_type == OP_nextstate || s->op_type == OP_dbstate) && cCOP(s)->cop_label &&
                        !std::strcmp(cCOP(s)->cop_label, label))
                        target = s;
                    else if (s != last_searched)
                        target = find_label(s, label, list, n, last_searched, too_deep);
                }
            } else {
                target = find_label(root, label, list, n, last_searched, too_deep);
            }
            if (too_deep)
                return die("Can't find label %s: nested too deeply", label);
            if (target)
                break;
            last_searched = root;
        }
        if (!target)
            return die("Can't find label %s", label);
        if (ix < cxstack_ix) {
            if (ix < 0)
                ix = 0;
            dounwind(ix);
            CONTEXT* cx = &cxstack[ix];
            restore_block_stacks(cx);
            UNWIND_SAVES(scopestack[scopestack_ix]);
        }
        list[n] = nullptr;
        if (n >= 2) {
            OP* saved = op;
            for (int i = 1; i < n; ++i) {
                op = list[i];
                op->op_ppaddr();
            }
            op = saved;
        }
    }
    if (dumping) {
        restartop = target;
        do_undump = true;
        my_unexec();
        restartop = nullptr;
        do_undump = false;
    }
    if (stack == signalstack && signalstack) {
        restartop = target;
        throw JumpOut{JUMP_DIE};
    }
    return target;
}

OP* pp_goto() { return do_goto(false); }
OP* pp_dump() { return do_goto(true); }

// ---- caller and wantarray ----

OP* pp_caller()
{
    SV** sp = stack_sp;
    bool has_operand = op->op_private & 15;
    I32 count = 0;
    if (has_operand)
        count = SvIV(*sp--);
    I32 want = want_context();
    CV* dbcv = DBsub ? GvCV(DBsub) : nullptr;
    I32 ix = find_sub_context(cxstack_ix);
    for (;;) {
        if (ix < 0) {
            if (want != WANT_LIST)
                XPUSHs(sp, &sv_undef);
            return pp_next(sp);
        }
        if (dbcv && cxstack[ix].cx_type == CXt_SUB && cxstack[ix].blk.sub.cv == dbcv)
            ++count;
        if (count <= 0)   // a count of -2**31 must not be taken below it
            break;
        --count;
        ix = find_sub_context(ix - 1);
    }
    CONTEXT* cx = &cxstack[ix];
    CONTEXT* info = cx;
    if (cx->cx_type == CXt_SUB && dbcv) {
        I32 outer = find_sub_context(ix - 1);
        if (outer >= 0 && cxstack[outer].cx_type == CXt_SUB && cxstack[outer].blk.sub.cv == dbcv)
            info = &cxstack[outer];
    }
    COP* cop = info->blk.saved_cop;
    const char* pkg = cop->cop_stash && HvNAME(cop->cop_stash) ? HvNAME(cop->cop_stash) : "main";
    if (want != WANT_LIST) {
        SV* targ = pp_targ();
        sv_setpv(targ, pkg);
        return pp_push_targ(sp, targ);
    }
    EXTEND(sp, 10);
    *++sp = sv_2mortal(newSVpv(pkg, 0));
    SV* file = cop->cop_filegv ? GvSV(cop->cop_filegv) : nullptr;
    *++sp = sv_2mortal(file ? newSVsv(file) : newSVpv("", 0));
    *++sp = sv_2mortal(newSViv(cop->cop_line));
    if (has_operand) {
        if (cx->cx_type == CXt_SUB) {
            SV* name = sv_newmortal();
            if (cx->blk.sub.cv && CvGV(cx->blk.sub.cv))
                gv_efullname(name, CvGV(cx->blk.sub.cv));
            *++sp = name;
            *++sp = sv_2mortal(newSViv(info->blk.sub.has_args));
        } else {
            *++sp = sv_2mortal(newSVpv("(eval)", 0));
            *++sp = sv_2mortal(newSViv(0));
        }
        *++sp = sv_2mortal(newSViv(info->blk.want));
        if (cx->cx_type == CXt_EVAL) {
            I32 entry = cx->blk.eval.entry_op_type;
            if (entry == OP_entereval) {
                SV* text = cx->blk.eval.saved_linestr;
                *++sp = text ? sv_mortalcopy(text) : &sv_undef;
                *++sp = &sv_no;
            } else if (entry == OP_require || entry == OP_dofile) {
                const char* fname = cx->blk.eval.file_name ? cx->blk.eval.file_name : "";
                *++sp = sv_2mortal(newSVpv(fname, 0));
                *++sp = &sv_yes;
            }
        }
        if (cx->cx_type == CXt_SUB && info->blk.sub.has_args && curcop->cop_stash == debstash &&
            debstash) {
            if (!dbargs) {
                GV* gv = gv_fetchpv("DB::args", GV_ADDMULTI, SVt_PVAV);
                dbargs = GvAVn(gv);
                AvFLAGS(dbargs) &= static_cast<U8>(~(AV_OWNS | AV_CAN_OWN));
            }
            AV* args = info->blk.sub.call_args;
            if (args) {
                // Include what shift already took off the front.
                SV** from = AvALLOC(args);
                I32 n = static_cast<I32>(AvARRAY(args) - from) + AvFILLp(args) + 1;
                av_clear(dbargs);
                if (n > 0)
                    av_extend(dbargs, n - 1);
                for (I32 i = 0; i < n; ++i)
                    AvARRAY(dbargs)[i] = from[i];
                AvFILLp(dbargs) = n - 1;
            }
        }
    }
    return pp_next(sp);
}

OP* pp_wantarray()
{
    SV** sp = stack_sp;
    I32 ix = find_sub_context(cxstack_ix);
    SV* result = ix < 0 ? &sv_undef : pp_bool(cxstack[ix].blk.want == WANT_LIST);
    return pp_push(sp, result);
}

// ---- small logical operators ----

OP* pp_xor()
{
    SV** sp = stack_sp;
    bool right = slot_true(sp[0]);
    bool left = slot_true(sp[-1]);
    return pp_result(sp - 1, pp_bool(left != right));
}

OP* pp_andassign()
{
    if (!slot_true(*stack_sp))
        return op->op_next;
    return cLOGOP(op)->op_other;
}

OP* pp_orassign()
{
    if (slot_true(*stack_sp))
        return op->op_next;
    return cLOGOP(op)->op_other;
}

// ---- the debugger's statement hook ----

static void restore_stack_offset(void* offset)
{
    stack_sp = stack_base + reinterpret_cast<intptr_t>(offset);
}

OP* pp_dbstate()
{
    curcop = cCOP(op);
    tainted = false;
    stack_sp = stack_base + innermost_base();
    FREE_TEMPS();
    bool wanted = op->op_private || (DBsingle && SvIV(DBsingle)) || (DBsignal && SvIV(DBsignal)) ||
                  (DBtrace && SvIV(DBtrace));
    if (!wanted)
        return op->op_next;
    CV* cv = DBgv ? GvCV(DBgv) : nullptr;
    if (!cv)
        return die("No DB::DB routine defined");
    if (CvDEPTH(cv) >= 1 && !(debug & 0x40000000))
        return op->op_next;
    OPEN_SCOPE();
    MARK_TEMPS();
    save_I32(&debug);
    // The stack top comes back as an offset: DB::DB may grow (move) the stack.
    save_destructor(restore_stack_offset,
                    reinterpret_cast<void*>(static_cast<intptr_t>(stack_sp - stack_base)));
    debug = 0;
    push_sub_block(cv, CvGV(cv), stack_sp, WANT_LIST, op->op_next);
    enter_sub_depth(cv);
    return CvSTART(cv);
}

// ---- reset and exit ----

OP* pp_reset()
{
    SV** sp = stack_sp;
    const char* s = "";
    if (op->op_private & 15)
        s = SvPV_nolen(*sp--);
    sv_reset(s, curcop->cop_stash);
    return pp_push(sp, &sv_yes);
}

OP* pp_exit()
{
    I32 status = 0;
    if (op->op_private & 15)
        status = SvIV(*stack_sp--);
    my_exit(static_cast<U32>(status));
}

// die and its unwinding, eval STRING and eval BLOCK, require and do FILE.

// ---- die ----

// Runs $SIG{__DIE__} with the message unless it is already running; the
// message may live in the shared buffer, so the hook gets a copy.
static void call_die_hook(const char* message)
{
    if (!diehook)
        return;
    HV* st;
    GV* gv;
    CV* cv = sv_2cv(diehook, &st, &gv, 0);
    if (!cv || CvDEPTH(cv) || (!CvROOT(cv) && !CvXSUB(cv)))
        return;
    SV** sp = stack_sp;
    PUSHMARK(sp);
    XPUSHs(sp, sv_2mortal(newSVpv(message, 0)));
    stack_sp = sp;
    zarn_call_sv(cv, CALL_DISCARD);
}

static OP* die_with(const char* message)
{
    I32 old_runlevel = runlevel;
    I32 old_in_eval = in_eval;
    // The hook may build messages of its own in the shared buffer.
    SV* copy = sv_2mortal(newSVpv(message, 0));
    call_die_hook(SvPVX(copy));
    if (in_eval) {
        I32 ix = find_eval_context(cxstack_ix);
        if (ix >= 0)
            unwind_sort_stacks(ix);
    }
    OP* resume = die_where(SvPVX(copy));
    if ((!resume && old_in_eval) || old_runlevel > 1) {
        restartop = resume;
        throw JumpOut{JUMP_DIE};
    }
    return resume;
}

OP* die(const char* pat, ...)
{
    va_list args;
    va_start(args, pat);
    char* message = vmess(pat, args);
    va_end(args);
    return die_with(message);
}

OP* pp_die()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    std::string text;
    for (SV** p = mark + 1; p <= sp; ++p) {
        if (!*p)
            continue;
        STRLEN len;
        const char* s = SvPV(*p, len);
        text.append(s, len);
    }
    stack_sp = mark;
    if (text.empty()) {
        SV* err = GvSV(errgv);
        if (err && SvPOK(err) && SvCUR(err)) {
            sv_catpv(err, "\t...propagated");
            text.assign(SvPVX(err), SvCUR(err));
        }
    }
    if (text.empty())
        text = "Died";
    return die("%s", text.c_str());
}

// ---- compiling an eval or a required file ----

// A compile-time line number kept across a nested compile.
struct SavedCopLine {
    U16 value;
};

static void restore_cop_line(void* p)
{
    SavedCopLine* s = static_cast<SavedCopLine*>(p);
    compiling.cop_line = s->value;
    safefree(s);
}

static void save_cop_line()
{
    SavedCopLine* s = static_cast<SavedCopLine*>(safemalloc(sizeof(SavedCopLine)));
    s->value = compiling.cop_line;
    save_destructor(restore_cop_line, s);
}

// Pops the eval block pushed for a compile that failed.  A required
// file that did not compile is forgotten, so that a later require
// tries it again instead of taking it as loaded.
static void pop_failed_eval()
{
    I32 saved_sp;
    PMOP* newpm;
    CONTEXT* cx = pop_eval_block(saved_sp, newpm);
    curpm = newpm;
    stack_sp = stack_base + saved_sp;
    pop_return();
    if (const char* name = cx->blk.eval.file_name)
        hv_delete(GvHVn(incgv), name, static_cast<I32>(std::strlen(name)), HV_DELETE_DISCARD);
}

static OP* eval_compile(I32 want, bool is_require)
{
    OP* saved_op = op;
    in_eval = 1;
    start_subparse();
    save_freesv(compcv);
    if (curcop->cop_stash != curstash) {
        save_hptr(&curstash);
        curstash = curcop->cop_stash;
    }
    save_aptr(&beginav);
    beginav = newAV();
    save_freesv(beginav);
    save_I32(&error_count);

    eval_root = nullptr;
    error_count = 0;
    curcop = &compiling;
    compiling.cop_arybase = 0;
    SV* saved_rs = rs;
    rs = newSVpv("\n", 1);
    sv_setpvn(GvSV(errgv), "", 0);

    int failed = yyparse();

    SvREFCNT_dec(rs);
    rs = saved_rs;
    if (failed || error_count || !eval_root) {
        op = saved_op;
        eval_start = nullptr;   // may point into the ops freed here
        if (eval_root) {
            op_free(eval_root);
            eval_root = nullptr;
        }
        pop_failed_eval();
        lex_end();
        CLOSE_SCOPE();
        SV* err = GvSV(errgv);
        if (is_require) {
            if (!SvPOK(err) || !SvCUR(err))
                sv_setpv(err, "Compilation failed in require\n");
            return die("%s", SvPVX(err));
        }
        if (!SvPOK(err) || !SvCUR(err))
            sv_setpv(err, "syntax error\n");
        SV** sp = stack_sp;
        if (want != WANT_LIST)
            XPUSHs(sp, &sv_undef);
        return pp_next(sp);
    }
    op = saved_op;
    compiling.cop_line = 0;
    save_freeop(eval_root);
    if (want == WANT_LIST)
        list(eval_root);
    else
        scalar(eval_root);
    // The compiler also reads eval_start while building an assignment to
    // $[: it must not keep pointing at this code, freed when it is done.
    OP* start = eval_start;
    eval_start = nullptr;
    return start;
}

static CONTEXT* push_eval_block(SV** sp, I32 want, I32 entry, char* file_name)
{
    CONTEXT* cx = push_block(CXt_EVAL, sp, static_cast<U8>(want));
    BLOCK_EVAL& ev = cx->blk.eval;
    ev.saved_in_eval = in_eval;
    ev.entry_op_type = entry;
    ev.file_name = file_name;
    ev.saved_eval_root = eval_root;
    ev.saved_linestr = linestr;
    return cx;
}

// The debugger keeps the text of each eval, line by line.
static void save_eval_lines(GV* filegv, SV* text)
{
    AV* lines = GvAVn(filegv);
    STRLEN len;
    const char* s = SvPV(text, len);
    const char* end = s + len;
    I32 ix = 1;
    while (s < end) {
        const char* nl = static_cast<const char*>(std::memchr(s, '\n', static_cast<size_t>(end - s)));
        const char* stop = nl ? nl + 1 : end;
        av_store(lines, ix++, newSVpv(s, static_cast<STRLEN>(stop - s)));
        s = stop;
    }
}

OP* pp_entereval()
{
    I32 want = want_context();
    SV* text = *stack_sp;
    STRLEN len = 0;
    bool empty = !text || !SvOK(text) || (SvPV(text, len), len == 0);
    SV** sp = stack_sp;   // after the text's conversion, which may call out and move the stack
    if (empty) {
        *sp = &sv_undef;
        if (want == WANT_LIST)
            --sp;
        return pp_next(sp);
    }
    --sp;
    stack_sp = sp;
    taint_proper(no_security, "eval");

    OPEN_SCOPE();
    save_cop_line();
    lex_start(text);
    MARK_TEMPS();
    save_sptr(reinterpret_cast<SV**>(&compiling.cop_filegv));
    char name[40];
    std::snprintf(name, sizeof name, "_<(eval %ld)", static_cast<long>(++evalseq));
    compiling.cop_filegv = gv_fetchfile(name + 2);
    compiling.cop_line = 1;
    save_delete(defstash, savepv(name), static_cast<I32>(std::strlen(name)));
    save_I32(reinterpret_cast<I32*>(&hints));
    hints = op->op_targ;

    push_return(op->op_next);
    push_eval_block(stack_sp, want, OP_entereval, nullptr);   // lex_start's conversion may have moved the stack
    if (zarndb && curstash != debstash)
        save_eval_lines(compiling.cop_filegv, linestr);
    return eval_compile(want, false);
}

OP* pp_leaveeval()
{
    I32 want = cxstack[cxstack_ix].blk.want;
    stack_sp = block_results(stack_base + cxstack[cxstack_ix].blk.saved_sp, stack_sp, want, false,
                             want != WANT_LIST && (op->op_private & OPPRIV_VOID_CONTEXT));
    release_block_temps(stack_base + cxstack[cxstack_ix].blk.saved_sp);
    I32 saved_sp;
    PMOP* newpm;
    CONTEXT* cx = pop_eval_block(saved_sp, newpm);
    OP* retop = pop_return();
    I32 entry = cx->blk.eval.entry_op_type;
    SV** base = stack_base + saved_sp;
    SV** sp = stack_sp;
    curpm = newpm;
    if (entry == OP_require || entry == OP_dofile) {
        bool ok = want == WANT_LIST ? sp > base : (sp > base && slot_true(*sp));
        if (!ok) {
            const char* name = cx->blk.eval.file_name ? cx->blk.eval.file_name : "";
            hv_delete(GvHVn(incgv), name, static_cast<I32>(std::strlen(name)), HV_DELETE_DISCARD);
            if (entry == OP_require)
                return die("%s did not return a true value", name);
        }
    }
    lex_end();
    CLOSE_SCOPE();
    sv_setpvn(GvSV(errgv), "", 0);
    return retop;
}

OP* pp_entertry()
{
    I32 want = want_context();
    OPEN_SCOPE();
    MARK_TEMPS();
    push_return(cLOGOP(op)->op_other->op_next);
    push_eval_block(stack_sp, want, OP_entertry, nullptr);
    eval_root = op;
    in_eval = 1;
    sv_setpvn(GvSV(errgv), "", 0);
    return op->op_next;
}

OP* pp_leavetry()
{
    I32 saved_sp;
    PMOP* newpm;
    I32 want = cxstack[cxstack_ix].blk.want;
    stack_sp = block_results(stack_base + cxstack[cxstack_ix].blk.saved_sp, stack_sp, want, true,
                             want != WANT_LIST && (op->op_private & OPPRIV_VOID_CONTEXT));
    release_block_temps(stack_base + cxstack[cxstack_ix].blk.saved_sp);
    pop_eval_block(saved_sp, newpm);
    pop_return();
    curpm = newpm;
    CLOSE_SCOPE();
    sv_setpvn(GvSV(errgv), "", 0);
    return op->op_next;
}

// ---- require and do FILE ----

static bool is_explicit_path(const char* name)
{
    return name[0] == '/' || !std::strncmp(name, "./", 2) || !std::strncmp(name, "../", 3);
}

OP* pp_require()
{
    // The name's conversion may call out and move the stack: its slot is
    // the top, read afresh.
    SV* sv = *stack_sp;
    bool is_require = op->op_type == OP_require;

    if ((SvNOKp(sv) || SvIOKp(sv)) && !SvPOKp(sv)) {
        NV wanted = SvNV(sv);
        if (std::atof(patchlevel) + 0.00000999 < wanted) {
            STRLEN vlen;
            const char* v = SvPV(sv, vlen);
            return die("Zarn %s required--this is only version %s, stopped", v, patchlevel);
        }
        *stack_sp = &sv_yes;
        return op->op_next;
    }
    STRLEN len;
    const char* name = SvPV(sv, len);
    taint_proper(no_security, "require");
    if (!len)
        return die("Null filename used");
    std::string file(name, len);

    if (is_require) {
        SV** svp = hv_fetch(GvHVn(incgv), file.c_str(), static_cast<I32>(file.size()), 0);
        if (svp && *svp != &sv_undef) {
            *stack_sp = &sv_yes;
            return op->op_next;
        }
    }

    FILE* fp = nullptr;
    std::string tryname = file;
    if (is_explicit_path(file.c_str())) {
        fp = std::fopen(file.c_str(), "r");
    } else if (AV* inc = GvAVn(incgv)) {
        for (I32 i = 0; i <= AvFILL(inc) && !fp; ++i) {
            SV** dir = av_fetch(inc, i, 0);
            if (!dir || !*dir)
                continue;
            std::string path = SvPV_nolen(*dir);
            path += '/';
            path += file;
            fp = std::fopen(path.c_str(), "r");
            if (fp) {
                tryname = path.compare(0, 2, "./") ? path : path.substr(2);
            }
        }
    }

    if (!fp) {
        if (!is_require) {
            *stack_sp = &sv_undef;
            return op->op_next;
        }
        std::string msg = "Can't locate " + file + " in @INC";
        if (msg.find(".h ") != std::string::npos)
            msg += " (change .h to .zi maybe?)";
        if (msg.find(".zi ") != std::string::npos)
            msg += " (did you run h2zi?)";
        return die("%s", msg.c_str());
    }

    OPEN_SCOPE();
    save_cop_line();
    save_sptr(reinterpret_cast<SV**>(&compiling.cop_filegv));
    compiling.cop_filegv = gv_fetchfile(tryname.c_str());
    hv_store(GvHVn(incgv), file.c_str(), static_cast<I32>(file.size()),
             newSVsv(GvSV(compiling.cop_filegv)), 0);
    MARK_TEMPS();
    SV* text = newSVpv("", 0);
    save_freesv(text);
    lex_start(text);
    save_aptr(&rsfp_filters);
    rsfp_filters = nullptr;
    rsfp = fp;
    char* namecopy = savepv(file.c_str());
    save_freepv(namecopy);
    save_I32(reinterpret_cast<I32*>(&hints));
    hints = 0;
    push_return(op->op_next);
    SV** sp = --stack_sp;
    push_eval_block(sp, WANT_SCALAR, op->op_type, namecopy);
    compiling.cop_line = 0;
    return eval_compile(WANT_SCALAR, is_require);
}

OP* pp_dofile() { return pp_require(); }

// Subroutine call and return, @_ aliasing, recursion pads and method
// lookup.

// ---- pads and @_ ----

void pad_for_depth(CV* cv, I32 depth)
{
    AV* padlist = CvPADLIST(cv);
    if (!padlist || AvFILLp(padlist) >= depth)
        return;
    SV** lists = AvARRAY(padlist);
    AV* names = static_cast<AV*>(lists[0]);
    AV* oldpad = static_cast<AV*>(lists[depth - 1]);
    SV** oldslots = AvARRAY(oldpad);
    I32 namefill = names ? AvFILLp(names) : -1;
    I32 top = AvFILLp(oldpad) > namefill ? AvFILLp(oldpad) : namefill;
    // Deep recursion makes a pad per level: the arrays get their slots
    // straight, each filled below, instead of through the growth of an array.
    AV* newpad = newAV();
    SV** slots = New<SV*>(static_cast<size_t>(top) + 1);
    AvALLOC(newpad) = AvARRAY(newpad) = slots;
    AvMAX(newpad) = top;
    for (I32 ix = top; ix > 0; --ix) {
        SV* namesv = ix <= namefill ? AvARRAY(names)[ix] : nullptr;
        SV* sv;
        if (namesv && namesv != &sv_undef && SvPOK(namesv) && SvCUR(namesv)) {
            const char* name = SvPVX(namesv);
            if (SvFAKE(namesv)) {
                sv = SvREFCNT_inc(ix <= AvFILLp(oldpad) && oldslots[ix] ? oldslots[ix] : &sv_undef);
            } else {
                if (*name == '@')
                    sv = newAV();
                else if (*name == '%')
                    sv = newHV();
                else
                    sv = newSV(0);
                SvFLAGS_on(sv, SVF_PAD_BUSY | SVF_PAD_MY);
            }
        } else {
            sv = newSV(0);
            SvFLAGS_on(sv, SVF_PAD_BUSY | SVF_PAD_TEMP);
        }
        slots[ix] = sv;
    }
    AV* args = newAV();
    constexpr I32 args_room = 4;   // as much as a first extension gives
    SV** arg_slots = New<SV*>(args_room + 1);
    for (I32 i = 0; i <= args_room; ++i)
        arg_slots[i] = &sv_undef;
    AvALLOC(args) = AvARRAY(args) = arg_slots;
    AvMAX(args) = args_room;
    AvFLAGS(args) = AV_CAN_OWN;
    slots[0] = args;
    AvFILLp(newpad) = top;
    // The levels come one at a time: this one goes just past the last.
    if (depth > AvMAX(padlist))
        av_extend(padlist, depth);
    AvARRAY(padlist)[depth] = newpad;
    AvFILLp(padlist) = depth;
}

// A level of recursion that warns or has no pad yet.
[[gnu::noinline]] static void enter_new_depth(CV* cv, I32 depth)
{
    if (depth == 100 && dowarn && CvGV(cv)) {
        SV* name = sv_newmortal();
        gv_efullname(name, CvGV(cv));
        warn("Deep recursion on subroutine \"%s\"", SvPVX(name));
    }
    if (AvFILLp(CvPADLIST(cv)) < depth)
        pad_for_depth(cv, depth);
}

// enter_sub_depth without saving the pad: entersub and goto save it with
// the temporaries floor in one entry (MARK_CALL_FRAME).
[[gnu::always_inline]] static inline void enter_sub_pad(CV* cv)
{
    I32 depth = ++CvDEPTH(cv);
    AV* padlist = CvPADLIST(cv);
    if (depth == 1)
        SvREFCNT_inc(cv);
    else if (depth == 100 || AvFILLp(padlist) < depth)
        enter_new_depth(cv, depth);
    curpad = AvARRAY(static_cast<AV*>(AvARRAY(padlist)[depth]));
}

void enter_sub_depth(CV* cv)
{
    save_sptr(reinterpret_cast<SV**>(&curpad));
    enter_sub_pad(cv);
}

// The @_ of the depth's pad made ready for `items` aliases: emptied if it
// came to own its values, with room for them at its start.
[[gnu::noinline]] static AV* prepare_call_args(I32 items)
{
    AV* av = static_cast<AV*>(curpad[0]);
    if (!av) {
        // A pad made without an @_ slot (not by newSUB): give it one.
        av = newAV();
        AvFLAGS(av) = AV_CAN_OWN;
        curpad[0] = av;
    }
    if (AvREAL(av)) {
        av_clear(av);
        AvFLAGS(av) &= static_cast<U8>(~AV_OWNS);
        AvFLAGS(av) |= AV_CAN_OWN;
    }
    SV** alloc = AvALLOC(av);
    if (AvARRAY(av) != alloc) {
        AvMAX(av) += static_cast<I32>(AvARRAY(av) - alloc);
        AvARRAY(av) = alloc;
    }
    if (items > AvMAX(av) + 1)
        av_extend(av, items - 1);
    return av;
}

// @_ as aliases of the arguments [first, first + items).  The usual @_ is
// one the last call at this depth left empty, aligned and big enough: the
// pointers go straight in.
[[gnu::always_inline]] static inline void alias_sub_args(CONTEXT* cx, SV** first, I32 items)
{
    AV* av = static_cast<AV*>(curpad[0]);
    if (!av || AvREAL(av) || AvARRAY(av) != AvALLOC(av) || items > AvMAX(av) + 1)
        av = prepare_call_args(items);
    cx->blk.sub.caller_args = GvAV(defgv);
    cx->blk.sub.call_args = av;
    GvAV(defgv) = static_cast<AV*>(SvREFCNT_inc(av));
    SV** dst = AvARRAY(av);
    for (I32 i = 0; i < items; ++i) {
        SV* sv = first[i] ? first[i] : &sv_undef;
        SvFLAGS_off(sv, SVF_TEMP);
        dst[i] = sv;
    }
    AvFILLp(av) = items - 1;
}

void set_sub_args(CONTEXT* cx, SV** first, I32 items)
{
    alias_sub_args(cx, first, items);
}

CONTEXT* push_sub_block(CV* cv, GV* gv, SV** base, U8 want, OP* ret)
{
    PUSH_RETURN(ret);
    CONTEXT* cx = push_block(CXt_SUB, base, want);
    BLOCK_SUB& sub = cx->blk.sub;
    sub.cv = cv;
    sub.gv = gv;
    sub.saved_defoutgv = nullptr;
    sub.caller_args = nullptr;
    sub.call_args = nullptr;
    sub.return_op = ret;
    sub.has_args = 0;
    return cx;
}

// pop_sub_frame but for the call's count on the sub: returns the sub whose
// last frame this was (the count still to go), else null.
[[gnu::always_inline]] static inline CV* leave_sub_frame(CONTEXT* cx)
{
    // The block is off the stack already: a destructor the release of @_
    // runs may take its place, so it is read first.
    BLOCK_SUB& sub = cx->blk.sub;
    CV* cv = sub.cv;
    if (sub.has_args) {
        AV* args = GvAV(defgv);
        GvAV(defgv) = sub.caller_args;
        AV* call_args = sub.call_args;
        if (call_args) {
            // The aliases were never owned: forget them before the array
            // might release them.
            if (!AvREAL(call_args)) {
                // Left as the next call here wants it: empty, from its start.
                AvFILLp(call_args) = -1;
                SV** alloc = AvALLOC(call_args);
                AvMAX(call_args) += static_cast<I32>(AvARRAY(call_args) - alloc);
                AvARRAY(call_args) = alloc;
            } else {
                av_clear(call_args);
                AvFLAGS(call_args) &= static_cast<U8>(~AV_OWNS);
            }
            AvFLAGS(call_args) |= AV_CAN_OWN;
        }
        SvREFCNT_dec(args);   // usually the pad still holds it: only a count goes
    }
    if (!cv)
        return nullptr;
    // Every frame raised the depth by one: the call takes that one back.
    return --CvDEPTH(cv) == 0 ? cv : nullptr;
}

// The call's count goes at the next statement: the scope still to be left
// clears lexicals in this sub's pad.
void pop_sub_frame(CONTEXT* cx)
{
    if (CV* cv = leave_sub_frame(cx))
        sv_2mortal(cv);
}

// A return gives up the call's count once the call's scope is left: at once
// when something else still holds the sub (nothing can tell the
// difference, and the temporaries stack keeps the results on top), else at
// the next statement as when unwinding.
static inline void release_called_sub(CV* cv)
{
    if (!cv)
        return;
    if (SvREFCNT(cv) > 1)
        --SvREFCNT(cv);
    else
        sv_2mortal(cv);
}

// ---- entersub ----

// The frame of a sub with a body, its scope open: the block, the pad of
// the new depth and @_; the body runs next.
[[gnu::always_inline]] static inline OP* start_sub_body(CV* cv, I32 want)
{
    // By offset: the deep recursion warning may call out, move the stack
    // and grow the context stack.
    I32 markix = POPMARK();
    I32 items = static_cast<I32>(stack_sp - stack_base) - markix;
    OP* o = op;
    bool has_args = o->op_flags & OPFLAG_STACKED_OPERAND;
    CONTEXT* cx = push_block(CXt_SUB, stack_base + markix, static_cast<U8>(want));
    BLOCK_SUB& sub = cx->blk.sub;
    // Only what a sub call reads is set: the fields of @_ with has_args,
    // the handle fields are a format call's.
    sub.return_op = o->op_next;
    sub.cv = cv;
    sub.has_args = has_args;
    I32 cxix = cxstack_ix;
    enter_sub_pad(cv);
    if (has_args)
        alias_sub_args(&cxstack[cxix], stack_base + markix + 1, items);
    stack_sp = stack_base + markix + items;
    return CvSTART(cv);
}

// Every call but the usual one (entersub below): a code reference, a name,
// a sub still to be defined or autoloaded, a native sub, the debugger.
[[gnu::noinline]] static OP* enter_any_sub(SV* sv)
{
    SV** sp = --stack_sp;
    CV* cv = nullptr;
    GV* code_gv = nullptr;

    if (sv == &sv_yes) {
        // A missing import or unimport: nothing to call.
        sp = stack_base + POPMARK();
        if (want_context() != WANT_LIST)
            XPUSHs(sp, &sv_undef);
        return pp_next(sp);
    }
    if (!sv)
        return die("Not a CODE reference");
    switch (SvTYPE(sv)) {
    case SVt_PVCV:
        cv = static_cast<CV*>(sv);
        break;
    case SVt_PVGV: {
        code_gv = static_cast<GV*>(sv);
        cv = GvCV(code_gv);
        if (!cv) {
            // A declaration stands in, so that AUTOLOAD gets its chance below.
            HV* st;
            GV* gv;
            cv = sv_2cv(sv, &st, &gv, 1);
        }
        if (!cv) {
            const char* name = glob_efullname(code_gv);
            return die("Undefined subroutine &%s called", name);
        }
        break;
    }
    case SVt_PVAV:
    case SVt_PVHV:
        return die("Not a CODE reference");
    default:
        get_magic(sv);
        if (SvROK(sv)) {
            SV* target = SvRV(sv);
            if (SvTYPE(target) != SVt_PVCV)
                return die("Not a CODE reference");
            cv = static_cast<CV*>(target);
        } else {
            if (!SvOK(sv))
                return die(no_usym, "a subroutine");
            STRLEN len;
            const char* name = SvPV(sv, len);
            if (op->op_private & OPPRIV_STRICT_REFS)
                return die(no_symref, name, "a subroutine");
            cv = zarn_get_cv(name, 1);
        }
        break;
    }

    OPEN_SCOPE();
    MARK_CALL_FRAME();

    while (!CvROOT(cv) && !CvXSUB(cv)) {
        GV* cvgv = CvGV(cv);
        if (!cvgv)
            return die("Undefined subroutine called");
        if (SvFAKE(cv) && GvCV(cvgv) && GvCV(cvgv) != cv) {
            CV* now = GvCV(cvgv);
            if (code_gv && GvCV(code_gv) == cv) {
                SvREFCNT_inc(now);
                GvCV(code_gv) = now;
                SvREFCNT_dec(cv);
            }
            cv = now;
            continue;
        }
        GV* egv = GvEGVx(cvgv);
        GV* autogv = GvSTASH(egv) ? gv_fetchmethod(GvSTASH(egv), "AUTOLOAD") : nullptr;
        if (autogv && autogv != reinterpret_cast<GV*>(&sv_yes) && autogv != cvgv && GvCV(autogv)) {
            CV* autocv = GvCV(autogv);
            GV* namegv = CvGV(autocv) ? CvGV(autocv) : autogv;
            SV* var = GvSV(namegv);
            gv_efullname(var, cvgv);
            if (tainting)
                sv_unmagic(var, 't');
            cv = autocv;
            continue;
        }
        const char* name = glob_efullname(cvgv);
        return die("Undefined subroutine &%s called", name);
    }
    sp = stack_sp;   // finding the sub may have run magic that moved the stack

    I32 want = want_context();

    if ((op->op_private & OPPRIV_VIA_DEBUGGER) && !CvXSUB(cv) && DBsub) {
        SV* dbsv = GvSV(DBsub);
        save_item(dbsv);
        if ((CvFLAGS(cv) & (CVFLAG_ANONYMOUS | CVFLAG_IS_CLONE)) || !CvGV(cv)) {
            SV* ref = newRV(cv);
            sv_setsv(dbsv, ref);
            SvREFCNT_dec(ref);
        } else {
            gv_efullname(dbsv, CvGV(cv));
        }
        cv = GvCV(DBsub);
        if (!cv)
            return die("No DBsub routine");
    }

    if (!CvXSUB(cv))
        return start_sub_body(cv, want);

    // A native subroutine.
    if (CvFLAGS(cv) & CVFLAG_OLD_STYLE_NATIVE) {
        I32 mark = POPMARK();
        SV** first = stack_base + mark + 1;
        I32 items = static_cast<I32>(sp - first + 1);
        EXTEND(sp, 1);
        first = stack_base + mark + 1;
        std::memmove(first + 1, first, static_cast<size_t>(items) * sizeof(SV*));
        stack_sp = stack_base + mark + 1;
        using OldXSUB = I32 (*)(I32, I32, I32);
        // Old-style natives share the slot; void(*)() is the neutral function type.
        OldXSUB fn = reinterpret_cast<OldXSUB>(reinterpret_cast<void (*)()>(CvXSUB(cv)));
        I32 depth = fn(CvXSUBANY(cv).any_i32, mark + 1, items);
        stack_sp = stack_base + depth;
    } else {
        I32 mark = TOPMARK();
        CvXSUB(cv)(cv);
        if (want != WANT_LIST) {
            SV** base = stack_base + mark;
            SV* result = stack_sp > base ? *stack_sp : &sv_undef;
            sp = base;
            EXTEND(sp, 1);
            sp[1] = result;
            stack_sp = sp + 1;
        }
    }
    CLOSE_SCOPE();
    return op->op_next;
}

OP* pp_entersub()
{
    // The usual call: a sub with a body reached through its glob, not
    // under the debugger.
    SV* sv = *stack_sp;
    if (sv && SvTYPE(sv) == SVt_PVGV) {
        CV* cv = GvCV(static_cast<GV*>(sv));
        if (cv && CvROOT(cv) && !CvXSUB(cv) && !((op->op_private & OPPRIV_VIA_DEBUGGER) && DBsub)) {
            --stack_sp;
            I32 want = op_want(op);
            if (want < 0)
                want = dowantarray();
            OPEN_SCOPE();
            MARK_CALL_FRAME();
            return start_sub_body(cv, want);
        }
    }
    return enter_any_sub(sv);
}

// The end of a call whose block is on top, its results in place above the
// block's base: what its last statement left goes, the caller's @_, pad,
// scope and state come back.
[[gnu::always_inline]] static inline OP* finish_sub_call()
{
    // The copies may have moved the stack: the base is read again.
    release_block_temps(stack_base + cxstack[cxstack_ix].blk.saved_sp);
    I32 saved_sp;
    PMOP* newpm;
    CONTEXT* cx = pop_block(saved_sp, newpm);
    OP* next = cx->blk.sub.return_op;   // read before a destructor can reuse the block
    CV* called = leave_sub_frame(cx);
    curpm = newpm;
    CLOSE_CALL_SCOPE();
    release_called_sub(called);
    return next;
}

OP* pp_leavesub()
{
    const BLOCK& b = cxstack[cxstack_ix].blk;
    SV** base = stack_base + b.saved_sp;
    stack_sp = b.want == WANT_LIST ? block_results(base, stack_sp, WANT_LIST, false, false)
                                   : copy_scalar_result(base, base, stack_sp, Handover::sub_end);
    return finish_sub_call();
}

// ---- method lookup ----

OP* pp_method()
{
    // Slots by offset: the name's and the invocant's conversions and the
    // method search (which may warn) may call out and move the stack.
    SV* namesv = *stack_sp;
    STRLEN nlen;
    const char* name = SvPV(namesv, nlen);
    I32 markix = TOPMARK();
    if (stack_base + markix + 1 >= stack_sp)
        return die("Can't call method \"%s\" without a package or object reference", name);
    SV* inv = stack_base[markix + 1];
    get_magic(inv);

    SV* ob = nullptr;
    if (SvROK(inv)) {
        ob = SvRV(inv);
    } else {
        const char* pack = SvOK(inv) ? SvPV_nolen(inv) : nullptr;
        GV* iogv = pack && *pack ? gv_fetchpv(pack, 0, SVt_PVIO) : nullptr;
        if (iogv && SvTYPE(iogv) == SVt_PVGV && GvIOp(iogv)) {
            stack_base[markix + 1] = sv_2mortal(newRV(iogv));
            ob = GvIOp(iogv);
        } else {
            if (!pack || !std::isalpha(static_cast<unsigned char>(*pack)))
                return die("Can't call method \"%s\" without a package or object reference", name);
            HV* stash = gv_stashpv(pack, 0);
            if (!stash) {
                if (!gv_stashpv("UNIVERSAL", 0))
                    return die("Can't call method \"%s\" in empty package \"%s\"", name, pack);
                stash = gv_stashpv(pack, 1);
            }
            GV* gv = gv_fetchmethod(stash, name);
            if (!gv)
                return die("Can't locate object method \"%s\" via package \"%s\"", name, pack);
            *stack_sp = gv;
            return op->op_next;
        }
    }
    if (!ob || !SvOBJECT(ob))
        return die("Can't call method \"%s\" on unblessed reference", name);
    HV* stash = SvSTASH(ob);
    GV* gv = gv_fetchmethod(stash, name);
    if (!gv)
        return die("Can't locate object method \"%s\" via package \"%s\"", name,
                   HvNAME(stash) ? HvNAME(stash) : "");
    *stack_sp = gv;
    return op->op_next;
}

} // namespace zarn
