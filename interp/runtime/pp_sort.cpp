// sort with and without a comparison routine, grep and map, and the
// range / flip-flop operators.
#include <cstring>
#include <string>
#include <vector>

#include "runtime/pp.h"
#include "support/diag.h"
#include "values/overload.h"

namespace zarn {

// ---- sort state ----
I32 sort_context_index = -1;

// Set by flop for the enteriter right after it that counts the range.
OP* counted_range_loop = nullptr;

// A comparison's own errors go through die, which brings the argument
// stack back before an eval outside the sort takes them.
[[noreturn]] static void sort_fail(const char* message)
{
    restartop = die("%s", message);
    throw JumpOut{JUMP_DIE};
}

// Runs the comparison with $a and $b aliased to the two values.
static I32 sort_compare_sub(SV* a, SV* b)
{
    I32 oldsave = savestack_ix;
    I32 oldscope = scopestack_ix;
    I32 sort_block = sort_context_index;   // a die past the sort restores the global
    GvSV(firstgv) = a;
    GvSV(secondgv) = b;
    stack_sp = stack_base;
    op = sortcop;
    for (;;) {
        try {
            runops();
            break;
        } catch (JumpOut& jump) {
            // An eval inside the comparison caught a die: go on from there.
            // One outside it takes the whole sort with it.
            if (jump.code != JUMP_DIE || !restartop || cxstack_ix < sort_block)
                throw;
            op = restartop;
            restartop = nullptr;
        }
    }
    if (stack_sp != stack_base + 1)
        sort_fail("Sort subroutine didn't return single value");
    SV* r = *stack_sp;
    if (!r || !(SvIOKp(r) || SvNOKp(r)))
        sort_fail("Sort subroutine didn't return a numeric value");
    I32 result = SvIV(r);
    while (scopestack_ix > oldscope)
        pop_scope();
    leave_scope(oldsave);
    return result;
}

// A value with a string sorts above one without; strings compare as
// unsigned bytes, the shorter first on a tie.
static I32 sort_compare_strings(SV* a, SV* b)
{
    bool as = SvPOK(a) || SvOK(a), bs = SvPOK(b) || SvOK(b);
    if (!as || !bs)
        return as == bs ? 0 : (as ? 1 : -1);
    STRLEN la, lb;
    const char* pa = SvPV(a, la);
    const char* pb = SvPV(b, lb);
    int c = std::memcmp(pa, pb, la < lb ? la : lb);
    if (c)
        return c < 0 ? -1 : 1;
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

// A stable merge sort: well-defined whatever the comparison answers, and
// a die inside it leaves nothing behind but this vector.
template <class Cmp>
static void merge_sort(SV** v, I32 n, Cmp cmp)
{
    std::vector<SV*> tmp(static_cast<size_t>(n));
    for (I32 width = 1; width < n; width *= 2) {
        for (I32 lo = 0; lo < n - width; lo += 2 * width) {
            I32 mid = lo + width;
            I32 hi = mid + width < n ? mid + width : n;
            if (cmp(v[mid - 1], v[mid]) <= 0)
                continue;   // already in order
            I32 i = lo, j = mid, k = 0;
            while (i < mid && j < hi)
                tmp[static_cast<size_t>(k++)] = cmp(v[i], v[j]) <= 0 ? v[i++] : v[j++];
            while (i < mid)
                tmp[static_cast<size_t>(k++)] = v[i++];
            while (j < hi)
                tmp[static_cast<size_t>(k++)] = v[j++];
            std::memcpy(v + lo, tmp.data(), static_cast<size_t>(k) * sizeof(SV*));
        }
    }
}

static const char* glob_name(GV* gv)
{
    SV* name = sv_newmortal();
    gv_efullname(name, gv);
    return SvPVX(name);
}

OP* pp_sort()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    I32 want = want_context();
    if (want != WANT_LIST) {
        sp = mark;
        XPUSHs(sp, &sv_undef);
        stack_sp = sp;
        return op->op_next;
    }
    SV** first = mark + 1;
    bool with_routine = op->op_flags & OPFLAG_STACKED_OPERAND;
    OP* cmpop = nullptr;
    HV* stash = nullptr;
    if (with_routine) {
        OPEN_SCOPE();
        if (op->op_flags & OPFLAG_SPECIAL_FORM) {
            OP* k = cLISTOP(op)->op_first->op_sibling;
            k = cUNOP(k)->op_first;
            k = cUNOP(k)->op_first;
            cmpop = k->op_next;
            stash = curcop->cop_stash;
        } else {
            SV* namesv = *first++;
            GV* gv = nullptr;
            CV* cv = sv_2cv(namesv, &stash, &gv, 0);
            if (!cv || !CvROOT(cv)) {
                stack_sp = mark;
                if (gv) {
                    if (cv && CvXSUB(cv))
                        return die("Xsub \"%s\" called in sort", glob_name(gv));
                    return die("Undefined sort subroutine \"%s\" called", glob_name(gv));
                }
                if (cv && CvXSUB(cv))
                    return die("Xsub called in sort");
                if (cv)
                    return die("Undefined subroutine in sort");
                return die("Not a CODE reference in sort");
            }
            if (!stash)
                stash = CvSTASH(cv);
            cmpop = CvSTART(cv);
            // The body stops at its end, leaving the value on the stack.
            save_sptr(reinterpret_cast<SV**>(&CvROOT(cv)->op_ppaddr));
            CvROOT(cv)->op_ppaddr = ppaddr[OP_null];
            save_sptr(reinterpret_cast<SV**>(&curpad));
            curpad = AvARRAY(static_cast<AV*>(AvARRAY(CvPADLIST(cv))[1]));
        }
    }

    // The values close up over the routine's name, if one was given.
    SV** dst = mark + 1;
    for (SV** p = first; p <= sp; ++p) {
        SV* v = *p;
        if (!v)
            continue;
        if (SvPOK(v))
            SvFLAGS_off(v, SVF_TEMP);
        else
            { STRLEN len; sv_2pv(v, &len); }
        *dst++ = v;
    }
    first = mark + 1;
    I32 n = static_cast<I32>(dst - first);
    sp = first + n - 1;
    stack_sp = sp;

    if (with_routine) {
        if (n > 1) {
            MARK_TEMPS();
            save_sptr(reinterpret_cast<SV**>(&op));
            // A sort inside a comparison must leave the outer one's state
            // and stack alone: it gets a stack of its own for its run.
            save_sptr(reinterpret_cast<SV**>(&sortcop));
            save_sptr(reinterpret_cast<SV**>(&sortstash));
            save_sptr(reinterpret_cast<SV**>(&firstgv));
            save_sptr(reinterpret_cast<SV**>(&secondgv));
            bool nested = sortstack && stack == sortstack;
            if (nested)
                save_sptr(reinterpret_cast<SV**>(&sortstack));
            if (nested || !sortstack) {
                sortstack = newAV();
                AvFLAGS(sortstack) &= static_cast<U8>(~AV_OWNS);
                av_extend(sortstack, 32);
                if (nested)
                    save_freesv(sortstack);   // the outer stack comes back after it
            }
            AV* oldstack = stack;
            switch_stack(oldstack, sortstack);
            if (stash != sortstash || !firstgv) {
                std::string pkg = stash && HvNAME(stash) ? HvNAME(stash) : "main";
                firstgv = gv_fetchpv((pkg + "::a").c_str(), GV_ADD, SVt_PV);
                secondgv = gv_fetchpv((pkg + "::b").c_str(), GV_ADD, SVt_PV);
                sortstash = stash;
            }
            save_sptr(&GvSV(firstgv));
            save_sptr(&GvSV(secondgv));
            save_I32(&sort_context_index);
            CONTEXT* cx = push_block(CXt_LOOP, stack_base, static_cast<U8>(want));
            std::memset(&cx->blk.loop, 0, sizeof cx->blk.loop);
            cx->blk.loop.iter_array = oldstack;   // where a die past the sort must return
            sort_context_index = cxstack_ix;
            sortcop = cmpop;
            merge_sort(first, n, sort_compare_sub);
            I32 saved_sp;
            PMOP* newpm;
            pop_block(saved_sp, newpm);
            curpm = newpm;
            switch_stack(sortstack, oldstack);
            stack_sp = sp;
        }
        CLOSE_SCOPE();
    } else if (n > 1) {
        merge_sort(first, n, sort_compare_strings);
    }
    return op->op_next;
}

void unwind_sort_stacks(I32 ix)
{
    // The outermost sort block above ix knows the stack it was called on.
    AV* target = nullptr;
    for (I32 i = cxstack_ix; i > ix; --i) {
        const CONTEXT* cx = &cxstack[i];
        if (cx->cx_type == CXt_LOOP && !cx->blk.loop.last_target && cx->blk.loop.iter_array)
            target = cx->blk.loop.iter_array;
    }
    if (target && target != stack)
        switch_stack(stack, target);
}

// ---- grep and map ----

OP* pp_grepstart()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + TOPMARK();
    if (sp == mark) {
        POPMARK();
        if (want_context() != WANT_LIST)
            XPUSHs(sp, &sv_no);
        stack_sp = sp;
        return op->op_next->op_next;
    }
    stack_sp = mark + 1;
    PUSHMARK(stack_sp);   // dst
    PUSHMARK(stack_sp);   // src
    OPEN_SCOPE();
    MARK_TEMPS();
    save_sptr(&GvSV(defgv));
    OPEN_SCOPE();
    save_sptr(reinterpret_cast<SV**>(&curpm));
    SV* src = stack_base[*markstack_ptr];
    if (!src)
        src = &sv_undef;
    SvFLAGS_off(src, SVF_TEMP);
    GvSV(defgv) = src;
    stack_sp = sp;
    if (op->op_type == OP_mapstart)
        PUSHMARK(sp);   // top
    return cLOGOP(op->op_next)->op_other;
}

