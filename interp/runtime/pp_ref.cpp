// References and objects: ref, bless, anonymous subs, prototypes and the
// $#array scalar.
#include "runtime/pp.h"
#include "support/diag.h"

namespace zarn {

// An op's target slot: the temporary flag is recycled statement by
// statement at compile time, the busy flag stays for the slot's life.
static inline bool pad_temporary(const SV* sv)
{
    return SvPADTMP(sv) || (sv->sv_flags & (SVF_PAD_BUSY | SVF_PAD_MY)) == SVF_PAD_BUSY;
}

// A new mortal reference to sv.  A pad temporary is copied first: its slot
// is reused by the next run of the op that made it.
static SV* refto(SV* sv)
{
    if (!sv)
        sv = &sv_undef;
    if (!pad_temporary(sv))
        return sv_2mortal(newRV(sv));
    SV* copy = newSVsv(sv);
    SV* rv = sv_2mortal(newRV(copy));
    SvREFCNT_dec(copy);   // the reference holds the only count
    return rv;
}

OP* pp_srefgen()
{
    *stack_sp = refto(*stack_sp);
    return op->op_next;
}

// A reference to each value; scalar context keeps the last.
OP* pp_refgen()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    if (want_context() != WANT_LIST) {
        SV* last = sp > mark ? refto(*sp) : &sv_undef;
        sp = mark;
        XPUSHs(sp, last);
        stack_sp = sp;
        return op->op_next;
    }
    for (SV** p = mark + 1; p <= sp; ++p)
        *p = refto(*p);
    stack_sp = sp;
    return op->op_next;
}

OP* pp_ref()
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    if (!sv || !SvROK(sv)) {
        *sp = &sv_no;
        return op->op_next;
    }
    SV* targ = pp_target();
    sv_setpv(targ, sv_reftype(SvRV(sv), 1));
    *sp = targ;
    return op->op_next;
}

// bless REF[, CLASS]: the class is the current package without a second
// argument, else the package the argument names (made if needed).
OP* pp_bless()
{
    SV** sp = stack_sp;
    HV* stash;
    if ((op->op_private & 15) <= 1) {
        stash = curcop->cop_stash;
    } else {
        SV* name = *sp--;
        stash = gv_stashsv(name, 1);
    }
    sv_bless(*sp, stash);
    stack_sp = sp;
    return op->op_next;
}

OP* pp_anoncode()
{
    CV* cv = static_cast<CV*>(cSVOP(op)->op_sv);
    SV* result = cv;
    if (CvFLAGS(cv) & CVFLAG_NEEDS_CLONE)
        result = sv_2mortal(cv_clone(cv));
    SV** sp = stack_sp;
    XPUSHs(sp, result);
    stack_sp = sp;
    return op->op_next;
}

OP* pp_prototype()
{
    SV** sp = stack_sp;
    HV* stash;
    GV* gv;
    CV* cv = sv_2cv(*sp, &stash, &gv, 0);
    if (cv && SvPOK(cv))
        *sp = sv_2mortal(newSVpv(SvPVX(cv), SvCUR(cv)));
    else
        *sp = &sv_undef;
    return op->op_next;
}

// $#array: one scalar per array, made on first use; its value is
// refreshed on every read so that it follows the array.
OP* pp_av2arylen()
{
    SV** sp = stack_sp;
    AV* av = static_cast<AV*>(*sp);
    if (!AvARYLEN(av)) {
        SV* len = newSViv(0);
        sv_magic(len, av, '#', nullptr, 0);
        AvARYLEN(av) = len;
    }
    SV* len = AvARYLEN(av);
    sv_setiv(len, AvFILL(av) + curcop->cop_arybase);
    *sp = len;
    return op->op_next;
}

// *name, *{"name"}, *$ref: the glob; `local *name` saves its slots.
OP* pp_rv2gv()
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    if (SvROK(sv)) {
        sv = SvRV(sv);
        if (SvTYPE(sv) != SVt_PVGV)
            return die("Not a GLOB reference");
    } else if (SvTYPE(sv) != SVt_PVGV) {
        get_magic(sv);
        bool strict = op->op_private & OPPRIV_STRICT_REFS;
        if (!SvOK(sv)) {
            if (strict || (op->op_flags & OPFLAG_AS_CONTAINER))
                return die(no_usym, "a symbol");
            *sp = &sv_undef;
            return op->op_next;
        }
        STRLEN len;
        const char* name = SvPV(sv, len);
        if (strict)
            return die(no_symref, name, "a symbol");
        sv = gv_fetchpv(name, GV_ADD, SVt_PVGV);
    }
    if (op->op_private & OPPRIV_INTRODUCE)
        save_gp(static_cast<GV*>(sv), !(op->op_flags & OPFLAG_SPECIAL_FORM));
    *sp = sv;
    return op->op_next;
}

// $$ref, ${"name"}: the scalar; `local ${...}` saves it.
OP* pp_rv2sv()
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    GV* gv;
    if (SvROK(sv)) {
        SV* target = SvRV(sv);
        U32 type = SvTYPE(target);
        if (type == SVt_PVAV || type == SVt_PVHV || type == SVt_PVCV)
            return die("Not a SCALAR reference");
        *sp = target;
        return op->op_next;
    }
    if (SvTYPE(sv) == SVt_PVGV) {
        gv = static_cast<GV*>(sv);
    } else {
        get_magic(sv);
        bool strict = op->op_private & OPPRIV_STRICT_REFS;
        if (!SvOK(sv)) {
            if (strict || (op->op_flags & OPFLAG_AS_CONTAINER))
                return die(no_usym, "a SCALAR");
            *sp = &sv_undef;
            return op->op_next;
        }
        STRLEN len;
        const char* name = SvPV(sv, len);
        if (strict)
            return die(no_symref, name, "a SCALAR");
        gv = gv_fetchpv(name, GV_ADD, SVt_PV);
    }
    SV* result = GvSV(gv);
    if (op->op_flags & OPFLAG_MODIFIED) {
        if (op->op_private & OPPRIV_INTRODUCE)
            result = save_scalar(gv);
        else if (op->op_private & (OPPRIV_VIVIFY_ARRAY | OPPRIV_VIVIFY_HASH))
            provide_ref(op, result);
    }
    *sp = result;
    return op->op_next;
}

// &$ref, &{"name"}: the subroutine, or sv_undef; a plain call may create
// the name.
OP* pp_rv2cv()
{
    SV** sp = stack_sp;
    HV* stash;
    GV* gv;
    CV* cv = sv_2cv(*sp, &stash, &gv, !(op->op_flags & OPFLAG_SPECIAL_FORM));
    *sp = cv ? static_cast<SV*>(cv) : &sv_undef;
    return op->op_next;
}

} // namespace zarn
