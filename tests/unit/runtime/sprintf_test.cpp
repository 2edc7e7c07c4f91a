// do_sprintf cases that scripts cannot reach easily: the size limit of a
// piece formatted by the system library and the aliasing of the target.
#include "string_fixture.h"
#include "driver/driver_internal.h"
#include "support/diag.h"

namespace zarn::test {

using SprintfTest = StrTest;

static std::string fmt(const char* f, std::vector<SV*> args)
{
    args.insert(args.begin(), str(f));
    SV* targ = sv_newmortal();
    do_sprintf(targ, static_cast<I32>(args.size()), args.data());
    return text(targ);
}

TEST_F(SprintfTest, IncompleteSpecificationsStayText)
{
    EXPECT_EQ(fmt("abc%", {}), "abc%");
    EXPECT_EQ(fmt("%-5", {str("x")}), "%-5");
    EXPECT_EQ(fmt("%5.1", {}), "%5.1");
}

TEST_F(SprintfTest, UnknownConversionsTakeNoArgument)
{
    EXPECT_EQ(fmt("%p %i %d", {sv_2mortal(newSViv(7))}), "%p %i 7");
}

TEST_F(SprintfTest, PiecesOverTheBufferEndTheProcess)
{
    ::testing::internal::CaptureStderr();
    try {
        ExitHandler handler;   // my_exit throws to us instead of ending the process
        fmt("%3000d", {sv_2mortal(newSViv(1))});
        ADD_FAILURE() << "no exit";
    } catch (const JumpOut& j) {
        EXPECT_EQ(j.code, JUMP_EXIT);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "panic: sprintf overflow - memory corrupted!\n");
    // Strings padded here have no limit.
    EXPECT_EQ(fmt("%3000s", {str("x")}).size(), 3000u);
}

TEST_F(SprintfTest, IntegersFollowTheThirtyTwoBitRules)
{
    EXPECT_EQ(fmt("%u %x", {sv_2mortal(newSVnv(-2)), sv_2mortal(newSVnv(4294967295.0))}),
              "4294967294 ffffffff");
}

} // namespace zarn::test
