// Calling into a compiled program from native code: subroutines in list
// and scalar context, discarded results, errors caught as by eval, method
// calls and code strings.  Each case runs a small program in a fresh child
// process and reports what the calls returned.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "state/ops.h"
#include "driver/driver.h"
#include "runtime/stack.h"
#include "support/callflags.h"
#include "values/gv.h"
#include "values/sv.h"

using namespace zarn;

namespace {

// Each sub gives a call a distinct result: f returns three values, so list and scalar context can
// be told apart, and d dies with a trailing newline. Package L has no method of its own, so a call
// to new on L has to go through @ISA to K, and the invocant shows up in the returned text.
const char program[] =
    "sub f { return (1, 2, 3) } "
    "sub d { die \"dead\\n\" } "
    "sub ok { 'fine' } "
    "sub quit { exit(0) } "
    "sub fail { exit(2) } "
    "package K; sub new { return \"made $_[0]\" } "
    "package L; @ISA = ('K');";

std::string text(SV* sv)
{
    // A null pointer and an undefined scalar both read as "undef", so the reports can print a
    // result without testing it first.
    if (!sv || !SvOK(sv))
        return "undef";
    STRLEN len;
    char* p = SvPV(sv, len);
    return std::string(p, len);
}

void start()
{
    // The argument strings are static because the interpreter goes on being used after start()
    // returns. The program text is copied into a std::string to get a writable buffer, and the
    // count of 3 leaves out the closing null pointer.
    static char a0[] = "callin", a1[] = "-e";
    static std::string code = program;
    static char* argv[] = {a0, a1, code.data(), nullptr};
    Interpreter* h = zarn_alloc();
    zarn_construct(h);
    // A failed parse or run ends the child with status 3, which no test here expects, so a broken
    // start cannot pass for a result.
    if (zarn_parse(h, nullptr, 3, argv, nullptr) != 0 || zarn_run(h) != 0)
        std::exit(3);
}

// The values a call left above the mark, joined by commas.
std::string results(I32 count)
{
    std::string out;
    // The last value is at stack_sp, so counting down from count - 1 reads them in call order: for
    // three values the offsets are -2, -1 and 0. A count of 0 gives an empty string.
    for (I32 i = count - 1; i >= 0; --i)
        out += (out.empty() ? "" : ",") + text(stack_sp[-i]);
    stack_sp -= count;
    return out;
}

void list_and_scalar()
{
    start();
    PUSHMARK(stack_sp);
    I32 n = zarn_call_pv("f", WANT_LIST);
    // The values are copied out and popped here, before the next PUSHMARK, so the second call
    // starts from the same stack height as the first.
    std::string list = results(n);
    PUSHMARK(stack_sp);
    I32 m = zarn_call_pv("f", WANT_SCALAR);
    std::fprintf(stderr, "list %d [%s] scalar %d [%s]\n", n, list.c_str(), m, results(m).c_str());
    std::exit(0);
}

void discard()
{
    start();
    // Offsets, not pointers: the stack may move while the call runs.
    long before = stack_sp - stack_base;
    PUSHMARK(stack_sp);
    I32 n = zarn_call_pv("f", WANT_LIST | CALL_DISCARD);
    std::fprintf(stderr, "count %d stack kept %d\n", n, stack_sp - stack_base == before);
    std::exit(0);
}

void caught_error()
{
    start();
    PUSHMARK(stack_sp);
    // CALL_EVAL catches the die in d. The caller still gets one value, which is undef, and the
    // message is left in errgv.
    I32 n = zarn_call_pv("d", WANT_SCALAR | CALL_EVAL);
    std::string value = results(n);
    std::fprintf(stderr, "count %d [%s] error [%s]\n", n, value.c_str(), text(GvSV(errgv)).c_str());
    // A message is planted by hand so that the two successful calls below can be told apart: the
    // one with CALL_KEEPERR must leave "earlier" in place, the one without must reset it to the
    // empty string.
    sv_setpv(GvSV(errgv), "earlier");
    PUSHMARK(stack_sp);
    n = zarn_call_pv("ok", WANT_SCALAR | CALL_EVAL | CALL_KEEPERR);
    value = results(n);
    std::fprintf(stderr, "kept [%s] [%s]\n", text(GvSV(errgv)).c_str(), value.c_str());
    PUSHMARK(stack_sp);
    n = zarn_call_pv("ok", WANT_SCALAR | CALL_EVAL);
    value = results(n);
    std::fprintf(stderr, "cleared [%s] [%s]\n", text(GvSV(errgv)).c_str(), value.c_str());
    std::exit(0);
}

void method_and_string()
{
    start();
    PUSHMARK(stack_sp);
    *++stack_sp = sv_2mortal(newSVpv("L", 0));
    // The invocant "L" was pushed after the mark, so it is the method's first argument and the
    // expected result is "made L".
    I32 n = zarn_call_method("new", WANT_SCALAR);
    std::string made = results(n);
    SV* code = sv_2mortal(newSVpv("6 * 7", 0));
    I32 m = zarn_eval_sv(code, WANT_SCALAR);
    std::string value = results(m);
    // An incomplete expression fails to compile, yet still leaves one undef to pop. Only whether
    // errgv is empty gets printed, so the test does not depend on the wording of the syntax error.
    SV* bad = sv_2mortal(newSVpv("1 +", 0));
    I32 k = zarn_eval_sv(bad, WANT_SCALAR);
    std::string none = results(k);
    std::fprintf(stderr, "method [%s] eval [%s] bad %d [%s] error %s\n", made.c_str(), value.c_str(), k,
                 none.c_str(), text(GvSV(errgv)).empty() ? "empty" : "set");
    std::exit(0);
}

// After the run nothing catches the interpreter's exits, as in an
// embedding program.
void callback_exits(const char* sub)
{
    start();
    PUSHMARK(stack_sp);
    // Both subs leave through exit, not die, and CALL_EVAL must not turn that into a normal
    // return. The line printed below would break either test's expected output.
    zarn_call_pv(sub, WANT_SCALAR | CALL_EVAL);
    std::fprintf(stderr, "returned status %u error [%s]\n", statusvalue, text(GvSV(errgv)).c_str());
    std::exit(0);
}

void stubs_and_require()
{
    start();
    CV* stub = zarn_get_cv("declared_only", 1);
    // Asking with create set must give a CV without a body, and a second lookup without create
    // must find that same CV.
    bool declared = stub && zarn_get_cv("declared_only", 0) == stub && !CvROOT(stub);
    PUSHMARK(stack_sp);
    I32 n = zarn_call_pv("declared_only", WANT_SCALAR | CALL_EVAL);
    stack_sp -= n;
    std::string call_error = text(GvSV(errgv));
    // A file name with a quote and a backslash reaches require intact.
    char dir[] = "/tmp/zarn-callin-XXXXXX";
    // mkdtemp overwrites the X characters in place, which is why dir is a local array and not a
    // pointer to a literal.
    if (!mkdtemp(dir))
        std::exit(4);
    std::string file = std::string(dir) + "/it's a \\ name.zu";
    FILE* fp = std::fopen(file.c_str(), "w");
    std::fputs("$main::loaded = 'yes'; 1;\n", fp);
    std::fclose(fp);
    zarn_require_pv(file.c_str());
    std::string loaded = text(zarn_get_sv("main::loaded", 0));
    // The file goes first, because rmdir removes only an empty directory.
    std::remove(file.c_str());
    rmdir(dir);
    std::fprintf(stderr, "declared %d [%s] loaded %s\n", declared, call_error.c_str(), loaded.c_str());
    std::exit(0);
}

TEST(CallInRun, StubsAndRequire)
{
    // The threadsafe style runs the test binary again for the child, so the interpreter there
    // starts without state left by other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stubs_and_require(), testing::ExitedWithCode(0),
                "^declared 1 \\[Undefined subroutine &main::declared_only called.\n\\] loaded yes\n$");
}

