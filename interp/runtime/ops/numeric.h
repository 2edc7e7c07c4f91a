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
    // One test for each kind of plain operand.
    constexpr U32 refused = SVF_REF | SVF_GET_MAGIC;
    U32 f = sv->sv_flags;
    if ((f & (refused | SVF_NUM_OK)) == SVF_NUM_OK) {
        *out = SvNVX(sv);
        return true;
    }
    if ((f & (refused | SVF_NUM_OK | SVF_INT_OK | SVF_STR_OK | SVF_PRIV_STR)) == SVF_INT_OK) {
        *out = static_cast<NV>(SvIVX(sv));
        return true;
    }
    return false;
}

// Whether value is a plain number (no string, reference or magic: its get
// magic may not have run) and targ a plain scalar whose body already has
// the slots for it, so that copy_plain_number does for the pair what
// sv_setsv would, without its general dispatch.
[[gnu::always_inline]] inline bool plain_number_assignable(const SV* targ, const SV* value)
{
    constexpr U32 refused_values = SVF_REF | SVF_STR_OK | SVF_PRIV_STR | SVF_MAGIC_MASK;
    constexpr U32 refused_targets = SVF_REF | SVF_OFFSET | SVF_READONLY | SVF_MAGIC_MASK;
    // The bodies with a number slot, and those with an integer slot.
    constexpr U32 number_bodies = 1u << SVt_NV | 1u << SVt_PVNV;
    constexpr U32 integer_bodies = 1u << SVt_IV | 1u << SVt_PVIV | 1u << SVt_PVNV;
    U32 vf = value->sv_flags, tf = targ->sv_flags;
    U32 vtype = vf & SVTYPEMASK, ttype = tf & SVTYPEMASK;
    if ((vf & refused_values) || (tf & refused_targets) || (ttype != vtype && ttype != SVt_PVNV) ||
        (tainting && tainted))
        return false;
    if (vf & SVF_PRIV_NUM)
        return number_bodies >> (vtype & 31) & 1;
    return (vf & SVF_PRIV_INT) && (integer_bodies >> (vtype & 31) & 1);
}

// The copy plain_number_assignable allows.
[[gnu::always_inline]] inline void copy_plain_number(SV* targ, const SV* value)
{
    U32 vf = value->sv_flags;
    U32 keep = targ->sv_flags & SVF_KEEP_ON_CLEAR;
    if (vf & SVF_PRIV_NUM) {
        SvNVX(targ) = SvNVX(value);
        keep |= SVF_NUM_OK | SVF_PRIV_NUM;
        if ((vf & SVF_INT_OK) && SvTYPE(targ) == SVt_PVNV) {
            SvIVX(targ) = SvIVX(value);
            keep |= SVF_INT_OK | SVF_PRIV_INT;
        }
    } else {
        SvIVX(targ) = SvIVX(value);
        keep |= SVF_INT_OK | SVF_PRIV_INT;
    }
    targ->sv_flags = keep;
}

// A plain number assigned the short way; false (nothing done) for any
// other pair.
[[gnu::always_inline]] inline bool assign_plain_number(SV* targ, const SV* value)
{
    if (!plain_number_assignable(targ, value))
        return false;
    copy_plain_number(targ, value);
    return true;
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
    return !(targ->sv_flags & SVF_MAGIC_MASK) && sv_setnv_in_place(targ, value);
}

// Stores an integer into a target that takes it as sv_setiv would without
// giving anything up or running anything.  False for any other.
inline bool store_plain_integer(SV* targ, IV value)
{
    return !tainting && !(targ->sv_flags & SVF_MAGIC_MASK) && sv_setiv_in_place(targ, value);
}

} // namespace zarn
