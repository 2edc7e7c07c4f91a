// References and objects: ref, bless, anonymous subs, prototypes and the
// $#array scalar.
#include "runtime/pp.h"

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

} // namespace zarn
