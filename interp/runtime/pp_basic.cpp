// A first handful of the general scalar and list operators that ordinary
// control flow leans on (lexical aggregates, list, shift, glob deref,
// defined, the other increments).  They are weak: the general operators'
// own definitions replace them at link time, as these replace the
// stand-ins (this file sorts before pp_stub.cpp in the archive).
#include "runtime/pp.h"
#include "support/diag.h"

// Runs basic operators directly on the argument stack, returning the op to run next: op->op_next,
// or what die gives on an error. Operators with one operand mostly overwrite its slot, so stack_sp
// need not change. pp_list and pp_refgen instead pop a mark and, outside list context, cut
// everything above it down to one value. Lexical arrays and hashes meet in push_aggregate, which
// chooses between the container, its contents and its size.
#define ZARN_INTERIM __attribute__((weak))

namespace zarn {

// Pushes an aggregate as the op's context wants it: itself, its elements
// (keys and values) or its size.
static OP* push_aggregate(SV* agg, bool is_hash)
{
    SV** sp = stack_sp;
    // This test precedes the context test, because an operator such as pp_shift needs the array
    // itself in its slot, not its elements.
    if (op->op_flags & OPFLAG_AS_CONTAINER) {
        XPUSHs(sp, agg);
        stack_sp = sp;
        return op->op_next;
    }
    if (want_context() == WANT_LIST) {
        if (is_hash) {
            HV* hv = static_cast<HV*>(agg);
            // The iterator belongs to the hash, so flattening it restarts any walk already under
            // way.
            hv_iterinit(hv);
            while (HE* he = hv_iternext(hv)) {
                // Room is made pair by pair. Keys are new mortals, but values are the hash's own
                // scalars, so changing a pushed value changes the hash.
                EXTEND(sp, 2);
                I32 klen;
                char* key = hv_iterkey(he, &klen);
                *++sp = sv_2mortal(newSVpv(key, static_cast<STRLEN>(klen)));
                SV* val = hv_iterval(hv, he);
                *++sp = val ? val : &sv_undef;
            }
        } else {
            AV* av = static_cast<AV*>(agg);
            // AvFILL is the last index, -1 for an empty array, so n is then 0 and nothing is
            // pushed.
            I32 n = AvFILL(av) + 1;
            EXTEND(sp, n);
            for (I32 i = 0; i < n; ++i) {
                // The last argument asks for no creation: a gap in the array is pushed as undef
                // and stays a gap.
                SV** svp = av_fetch(av, i, 0);
                *++sp = svp && *svp ? *svp : &sv_undef;
            }
        }
        stack_sp = sp;
        return op->op_next;
    }
    // A lexical aggregate's slot is the variable itself: the size is a mortal.
    IV n = is_hash ? HvKEYS(static_cast<HV*>(agg)) : AvFILL(static_cast<AV*>(agg)) + 1;
    XPUSHs(sp, sv_2mortal(newSViv(n)));
    stack_sp = sp;
    return op->op_next;
}

static OP* pad_aggregate(bool is_hash)
{
    // A declaration registers its pad slot for clearing at scope exit, before the variable is
    // handed out, so the next entry to the scope starts empty.
    if ((op->op_flags & OPFLAG_MODIFIED) && (op->op_private & OPPRIV_INTRODUCE))
        save_clearsv(&curpad[op->op_targ]);
    return push_aggregate(curpad[op->op_targ], is_hash);
}

ZARN_INTERIM OP* pp_padav() { return pad_aggregate(false); }
ZARN_INTERIM OP* pp_padhv() { return pad_aggregate(true); }

ZARN_INTERIM OP* pp_list()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    if (want_context() != WANT_LIST) {
        // With 3, 4 and 5 above the mark, 5 moves down to the first slot. An empty list still
        // yields one value, undef, for which XPUSHs makes room.
        SV* last = sp > mark ? *sp : &sv_undef;
        sp = mark;
        XPUSHs(sp, last);
    }
    stack_sp = sp;
    return op->op_next;
}

