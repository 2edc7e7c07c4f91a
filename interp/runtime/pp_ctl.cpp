// Control flow across blocks: the context searches, loops and their
// exits, return, goto, caller and wantarray, and the small logical
// operators.
#include <cstring>

#include "driver/driver.h"
#include "runtime/pp.h"
#include "support/diag.h"

namespace zarn {

// Index of the loop block pushed around a sort comparison, and the foreach
// that counts a range instead of iterating over its values (pp_sort.cpp).
extern I32 sort_context_index;
extern OP* counted_range_loop;

// ---- context searches ----

I32 find_sub_context(I32 ix)
{
    // An eval counts as a sub here, because return leaves either one. The walk goes outward and
    // includes ix itself, so a caller that wants the next enclosing frame passes ix - 1; a
    // negative ix falls through to -1.
    for (; ix >= 0; --ix) {
        I32 t = cxstack[ix].cx_type;
        if (t == CXt_SUB || t == CXt_EVAL)
            return ix;
    }
    return -1;
}

// Passes over subs, loops and blocks silently, since a die may leave them all; die_with hands the
// index to unwind_sort_stacks.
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
    // The op being run supplies the verb of the message; a plain block matches none of the tests
    // and stays silent.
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

// Subs and evals do not stop the search, they just draw a warning as they are passed, so the
// warnings come out even when no loop is found.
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

// Starts at the top of the context stack; a loop with another label, or with none, is passed over
// without a warning.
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

// Reduces the context to two answers: whatever is not list counts as scalar, and so does code
// outside a sub or eval. pp_wantarray tells that last case apart.
I32 dowantarray()
{
    I32 ix = find_sub_context(cxstack_ix);
    if (ix < 0)
        return WANT_SCALAR;
    return cxstack[ix].blk.want == WANT_LIST ? WANT_LIST : WANT_SCALAR;
}

// Drops the blocks above ix and leaves the one at ix in place: with blocks 0 to 5 and ix 3, it
// takes off 5 and then 4. The loop itself undoes just sub frames and eval state; callers reset the
// other stacks from the header of the surviving block.
void dounwind(I32 ix)
{
    while (cxstack_ix > ix) {
        CONTEXT* cx = &cxstack[cxstack_ix--];
        switch (cx->cx_type) {
        case CXt_SUB:
            pop_sub_frame(cx);
            break;
        case CXt_EVAL:
            // Evals are undone from the inside out, so the values left at the end are those from
            // before the outermost eval dropped.
            in_eval = cx->blk.eval.saved_in_eval;
            eval_root = cx->blk.eval.saved_eval_root;
            break;
        default:
            break;
        }
    }
}

// The stack top of the innermost block with a header.
static I32 innermost_base()
{
    // A substitution entry has no header, so its saved_sp must not be read.
    for (I32 ix = cxstack_ix; ix >= 0; --ix)
        if (cxstack[ix].cx_type != CXt_SUBST)
            return cxstack[ix].blk.saved_sp;
    return 0;
}

// Copies the values (first, sp] down to start above dst: all as mortal
// copies in list context, the top (or undef) in scalar context.
static SV** copy_results(SV** dst, SV** first, SV** sp, I32 want)
{
    // Copying upward in place needs dst at or below first: with dst at 4 and values at 8 and 9,
    // they land in 5 and 6, and no value is overwritten before it is read.
    if (want == WANT_LIST) {
        for (SV** p = first + 1; p <= sp; ++p)
            *++dst = sv_mortalcopy(*p ? *p : &sv_undef);
        return dst;
    }
    // Scalar context writes a slot even when there is no value, so it can go beyond stack_max.
    // EXTEND may move the stack, so dst is rebuilt from its offset; afterwards a caller must use
    // the returned pointer, not its older ones.
    SV* result = sp > first && *sp ? sv_mortalcopy(*sp) : &sv_undef;
    if (dst + 1 > stack_max) {
        I32 off = static_cast<I32>(dst - stack_base);
        SV** s = dst;
        EXTEND(s, 1);
        dst = stack_base + off;
    }
    *++dst = result;
    return dst;
}

// ---- loops ----

static void fill_loop(CONTEXT* cx, I32 result_offset)
{
    // The label is taken from the current statement, so this must run while curcop is still the
    // one holding the loop. The iterator fields start empty and pp_enteriter fills them
    // afterwards.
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

// Two scopes are opened because next and redo undo the saves of the inner one, while the outer one
// lasts until the loop is left; pp_leaveloop and pp_last close both.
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

void save_foreach_slot(SV** slot);   // pp_hot.cpp

// Sets up a foreach. The glob of the loop variable, if there is one, lies on top of the array
// operand, so it is popped first.
OP* pp_enteriter()
{
    SV** sp = stack_sp;
    I32 mark = POPMARK();
    I32 want = want_context();
    OPEN_SCOPE();
    MARK_TEMPS();
    SV** slot;
    if (op->op_targ) {
        // A nonzero op_targ is the pad index of the loop variable; otherwise the scalar slot of a
        // glob is used.
        slot = &curpad[op->op_targ];
    } else {
        GV* gv = static_cast<GV*>(*sp--);
        slot = &GvSV(gv);
    }
    SV* saved = *slot;
    // Saved before the second OPEN_SCOPE, and so in the outer scope: next and redo unwind the
    // inner scope alone, which leaves the loop variable's saved value untouched until the loop
    // ends.
    save_foreach_slot(slot);
    OPEN_SCOPE();
    AV* av = nullptr;
    if (op->op_flags & OPFLAG_STACKED_OPERAND)
        av = static_cast<AV*>(*sp--);
    // The block's base lies above the values, so the body's work leaves them alone, while
    // result_offset is the mark below them. With the mark at 4 and values at 5 to 7, saved_sp is 7
    // and results later land from 5 upward.
    CONTEXT* cx = push_block(CXt_LOOP, sp, static_cast<U8>(want));
    fill_loop(cx, mark);
    BLOCK_LOOP& lp = cx->blk.loop;
    lp.iter_slot = slot;
    lp.iter_saved = saved;
    // Counting needs the marker to name this very op, no array operand, and exactly two values
    // above the mark. The marker is cleared in either case, so a later foreach cannot pick it up.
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
        // The values are walked where they lie, with the argument stack itself as the array. With
        // the mark at 4 and values at 5 to 7, the fill becomes 7 and the index 4, one before the
        // first value.
        lp.iter_array = stack;
        AvFILLp(stack) = static_cast<I32>(sp - stack_base);
        lp.iter_index = mark;
    }
    stack_sp = sp;
    return op->op_next;
}

// Results are copied while both scopes are still open, because closing them undoes saves, the
// foreach variable's among them, and could change or free what the results refer to.
OP* pp_leaveloop()
{
    SV** sp = stack_sp;
    I32 saved_sp;
    PMOP* newpm;
    CONTEXT* cx = pop_block(saved_sp, newpm);
    SV** base = stack_base + saved_sp;
    // For a foreach this lies below base, so the results replace the list that was looped over;
    // for a plain loop the two are equal.
    SV** dst = stack_base + cx->blk.loop.result_offset;
    I32 want = cx->blk.want;
    if (want != WANT_LIST && (op->op_private & OPPRIV_VOID_CONTEXT))
        sp = dst;
    else
        sp = copy_results(dst, base, sp, want);
    stack_sp = sp;
    curpm = newpm;
    CLOSE_SCOPE();
    CLOSE_SCOPE();
    return op->op_next;
}

// Finds the loop a last/next/redo names; dies with the op's own words.
// A negative index comes with `resume`, the op die chose.
static I32 loop_target(const char* word, OP*& resume)
{
    // The flag marks the form without a label. die may return the op at which to resume instead of
    // throwing, so its answer travels through resume and the caller must return it as the next op.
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

// Leaves the loop without running its leaveloop op: the block is popped and the results are moved
// here, and execution goes on after last_target.
OP* pp_last()
{
    OP* resume = nullptr;
    I32 ix = loop_target("last", resume);
    if (ix < 0)
        return resume;
    if (!cxstack[ix].blk.loop.last_target)   // the block around a sort comparison
        return die("Can't \"last\" outside a block");
    SV** sp = stack_sp;
    // Must be read before dounwind: the values of the statement in progress lie above the base of
    // the innermost block, which may be higher than the loop's own.
    SV** first = stack_base + innermost_base();
    if (ix < cxstack_ix)
        dounwind(ix);
    I32 saved_sp;
    PMOP* newpm;
    CONTEXT* cx = pop_block(saved_sp, newpm);
    if (cx->cx_type != CXt_LOOP)
        return die("panic: last");
    OP* next = cx->blk.loop.last_target->op_next;
    SV** dst = stack_base + cx->blk.loop.result_offset;
    CLOSE_SCOPE();
    // An empty range gives no values in list context and undef in scalar context.
    if (first > sp)
        first = sp;
    stack_sp = copy_results(dst, first, sp, cx->blk.want);
    curpm = newpm;
    CLOSE_SCOPE();
    return next;
}

// Shared by next and redo. The loop block stays pushed, and the stacks go back to where they stood
// when it was entered.
static OP* restart_iteration(I32 ix, bool redo)
{
    BLOCK_LOOP& target = cxstack[ix].blk.loop;
    if (!(redo ? target.redo_target : target.next_target))   // the block around a sort comparison
        return die("Can't \"%s\" outside a block", redo ? "redo" : "next");
    if (ix < cxstack_ix)
        dounwind(ix);
    CONTEXT* cx = &cxstack[cxstack_ix];
    stack_sp = stack_base + cx->blk.saved_sp;
    markstack_ptr = markstack + cx->blk.saved_mark_offset;
    scopestack_ix = cx->blk.saved_scopestack_ix;
    retstack_ix = cx->blk.saved_retstack_ix;
    // Undoes what was saved since the loop's inner scope was opened, such as values localized
    // during this pass, but not the loop variable, which was saved in the outer scope.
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

OP* pp_return()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();

    // A return ends the comparison itself when no sub or eval was entered inside it. With the
    // sort's block at 3 and the nearest sub at 1, 1 < 3 holds; a sub called from the comparison
    // would sit at 4 or higher and takes the ordinary path below.
    if (stack == sortstack && sortstack) {
        if (cxstack_ix == sort_context_index || find_sub_context(cxstack_ix) < sort_context_index) {
            if (cxstack_ix > sort_context_index)
                dounwind(sort_context_index);
            // The result goes to the first slot of the sort stack, and no next op is handed back.
            stack_base[1] = sp > mark ? *sp : &sv_undef;
            stack_sp = stack_base + 1;
            return nullptr;
        }
    }

    I32 ix = find_sub_context(cxstack_ix);
    if (ix < 0)
        return die("Can't return outside a subroutine");
    if (ix < cxstack_ix)
        dounwind(ix);
    I32 saved_sp;
    PMOP* newpm;
    CONTEXT* cx = pop_block(saved_sp, newpm);
    I32 want = cx->blk.want;
    SV** base = stack_base + saved_sp;
    if (mark > sp)
        mark = sp;
    if (cx->cx_type == CXt_EVAL) {
        // The eval is already popped and its state restored, so a die below goes to an enclosing
        // eval and not to the one being left.
        in_eval = cx->blk.eval.saved_in_eval;
        eval_root = cx->blk.eval.saved_eval_root;
        if (cx->blk.eval.entry_op_type == OP_require) {
            // In list context one value of any kind will do; in scalar context the last value must
            // be true. On failure the file's entry is deleted, so a later require loads it again.
            bool ok = want == WANT_LIST ? sp > mark : (sp > mark && slot_true(*sp));
            if (!ok) {
                const char* name = cx->blk.eval.file_name ? cx->blk.eval.file_name : "";
                hv_delete(GvHVn(incgv), name, static_cast<I32>(std::strlen(name)), HV_DELETE_DISCARD);
                return die("%s did not return a true value", name);
            }
        }
        stack_sp = copy_results(base, mark, sp, want);
    } else if (cx->cx_type == CXt_SUB) {
        // Copied before pop_sub_frame, since a returned value may be held by the frame, for
        // instance as an element of its argument array.
        stack_sp = copy_results(base, mark, sp, want);
        pop_sub_frame(cx);
    } else {
        return die("panic: return");
    }
    curpm = newpm;
    CLOSE_SCOPE();
    return pop_return();
}

// ---- goto and dump ----

constexpr int GOTO_MAX_DEPTH = 64;

// Searches the tree under o for a statement labelled `label`, collecting
// the block-entering ops on the way; skip is the tree searched last.
static OP* find_label(OP* o, const char* label, OP** list, int& n, OP* skip, bool& too_deep)
{
    I32 type = o->op_type;
    // The first child of such an op enters its block; do_goto runs the collected ops to set up the
    // blocks around the label. The limit keeps one of the 64 slots for the null that ends the
    // list.
    if (type == OP_leave || type == OP_scope || type == OP_leaveloop || type == OP_leavetry) {
        if (n >= GOTO_MAX_DEPTH - 1) {
            too_deep = true;
            return nullptr;
        }
        list[n++] = cUNOP(o)->op_first;
    }
    if (!(o->op_flags & OPFLAG_HAS_CHILDREN))
        return nullptr;
    // Direct children are checked before going deeper, so a label at this level wins over the same
    // label nested inside an earlier sibling.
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
            // A later statement replaces the one recorded before it, so what stays is the last
            // statement ahead of the branch that holds the label.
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
        // Forgets what a fruitless branch collected; the statement's own entry stays, because
        // before was taken after it was added.
        n = before;
    }
    n = base;
    return nullptr;
}

// Replaces the running sub by cv under the same return address, so cv returns straight to the old
// sub's caller. The arguments go to the stack, the old sub's state is undone, and then cv is
// entered; a native cv gives up the frame as well.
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
    // find_sub_context stops at evals too, so a goto from an eval inside the sub is refused.
    if (ix < 0 || cxstack[ix].cx_type != CXt_SUB)
        return die("Can't goto subroutine outside a subroutine");
    if (ix < cxstack_ix)
        dounwind(ix);
    CONTEXT* cx = &cxstack[cxstack_ix];
    SV** sp = stack_base + cx->blk.saved_sp;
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
            // An owning array drops its references when it is cleared, so each value gets one more
            // first, released later as a mortal.
            if (AvREAL(args))
                a = sv_2mortal(SvREFCNT_inc(a));
            sp[i + 1] = a;
        }
        AV* cur = GvAV(defgv);
        // The glob gets the caller's argument array back before this one is emptied.
        GvAV(defgv) = sub.caller_args;
        // An owning array releases its elements and goes back to the state that may own but does
        // not; one that only borrowed is marked empty without releasing a thing.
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
    SV** mark = sp;
    sp += items;
    CV* oldcv = sub.cv;
    // Undoes the old sub's saved values before the new one starts; the arguments are already on
    // the stack.
    UNWIND_SAVES(scopestack[scopestack_ix - 1]);
    MARK_TEMPS();
    if (--CvDEPTH(oldcv) == 0)
        sv_2mortal(oldcv);   // released at the next statement, not under our feet

    if (CvXSUB(cv)) {
        --cxstack_ix;   // the frame is gone: the native sub returns to our caller
        stack_sp = sp;
        PUSHMARK(mark);
        CvXSUB(cv)(cv);
        if (cx->blk.want != WANT_LIST) {
            SV* result = stack_sp > mark ? *stack_sp : &sv_undef;
            mark[1] = result;
            stack_sp = mark + 1;
        }
        CLOSE_SCOPE();
        return pop_return();
    }
    // The kept frame now describes the new sub. saved_depth is read before enter_sub_depth, so it
    // holds the depth from before this entry.
    sub.cv = cv;
    sub.gv = CvGV(cv);
    sub.saved_depth = static_cast<U16>(CvDEPTH(cv));
    enter_sub_depth(cv);
    if (has_args) {
        sub.caller_args = nullptr;
        set_sub_args(cx, mark + 1, items);
    }
    stack_sp = sp;
    return CvSTART(cv);
}

