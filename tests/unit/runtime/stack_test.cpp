// The run-time stacks: growth of each, marks surviving a moved argument
// stack, and the run loop.
#include <gtest/gtest.h>

#include "../fixture.h"
#include "runtime/cx.h"

using namespace zarn;

namespace {

// Exercises the argument, mark, scope, return and context stacks past their first sizes, then
// block entry and exit, and the run loop. Positions that must outlive a growth are kept as offsets
// from the base, since growing can move a stack and leave pointers stale. The fixture empties the
// argument and mark stacks before and after each test by resetting their pointers; the other
// stacks are taken back by the tests themselves.
class Stacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::make_world();
        stack_sp = stack_base;
        markstack_ptr = markstack;
    }
    void TearDown() override
    {
        stack_sp = stack_base;
        markstack_ptr = markstack;
    }
};

TEST_F(Stacks, InitialSizes)
{
    // stack_max points at the last usable slot, not past it, so 127 means 128 slots.
    EXPECT_EQ(stack_max - stack_base, 127);
    // The stack does not own its values: pushing takes no reference and resetting the pointer
    // frees nothing.
    EXPECT_FALSE(AvREAL(mainstack));
    EXPECT_EQ(stack, mainstack);
    EXPECT_EQ(stack_base[0], &sv_undef);   // the base slot is never a value
}

