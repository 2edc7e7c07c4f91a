// Numeric functions beyond the arithmetic operators: rand and srand.
#include <cstdlib>
#include <ctime>

#include "runtime/pp.h"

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

} // namespace zarn
