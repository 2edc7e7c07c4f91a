// The context searches and unwinding behind last/next/return/die:
// which blocks they pass, the warnings they give on the way, and what
// dounwind puts back for sub and eval blocks.
#include <gtest/gtest.h>

#include <string>

#include "../fixture.h"
#include "driver/driver.h"
#include "runtime/pp.h"
#include "support/diag.h"

using namespace zarn;

namespace {

class Contexts : public ::testing::Test {
protected:
    I32 saved_ix = 0;
    OP* saved_op = nullptr;
    bool saved_dowarn = false;
    OP lastop{};

    void SetUp() override
    {
        test::make_world();
        if (!defgv)
            defgv = gv_fetchpv("_", GV_ADD, SVt_PVAV);
        saved_ix = cxstack_ix;
        saved_op = op;
        saved_dowarn = dowarn;
        lastop.op_type = OP_last;
        op = &lastop;
    }
    void TearDown() override
    {
        cxstack_ix = saved_ix;
        op = saved_op;
        dowarn = saved_dowarn;
    }

    CONTEXT* push(I32 kind, U8 want = WANT_SCALAR)
    {
        CONTEXT* cx = kind == CXt_SUBST ? push_subst_block() : push_block(kind, stack_sp, want);
        if (kind == CXt_LOOP)
            std::memset(&cx->blk.loop, 0, sizeof cx->blk.loop);
        if (kind == CXt_SUB)
            std::memset(&cx->blk.sub, 0, sizeof cx->blk.sub);
        return cx;
    }
};

TEST_F(Contexts, LoopSearchPassesSubsEvalsAndSubstitutionsWithWarnings)
{
    push(CXt_BLOCK);
    I32 loop = cxstack_ix + 1;
    push(CXt_LOOP);
    push(CXt_SUB);
    push(CXt_EVAL);
    push(CXt_SUBST);
    dowarn = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(find_loop_context(cxstack_ix), loop);
    std::string err = testing::internal::GetCapturedStderr();
    // Innermost first; the substitution word is spelled as the system spells it here.
    size_t subst = err.find("Exiting substitition via last");
    size_t eval = err.find("Exiting eval via last");
    size_t sub = err.find("Exiting subroutine via last");
    ASSERT_NE(subst, std::string::npos) << err;
    ASSERT_NE(eval, std::string::npos) << err;
    ASSERT_NE(sub, std::string::npos) << err;
    EXPECT_LT(subst, eval);
    EXPECT_LT(eval, sub);
}

TEST_F(Contexts, SearchesAreSilentWithoutWarnings)
{
    push(CXt_LOOP);
    push(CXt_SUB);
    dowarn = false;
    testing::internal::CaptureStderr();
    find_loop_context(cxstack_ix);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Contexts, LabelSearchSkipsOtherAndUnlabelledLoops)
{
    char outer[] = "OUTER";
    char inner[] = "INNER";
    I32 want_ix = cxstack_ix + 1;
    push(CXt_LOOP)->blk.loop.label = outer;
    push(CXt_LOOP)->blk.loop.label = inner;
    push(CXt_LOOP);   // unlabelled
    push(CXt_SUBST);
    dowarn = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(find_label_context("OUTER"), want_ix);
    EXPECT_EQ(find_label_context("NONE"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Exiting substitution via last"), std::string::npos) << err;
}

TEST_F(Contexts, SubAndEvalSearchesAndWantarray)
{
    cxstack_ix = -1;
    EXPECT_EQ(find_sub_context(cxstack_ix), -1);
    EXPECT_EQ(dowantarray(), WANT_SCALAR);   // no sub at all
    push(CXt_SUB, WANT_LIST);
    push(CXt_LOOP, WANT_SCALAR);
    EXPECT_EQ(dowantarray(), WANT_LIST);      // loops do not decide
    push(CXt_EVAL, WANT_SCALAR);
    EXPECT_EQ(dowantarray(), WANT_SCALAR);
    EXPECT_EQ(find_eval_context(cxstack_ix), cxstack_ix);
    EXPECT_EQ(find_sub_context(cxstack_ix - 1), 0);
}

TEST_F(Contexts, UnwindRestoresEvalStateAndCallArguments)
{
    I32 base = cxstack_ix;
    I32 outer_in_eval = in_eval;
    OP* outer_root = eval_root;
    OP fake_root{};

    AV* caller_args = GvAVn(defgv);
    AV* call_args = newAV();
    CONTEXT* cx = push(CXt_SUB);
    cx->blk.sub.has_args = 1;
    cx->blk.sub.caller_args = caller_args;
    cx->blk.sub.call_args = call_args;
    GvAV(defgv) = static_cast<AV*>(SvREFCNT_inc(call_args));

    CONTEXT* ev = push(CXt_EVAL);
    ev->blk.eval.saved_in_eval = outer_in_eval;
    ev->blk.eval.saved_eval_root = outer_root;
    in_eval = 1;
    eval_root = &fake_root;

    dounwind(base);
    EXPECT_EQ(cxstack_ix, base);
    EXPECT_EQ(in_eval, outer_in_eval);
    EXPECT_EQ(eval_root, outer_root);
    EXPECT_EQ(GvAV(defgv), caller_args);
    SvREFCNT_dec(call_args);
}

TEST_F(Contexts, UnwindingDeepRecursionKeepsTheSubAlive)
{
    // Deeper than 16 bits can count: the sub must lose one level, not all
    // of them.
    CV* cv = reinterpret_cast<CV*>(newSV(0));
    sv_upgrade(cv, SVt_PVCV);
    CvDEPTH(cv) = 70000;
    I32 base = cxstack_ix;
    CONTEXT* cx = push(CXt_SUB);
    cx->blk.sub.cv = cv;
    dounwind(base);
    EXPECT_EQ(CvDEPTH(cv), 69999);
    EXPECT_EQ(SvREFCNT(cv), 1u);

    // The last level hands the call's reference to the temporaries, so the
    // scopes still to be left can use the sub's pad.
    SvREFCNT_inc(cv);   // the call's own reference
    CvDEPTH(cv) = 1;
    cx = push(CXt_SUB);
    cx->blk.sub.cv = cv;
    I32 floor = tmps_ix;
    dounwind(base);
    EXPECT_EQ(CvDEPTH(cv), 0);
    EXPECT_EQ(SvREFCNT(cv), 2u);
    EXPECT_EQ(tmps_ix, floor + 1);
    free_tmps();
    EXPECT_EQ(SvREFCNT(cv), 1u);
    SvREFCNT_dec(cv);
}

} // namespace