// Serves goto and dump. An operand is a code reference, code itself or the text of a label;
// without one the label comes from the op. Only dump may go without a label, and target then stays
// null.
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
        // Goes from the innermost block outward, and the kind of block decides which tree is
        // searched.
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
            // A saved statement is just a starting point: each sibling after it is first compared
            // with the label and then searched inside.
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
            stack_sp = stack_base + cx->blk.saved_sp;
            markstack_ptr = markstack + cx->blk.saved_mark_offset;
            scopestack_ix = cx->blk.saved_scopestack_ix;
            retstack_ix = cx->blk.saved_retstack_ix;
            UNWIND_SAVES(scopestack[scopestack_ix]);
        }
        list[n] = nullptr;
        if (n >= 2) {
            OP* saved = op;
            // Runs the collected ops as if control had come through them. op is set for each,
            // since op functions read their operands from it, and is put back afterwards.
            for (int i = 1; i < n; ++i) {
                op = list[i];
                op->op_ppaddr();
            }
            op = saved;
        }
    }
    if (dumping) {
        // my_unexec runs with the target in restartop and the flag set; if it returns, both are
        // cleared and this run goes on at the target.
        restartop = target;
        do_undump = true;
        my_unexec();
        restartop = nullptr;
        do_undump = false;
    }
    if (stack == signalstack && signalstack) {
        // Returning the target would go on running on the signal stack; the throw leaves that run
        // and passes the target in restartop.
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
    // Frames of the debugger's sub do not count as levels. With count 0 and such a frame
    // innermost, count rises to 1, drops back to 0, and the next frame out is taken.
    for (;;) {
        if (ix < 0) {
            if (want != WANT_LIST)
                XPUSHs(sp, &sv_undef);
            stack_sp = sp;
            return op->op_next;
        }
        if (dbcv && cxstack[ix].cx_type == CXt_SUB && cxstack[ix].blk.sub.cv == dbcv)
            ++count;
        if (count-- <= 0)
            break;
        ix = find_sub_context(ix - 1);
    }
    CONTEXT* cx = &cxstack[ix];
    CONTEXT* info = cx;
    // When the debugger routed the call through its own sub, that outer frame knows the real place
    // of the call, its context and its argument flag; cx still supplies the name.
    if (cx->cx_type == CXt_SUB && dbcv) {
        I32 outer = find_sub_context(ix - 1);
        if (outer >= 0 && cxstack[outer].cx_type == CXt_SUB && cxstack[outer].blk.sub.cv == dbcv)
            info = &cxstack[outer];
    }
    COP* cop = info->blk.saved_cop;
    const char* pkg = cop->cop_stash && HvNAME(cop->cop_stash) ? HvNAME(cop->cop_stash) : "main";
    if (want != WANT_LIST) {
        SV* targ = pp_target();
        sv_setpv(targ, pkg);
        set_magic(targ);
        XPUSHs(sp, targ);
        stack_sp = sp;
        return op->op_next;
    }
    // At most eight values follow: three for the place, three more with an operand, and two for an
    // eval of a string or a file.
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
                // The elements are copied in below without raising their counts, so this array
                // must not own them; otherwise clearing it would release values that belong to the
                // call.
                AvFLAGS(dbargs) &= static_cast<U8>(~(AV_OWNS | AV_CAN_OWN));
            }
            AV* args = info->blk.sub.call_args;
            if (args) {
                // Include what shift already took off the front.
                SV** from = AvALLOC(args);
                // If shift took two off the front and one is left, the offset is 2 and the fill 0,
                // so n is 2 + 0 + 1 = 3.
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
    stack_sp = sp;
    return op->op_next;
}

