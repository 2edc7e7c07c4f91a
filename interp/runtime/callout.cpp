// The call-out runner: every hook, tie method, overloaded operator and
// signal handler that native code runs goes through run_callout.
#include "values/callout.h"

#include <cstring>
#include <exception>

#include "runtime/cx.h"
#include "runtime/stack.h"
#include "state/state.h"
#include "support/callflags.h"
#include "support/diag.h"
#include "values/av.h"

namespace zarn {

namespace {

// Stacks of finished call-outs, kept for the next ones.
constexpr int SPARE_STACKS = 16;
AV* spare_stacks[SPARE_STACKS];
int spare_count;

// How deep call-outs nest now, and the bound (about 1 MB of native stack
// in the sanitizer build).
int callout_depth;
constexpr int CALLOUT_DEPTH_MAX = 1000;

AV* take_stack()
{
    if (spare_count > 0)
        return spare_stacks[--spare_count];
    AV* av = newAV();
    AvFLAGS(av) &= static_cast<U8>(~(AV_OWNS | AV_CAN_OWN));
    av_extend(av, 32);
    return av;
}

void give_back_stack(AV* av)
{
    if (spare_count < SPARE_STACKS)
        spare_stacks[spare_count++] = av;
    else
        sv_free(reinterpret_cast<SV*>(av));
}

// The switch to the call-out's stack.  A marker block records the stack to
// go back to: a die caught outside the call unwinds onto it (as a die out
// of a sort comparison does, see unwind_sort_stacks) before the eval's
// stack top is applied.
struct OwnStack {
    AV* caller;
    AV* mine;
    bool spare;
    int unwinding = std::uncaught_exceptions();

    explicit OwnStack(AV* given) : caller(stack), mine(given ? given : take_stack()), spare(!given)
    {
        AvFILLp(mine) = 0;
        switch_stack(caller, mine);
        CONTEXT* cx = push_block(CXt_LOOP, stack_base, WANT_SCALAR);
        std::memset(&cx->blk.loop, 0, sizeof cx->blk.loop);
        cx->blk.loop.iter_array = caller;
    }
    ~OwnStack()
    {
        if (std::uncaught_exceptions() == unwinding) {
            I32 saved_sp;
            PMOP* saved_pm;
            pop_block(saved_sp, saved_pm);   // curcop and the marks come back
            curpm = saved_pm;
        }
        if (stack == mine)
            switch_stack(mine, caller);
        if (spare)
            give_back_stack(mine);
    }
    OwnStack(const OwnStack&) = delete;
    OwnStack& operator=(const OwnStack&) = delete;
};

} // namespace

void callout_moves_stack()
{
#ifdef ZARN_STACK_STRESS
    if (stress_move_due(AvMAX(stack)))
        av_relocate(stack);
#endif
}

void run_callout(const Callout& call)
{
    // Each call-out nests a run of the loop on the native stack: one that
    // reaches itself (a "" method stringifying its own object, a FETCH
    // reading its own variable) ends with an error here, not a crash.
    if (callout_depth >= CALLOUT_DEPTH_MAX)
        croak("Call-outs nested more than %d deep: a hook, tie method or overloaded operator calls itself",
              CALLOUT_DEPTH_MAX);
    struct Depth {
        Depth() { ++callout_depth; }
        ~Depth() { --callout_depth; }
    } depth;
    callout_moves_stack();
    OPEN_SCOPE();
    MARK_TEMPS();
    {
        OwnStack own(call.on_stack);
        SV** sp = stack_sp;
        PUSHMARK(sp);
        EXTEND(sp, call.nargs);
        for (int i = 0; i < call.nargs; ++i)
            *++sp = call.args[i];
        stack_sp = sp;
        I32 flags = call.flags | (call.result ? WANT_SCALAR : CALL_DISCARD);
        I32 count = call.method ? zarn_call_method(call.method, flags) : zarn_call_sv(call.code, flags);
        if (call.result) {
            if (count > 0)
                sv_setsv(call.result, *stack_sp);
            else
                SvOK_off(call.result);
        }
    }
    FREE_TEMPS();
    CLOSE_SCOPE();
}

} // namespace zarn
