// What a sub call's way through the stacks relies on: the one save entry
// that brings back the caller's pad and temporaries floor, and the body
// lists that hand a released body to the next value of its kind, reading
// as a fresh one whatever its last user left in it.
#include <gtest/gtest.h>

#include "../fixture.h"
#include "values/mg.h"

using namespace zarn;

namespace {

class CallFrame : public ::testing::Test {
protected:
    void SetUp() override { test::make_world(); }
};

TEST_F(CallFrame, OneEntryBringsBackPadAndFloor)
{
    SV* caller_slots[2] = {nullptr, nullptr};
    SV* callee_slots[2] = {nullptr, nullptr};
    SV** saved_pad = curpad;
    I32 saved_floor = tmps_floor;
    curpad = caller_slots;
    I32 base = savestack_ix;
    sv_newmortal();
    I32 caller_floor = tmps_floor;
    MARK_CALL_FRAME();
    EXPECT_EQ(tmps_floor, tmps_ix);   // what the call makes from now on is its own
    EXPECT_EQ(savestack_ix, base + 3);
    curpad = callee_slots;
    sv_newmortal();
    tmps_floor = tmps_ix;   // a nested floor the call set
    leave_scope(base);
    EXPECT_EQ(curpad, caller_slots);
    EXPECT_EQ(tmps_floor, caller_floor);
    EXPECT_EQ(savestack_ix, base);
    free_tmps();
    curpad = saved_pad;
    tmps_floor = saved_floor;
}

struct Kind {
    const char* name;
    U32 type;
};

// Leaves the body of sv dirty in every field a scalar kind has.
void dirty(SV* sv)
{
    sv_setpv(sv, "left behind");
    SvIVX(sv) = 77;
    if (SvTYPE(sv) >= SVt_PVNV)
        SvNVX(sv) = 7.5;
    if (SvTYPE(sv) >= SVt_PVMG)
        sv_magic(sv, nullptr, '~', nullptr, 0);
}

TEST_F(CallFrame, AReleasedBodyIsReusedAndReadsAsFresh)
{
    const Kind kinds[] = {
        {"integer and string", SVt_PVIV}, {"number and string", SVt_PVNV},
        {"magical", SVt_PVMG}, {"lvalue", SVt_PVLV},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        SV* first = newSV(0);
        sv_upgrade(first, k.type);
        dirty(first);
        void* body = first->sv_body;
        SvREFCNT_dec(first);
        SV* next = newSV(0);
        sv_upgrade(next, k.type);
        EXPECT_EQ(next->sv_body, body);
        EXPECT_EQ(SvPVX(next), nullptr);
        EXPECT_EQ(SvCUR(next), 0u);
        EXPECT_EQ(SvLEN(next), 0u);
        EXPECT_EQ(SvIVX(next), 0);
        if (k.type >= SVt_PVNV) {
            EXPECT_EQ(SvNVX(next), 0.0);
        }
        if (k.type >= SVt_PVMG) {
            EXPECT_EQ(SvMAGIC(next), nullptr);
            EXPECT_EQ(SvSTASH(next), nullptr);
        }
        EXPECT_FALSE(SvOK(next));
        SvREFCNT_dec(next);
    }
}

TEST_F(CallFrame, ContainersComeEmptyFromReusedBodies)
{
    AV* av = newAV();
    av_push(av, newSViv(1));
    av_push(av, newSViv(2));
    void* av_body = av->sv_body;
    SvREFCNT_dec(av);
    AV* again = newAV();
    EXPECT_EQ(again->sv_body, av_body);
    EXPECT_EQ(AvFILLp(again), -1);
    EXPECT_EQ(AvMAX(again), -1);
    EXPECT_EQ(av_fetch(again, 0, 0), nullptr);
    SvREFCNT_dec(again);

    HV* hv = newHV();
    hv_store(hv, "k", 1, newSViv(3), 0);
    void* hv_body = hv->sv_body;
    SvREFCNT_dec(hv);
    HV* fresh = newHV();
    EXPECT_EQ(fresh->sv_body, hv_body);
    EXPECT_EQ(hv_fetch(fresh, "k", 1, 0), nullptr);
    EXPECT_EQ(HvKEYS(fresh), 0);
    SvREFCNT_dec(fresh);
}

TEST_F(CallFrame, ABodyOfOneKindIsNotHandedToAnother)
{
    SV* iv_and_string = newSV(0);
    sv_upgrade(iv_and_string, SVt_PVIV);
    void* body = iv_and_string->sv_body;
    SvREFCNT_dec(iv_and_string);
    SV* number = newSV(0);
    sv_upgrade(number, SVt_PVNV);   // larger: must not get the smaller cell
    EXPECT_NE(number->sv_body, body);
    SvREFCNT_dec(number);
}

} // namespace
