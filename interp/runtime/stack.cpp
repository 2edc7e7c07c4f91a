// The run-time stacks and their growth (the temporaries grow in
// values/tmps.cpp).
#include "runtime/stack.h"

#include <cstring>

#include "runtime/cx.h"
#include "runtime/scope.h"
#include "support/alloc.h"
#include "values/av.h"
#include "values/sv.h"

namespace zarn {

// Allocates, grows, switches and frees the arrays the interpreter runs on. The inline idioms of
// state/stacks.h push while there is room and call in here when an array is full. The argument
// stack grows through av_extend; the mark, scope, save, context and return stacks grow to 3/2 of
// their capacity with Renew. Growth may move a block, so positions are kept as indices or rebuilt
// from an offset. create_stacks has to run before the first push.
template <typename T>
static T* grow_array(T* old, size_t count)
{
    return Renew<T>(old, count);
}

void create_stacks()
{
    stack = newAV();
    AvFLAGS(stack) &= ~(AV_OWNS | AV_CAN_OWN);   // never frees what it holds
    av_extend(stack, STACK_INITIAL_MAX);
    mainstack = stack;
    stack_base = stack_sp = AvARRAY(stack);
    stack_max = stack_base + AvMAX(stack);

    markstack = New<I32>(MARKSTACK_INITIAL);
    // PUSHMARK increments before it writes, so the first mark lands in slot 1 and slot 0 stays
    // unused.
    markstack_ptr = markstack;
    markstack_max = markstack + MARKSTACK_INITIAL;

    scopestack = New<I32>(SCOPESTACK_INITIAL);
    scopestack_ix = 0;
    scopestack_max = SCOPESTACK_INITIAL;

    savestack = New<ANY>(SAVESTACK_INITIAL);
    savestack_ix = 0;
    savestack_max = SAVESTACK_INITIAL;

    retstack = New<OP*>(RETSTACK_INITIAL);
    retstack_ix = 0;
    retstack_max = RETSTACK_INITIAL;

    cxstack_max = CXSTACK_INITIAL_MAX;
    // cxstack_max is the highest valid index, not a count, hence the extra element.
    cxstack = New<CONTEXT>(cxstack_max + 1);
    cxstack_ix = -1;

    tmps_stack = New<SV*>(TMPS_INITIAL);
    tmps_ix = -1;
    tmps_floor = -1;
    tmps_max = TMPS_INITIAL;
}

void free_stacks()
{
    if (mainstack) {
        stack = mainstack;
        sv_free(mainstack);
    }
    stack = mainstack = nullptr;
    // idle_hook takes a null stack_base to mean that no hook can be run.
    stack_base = stack_sp = stack_max = nullptr;
    safefree(markstack);
    markstack = markstack_ptr = markstack_max = nullptr;
    safefree(scopestack);
    scopestack = nullptr;
    scopestack_ix = scopestack_max = 0;
    safefree(savestack);
    savestack = nullptr;
    savestack_ix = savestack_max = 0;
    safefree(retstack);
    retstack = nullptr;
    retstack_ix = retstack_max = 0;
    safefree(cxstack);
    cxstack = nullptr;
    cxstack_ix = -1;
    cxstack_max = 0;
    safefree(tmps_stack);
    tmps_stack = nullptr;
    tmps_ix = tmps_floor = -1;
    tmps_max = 0;
}

void switch_stack(AV* from, AV* to)
{
    // The depth is measured from stack_base, so from must be the stack in use and stack_sp must be
    // up to date.
    AvFILLp(from) = static_cast<I32>(stack_sp - stack_base);
    stack_base = AvARRAY(to);
    stack_max = stack_base + AvMAX(to);
    stack_sp = stack_base + AvFILLp(to);
    stack = to;
}

SV** stack_grow(SV** sp, SV** p, int n)
{
    // Published first because the result is read back from stack_sp after the array may have
    // moved.
    stack_sp = sp;
    // Slots are counted in 32 bits: a list beyond that cannot be held.
    int64_t top = static_cast<int64_t>(p - stack_base) + n + 128;
    if (n < 0 || top > INT32_MAX)
        croak("Out of memory during list extend");
    av_extend(stack, static_cast<I32>(top));
#ifdef ZARN_STACK_STRESS
    if (stress_move_due(AvMAX(stack)))
        av_relocate(stack);
#endif
    return stack_sp;
}

// The growth of the stacks is out of the way of the calls that test for it
// (push_scope and push_return are also called straight, by eval, magic and
// the compiler: they are not marked cold).
[[gnu::noinline, gnu::cold]] void markstack_grow()
{
    I32 oldmax = static_cast<I32>(markstack_max - markstack);
    I32 newmax = oldmax * 3 / 2;
    // Taken before the reallocation, which may invalidate both pointers. PUSHMARK has already
    // advanced the pointer, so at capacity 64 the offset is 64, valid once there are 96 slots.
    I32 offset = static_cast<I32>(markstack_ptr - markstack);
    markstack = grow_array(markstack, newmax);
    markstack_ptr = markstack + offset;
    markstack_max = markstack + newmax;
}

[[gnu::noinline, gnu::cold]] void savestack_grow()
{
    // One step may be too little for a large request; SSCHECK repeats the call until it fits.
    savestack_max = savestack_max * 3 / 2;
    savestack = grow_array(savestack, savestack_max);
}

[[gnu::noinline, gnu::cold]] I32 cxinc()
{
    cxstack_max = cxstack_max * 3 / 2;
    cxstack = grow_array(cxstack, cxstack_max + 1);
    // Returns the next free index but leaves cxstack_ix unchanged.
    return cxstack_ix + 1;
}

[[gnu::noinline]] void push_scope()
{
    if (scopestack_ix == scopestack_max) {
        scopestack_max = scopestack_max * 3 / 2;
        scopestack = grow_array(scopestack, scopestack_max);
    }
    // Records the save-stack height, down to which pop_scope later undoes.
    scopestack[scopestack_ix++] = savestack_ix;
}

void pop_scope()
{
    // Needs an open scope: the index is not tested for zero.
    I32 oldsave = scopestack[--scopestack_ix];
    UNWIND_SAVES(oldsave);
}

[[gnu::noinline]] void push_return(OP* o)
{
    if (retstack_ix == retstack_max) {
        retstack_max = retstack_max * 3 / 2;
        retstack = grow_array(retstack, retstack_max);
    }
    retstack[retstack_ix++] = o;
}

OP* pop_return()
{
    // An empty stack yields null, which as a next op ends the run.
    if (retstack_ix < 1)
        return nullptr;
    return retstack[--retstack_ix];
}

} // namespace zarn