OP* pp_wantarray()
{
    SV** sp = stack_sp;
    I32 ix = find_sub_context(cxstack_ix);
    // Undef means outside a sub or eval; void context gives the same false as scalar context.
    SV* result = ix < 0 ? &sv_undef : yes_or_no(cxstack[ix].blk.want == WANT_LIST);
    XPUSHs(sp, result);
    stack_sp = sp;
    return op->op_next;
}

// ---- small logical operators ----

OP* pp_xor()
{
    SV** sp = stack_sp;
    // The right operand is on top; the result takes over the left one's slot.
    bool right = slot_true(sp[0]);
    bool left = slot_true(sp[-1]);
    sp[-1] = yes_or_no(left != right);
    stack_sp = sp - 1;
    return op->op_next;
}

OP* pp_andassign()
{
    // The left value stays on the stack in both cases: it is the result when false, and otherwise
    // op_other continues with it in place.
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
    // Runs whether or not the debugger is called: the statement starts with the value stack at the
    // base of its block.
    stack_sp = stack_base + innermost_base();
    FREE_TEMPS();
    bool wanted = op->op_private || (DBsingle && SvIV(DBsingle)) || (DBsignal && SvIV(DBsignal)) ||
                  (DBtrace && SvIV(DBtrace));
    if (!wanted)
        return op->op_next;
    CV* cv = DBgv ? GvCV(DBgv) : nullptr;
    if (!cv)
        return die("No DB::DB routine defined");
    // Keeps the debugger routine from being entered again while it is running, unless that bit of
    // debug is set.
    if (CvDEPTH(cv) >= 1 && !(debug & 0x40000000))
        return op->op_next;
    OPEN_SCOPE();
    MARK_TEMPS();
    save_I32(&debug);
    // The stack top comes back as an offset: DB::DB may grow (move) the stack.
    save_destructor(restore_stack_offset,
                    reinterpret_cast<void*>(static_cast<intptr_t>(stack_sp - stack_base)));
    debug = 0;
    // The routine returns to the op after this one, so it runs ahead of the rest of the statement.
    push_return(op->op_next);
    CONTEXT* cx = push_block(CXt_SUB, stack_sp, WANT_LIST);
    BLOCK_SUB& sub = cx->blk.sub;
    sub.cv = cv;
    sub.gv = CvGV(cv);
    sub.saved_defoutgv = nullptr;
    sub.caller_args = nullptr;
    sub.call_args = nullptr;
    sub.saved_depth = static_cast<U16>(CvDEPTH(cv));
    sub.has_args = 0;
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
    XPUSHs(sp, &sv_yes);
    stack_sp = sp;
    return op->op_next;
}

OP* pp_exit()
{
    I32 status = 0;
    if (op->op_private & 15)
        status = SvIV(*stack_sp--);
    // my_exit must not return, since no next op is given after it.
    my_exit(static_cast<U32>(status));
}

} // namespace zarn