OP* pp_mapstart() { croak("panic: mapstart"); }

// Ends a grep or map: the kept values start above the list's mark.
static OP* finish_filter(I32 dst)
{
    I32 lmark = POPMARK();
    I32 count = dst - lmark - 1;
    SV** sp = stack_base + lmark;
    if (want_context() == WANT_LIST) {
        sp += count;
    } else {
        SV* targ = pp_target();
        sv_setiv(targ, count);
        set_magic(targ);
        XPUSHs(sp, targ);
    }
    stack_sp = sp;
    return op->op_next;
}

static OP* next_element(SV** sp)
{
    OPEN_SCOPE();
    save_sptr(reinterpret_cast<SV**>(&curpm));
    SV* src = stack_base[markstack_ptr[op->op_type == OP_mapwhile ? -1 : 0]];
    if (!src)
        src = &sv_undef;
    SvFLAGS_off(src, SVF_TEMP);
    GvSV(defgv) = src;
    stack_sp = sp;
    return cLOGOP(op)->op_other;
}

OP* pp_grepwhile()
{
    SV** sp = stack_sp;
    SV* v = *sp--;
    if (slot_true(v))
        stack_base[markstack_ptr[-1]++] = stack_base[markstack_ptr[0]];
    ++markstack_ptr[0];
    CLOSE_SCOPE();
    if (markstack_ptr[0] <= static_cast<I32>(sp - stack_base))
        return next_element(sp);
    CLOSE_SCOPE();
    POPMARK();   // src
    I32 dst = POPMARK();
    return finish_filter(dst);
}

