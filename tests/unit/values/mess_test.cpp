// Message texts: the position suffix of croak and warn.
#include <string>

#include "fixture.h"
#include "state/state.h"
#include "values/gv.h"

namespace zarn::test {

class MessTest : public ValueTest {
protected:
    void SetUp() override
    {
        ValueTest::SetUp();
        statement().cop_filegv = gv_fetchfile("prog.zu");
        statement().cop_line = 7;
        last_in_gv = nullptr;
        dirty = false;
    }
    void TearDown() override
    {
        last_in_gv = nullptr;
        dirty = false;
        ValueTest::TearDown();
    }
    static std::string warned(const char* text)
    {
        testing::internal::CaptureStderr();
        warn("%s", text);
        return testing::internal::GetCapturedStderr();
    }
    // A handle glob that has read n lines.
    static GV* handle(const char* name, I32 lines)
    {
        // Only the line counter is set and no stream is opened, because the counter is what the
        // suffix reports.
        GV* gv = gv_fetchpv(name, GV_ADD, SVt_PVIO);
        IoLINES(GvIOn(gv)) = lines;
        return gv;
    }
};

TEST_F(MessTest, PositionOfTheCurrentStatement)
{
    EXPECT_EQ(warned("x"), "x at prog.zu line 7.\n");
    testing::internal::CaptureStderr();
    warn("%d apples", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "3 apples at prog.zu line 7.\n");
}

TEST_F(MessTest, NewlineEndedTextIsLeftAlone)
{
    EXPECT_EQ(warned("done\n"), "done\n");
    // Long enough to show that the final newline is still found, and the suffix still added, at
    // the end of a large text.
    std::string big(5000, 'y');
    EXPECT_EQ(warned((big + "\n").c_str()), big + "\n") << "any length through %s";
    EXPECT_EQ(warned(big.c_str()), big + " at prog.zu line 7.\n");
}

TEST_F(MessTest, LineZeroHasNoPosition)
{
    statement().cop_line = 0;
    EXPECT_EQ(warned("early"), "early.\n");
    EXPECT_EQ(warned(""), ".\n") << "an empty text does not end in a newline";
}

TEST_F(MessTest, GlobalDestruction)
{
    dirty = true;
    EXPECT_EQ(warned("x"), "x during global destruction.\n");
}

TEST_F(MessTest, LastInputHandle)
{
    // rs is pointed at mortal SVs below, so the old value must be back before those are freed.
    SV* saved_rs = rs;
    SV* newline = sv_2mortal(newSVpv("\n", 0));
    rs = newline;
    last_in_gv = handle("STDIN", 3);
    EXPECT_EQ(warned("x"), "x at prog.zu line 7, <STDIN> line 3.\n");
    SV* paragraph = sv_newmortal();
    sv_setpvn(paragraph, "", 0);
    // The unit depends on rs: "line" while it is a newline, "chunk" with this other separator.
    rs = paragraph;
    EXPECT_EQ(warned("x"), "x at prog.zu line 7, <STDIN> chunk 3.\n");
    rs = newline;
    // ARGV is shown as <> without its name.
    last_in_gv = handle("ARGV", 3);
    EXPECT_EQ(warned("x"), "x at prog.zu line 7, <> line 3.\n");
    last_in_gv = handle("main::UNREAD", 0);
    EXPECT_EQ(warned("x"), "x at prog.zu line 7.\n") << "a handle that read nothing is not named";
    rs = saved_rs;
}

TEST_F(MessTest, LongFormattedMessagesAreNotCut)
{
    std::string name(10000, 'n');
    testing::internal::CaptureStderr();
    warn("Can't open zarn script \"%s\": %s", name.c_str(), "No such file or directory");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Can't open zarn script \"" + name + "\": No such file or directory at prog.zu line 7.\n");
    // The file name goes into the suffix, so this covers a long position as well as the long
    // message above.
    GV* longfile = gv_fetchfile(name.c_str());
    statement().cop_filegv = longfile;
    testing::internal::CaptureStderr();
    warn("short");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "short at " + name + " line 7.\n");
}

TEST_F(MessTest, CroakOutsideEvalExits)
{
    EXPECT_CROAK(croak("bad %s", "thing"), "bad thing at prog.zu line 7.\n");
    // errno's low byte is the exit status when set, else $? shifted down by 8.
    EXPECT_EXIT_STATUS(
        {
            errno = 2;
            croak("with errno");
        },
        2, "with errno at prog.zu line 7.\n");
    // 3 << 8 is 768, and shifting it down by 8 gives exit status 3. This case counts on errno's
    // low byte being zero, since a set errno would take precedence.
    EXPECT_EXIT_STATUS(
        {
            statusvalue = 3 << 8;
            croak("with status");
        },
        3, "with status at prog.zu line 7.\n");
}

} // namespace zarn::test

namespace zarn::test {

TEST_F(MessTest, HooksThatNameNoSubroutineAreIgnored)
{
    SV* saved = warnhook;
    // A reference to a plain integer is no subroutine, so the warning goes to stderr as if no hook
    // were set. The name of an undefined subroutine, tried next, has the same result.
    warnhook = sv_2mortal(newRV(sv_2mortal(newSViv(1))));
    EXPECT_EQ(warned("plain"), "plain at prog.zu line 7.\n");
    SV* name = sv_2mortal(newSVpv("main::no_such_handler", 0));
    warnhook = name;
    EXPECT_EQ(warned("plain"), "plain at prog.zu line 7.\n");
    SV* dsaved = diehook;
    diehook = sv_2mortal(newRV(sv_2mortal(newSViv(1))));
    EXPECT_CROAK(croak("fatal"), "fatal at prog.zu line 7.\n");
    // Both hooks refer to mortal SVs, so the saved values go back before those are freed.
    diehook = dsaved;
    warnhook = saved;
}

} // namespace zarn::test
