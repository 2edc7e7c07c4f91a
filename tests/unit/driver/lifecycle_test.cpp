// The life cycle's own work that needs no compiled program: @INC, the
// start-up symbols ($0, @ARGV, %ENV, -s variables), my_exit, and the
// destruction reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "../fixture.h"
#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "runtime/cx.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "support/diag.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/sv.h"

extern char** environ;

using namespace zarn;

namespace {

// Reads the private string flag, so a magical variable counts once mg_get has fetched it. A value
// without a string form gives "<undef>", which keeps it apart from an empty string.
std::string text_of(SV* sv)
{
    if (sv && SvGMAGICAL(sv))
        mg_get(sv);   // a special variable's value flags are private until read
    if (!sv || !SvPOKp(sv))
        return "<undef>";
    return std::string(SvPVX(sv), SvCUR(sv));
}

std::vector<std::string> contents(AV* av)
{
    std::vector<std::string> out;
    // AvFILL is the highest index and not the length, hence the <=. A null array gives an empty
    // list.
    for (I32 i = 0; av && i <= AvFILL(av); ++i)
        out.push_back(text_of(AvARRAY(av)[i]));
    return out;
}

class LifeCycle : public testing::Test {
protected:
    void SetUp() override
    {
        test::ensure_stacks();
        record_ids();
        test::ensure_main_package();
        // The interpreter's variables are globals shared by the tests of this process, so @INC is
        // emptied here. Otherwise the exact comparisons below would also see the directories of
        // earlier tests.
        av_clear(GvAVn(incgv));
        tainting = false;
        doswitches = false;
        if (!origfilename)
            origfilename = savepv("prog.zu");
        // origargv points into this fixture object, so it is set again for each test, as the
        // previous object is gone by then.
        origargv = fake_argv;
    }
    char name0[8] = "zarn";
    char* fake_argv[2] = {name0, nullptr};
};

TEST_F(LifeCycle, IncludePathOrder)
{
    // The leading, doubled and trailing colons make empty entries, which must add nothing: only
    // /one and /two are expected. ZARNLIB is set as well, to show that it is not read when
    // ZARN5LIB exists.
    setenv("ZARN5LIB", "::/one::/two:", 1);
    setenv("ZARNLIB", "/ignored", 1);
    build_include_path();
    std::vector<std::string> want = {"/one", "/two",
                                     ZARN_LIB_DIR "/i586-linux/5.003", ZARN_LIB_DIR,
                                     ZARN_LIB_DIR "/site_zarn/i586-linux", ZARN_LIB_DIR "/site_zarn"};
    // Whether these two directories exist depends on the machine, so the expected list is built
    // with a check made at run time. The current directory comes last in either case.
    if (access(ZARN_SOURCE_LIB, R_OK | X_OK) == 0)
        want.push_back(ZARN_SOURCE_LIB);
    if (access(ZARN_BUILD_LIB, R_OK | X_OK) == 0)
        want.push_back(ZARN_BUILD_LIB);
    want.push_back(".");
    EXPECT_EQ(contents(GvAVn(incgv)), want);
    // The environment belongs to the whole process, so the variables are removed again before
    // other tests build their path.
    unsetenv("ZARN5LIB");
    unsetenv("ZARNLIB");
}

TEST_F(LifeCycle, IncludePathFallsBackToZarnlib)
{
    unsetenv("ZARN5LIB");
    setenv("ZARNLIB", "/old", 1);
    build_include_path();
    // Only the first entry is checked, as the rest of the order is covered by the test above.
    EXPECT_EQ(contents(GvAVn(incgv)).front(), "/old");
    unsetenv("ZARNLIB");
}

TEST_F(LifeCycle, TaintChecksKeepTheEnvironmentAndTheSourceTreeOut)
{
    setenv("ZARN5LIB", "/mine", 1);
    tainting = true;
    build_include_path();
    // With taint checks on, /mine, the source and build directories and "." must all be missing,
    // which leaves the four installed library directories.
    EXPECT_EQ(contents(GvAVn(incgv)),
              (std::vector<std::string>{ZARN_LIB_DIR "/i586-linux/5.003", ZARN_LIB_DIR,
                                        ZARN_LIB_DIR "/site_zarn/i586-linux",
                                        ZARN_LIB_DIR "/site_zarn"}));
    // tainting is a global too, and code run after this test would otherwise still work under
    // taint checks.
    tainting = false;
    unsetenv("ZARN5LIB");
}

TEST_F(LifeCycle, ArgvAndProgramName)
{
    char a0[] = "prog.zu", a1[] = "a", a2[] = "b";
    char* argv[] = {a0, a1, a2, nullptr};
    create_runtime_symbols(3, argv, nullptr);
    // argv[0] is the program, so it becomes $0 and only "a" and "b" reach @ARGV.
    EXPECT_EQ(contents(GvAVn(argvgv)), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(text_of(GvSV(gv_fetchpv("0", 0, SVt_PV))), "prog.zu");
    // The expected text is name0 from the fixture's origargv, not argv[0] of this call, which is
    // "prog.zu".
    EXPECT_EQ(text_of(GvSV(gv_fetchpv("\030", 0, SVt_PV))), "zarn");
    EXPECT_EQ(SvIV(GvSV(gv_fetchpv("$", 0, SVt_PV))), static_cast<IV>(getpid()));
    EXPECT_NE(basetime, 0);
    EXPECT_FALSE(tainted);
}

TEST_F(LifeCycle, SwitchVariables)
{
    // Traced in order: -foo=1 sets $foo to "1", -bar without a value sets $bar to 1, and "--" ends
    // the switches and is dropped. So "-baz" after "x" stays an ordinary argument.
    char a0[] = "p", a1[] = "-foo=1", a2[] = "-bar", a3[] = "--", a4[] = "x", a5[] = "-baz";
    char* argv[] = {a0, a1, a2, a3, a4, a5, nullptr};
    doswitches = true;
    create_runtime_symbols(6, argv, nullptr);
    EXPECT_EQ(text_of(GvSV(gv_fetchpv("foo", 0, SVt_PV))), "1");
    EXPECT_EQ(SvIV(GvSV(gv_fetchpv("bar", 0, SVt_PV))), 1);
    EXPECT_EQ(contents(GvAVn(argvgv)), (std::vector<std::string>{"x", "-baz"}));

    // A lone "-" also ends the switches, but unlike "--" it stays in @ARGV. The "-r" behind it
    // must not create a variable.
    char b0[] = "p", b1[] = "-q", b2[] = "-", b3[] = "-r";
    char* argv2[] = {b0, b1, b2, b3, nullptr};
    create_runtime_symbols(4, argv2, nullptr);
    EXPECT_EQ(contents(GvAVn(argvgv)), (std::vector<std::string>{"-", "-r"}));
    EXPECT_EQ(gv_fetchpv("r", 0, SVt_PV), nullptr);
}

TEST_F(LifeCycle, EnvironmentFromTheGivenVector)
{
    // Only the first = separates name from value, so ZT_TWO holds "a=b". An entry without = is
    // skipped, which leaves two keys out of three strings.
    char e0[] = "ZT_ONE=1", e1[] = "ZT_TWO=a=b", e2[] = "NOEQUALS";
    char* env[] = {e0, e1, e2, nullptr};
    char* first = environ[0];   // an embedder's own vector clears the process's
    char a0[] = "p";
    char* argv[] = {a0, nullptr};
    create_runtime_symbols(1, argv, env);
    // Put back at once, because getenv and the later tests need the process's own environment.
    environ[0] = first;
    HV* hv = GvHVn(envgv);
    EXPECT_EQ(HvKEYS(hv), 2);
    SV** one = hv_fetch(hv, "ZT_ONE", 6, 0);
    SV** two = hv_fetch(hv, "ZT_TWO", 6, 0);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(text_of(*one), "1");
    EXPECT_EQ(text_of(*two), "a=b");
    EXPECT_EQ(hv_fetch(hv, "NOEQUALS", 8, 0), nullptr);
}

TEST_F(LifeCycle, StandardHandles)
{
    create_standard_handles();
    struct Case {
        const char* name;
        const char* alias;
        FILE* in;
        FILE* out;
    } cases[] = {
        {"STDIN", "stdin", stdin, nullptr},
        {"STDOUT", "stdout", stdout, stdout},
        {"STDERR", "stderr", stderr, stderr},
    };
    // STDIN has no output stream, so its expected out pointer is null, while the other two use one
    // stream for both directions.
    for (const Case& c : cases) {
        GV* gv = gv_fetchpv(c.name, 0, SVt_PVIO);
        GV* alias = gv_fetchpv(c.alias, 0, SVt_PVIO);
        ASSERT_TRUE(gv && alias) << c.name;
        IO* io = GvIOp(gv);
        ASSERT_NE(io, nullptr) << c.name;
        EXPECT_EQ(GvIOp(alias), io) << c.alias;   // one IO, two names
        EXPECT_EQ(IoIFP(io), c.in) << c.name;
        EXPECT_EQ(IoOFP(io), c.out) << c.name;
        EXPECT_TRUE(GvMULTI(gv) && GvMULTI(alias));
    }
    EXPECT_EQ(stdingv, gv_fetchpv("STDIN", 0, SVt_PVIO));
    EXPECT_EQ(defoutgv, gv_fetchpv("STDOUT", 0, SVt_PVIO));
    EXPECT_EQ(text_of(GvSV(gv_fetchpv("\"", 0, SVt_PV))), " ");
    EXPECT_STREQ(osname, "linux");
}

TEST_F(LifeCycle, MyExitKeepsSixteenBitsAndLeavesByJump)
{
    // my_exit leaves by throwing JumpOut as long as an ExitHandler is alive, so the handler is
    // declared inside the try block. Were the call to return, FAIL would report it.
    try {
        ExitHandler handler;
        my_exit(0x12345);
        FAIL() << "my_exit returned";
    } catch (JumpOut& jump) {
        EXPECT_EQ(jump.code, JUMP_EXIT);
    }
    // Only the low 16 bits are kept: 0x12345 & 0xffff is 0x2345.
    EXPECT_EQ(statusvalue, 0x2345u);
}

// Outside every handler (an embedding program calling in after the run)
// an exit ends the process with the status.
TEST(Exit, OutsideEveryHandlerTheProcessEnds)
{
    // The parent sees only the low eight bits of an exit status, so 0x1205 arrives as 0x05.
    EXPECT_EXIT(my_exit(0x1205), testing::ExitedWithCode(5), "^$");
}

TEST_F(LifeCycle, NullHandlesDoNothing)
{
    // 255 is the failure status of both parse and run for a null handle. The two calls after them
    // have no result to check and only have to return.
    EXPECT_EQ(zarn_parse(nullptr, nullptr, 0, nullptr, nullptr), 255);
    EXPECT_EQ(zarn_run(nullptr), 255);
    zarn_destruct(nullptr);
    zarn_free(nullptr);
}

// Destruction frees everything the interpreter made: each case runs in a
// fresh child process.
TEST(Destruction, LevelTwoReportsEachUnbalancedStack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each line of the report answers one step in the block: push_scope the extra ENTER, save_int
    // the saves, tmps_floor the temporaries and push_context the context. The number of saves is
    // matched by a pattern, not fixed, while the other three must be exactly 1.
    EXPECT_EXIT(
        {
            Interpreter* h = zarn_alloc();
            zarn_construct(h);
            static int saved;
            save_int(&saved);      // a save in the outermost scope
            push_scope();          // one scope more than the life cycle leaves
            tmps_floor = 0;        // a temporaries floor never lowered
            push_context(CXt_BLOCK);
            zarn_destruct_level = 2;
            zarn_destruct(h);
            zarn_free(h);
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "^Unbalanced scopes: 1 more ENTERs than LEAVEs\n"
        "Unbalanced saves: [0-9]+ more saves than restores\n"
        "Unbalanced tmps: 1 more allocs than frees\n"
        "Unbalanced context: 1 more PUSHes than POPs\n$");
}

TEST(Destruction, LevelZeroReportsNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The same extra scope as above is left open, but at level 0 it must not be reported, so
    // "done" is all that appears.
    EXPECT_EXIT(
        {
            Interpreter* h = zarn_alloc();
            zarn_construct(h);
            push_scope();
            zarn_destruct_level = 0;
            zarn_destruct(h);
            zarn_free(h);
            std::fputs("done\n", stderr);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^done\n$");
}

} // namespace

namespace {

TEST(Destruction, ConstructAgainAfterFullDestruction)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            zarn_destruct_level = 2;
            for (int round = 0; round < 2; ++round) {
                // The second round starts on globals that the first has torn down, so a pointer
                // left dangling by destruction would be met here. The count of 0 scalars at the
                // end shows that neither round left one behind.
                Interpreter* h = zarn_alloc();
                zarn_construct(h);
                zarn_destruct(h);
                zarn_free(h);
            }
            std::fprintf(stderr, "done, %ld scalars\n", static_cast<long>(sv_count));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^done, 0 scalars\n$");
}

} // namespace

namespace {

// The whole life cycle as an embedding program drives it; each runs in a
// fresh child process.
void check_only_run()
{
    char a0[] = "embed", a1[] = "-c", a2[] = "-e", a3[] = "$x = 1;", a4[] = "arg";
    char* argv[] = {a0, a1, a2, a3, a4, nullptr};
    zarn_destruct_level = 2;
    Interpreter* h = zarn_alloc();
    zarn_construct(h);
    int parsed = zarn_parse(h, nullptr, 5, argv, nullptr);
    // The arguments are copied into a std::string now, because the report is written after
    // destruction, when argvgv can no longer be read.
    std::string args;
    for (I32 i = 0; i <= AvFILL(GvAVn(argvgv)); ++i)
        args += text_of(AvARRAY(GvAVn(argvgv))[i]);
    // With -c the program is compiled but not run. The scalar exists all the same, since compiling
    // "$x = 1;" makes its glob, and the lookup passes 0 so that it cannot create the variable
    // itself.
    bool seen = zarn_get_sv("x", 0) != nullptr;
    int ran = zarn_run(h);
    // Destruction closes the standard handles' streams: report on a copy.
    FILE* report = fdopen(dup(2), "w");
    zarn_destruct(h);
    zarn_free(h);
    // sv_count is read after destruction, so the expected 0 means that the compiled program was
    // given back as well.
    std::fprintf(report, "parse %d run %d argv %s x %d scalars %ld\n", parsed, ran, args.c_str(), seen,
                 static_cast<long>(sv_count));
    std::fclose(report);
    std::exit(0);
}

void exit_during_parse()
{
    char a0[] = "embed", a1[] = "-q";
    char* argv[] = {a0, a1, nullptr};
    Interpreter* h = zarn_alloc();
    zarn_construct(h);
    // An unknown switch is a fatal error, but inside zarn_parse it must come back as a non-zero
    // status, so that the embedding program keeps control and reaches the line below.
    int parsed = zarn_parse(h, nullptr, 2, argv, nullptr);
    std::fprintf(stderr, "parse %s\n", parsed != 0 ? "failed" : "succeeded");
    std::exit(0);
}

// Two programs, one after the other in one process: the first's
// compile-time hints (integer arithmetic) must not reach the second.
void two_programs()
{
    // With the hint set in BEGIN, 7 / 2 is done in integers and prints 3. The second program has
    // no such hint and must print 3.5.
    const char* programs[] = {"BEGIN { $^H |= 1 } $r = 7 / 2; print STDERR \"$r \";",
                              "$r = 7 / 2; print STDERR \"$r\\n\";"};
    for (const char* program : programs) {
        char a0[] = "embed", a1[] = "-e";
        // The interpreter reads the program through argv, so this writable copy lives until the
        // end of the round, past zarn_destruct and zarn_free.
        std::string text = program;
        char* argv[] = {a0, a1, text.data(), nullptr};
        Interpreter* h = zarn_alloc();
        zarn_construct(h);
        if (zarn_parse(h, nullptr, 3, argv, nullptr) == 0)
            zarn_run(h);
        zarn_destruct(h);
        zarn_free(h);
    }
    std::exit(0);
}

TEST(Embedding, HintsEndWithTheirProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(two_programs(), testing::ExitedWithCode(0), "^3 3.5\n$");
}

TEST(Embedding, CheckOnlyRunReportsSyntaxOk)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_only_run(), testing::ExitedWithCode(0),
                "^-e syntax OK\nparse 0 run 0 argv arg x 1 scalars 0\n$");
}

TEST(Embedding, ExitDuringParseIsTheParseStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_during_parse(), testing::ExitedWithCode(0),
                "^Unrecognized switch: -q.\nparse failed\n$");
}

} // namespace
