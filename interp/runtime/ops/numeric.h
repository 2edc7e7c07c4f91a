// What the numeric room shares with the fused operators: the operand that
// is a plain number, read without conversion, and the plain target that
// takes a number without the general setter.
#pragma once

#include "state/state.h"
#include "values/sv.h"

namespace zarn {

// The number of an operand that converts without a side effect: a number
// (as pp_nv reads it), or an integer with no text beside it.  False for
// anything that may warn, call out, be overloaded or carry text.
inline bool plain_number(const SV* sv, NV* out)
{
    U32 f = sv->sv_flags;
    if (f & (SVF_REF | SVF_GET_MAGIC))
        return false;
    if (f & SVF_NUM_OK) {
        *out = SvNVX(sv);
        return true;
    }
    if ((f & (SVF_INT_OK | SVF_STR_OK | SVF_PRIV_STR)) == SVF_INT_OK) {
        *out = static_cast<NV>(SvIVX(sv));
        return true;
    }
    return false;
}

// Whether assigning value to targ copies a number and nothing else, as
// the assignment does for a number alone (no integer beside a float, no
// text, reference or magic) into a plain scalar with the slot for it.
inline bool number_assignable(const SV* targ, const SV* value)
{
    constexpr U32 kinds = SVF_NUM_OK | SVF_PRIV_NUM | SVF_INT_OK | SVF_PRIV_INT | SVF_STR_OK |
                          SVF_PRIV_STR | SVF_REF | SVF_MAGIC_MASK;
    U32 vkind = value->sv_flags & kinds, vtype = SvTYPE(value), ttype = SvTYPE(targ);
    if ((targ->sv_flags & (SVF_REF | SVF_OFFSET | SVF_READONLY | SVF_MAGIC_MASK)) ||
        (ttype != SVt_PVNV && ttype != vtype))
        return false;
    if (vkind == (SVF_NUM_OK | SVF_PRIV_NUM))
        return vtype == SVt_NV || vtype == SVt_PVNV;
    return vkind == (SVF_INT_OK | SVF_PRIV_INT) && vtype != SVt_NULL && vtype != SVt_NV && vtype <= SVt_PVNV;
}

// The assignment number_assignable allows.
inline void assign_number(SV* targ, const SV* value)
{
    U32 keep = targ->sv_flags & SVF_KEEP_ON_CLEAR;
    if (value->sv_flags & SVF_NUM_OK) {
        SvNVX(targ) = SvNVX(value);
        targ->sv_flags = keep | SVF_NUM_OK | SVF_PRIV_NUM;
    } else {
        SvIVX(targ) = SvIVX(value);
        targ->sv_flags = keep | SVF_INT_OK | SVF_PRIV_INT;
    }
}

// Both operands plain numbers, and nothing tainted to pass on.
inline bool plain_numbers(const SV* left, const SV* right, NV* l, NV* r)
{
    return left && right && !tainting && plain_number(left, l) && plain_number(right, r);
}

// Stores a number into a target that already has a number slot and
// nothing to give up or to run (no reference, offset, read-only flag or
// magic): what sv_setnv and set magic do for it.  False for any other.
inline bool store_plain_number(SV* targ, NV value)
{
    if (SvTYPE(targ) != SVt_PVNV ||
        (targ->sv_flags & (SVF_READONLY | SVF_REF | SVF_OFFSET | SVF_MAGIC_MASK)))
        return false;
    targ->sv_flags = (targ->sv_flags & SVF_KEEP_ON_CLEAR) | SVF_NUM_OK | SVF_PRIV_NUM;
    SvNVX(targ) = value;
    return true;
}

// Stores an integer into a target that takes it as sv_setiv would without
// giving anything up or running anything.  False for any other.
inline bool store_plain_integer(SV* targ, IV value)
{
    U32 type = SvTYPE(targ);
    if ((type != SVt_IV && type != SVt_PVIV && type != SVt_PVNV) || tainting ||
        (targ->sv_flags & (SVF_READONLY | SVF_REF | SVF_OFFSET | SVF_MAGIC_MASK)))
        return false;
    targ->sv_flags = (targ->sv_flags & SVF_KEEP_ON_CLEAR) | SVF_INT_OK | SVF_PRIV_INT;
    SvIVX(targ) = value;
    return true;
}

} // namespace zarn
