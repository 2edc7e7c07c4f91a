// Subroutine call and return, @_ aliasing, recursion pads and method
// lookup.
#include <cctype>
#include <cstring>

#include "driver/driver.h"
#include "runtime/pp.h"
#include "support/diag.h"

namespace zarn {

// ---- pads and @_ ----

void pad_for_depth(CV* cv, I32 depth)
{
    // Slot 0 of the padlist holds the names and slot n the pad for depth n. A pad once made is
    // kept, so a later descent to the same depth returns here. The pad for depth - 1 must exist as
    // the model for the new one; enter_sub_depth ensures this by going down one level at a time.
    AV* padlist = CvPADLIST(cv);
    if (!padlist || AvFILLp(padlist) >= depth)
        return;
    SV** lists = AvARRAY(padlist);
    AV* names = static_cast<AV*>(lists[0]);
    AV* oldpad = static_cast<AV*>(lists[depth - 1]);
    SV** oldslots = AvARRAY(oldpad);
    I32 namefill = names ? AvFILLp(names) : -1;
    // Nameless slots can lie beyond the last name, so the larger of the two sizes counts. The loop
    // below stops before slot 0, which is for @_.
    I32 top = AvFILLp(oldpad) > namefill ? AvFILLp(oldpad) : namefill;
    AV* newpad = newAV();
    av_extend(newpad, top);
    for (I32 ix = top; ix > 0; --ix) {
        SV* namesv = ix <= namefill ? AvARRAY(names)[ix] : nullptr;
        SV* sv;
        if (namesv && namesv != &sv_undef && SvPOK(namesv) && SvCUR(namesv)) {
            const char* name = SvPVX(namesv);
            // A fake name stands for a variable captured from outside: all depths share its value,
            // each pad holding a reference. The sub's own lexicals are made afresh by sigil, so
            // that recursion levels do not overwrite each other.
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
        av_store(newpad, ix, sv);
    }
    AV* args = newAV();
    av_extend(args, 0);
    // AV_OWNS stays off: the array borrows its elements, and set_sub_args fills it without raising
    // their counts.
    AvFLAGS(args) = AV_CAN_OWN;
    av_store(newpad, 0, args);
    av_store(padlist, depth, newpad);
    AvFILLp(padlist) = depth;
}

void enter_sub_depth(CV* cv)
{
    // Level 1 uses the pad already in slot 1 and takes a reference that keeps the sub alive while
    // it runs; pop_sub_frame gives it up when the depth is back to 0.
    I32 depth = ++CvDEPTH(cv);
    if (depth == 1) {
        SvREFCNT_inc(cv);
    } else {
        // Tested for equality, so a runaway recursion warns once on its way down and not at every
        // level past 100.
        if (depth == 100 && dowarn && CvGV(cv)) {
            SV* name = sv_newmortal();
            gv_efullname(name, CvGV(cv));
            warn("Deep recursion on subroutine \"%s\"", SvPVX(name));
        }
        pad_for_depth(cv, depth);
    }
    // Saved in the scope pp_entersub opened, so the CLOSE_SCOPE in pp_leavesub brings the caller's
    // pad back.
    save_sptr(reinterpret_cast<SV**>(&curpad));
    curpad = AvARRAY(static_cast<AV*>(AvARRAY(CvPADLIST(cv))[depth]));
}

void set_sub_args(CONTEXT* cx, SV** first, I32 items)
{
    // This is the callee's pad only once enter_sub_depth has run, so that call must come first.
    AV* av = static_cast<AV*>(curpad[0]);
    if (!av) {
        // A pad made without an @_ slot (not by newSUB): give it one.
        av = newAV();
        AvFLAGS(av) = AV_CAN_OWN;
        curpad[0] = av;
    }
    // If the array came to own its elements, release them and return to borrowing; otherwise the
    // uncounted pointers stored below would later be released without ever having been counted.
    if (AvREAL(av)) {
        av_clear(av);
        AvFLAGS(av) &= static_cast<U8>(~AV_OWNS);
        AvFLAGS(av) |= AV_CAN_OWN;
    }
    // The caller's array moves into the frame with its count unchanged. The callee's gains one for
    // the glob, which pop_sub_frame drops.
    cx->blk.sub.caller_args = GvAV(defgv);
    cx->blk.sub.call_args = av;
    GvAV(defgv) = static_cast<AV*>(SvREFCNT_inc(av));
    // Shifting moves AvARRAY forward and lowers AvMAX, so that room is reclaimed before growing.
    // With four slots and two shifts, AvMAX is 1; four arguments do not fit until it is put back
    // to 3, and then no extension is needed.
    if (items > AvMAX(av) + 1) {
        SV** alloc = AvALLOC(av);
        if (AvARRAY(av) != alloc) {
            AvMAX(av) += static_cast<I32>(AvARRAY(av) - alloc);
            AvARRAY(av) = alloc;
        }
        if (items > AvMAX(av) + 1)
            av_extend(av, items - 1);
    }
    SV** dst = AvARRAY(av);
    // The slots alias the caller's values, so assigning to $_[0] changes the caller's variable.
    // Null entries become undef.
    for (I32 i = 0; i < items; ++i) {
        SV* sv = first[i] ? first[i] : &sv_undef;
        SvFLAGS_off(sv, SVF_TEMP);
        dst[i] = sv;
    }
    AvFILLp(av) = items - 1;
}

void pop_sub_frame(CONTEXT* cx)
{
    // has_args and cv are cleared once dealt with, so a second call on the same frame does
    // nothing.
    BLOCK_SUB& sub = cx->blk.sub;
    if (sub.has_args) {
        AV* args = GvAV(defgv);
        GvAV(defgv) = sub.caller_args;
        AV* call_args = sub.call_args;
        if (call_args) {
            // The aliases were never owned: forget them before the array
            // might release them.
            if (!AvREAL(call_args))
                AvFILLp(call_args) = -1;
            else
                av_clear(call_args);
            AvFLAGS(call_args) &= static_cast<U8>(~AV_OWNS);
            AvFLAGS(call_args) |= AV_CAN_OWN;
        }
        if (args)
            SvREFCNT_dec(args);
        sub.has_args = 0;
    }
    if (sub.cv) {
        CV* cv = sub.cv;
        sub.cv = nullptr;
        // Every frame raised the depth by one; the 16-bit saved depth
        // would wrap beyond 65535 levels.  The call's reference goes at
        // the next statement: the scope still to be left clears lexicals
        // in this sub's pad.
        if (--CvDEPTH(cv) == 0)
            sv_2mortal(cv);
    }
}

// ---- entersub ----

// The full name of a sub's glob, as messages give it.
static const char* sub_name(GV* gv)
{
    SV* name = sv_newmortal();
    gv_efullname(name, gv);
    return SvPVX(name);
}

// Resolves the top operand to a CV, finds a replacement if that has no body, then either pushes a
// frame and returns the sub's first op or runs a native on the spot. The scope opened on the way
// is closed by pp_leavesub in the first case and at the end of this function in the second.
OP* pp_entersub()
{
    SV** sp = stack_sp;
    SV* sv = *sp--;
    stack_sp = sp;
    CV* cv = nullptr;
    GV* code_gv = nullptr;

    // The mark is popped and the arguments dropped all the same, and outside list context one
    // undef stands for the result.
    if (sv == &sv_yes) {
        // A missing import or unimport: nothing to call.
        sp = stack_base + POPMARK();
        if (want_context() != WANT_LIST)
            XPUSHs(sp, &sv_undef);
        stack_sp = sp;
        return op->op_next;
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
            const char* name = sub_name(code_gv);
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
    MARK_TEMPS();

    // A loop, because the replacement may itself be only a declaration. Each pass ends in a CV to
    // try next or in an error.
    while (!CvROOT(cv) && !CvXSUB(cv)) {
        GV* cvgv = CvGV(cv);
        if (!cvgv)
            return die("Undefined subroutine called");
        if (SvFAKE(cv) && GvCV(cvgv) && GvCV(cvgv) != cv) {
            CV* now = GvCV(cvgv);
            if (code_gv && GvCV(code_gv) == cv) {
                // The new sub gains its reference before the old one loses its own, so the glob
                // never holds an uncounted pointer.
                SvREFCNT_inc(now);
                GvCV(code_gv) = now;
                SvREFCNT_dec(cv);
            }
            cv = now;
            continue;
        }
        GV* egv = GvEGVx(cvgv);
        GV* autogv = GvSTASH(egv) ? gv_fetchmethod(GvSTASH(egv), "AUTOLOAD") : nullptr;
        // Comparing with cvgv stops an AUTOLOAD that has no body from being chosen as its own
        // replacement for ever.
        if (autogv && autogv != reinterpret_cast<GV*>(&sv_yes) && autogv != cvgv && GvCV(autogv)) {
            CV* autocv = GvCV(autogv);
            // The wanted name goes into the variable beside the glob where AUTOLOAD was defined,
            // so one reached through another package's glob still finds it in its own.
            GV* namegv = CvGV(autocv) ? CvGV(autocv) : autogv;
            SV* var = GvSV(namegv);
            gv_efullname(var, cvgv);
            if (tainting)
                sv_unmagic(var, 't');
            cv = autocv;
            continue;
        }
        const char* name = sub_name(cvgv);
        return die("Undefined subroutine &%s called", name);
    }

    I32 want = want_context();

    // The debugger's routine runs in place of the sub and learns from dbsv what was called: a
    // reference for anonymous subs and clones, else the full name. save_item restores the old
    // value when the scope closes.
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

    if (!CvXSUB(cv)) {
        SV** mark = stack_base + POPMARK();
        I32 items = static_cast<I32>(sp - mark);
        // Without a stacked operand, as in `&foo;`, no new @_ is set up and the callee sees the
        // caller's.
        bool has_args = op->op_flags & OPFLAG_STACKED_OPERAND;
        push_return(op->op_next);
        CONTEXT* cx = push_block(CXt_SUB, mark, static_cast<U8>(want));
        BLOCK_SUB& sub = cx->blk.sub;
        sub.cv = cv;
        sub.gv = CvGV(cv);
        sub.saved_defoutgv = nullptr;
        sub.caller_args = nullptr;
        sub.call_args = nullptr;
        sub.saved_depth = static_cast<U16>(CvDEPTH(cv));
        sub.has_args = has_args;
        enter_sub_depth(cv);
        if (has_args)
            set_sub_args(cx, mark + 1, items);
        stack_sp = sp;
        return CvSTART(cv);
    }

    // A native subroutine.
    if (CvFLAGS(cv) & CVFLAG_OLD_STYLE_NATIVE) {
        I32 mark = POPMARK();
        SV** first = stack_base + mark + 1;
        // The arguments move up one slot to free the one above the mark. With mark 4 and two
        // arguments, slots 5 and 6 move to 6 and 7, and stack_sp is left at 5. `first` is worked
        // out again after EXTEND, which may move the stack.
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
        // The mark is only read here, since the native pops it itself. It is kept as an offset
        // because the call may move the stack.
        I32 mark = TOPMARK();
        CvXSUB(cv)(cv);
        // Outside list context just the last value is kept, or undef if the native left none.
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

OP* pp_leavesub()
{
    I32 saved_sp;
    PMOP* newpm;
    CONTEXT* cx = pop_block(saved_sp, newpm);
    SV** base = stack_base + saved_sp;
    // Results are settled before the frame and scope go, as they may be elements of @_ or lexicals
    // about to be cleared.
    stack_sp = block_results(base, stack_sp, cx->blk.want, false, false);
    pop_sub_frame(cx);
    curpm = newpm;
    CLOSE_SCOPE();
    return pop_return();
}

// ---- method lookup ----

OP* pp_method()
{
    SV** sp = stack_sp;
    SV* namesv = *sp;
    STRLEN nlen;
    const char* name = SvPV(namesv, nlen);
    // The mark stays in place for pp_entersub. The invocant is the first item above it and the
    // method name the last; the glob found replaces the name, which is the operand pp_entersub
    // takes.
    SV** mark = stack_base + TOPMARK();
    if (mark + 1 >= sp)
        return die("Can't call method \"%s\" without a package or object reference", name);
    SV* inv = mark[1];
    get_magic(inv);

    SV* ob = nullptr;
    if (SvROK(inv)) {
        ob = SvRV(inv);
    } else {
        const char* pack = SvOK(inv) ? SvPV_nolen(inv) : nullptr;
        GV* iogv = pack && *pack ? gv_fetchpv(pack, 0, SVt_PVIO) : nullptr;
        // A string naming a handle wins over a package of the same name. The invocant is replaced
        // by a reference to the glob, so the method receives the handle and not its name.
        if (iogv && SvTYPE(iogv) == SVt_PVGV && GvIOp(iogv)) {
            mark[1] = sv_2mortal(newRV(iogv));
            ob = GvIOp(iogv);
        } else {
            if (!pack || !std::isalpha(static_cast<unsigned char>(*pack)))
                return die("Can't call method \"%s\" without a package or object reference", name);
            HV* stash = gv_stashpv(pack, 0);
            // An unknown package is created only if UNIVERSAL exists, since the method might still
            // be found there.
            if (!stash) {
                if (!gv_stashpv("UNIVERSAL", 0))
                    return die("Can't call method \"%s\" in empty package \"%s\"", name, pack);
                stash = gv_stashpv(pack, 1);
            }
            GV* gv = gv_fetchmethod(stash, name);
            if (!gv)
                return die("Can't locate object method \"%s\" via package \"%s\"", name, pack);
            *sp = gv;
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
    *sp = gv;
    return op->op_next;
}

} // namespace zarn
