// The run loop: each operator returns the op to run next; between two of
// them, the one safe point where %SIG handlers run (the signal itself only
// records that it arrived).
#include <cstdint>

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
    // sig_pending is 0 or all bits set: below or at it as an unsigned word
    // is the null op that ends the thread, or any op when a signal waits.
    for (;;) {
        op = op->op_ppaddr();
        if (reinterpret_cast<uintptr_t>(op) <= static_cast<uintptr_t>(static_cast<intptr_t>(sig_pending)))
            [[unlikely]] {
            if (!op)
                return 0;
            run_deferred_signal();
        }
    }
}

} // namespace zarn
