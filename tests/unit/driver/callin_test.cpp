// Reaching the program's variables from native code: the get functions
// find package variables and create them only when asked.
#include <gtest/gtest.h>

#include "../fixture.h"
#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "runtime/stack.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/sv.h"

using namespace zarn;

namespace {

class CallIn : public testing::Test {
protected:
    void SetUp() override
    {
        test::ensure_stacks();
        test::ensure_main_package();
    }
};

TEST_F(CallIn, GetSvFindsOrCreatesPackageScalars)
{
    // This lookup has to come before the creating one, since globs outlive the call and the name
    // would then be found.
    EXPECT_EQ(zarn_get_sv("never_used_x", 0), nullptr);
    SV* made = zarn_get_sv("never_used_x", 1);
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(SvOK(made));
    // An unqualified name and its main:: form must lead to the same scalar, not to two equal ones,
    // so the pointers are compared.
    EXPECT_EQ(zarn_get_sv("main::never_used_x", 0), made);
    sv_setiv(made, 7);
    EXPECT_EQ(SvIV(zarn_get_sv("never_used_x", 0)), 7);
    SV* other = zarn_get_sv("Other::y", 1);
    EXPECT_EQ(zarn_get_sv("Other::y", 0), other);
    // The same last name in two packages must give two scalars: "y" lands in main and leaves
    // Other::y alone.
    SV* mine = zarn_get_sv("y", 1);
    EXPECT_NE(mine, other);
}

TEST_F(CallIn, GetAvAndHvCreateTheSlotOnlyWhenAsked)
{
    EXPECT_EQ(zarn_get_av("never_used_a", 0), nullptr);
    AV* av = zarn_get_av("never_used_a", 1);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(zarn_get_av("never_used_a", 0), av);
    // The glob exists now, its hash slot does not.
    EXPECT_EQ(zarn_get_hv("never_used_a", 0), nullptr);
    // Creating the hash fills a second slot of the glob that already holds the array, so the null
    // result just above shows that slots are looked at one by one.
    HV* hv = zarn_get_hv("never_used_a", 1);
    ASSERT_NE(hv, nullptr);
    EXPECT_EQ(zarn_get_hv("never_used_a", 0), hv);
}

TEST_F(CallIn, GetCvWithoutCreateIsNullForUnknownNames)
{
    EXPECT_EQ(zarn_get_cv("never_defined_sub", 0), nullptr);
}

} // namespace
