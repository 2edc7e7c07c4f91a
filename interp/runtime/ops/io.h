// The I/O room's operand idioms, shared with the file and process rooms:
// operand counts, handle operands and an integer target.  The engine under
// them (open, close, the stat cache, commands) is declared in runtime/doio.h.
#pragma once

#include "state/ops.h"
#include "runtime/pp.h"
#include "runtime/stack.h"
#include "values/gv.h"
#include "values/sv.h"

namespace zarn {

// Operands the compiler counted for this op (ck_fun keeps them in the low
// bits of op_private).
inline int io_maxarg() { return op->op_private & 15; }

// The glob an operand stands for: a glob, or a reference to one.
inline GV* io_handle(SV* sv)
{
    if (!sv)
        return nullptr;
    if (SvTYPE(sv) == SVt_PVGV)
        return static_cast<GV*>(sv);
    if (SvROK(sv) && SvRV(sv) && SvTYPE(SvRV(sv)) == SVt_PVGV)
        return static_cast<GV*>(SvRV(sv));
    return nullptr;
}

// The handle's I/O body, or null.
inline IO* io_of(GV* gv) { return gv && GvGP(gv) ? GvIOp(gv) : nullptr; }

// The target set to an integer (a number when it does not fit 32 bits).
SV* io_targ_int(long long value);

// ---- tied handles (ops/rawio.cpp) ----

// The object a handle is tied to (`tie *FH, CLASS`), or null.
SV* tied_handle(GV* gv);

// Calls the tie object's method with the arguments; the results replace
// everything above stack slot baseix (list context: all of them, else one,
// undefined when the method returned nothing).  Ends the operator.
OP* tied_handle_call(I32 baseix, SV* obj, const char* method, SV** args, I32 nargs, I32 want);

} // namespace zarn