OP* pp_mapwhile()
{
    SV** sp = stack_sp;
    I32 top = markstack_ptr[0];
    I32 src = ++markstack_ptr[-1];
    I32 dst = markstack_ptr[-2];
    I32 count = static_cast<I32>(sp - stack_base) - top;
    if (count > 0) {
        if (count > src - dst) {
            // Results outgrow the consumed input: move the rest up.
            I32 shift = count - (src - dst);
            I32 remaining = static_cast<I32>(sp - stack_base) - src + 1;
            if (shift < remaining)
                shift = remaining;
            EXTEND(sp, shift);
            SV** from = stack_base + src;
            std::memmove(from + shift, from, static_cast<size_t>(remaining) * sizeof(SV*));
            src += shift;
            top += shift;
            sp += shift;
            markstack_ptr[-1] = src;
            markstack_ptr[0] = top;
        }
        SV** values = stack_base + top + 1;
        SV** to = stack_base + dst;
        for (I32 i = 0; i < count; ++i) {
            SV* v = values[i] ? values[i] : &sv_undef;
            to[i] = SvTEMP(v) ? v : sv_mortalcopy(v);
        }
        dst += count;
        markstack_ptr[-2] = dst;
        sp = stack_base + top;
    }
    CLOSE_SCOPE();
    if (src > top) {
        POPMARK();   // top
        CLOSE_SCOPE();
        POPMARK();   // src
        POPMARK();   // dst
        return finish_filter(dst);
    }
    return next_element(sp);
}

