// The run loop: each operator returns the op to run next; the loop itself
// does nothing but dispatch.
#include "state/ops.h"
#include "runtime/scope.h"
#include "runtime/stack.h"

namespace zarn {

int runops()
{
    // Whoever leaves the scope current on entry restores the level.
    save_I32(&runlevel);
    ++runlevel;
    if (!op)
        return 0;   // nothing to run (an empty program)
    while ((op = op->op_ppaddr()))
        ;
    return 0;
}

} // namespace zarn