TEST(CallInRun, ListAndScalarContext)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In scalar context f's list gives its last value, so the count drops from 3 to 1 and the text
    // is 3.
    EXPECT_EXIT(list_and_scalar(), testing::ExitedWithCode(0), "^list 3 \\[1,2,3\\] scalar 1 \\[3\\]\n$");
}

TEST(CallInRun, DiscardLeavesTheStackAsBeforeTheMark)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(discard(), testing::ExitedWithCode(0), "^count 0 stack kept 1\n$");
}

TEST(CallInRun, ErrorsCaughtAsByEval)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(caught_error(), testing::ExitedWithCode(0),
                "^count 1 \\[undef\\] error \\[dead\n\\]\nkept \\[earlier\\] \\[fine\\]\ncleared \\[\\] \\[fine\\]\n$");
}

TEST(CallInRun, MethodsAndCodeStrings)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(method_and_string(), testing::ExitedWithCode(0),
                "^method \\[made L\\] eval \\[42\\] bad 1 \\[undef\\] error set\n$");
}

} // namespace

namespace {

TEST(CallInRun, ExitZeroInACallbackEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(callback_exits("quit"), testing::ExitedWithCode(0), "^$");
}

TEST(CallInRun, OtherExitsInACallbackAreErrors)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sub asks for status 2, but the process ends with 255 and a message. Only a status of 0
    // passes through quietly, as the test above shows.
    EXPECT_EXIT(callback_exits("fail"), testing::ExitedWithCode(255), "^Callback called exit.\n$");
}

} // namespace