// ---- range and flip-flop ----

OP* pp_range()
{
    if (want_context() == WANT_LIST)
        return cCONDOP(op)->op_true;
    return SvTRUE(pp_target()) ? cCONDOP(op)->op_false : cCONDOP(op)->op_true;
}

// The end test of a flip or flop: a constant compares with $.
static bool range_test(SV* sv)
{
    if (op->op_private & OPPRIV_LINE_NUMBER) {
        IO* io = last_in_gv ? GvIOp(last_in_gv) : nullptr;
        return io && SvIV(sv) == IoLINES(io);
    }
    return SvTRUE(sv);
}

OP* pp_flip()
{
    CONDOP* range = cCONDOP(cUNOP(op)->op_first);
    if (want_context() == WANT_LIST)
        return range->op_false;
    SV** sp = stack_sp;
    SV* targ = pp_target();
    if (range_test(*sp)) {
        sv_setiv(curpad[range->op_targ], 1);
        if (op->op_flags & OPFLAG_SPECIAL_FORM) {
            sv_setiv(targ, 1);
            *sp = targ;
            return op->op_next;
        }
        sv_setiv(targ, 0);
        stack_sp = sp - 1;
        return range->op_false;
    }
    sv_setpvn(targ, "", 0);
    *sp = targ;
    return op->op_next;
}

// The foreach that takes this range as its whole list, if any: then the
// range is counted by the loop instead of being spread on the stack.
static OP* counting_foreach(SV** sp)
{
    OP* o = op->op_next;
    while (o && o->op_type == OP_null)
        o = o->op_next;
    if (o && o->op_type == OP_gv)
        o = o->op_next;
    if (o && o->op_type == OP_rv2gv)
        o = o->op_next;
    if (!o || o->op_type != OP_enteriter || (o->op_flags & OPFLAG_STACKED_OPERAND))
        return nullptr;
    // The two ends must be the whole list above the loop's mark.
    if (markstack_ptr <= markstack || stack_base + TOPMARK() != sp - 2)
        return nullptr;
    return o;
}

OP* pp_flop()
{
    SV** sp = stack_sp;
    if (want_context() == WANT_LIST) {
        if (OP* loop = counting_foreach(sp)) {
            SV* left = sp[-1];
            if (SvIOKp(left) || SvNOKp(left) || !SvPOKp(left) ||
                (looks_like_number(left) && *SvPVX(left) != '0')) {
                sp[-1] = sv_2mortal(newSViv(SvIV(left)));
                sp[0] = sv_2mortal(newSViv(SvIV(sp[0])));
                counted_range_loop = loop;
                return op->op_next;
            }
        }
        SV* right = *sp--;
        SV* left = *sp--;
        if (SvIOKp(left) || SvNOKp(left) || !SvPOKp(left) ||
            (looks_like_number(left) && *SvPVX(left) != '0')) {
            int64_t i = SvIV(left);
            int64_t max = SvIV(right);
            if (i <= max) {
                EXTEND(sp, static_cast<int>(max - i + 1));
                for (; i <= max; ++i)
                    *++sp = sv_2mortal(newSViv(static_cast<IV>(i)));
            }
        } else {
            SV* sv = sv_mortalcopy(left);
            STRLEN rlen;
            const char* rs_text = SvPV(right, rlen);
            while (!SvIOKp(sv) && !SvNOKp(sv) && SvCUR(sv) <= rlen) {
                XPUSHs(sp, sv);
                if (SvCUR(sv) == rlen && !std::memcmp(SvPVX(sv), rs_text, rlen))
                    break;
                sv = sv_2mortal(newSVsv(sv));
                sv_inc(sv);
            }
        }
        stack_sp = sp;
        return op->op_next;
    }
    OP* flip = cUNOP(op)->op_first;
    SV* targ = curpad[flip->op_targ];
    sv_inc(targ);
    if (range_test(*sp)) {
        sv_setiv(curpad[cUNOP(flip)->op_first->op_targ], 0);
        sv_catpvn(targ, "E0", 2);
    }
    *sp = targ;
    return op->op_next;
}

} // namespace zarn
