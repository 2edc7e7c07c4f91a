// Temporaries are bounded by the depth of a recursion, not by the number
// of calls: what a sub's (an eval's, a sort block's, a loop's) last
// statement leaves is released when the block is left, its values handed
// over as the caller's temporaries.  Each case runs a tree recursion of
// thousands of calls in a fresh child process; a native probe called on
// entry to every level records the highest temporaries-stack index.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/driver.h"
#include "loader/loader.h"
#include "runtime/stack.h"
#include "values/sv.h"
#include "values/tmps.h"

using namespace zarn;

namespace {

I32 peak_tmps = -1;
I32 calls = 0;
I32 level = 0;
I32 deepest = 0;

// probe(LEVEL): notes the temporaries stack's height and the level.
void probe(CV*)
{
    I32 mark = POPMARK();
    SV** args = stack_base + mark;
    if (stack_sp > args)
        level = SvIV(args[1]);
    stack_sp = args;
    ++calls;
    if (level > deepest)
        deepest = level;
    if (tmps_ix > peak_tmps)
        peak_tmps = tmps_ix;
}

struct Recursion {
    const char* name;
    const char* program;   // calls probe(depth) on entry to every level
};

const Recursion recursions[] = {
    {"fib written the short way",
     "sub fib { local $d = $d + 1; probe($d); my $n = shift; "
     "return $n if $n < 2; return fib($n-1) + fib($n-2) } fib(17)"},
    {"value of the last statement",
     "sub t { local $d = $d + 1; probe($d); my $n = shift; $n < 2 ? $n : t($n-1) + t($n-2) } t(17)"},
    {"eval block",
     "sub e { local $d = $d + 1; probe($d); my $n = shift; "
     "return $n if $n < 2; eval { e($n-1) + e($n-2) } } e(17)"},
    {"sort block",
     "sub c { local $d = $d + 1; probe($d); my $n = shift; return 1 if $n < 2; "
     "my @x = sort { c($n-1) <=> c($n-2) } 1, 2; $x[0] + $x[1] } c(15)"},
    {"loop",
     "sub l { local $d = $d + 1; probe($d); my $n = shift; return 1 if $n < 2; my $s = 0; "
     "for my $i (1, 2) { $s += l($n - $i) } $s } l(17)"},
};

void run(const char* program)
{
    static char a0[] = "temps", a1[] = "-e";
    std::string code = program;
    char* argv[] = {a0, a1, code.data(), nullptr};
    Interpreter* h = zarn_alloc();
    zarn_construct(h);
    if (zarn_parse(h, nullptr, 3, argv, nullptr) != 0)
        std::exit(3);
    newXS("main::probe", probe, __FILE__);
    if (zarn_run(h) != 0)
        std::exit(3);
    // A few entries per level: the pending mortals of each caller's statement.
    bool bounded = peak_tmps <= 8 * deepest + 64;
    std::fprintf(stderr, "%s: peak %d over %d levels, %d calls\n", bounded ? "bounded" : "grows",
                 static_cast<int>(peak_tmps), static_cast<int>(deepest), static_cast<int>(calls));
    std::exit(calls > 1000 ? 0 : 4);
}

TEST(TempsDepth, ReleasedWhenEachLevelReturns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Recursion& r : recursions) {
        SCOPED_TRACE(r.name);
        EXPECT_EXIT(run(r.program), testing::ExitedWithCode(0), "^bounded: peak ");
    }
}

} // namespace
