// Small idioms of the operator calling convention, shared by the
// arithmetic and string operators.
#pragma once

#include "compiler/op.h"
#include "compiler/pad.h"
#include "runtime/stack.h"
#include "values/mg.h"
#include "values/sv.h"

namespace zarn {

// The op's pad target.
inline SV* pp_targ() { return curpad[op->op_targ]; }

// The target of a binary operator: the left operand itself for `op=`.
inline SV* pp_binary_targ(SV** sp) {
    return (op->op_flags & OPFLAG_STACKED_OPERAND) ? sp[-1] : pp_targ();
}

inline void pp_set_magic(SV* sv) {
    if (SvSMAGICAL(sv))
        mg_set(sv);
}

inline SV* pp_bool(bool b) { return b ? &sv_yes : &sv_no; }

// The operand's number: the stored one when valid, else converted.
inline NV pp_nv(SV* sv) { return sv ? SvNV(sv) : 0.0; }
inline IV pp_iv(SV* sv) { return sv ? SvIV(sv) : 0; }

} // namespace zarn
