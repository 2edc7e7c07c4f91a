// Numeric functions beyond the arithmetic operators (rand and srand), the
// increments the core does not take, defined and undef.
#include <cstdlib>
#include <ctime>

#include "runtime/pp.h"
#include "support/diag.h"

namespace zarn {

// x * rand() / 2^31 with the system generator (0 .. 2^31 - 1); a missing
// or zero operand means 1.  Nothing seeds the generator behind the
// program's back.
OP* pp_rand()
{
    SV** sp = stack_sp;
    SV* targ = pp_target();
    NV limit = 1.0;
    if (op->op_private & 15)
        limit = SvNV(*sp--);
    if (limit == 0.0)
        limit = 1.0;
    sv_setnv(targ, limit * static_cast<NV>(std::rand()) / 2147483648.0);
    XPUSHs(sp, targ);
    stack_sp = sp;
    return op->op_next;
}

OP* pp_srand()
{
    SV** sp = stack_sp;
    unsigned seed;
    if (op->op_private & 15)
        seed = static_cast<unsigned>(SvIV(*sp--));
    else
        seed = static_cast<unsigned>(std::time(nullptr));
    std::srand(seed);
    XPUSHs(sp, &sv_yes);
    stack_sp = sp;
    return op->op_next;
}

// $x++ and $x--: the old value in the target.  Only the increment turns
// an undefined value into 0 (`$x++` on undef returns 0, `$x--` undef).
static OP* post_step(bool up)
{
    SV* sv = *stack_sp;
    SV* targ = pp_target();
    sv_setsv(targ, sv);
    if (up)
        sv_inc(sv);
    else
        sv_dec(sv);
    set_magic(sv);
    if (up && !SvOK(targ))
        sv_setiv(targ, 0);
    *stack_sp = targ;
    return op->op_next;
}

OP* pp_postinc() { return post_step(true); }
OP* pp_postdec() { return post_step(false); }

// --$x: the integer fast path of ++$x, downwards.
OP* pp_predec()
{
    SV* sv = *stack_sp;
    if ((sv->sv_flags & (SVF_INT_OK | SVF_READONLY | SVF_REF | SVF_OFFSET | SVF_MAGIC_MASK)) == SVF_INT_OK) {
        SvIVX(sv) = static_cast<IV>(static_cast<U32>(SvIVX(sv)) - 1u);   // 32-bit, as sv_dec wraps
        sv->sv_flags &= ~(SVF_NUM_OK | SVF_STR_OK | SVF_PRIV_NUM | SVF_PRIV_STR);
    } else {
        sv_dec(sv);
    }
    set_magic(sv);
    return op->op_next;
}

OP* pp_defined()
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    bool ok = false;
    if (sv) {
        switch (SvTYPE(sv)) {
        case SVt_NULL:
            break;
        case SVt_PVAV:
            ok = AvFILL(static_cast<AV*>(sv)) >= 0 || SvRMAGICAL(sv);
            break;
        case SVt_PVHV:
            ok = HvARRAY(static_cast<HV*>(sv)) || SvRMAGICAL(sv);
            break;
        case SVt_PVCV:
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

OP* pp_undef()
{
    SV** sp = stack_sp;
    if (!(op->op_private & 15)) {
        XPUSHs(sp, &sv_undef);
        stack_sp = sp;
        return op->op_next;
    }
    SV* sv = *sp;
    *sp = &sv_undef;
    if (!sv || SvREADONLY(sv))
        return op->op_next;
    if (SvROK(sv))
        sv_unref(sv);
    switch (SvTYPE(sv)) {
    case SVt_NULL:
        break;
    case SVt_PVAV:
        av_undef(static_cast<AV*>(sv));
        break;
    case SVt_PVHV:
        hv_undef(static_cast<HV*>(sv));
        break;
    case SVt_PVCV:
        cv_undef(static_cast<CV*>(sv));
        ++sub_generation;
        break;
    case SVt_PVGV:
        if (SvFAKE(sv)) {
            sv_setsv(sv, &sv_undef);
            break;
        }
        [[fallthrough]];
    default:
        if (SvOOK(sv))
            sv_backoff(sv);
        if (SvTYPE(sv) >= SVt_PV && SvPVX(sv) && SvLEN(sv)) {
            safefree(SvPVX(sv));
            SvPVX(sv) = nullptr;
            SvLEN(sv) = 0;
            SvCUR(sv) = 0;
        }
        SvOK_off(sv);
        set_magic(sv);
        break;
    }
    return op->op_next;
}

} // namespace zarn
