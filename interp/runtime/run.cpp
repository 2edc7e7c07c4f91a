// The run loop: each operator returns the op to run next; between two of
// them, the one safe point where %SIG handlers run (the signal itself only
// records that it arrived).
#include "state/ops.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "values/magic.h"

namespace zarn {

int runops()
{
    // Whoever leaves the scope current on entry restores the level.
    save_I32(&runlevel);
    ++runlevel;
    if (!op)
        return 0;   // nothing to run (an empty program)
    while ((op = op->op_ppaddr()))
        if (sig_pending) [[unlikely]]
            run_deferred_signal();
    return 0;
}

} // namespace zarn