ZARN_INTERIM OP* pp_shift()
{
    SV** sp = stack_sp;
    AV* av = static_cast<AV*>(*sp);
    SV* sv = nullptr;
    if (av && SvTYPE(av) == SVt_PVAV) {
        sv = av_shift(av);
        // av_shift hands over the reference the array held, so the mortal releases it later. An
        // array that is not AvREAL owns no references, and releasing one would free a value still
        // in use elsewhere.
        if (sv && sv != &sv_undef && AvREAL(av))
            sv_2mortal(sv);
    }
    *sp = sv ? sv : &sv_undef;
    return op->op_next;
}

ZARN_INTERIM OP* pp_rv2gv()
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    if (SvROK(sv))
        sv = SvRV(sv);
    GV* gv;
    // A glob, given directly or through a reference, is used as it is. Anything else is taken as a
    // symbol name, which strict refs forbids and gv_fetchpv otherwise looks up or creates.
    if (SvTYPE(sv) == SVt_PVGV) {
        gv = static_cast<GV*>(sv);
    } else {
        get_magic(sv);
        if (!SvOK(sv))
            return die(no_usym, "a symbol");
        STRLEN len;
        const char* name = SvPV(sv, len);
        if (op->op_private & OPPRIV_STRICT_REFS)
            return die(no_symref, name, "a symbol");
        gv = gv_fetchpv(name, GV_ADD, SVt_PVGV);
    }
    // Saves the glob's contents for restoring at scope exit, before the glob reaches an operator
    // that may assign to it.
    if (op->op_private & OPPRIV_INTRODUCE)
        save_gp(gv, !(op->op_flags & OPFLAG_SPECIAL_FORM));
    *sp = gv;
    return op->op_next;
}

ZARN_INTERIM OP* pp_defined()
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    bool ok = false;
    if (sv) {
        switch (SvTYPE(sv)) {
        case SVt_PVAV:
            // An empty array has AvFILL -1 and counts as undefined, unless magic may supply its
            // elements.
            ok = AvFILL(static_cast<AV*>(sv)) >= 0 || SvRMAGICAL(sv);
            break;
        case SVt_PVHV:
            // The test is for an allocated bucket array, not for keys, so a hash without keys can
            // still count as defined.
            ok = HvARRAY(static_cast<HV*>(sv)) || SvRMAGICAL(sv);
            break;
        case SVt_PVCV:
            // A sub needs a body, either an op tree or a native function; a mere declaration has
            // neither.
            ok = CvROOT(static_cast<CV*>(sv)) || CvXSUB(static_cast<CV*>(sv));
            break;
        default:
            get_magic(sv);
            ok = SvOK(sv);
            break;
        }
    }
    *sp = yes_or_no(ok);
    return op->op_next;
}

static OP* post_step(bool up)
{
    SV* sv = *stack_sp;
    SV* targ = pp_target();
    // The old value is copied before the step: with 5 in the variable, pp_postinc leaves 5 in the
    // target and 6 in the variable.
    sv_setsv(targ, sv);
    if (up)
        sv_inc(sv);
    else
        sv_dec(sv);
    set_magic(sv);
    // An undefined old value is returned as 0, so the result is always a defined number or string.
    if (!SvOK(targ))
        sv_setiv(targ, 0);
    *stack_sp = targ;
    return op->op_next;
}

ZARN_INTERIM OP* pp_postinc() { return post_step(true); }
ZARN_INTERIM OP* pp_postdec() { return post_step(false); }

ZARN_INTERIM OP* pp_predec()
{
    SV* sv = *stack_sp;
    sv_dec(sv);
    // Set magic runs after the change, and the variable itself stays in the slot as the result.
    set_magic(sv);
    return op->op_next;
}

ZARN_INTERIM OP* pp_rv2cv()
{
    SV** sp = stack_sp;
    HV* stash;
    GV* gv;
    CV* cv = sv_2cv(*sp, &stash, &gv, !(op->op_flags & OPFLAG_SPECIAL_FORM));
    *sp = cv ? static_cast<SV*>(cv) : &sv_undef;
    return op->op_next;
}

