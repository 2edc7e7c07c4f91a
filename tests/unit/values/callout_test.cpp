// The call-out runner: a subroutine or method run for native code below the
// run loop leaves the caller's stack as it was (depth and values), hands
// back its scalar result, and a die caught by the call's eval leaves the
// caller on its own stack.  Each case runs a small program in a child
// process and reports what it saw.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../fixture.h"
#include "state/ops.h"
#include "driver/driver.h"
#include "runtime/stack.h"
#include "support/callflags.h"
#include "values/callout.h"
#include "values/gv.h"
#include "values/sv.h"

using namespace zarn;

namespace {

const char program[] =
    "sub grow { my @big = (1) x 50000; return \"grew $_[0]\" } "
    "sub none { return } "
    "sub dies { my @big = (1) x 50000; die \"dead\\n\" } "
    "package K; sub new { return \"made $_[0] $_[1]\" }";

using test::text;

void start()
{
    static char a0[] = "callout", a1[] = "-e";
    static std::string code = program;
    static char* argv[] = {a0, a1, code.data(), nullptr};
    Interpreter* h = zarn_alloc();
    zarn_construct(h);
    if (zarn_parse(h, nullptr, 3, argv, nullptr) != 0 || zarn_run(h) != 0)
        std::exit(3);
}

// Three values of the caller's own, as an operator holding operands has.
void push_operands(SV* const (&values)[3])
{
    SV** sp = stack_sp;
    EXTEND(sp, 3);
    for (SV* v : values)
        *++sp = v;
    stack_sp = sp;
}

// Whether the caller's operands are still the top three values.
bool operands_kept(SV* const (&values)[3])
{
    return stack_sp[-2] == values[0] && stack_sp[-1] == values[1] && stack_sp[0] == values[2];
}

void results_and_stack()
{
    start();
    SV* mine[3] = {sv_2mortal(newSViv(1)), sv_2mortal(newSViv(2)), sv_2mortal(newSViv(3))};
    push_operands(mine);
    AV* caller = stack;
    long depth = stack_sp - stack_base;

    SV* arg = sv_2mortal(newSVpv("x", 0));
    Callout call;
    call.code = reinterpret_cast<SV*>(zarn_get_cv("grow", 0));
    call.args = &arg;
    call.nargs = 1;
    call.result = sv_newmortal();
    run_callout(call);
    std::string grew = text(call.result);

    call.code = reinterpret_cast<SV*>(zarn_get_cv("none", 0));
    run_callout(call);
    bool none = SvOK(call.result);

    SV* margs[2] = {sv_2mortal(newSVpv("K", 0)), sv_2mortal(newSVpv("y", 0))};
    Callout method;
    method.method = "new";
    method.args = margs;
    method.nargs = 2;
    method.result = sv_newmortal();
    run_callout(method);

    std::fprintf(stderr, "[%s] defined %d [%s] same stack %d depth %d operands %d\n", grew.c_str(), none,
                 text(method.result).c_str(), stack == caller, stack_sp - stack_base == depth,
                 operands_kept(mine));
    std::exit(0);
}

void die_caught()
{
    start();
    SV* mine[3] = {&sv_yes, &sv_no, &sv_undef};
    push_operands(mine);
    AV* caller = stack;
    long depth = stack_sp - stack_base;
    Callout call;
    call.code = reinterpret_cast<SV*>(zarn_get_cv("dies", 0));
    call.flags = CALL_EVAL;
    call.result = sv_newmortal();
    run_callout(call);
    std::fprintf(stderr, "error [%s] result defined %d same stack %d depth %d operands %d\n",
                 text(GvSV(errgv)).c_str(), SvOK(call.result), stack == caller,
                 stack_sp - stack_base == depth, operands_kept(mine));
    std::exit(0);
}

// The stress build moves the caller's stack on every call-out; the others
// leave it where it is.
void stress_moves()
{
    start();
    SV** before = stack_base;
    long depth = stack_sp - stack_base;
    callout_moves_stack();
    bool moved = stack_base != before;
#ifdef ZARN_STACK_STRESS
    bool expected = true;
#else
    bool expected = false;
#endif
    std::fprintf(stderr, "as built %d depth %d\n", moved == expected, stack_sp - stack_base == depth);
    std::exit(0);
}

TEST(Callout, ResultsAndTheCallersStack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(results_and_stack(), testing::ExitedWithCode(0),
                "^\\[grew x\\] defined 0 \\[made K y\\] same stack 1 depth 1 operands 1\n$");
}

TEST(Callout, DieCaughtByTheCallsEval)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(die_caught(), testing::ExitedWithCode(0),
                "^error \\[dead\n\\] result defined 0 same stack 1 depth 1 operands 1\n$");
}

TEST(Callout, StressBuildMovesTheStack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stress_moves(), testing::ExitedWithCode(0), "^as built 1 depth 1\n$");
}

} // namespace