TEST_F(Stacks, TenThousandPushesGrowOnceAndKeepMarks)
{
    SV* vals[3] = {newSViv(1), newSViv(2), newSViv(3)};
    SV** sp = stack_sp;
    PUSHMARK(sp);
    for (SV* v : vals)
        *++sp = v;
    PUSHMARK(sp);
    I32 inner = TOPMARK();
    SV** oldmax = stack_max;

    // May move the stack, so EXTEND also updates the local sp; any other pointer into the old
    // array would be stale.
    EXTEND(sp, 10000);
    SV** grown_base = stack_base;
    I32 grown_max = static_cast<I32>(stack_max - stack_base);
    EXPECT_GE(stack_max - sp, 10000);
    for (int i = 0; i < 10000; i++)
        *++sp = vals[i % 3];
    stack_sp = sp;
    EXPECT_EQ(stack_base, grown_base);   // no second growth
    EXPECT_EQ(stack_max - stack_base, grown_max);
    EXPECT_NE(stack_max, oldmax);

    // The marks are offsets: they still delimit the two lists.
    I32 top = POPMARK();
    EXPECT_EQ(top, inner);
    // The mark is the slot below the first item, so the difference is the exact length of the
    // list.
    EXPECT_EQ(stack_sp - (stack_base + top), 10000);
    I32 outer = POPMARK();
    EXPECT_EQ(top - outer, 3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(stack_base[outer + 1 + i], vals[i]);
    // 9999 % 3 is 0, so the last value pushed is vals[0].
    EXPECT_EQ(stack_base[top + 10000], vals[9999 % 3]);
    for (SV* v : vals)
        sv_free(v);
}

TEST_F(Stacks, ExtendMovesTheStackOnlyWhenItMust)
{
    SV** sp = stack_sp;
    SV** base = stack_base;
    EXTEND(sp, 1);
#ifdef ZARN_STACK_STRESS
    EXPECT_NE(stack_base, base);   // the stress build moves it every time
#else
    EXPECT_EQ(stack_base, base);   // room was there
#endif
    // Moved or not, sp and stack_sp must still name the same slot.
    EXPECT_EQ(sp, stack_sp);
    EXPECT_EQ(sp - stack_base, 0);
}

TEST_F(Stacks, MarkStackGrowsByHalf)
{
    I32 cap = static_cast<I32>(markstack_max - markstack);
    for (I32 i = 0; i < 1000; i++)
        PUSHMARK(stack_base + 0);
    EXPECT_EQ(markstack_ptr - markstack, 1000);
    I32 newcap = static_cast<I32>(markstack_max - markstack);
    EXPECT_GT(newcap, 1000);
    // Replays the growth rule in whole numbers. From 32, for example, it gives 48, 72, 108, 162,
    // 243, 364, 546, 819 and then 1228, the first above 1000.
    while (cap <= 1000)
        cap = cap * 3 / 2;
    EXPECT_EQ(newcap, cap);
}

TEST_F(Stacks, ScopeReturnAndContextStacksGrow)
{
    I32 base = scopestack_ix;
    for (int i = 0; i < 200; i++)
        push_scope();
    EXPECT_EQ(scopestack_ix, base + 200);
    EXPECT_GE(scopestack_max, 200);
    for (int i = 0; i < 200; i++)
        pop_scope();
    EXPECT_EQ(scopestack_ix, base);

    // Popping an empty return stack gives null and does not run below its start.
    EXPECT_EQ(pop_return(), nullptr);
    OP ops[100] = {};
    for (OP& o : ops)
        push_return(&o);
    for (int i = 99; i >= 0; i--)
        EXPECT_EQ(pop_return(), &ops[i]);
    EXPECT_EQ(pop_return(), nullptr);

    I32 cxbase = cxstack_ix;
    // The loop number serves as a tag to show that earlier records survive when the stack grows.
    // The returned pointer is used at once, as the next push may move the records.
    for (int i = 0; i < 500; i++)
        push_context(i % 6)->blk.saved_sp = i;
    EXPECT_GE(cxstack_max, cxbase + 500);
    for (int i = 0; i < 500; i++) {
        EXPECT_EQ(cxstack[cxbase + 1 + i].cx_type, i % 6);
        EXPECT_EQ(cxstack[cxbase + 1 + i].blk.saved_sp, i);
    }
    // These are bare records without any block state to undo, so lowering the index is enough.
    cxstack_ix = cxbase;
}

TEST_F(Stacks, SwitchingStacksKeepsEachDepth)
{
    AV* other = newAV();
    // Clears the owning flag, so that the array behaves like an argument stack and does not free
    // what is pushed on it.
    AvFLAGS(other) = 0;
    av_extend(other, 30);
    // Index 0 is the base slot, so a fill of 0 means an empty stack.
    AvFILLp(other) = 0;
    SV** sp = stack_sp;
    *++sp = &sv_yes;
    *++sp = &sv_no;
    stack_sp = sp;
    switch_stack(mainstack, other);
    EXPECT_EQ(stack, other);
    EXPECT_EQ(stack_sp, stack_base);
    EXPECT_EQ(stack_max - stack_base, 30);
    *++stack_sp = &sv_undef;
    switch_stack(other, mainstack);
    // Switching away stores the depth in the array that is left: one value above the base slot.
    EXPECT_EQ(AvFILLp(other), 1);
    EXPECT_EQ(stack_sp - stack_base, 2);
    EXPECT_EQ(stack_sp[0], &sv_no);
    sv_free(other);
}

TEST_F(Stacks, BlockPushAndPopRestoreTheHeaderState)
{
    COP here{};
    COP* saved_cop = curcop;
    curcop = &here;
    PMOP pm{};
    curpm = &pm;
    SV** sp = stack_sp;
    *++sp = &sv_yes;
    PUSHMARK(sp);
    push_scope();
    push_return(nullptr);
    // Measured after the test's own pushes, so pop_block has to return to these depths and not
    // merely to empty stacks.
    I32 mark_offset = static_cast<I32>(markstack_ptr - markstack);
    I32 scope_ix = scopestack_ix;
    I32 ret_ix = retstack_ix;
    I32 cx_ix = cxstack_ix;

    CONTEXT* cx = push_block(CXt_LOOP, sp, WANT_LIST);
    EXPECT_EQ(cxstack_ix, cx_ix + 1);
    EXPECT_EQ(cx->blk.saved_sp, 1);
    EXPECT_EQ(cx->blk.want, WANT_LIST);

    // Inside the block everything moves on...
    curcop = saved_cop;
    curpm = nullptr;
    PUSHMARK(sp);
    push_scope();
    push_return(nullptr);

    // ...and the pop brings the header state back.
    I32 old_sp;
    PMOP* old_pm;
    CONTEXT* popped = pop_block(old_sp, old_pm);
    EXPECT_EQ(popped, cx);
    EXPECT_EQ(popped->cx_type, CXt_LOOP);
    EXPECT_EQ(cxstack_ix, cx_ix);
    EXPECT_EQ(curcop, &here);
    EXPECT_EQ(markstack_ptr - markstack, mark_offset);
    EXPECT_EQ(scopestack_ix, scope_ix);
    EXPECT_EQ(retstack_ix, ret_ix);
    EXPECT_EQ(old_sp, 1);
    EXPECT_EQ(old_pm, &pm);
    EXPECT_EQ(curpm, nullptr);   // the caller restores it when it chooses
    // This entry and the scope below were pushed before the block, so pop_block left them for the
    // test to remove.
    pop_return();
    pop_scope();
    // curcop must not keep pointing at the local variable here once the test returns.
    curcop = saved_cop;
}

// ---- the run loop ----

int visited;
OP chain[3];
// Like any op function it returns the op to run next; a null return ends the loop.
OP* step() { visited++; return op->op_next; }

TEST_F(Stacks, RunopsDispatchesUntilNull)
{
    for (OP& o : chain)
        o.op_ppaddr = step;
    chain[0].op_next = &chain[1];
    chain[1].op_next = &chain[2];
    chain[2].op_next = nullptr;
    visited = 0;
    I32 level = runlevel;
    I32 base = savestack_ix;
    op = &chain[0];
    EXPECT_EQ(runops(), 0);
    EXPECT_EQ(visited, 3);
    EXPECT_EQ(op, nullptr);
    // runops raises the level and leaves the old one on the save stack, so it drops back only when
    // the caller leaves the scope.
    EXPECT_EQ(runlevel, level + 1);
    leave_scope(base);   // the saved level comes back with the scope
    EXPECT_EQ(runlevel, level);

    op = nullptr;   // nothing to run is not an error
    EXPECT_EQ(runops(), 0);
    leave_scope(base);
}

} // namespace