// A reference to each value (mortal); a scalar context keeps the last.
ZARN_INTERIM OP* pp_refgen()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    // References are made in place before the context is looked at, so three values in scalar
    // context give a reference to the third. With no values the result is plain undef, not a
    // reference to it.
    for (SV** p = mark + 1; p <= sp; ++p)
        *p = sv_2mortal(newRV(*p ? *p : &sv_undef));
    if (want_context() != WANT_LIST) {
        SV* last = sp > mark ? *sp : &sv_undef;
        sp = mark;
        XPUSHs(sp, last);
    }
    stack_sp = sp;
    return op->op_next;
}

ZARN_INTERIM OP* pp_srefgen()
{
    // Takes exactly one operand from the top slot and pops no mark, unlike pp_refgen.
    SV* sv = *stack_sp;
    *stack_sp = sv_2mortal(newRV(sv ? sv : &sv_undef));
    return op->op_next;
}

ZARN_INTERIM OP* pp_rv2sv()
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    if (SvROK(sv)) {
        SV* target = SvRV(sv);
        // Arrays, hashes, code and other types from SVt_PVAV up are refused; SVt_PVLV is let
        // through because it acts as a scalar.
        if (SvTYPE(target) >= SVt_PVAV && SvTYPE(target) != SVt_PVLV)
            return die("Not a SCALAR reference");
        *sp = target;
        return op->op_next;
    }
    GV* gv;
    if (SvTYPE(sv) == SVt_PVGV) {
        gv = static_cast<GV*>(sv);
    } else {
        get_magic(sv);
        // Reading through undef gives undef, but modifying through it dies, as there is no name to
        // create a variable under.
        if (!SvOK(sv)) {
            if (op->op_flags & OPFLAG_MODIFIED)
                return die(no_usym, "a SCALAR");
            *sp = &sv_undef;
            return op->op_next;
        }
        STRLEN len;
        const char* name = SvPV(sv, len);
        if (op->op_private & OPPRIV_STRICT_REFS)
            return die(no_symref, name, "a SCALAR");
        gv = gv_fetchpv(name, GV_ADD, SVt_PV);
    }
    // A localized variable yields the scalar from save_scalar, which also arranges for the old one
    // to return at scope exit.
    SV* result = (op->op_private & OPPRIV_INTRODUCE) ? save_scalar(gv) : GvSV(gv);
    // Autovivification is for a modifying use that will go on to index an array or hash, as in
    // $$x[0] = 1; a plain read must not create anything.
    if ((op->op_flags & OPFLAG_MODIFIED) && !(op->op_private & OPPRIV_INTRODUCE) &&
        (op->op_private & (OPPRIV_VIVIFY_ARRAY | OPPRIV_VIVIFY_HASH)))
        provide_ref(op, result);
    *sp = result;
    return op->op_next;
}

// undef EXPR empties the variable; without an operand it is the value.
ZARN_INTERIM OP* pp_undef()
{
    SV** sp = stack_sp;
    // The low four bits count the operands. With none, undef needs a new slot; otherwise it
    // replaces the operand at the end.
    if (!(op->op_private & 15)) {
        XPUSHs(sp, &sv_undef);
        stack_sp = sp;
        return op->op_next;
    }
    SV* sv = *sp;
    if (sv) {
        switch (SvTYPE(sv)) {
        case SVt_PVAV:
            av_undef(static_cast<AV*>(sv));
            break;
        case SVt_PVHV:
            hv_undef(static_cast<HV*>(sv));
            break;
        case SVt_PVCV:
        case SVt_PVGV:
            break;
        default:
            // Checked before anything is touched, so a constant keeps its value when this dies.
            if (SvREADONLY(sv))
                return die("%s", no_modify);
            // The reference is released before SvOK_off clears the flags; afterwards nothing would
            // show that one was held, and its target would leak.
            if (SvROK(sv))
                sv_unref(sv);
            SvOK_off(sv);
            set_magic(sv);
            break;
        }
    }
    *sp = &sv_undef;
    return op->op_next;
}

} // namespace zarn
