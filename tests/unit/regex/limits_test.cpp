// Bad input: exponential backtracking can be interrupted, deep recursion
// ends in an error instead of a crash, empty iterations end a loop.
#include <csignal>
#include <string>
#include <sys/time.h>

#include "runtime/scope.h"
#include "rx_util.h"

using namespace rxtest;

namespace {

// A fatal error ends the child with a non-zero status (255, or errno when set).
bool failed_exit(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

struct Interrupted {};
int hook_calls;

void on_alarm(int) { reg_interrupt = 1; }

void throwing_hook()
{
    hook_calls++;
    throw Interrupted{};
}

void counting_hook() { hook_calls++; }

void arm_timer(long usec)
{
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    itimerval t{};
    t.it_value.tv_usec = usec;
    setitimer(ITIMER_REAL, &t, nullptr);
}

} // namespace

TEST(RegexLimits, EmptyIterationEndsACountedGroup)
{
    Rx rx("(a|)*b");
    EXPECT_TRUE(rx.match("ab"));
    EXPECT_EQ(rx.group(0), "ab");
    Rx nested("((a*)*)*b");
    EXPECT_TRUE(nested.match("aab"));
    Rx none("(x?)*y");
    EXPECT_FALSE(none.match(std::string(50, 'z')));
}

// (a*)*\1b against 30 a's backtracks through 2^29 splits (the back-reference
// keeps the matcher from remembering failed loop steps); a signal handler
// stops it through the interrupt check point.
TEST(RegexLimits, ExponentialBacktrackingIsInterruptible)
{
    Rx rx("(a*)*\\1b");
    std::string subject = std::string(30, 'a') + "cb";   // the b defeats the prefilter
    hook_calls = 0;
    reg_interrupt_hook = throwing_hook;
    arm_timer(200000);
    bool interrupted = false;
    try {
        rx.match(subject);
    } catch (Interrupted&) {
        interrupted = true;
    }
    reg_interrupt_hook = nullptr;
    EXPECT_GT(savestack_ix, 0);   // left for the eval's unwinding
    leave_scope(0);
    EXPECT_EQ(savestack_ix, 0);
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    reg_interrupt = 0;
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(current_repeat, nullptr);
}

// A handler that returns lets the match go on where it was.
TEST(RegexLimits, AHookThatReturnsResumesTheMatch)
{
    Rx rx("(a|b)*c");
    std::string subject = std::string(2000, 'a') + "c";
    hook_calls = 0;
    reg_interrupt_hook = counting_hook;
    reg_interrupt = 1;
    EXPECT_TRUE(rx.match(subject));
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(reg_interrupt, 0);
    reg_interrupt_hook = nullptr;
}

TEST(RegexLimitsDeathTest, WithoutAHookAnInterruptIsAnError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                Rx rx("(a*)*\\1b");
                arm_timer(100000);
                rx.match(std::string(30, 'a') + "cb");
            } catch (...) {
                std::fflush(nullptr);
                std::_Exit(255);
            }
            std::_Exit(0);
        },
        failed_exit, literally("/(a*)*\\1b/: regexp interrupted"));
}

// Each iteration of a counted group recurses; a long enough subject must
// end in a clear error, not a stack overflow.
TEST(RegexLimitsDeathTest, DeepRecursionIsReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                Rx rx("(?:a|b)*c");
                rx.match(std::string(2000000, 'a') + "c");
            } catch (...) {
                std::fflush(nullptr);
                std::_Exit(255);
            }
            std::_Exit(0);
        },
        failed_exit, literally("/(?:a|b)*c/: regexp recursion limit exceeded"));
}

TEST(RegexLimitsDeathTest, DeepNestingIsReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                std::string pat = std::string(100000, '(') + std::string(100000, ')');
                Rx rx(pat);
            } catch (...) {
                std::fflush(nullptr);
                std::_Exit(255);
            }
            std::_Exit(0);
        },
        failed_exit, literally("regexp too big"));
    // Non-capturing groups cost fewer bytes per level: whichever bound is
    // reached first, the compile ends in an error, not a crash.
    EXPECT_EXIT(
        {
            try {
                std::string pat;
                for (int i = 0; i < 100000; i++)
                    pat += "(?:";
                Rx rx(pat + "a" + std::string(100000, ')'));
            } catch (...) {
                std::fflush(nullptr);
                std::_Exit(255);
            }
            std::_Exit(0);
        },
        failed_exit, "regexp (too big|recursion limit exceeded)");
}

// Simple loops count with rx_repeat: long subjects need no recursion.
TEST(RegexLimits, LongSubjectsWithSimpleLoops)
{
    std::string subject(5000000, 'a');
    subject += "b";
    Rx rx("a*b");
    EXPECT_TRUE(rx.match(subject));
    EXPECT_EQ(rx.group(0).size(), subject.size());
    Rx lazy("a*?b");
    EXPECT_TRUE(lazy.match(subject));
    Rx cls("[ab]+$");
    EXPECT_TRUE(cls.match(subject));
}

TEST(RegexLimits, ModerateRepetitionOfGroupsWorks)
{
    std::string subject;
    for (int i = 0; i < 5000; i++)
        subject += "ab";
    Rx rx("^(ab)*$");
    EXPECT_TRUE(rx.match(subject));
    EXPECT_EQ(rx.group(1), "ab");
    Rx many("(?:ab){5001}");
    EXPECT_FALSE(many.match(subject));
}

namespace {

regexp* inner_rx;
std::string inner_subject = "zzz xyz";

// A signal handler that matches with the very pattern being run.
void matching_hook()
{
    hook_calls++;
    char* b = inner_subject.data();
    EXPECT_EQ(pregexec(inner_rx, b, b + inner_subject.size(), b, 0, nullptr, 0), 1);
}

} // namespace

TEST(RegexLimits, AHookMayMatchWithTheSamePattern)
{
    Rx rx("(x)(y)(z)|(a+)(b)");
    inner_rx = rx.r;
    hook_calls = 0;
    reg_interrupt_hook = matching_hook;
    reg_interrupt = 1;
    std::string subject = std::string(50, 'a') + "b";
    ASSERT_TRUE(rx.match(subject, 0, 0, 0));
    reg_interrupt_hook = nullptr;
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(rx.group(0), subject);
    EXPECT_EQ(rx.group(1), "<unset>");
    EXPECT_EQ(rx.group(4), std::string(50, 'a'));
    EXPECT_EQ(rx.group(5), "b");
    EXPECT_EQ(rx.r->subject_begin, rx.r->subject_copy);
    EXPECT_EQ(std::string(rx.r->subject_begin, rx.r->subject_end), subject);
}

TEST(RegexLimits, NullStringManyTimesWarnsUnderW)
{
    dowarn = true;
    testing::internal::CaptureStderr();
    {
        Rx rx("(a?){20000}x");
        Rx quiet("(a){20000}x");   // has width: no warning
    }
    std::string err = testing::internal::GetCapturedStderr();
    dowarn = false;
    EXPECT_NE(err.find("(a?){20000} matches null string many times"), std::string::npos) << err;
    EXPECT_EQ(err.find("(a){20000}"), std::string::npos) << err;
}
