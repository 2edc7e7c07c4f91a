// Every compile error with its exact text.  A fatal error ends the process
// (outside an eval), so each case runs in a death-test child.
#include <string>

#include "rx_util.h"

using namespace rxtest;

namespace {

// Runs bad patterns and arguments through the compiler and matcher, and expects each to end its
// child process with a non-zero status and a given message. A child that gets through without an
// error exits with 0, which failed_exit rejects, so a missing error fails the test just as a wrong
// message does. The last test expects no error: it checks patterns that turn on extended syntax
// part way through.
struct ErrorCase {
    std::string pat;
    U16 flags;
    std::string message;
};

// A fatal error ends the child with a non-zero status (255, or errno when set).
bool failed_exit(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

} // namespace

TEST(RegexErrorsDeathTest, CompileErrorsCarryTheExactText)
{
    // The threadsafe style re-executes the test binary for each child, so this must be set before
    // the first EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ErrorCase cases[] = {
        {"a**", 0, "/a**/: nested *?+ in regexp"},
        {"a{2}{3}", 0, "/a{2}{3}/: nested *?+ in regexp"},
        {"a*?" "?", 0, "/a*?" "?/: nested *?+ in regexp"},
        {"*a", 0, "/*a/: ?+* follows nothing in regexp"},
        {"a|+", 0, "/a|+/: ?+* follows nothing in regexp"},
        {"(a", 0, "/(a/: unmatched () in regexp"},
        {"a)", 0, "/a)/: unmatched () in regexp"},
        {"(?", 0, "/(?/: unmatched () in regexp"},
        {"[a", 0, "/[a/: unmatched [] in regexp"},
        {"[]", 0, "/[]/: unmatched [] in regexp"},
        {"[z-a]", 0, "/[z-a]/: invalid [] range in regexp"},
        {"a\\", 0, "/a\\/: trailing \\ in regexp"},
        {"a{3,1}", 0, "Can't do {n,m} with n > m"},
        {"(?#abc", 0, "Sequence (?#... not terminated"},
        {"(?$x)", 0, "Sequence (?$...) not implemented"},
        {"(?@x)", 0, "Sequence (?@...) not implemented"},
        {"(?q)", 0, "Sequence (?q...) not recognized"},
        {"(?i", 0, "/(?i/: unmatched () in regexp"},
        {"a{40000}", 0, "/a{40000}/: Quantifier in {,} bigger than 32766"},
        {std::string(20000, '.') + "[a]", 0, "regexp too big"},
    };
    for (const ErrorCase& c : cases)
        EXPECT_EXIT(compile_and_exit(c.pat, c.flags), failed_exit, literally(c.message)) << c.pat;
}

TEST(RegexErrorsDeathTest, LongPatternsAreCutTo127CharactersInMessages)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The offending parenthesis is character 201, past the cut, so the message shows 127 a's and
    // then the closing slash at once.
    std::string pat = std::string(200, 'a') + ")";
    EXPECT_EXIT(compile_and_exit(pat), failed_exit,
                literally("/" + std::string(127, 'a') + "/: unmatched () in regexp"));
}

TEST(RegexErrorsDeathTest, NullArguments)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                U16 f = 0;
                regcomp_flags(nullptr, nullptr, &f);
            } catch (...) {
                // _Exit need not flush stdio, so buffered message text could be lost without this.
                std::fflush(nullptr);
                std::_Exit(255);
            }
            std::_Exit(0);
        },
        failed_exit, literally("NULL regexp argument"));
    EXPECT_EXIT(
        {
            try {
                // The subject is valid, leaving the null program as the one bad argument.
                char s[] = "x";
                pregexec(nullptr, s, s + 1, s, 0, nullptr, 1);
            } catch (...) {
                std::fflush(nullptr);
                std::_Exit(255);
            }
            std::_Exit(0);
        },
        failed_exit, literally("NULL regexp parameter"));
}

TEST(RegexErrorsDeathTest, ACorruptedProgramIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                Rx rx("abc");
                // The first node starts at nodes + 1, so this overwrites only the byte before it;
                // the pattern text survives for the message.
                rx.r->nodes[0] = 0;
                rx.match("abc");
            } catch (...) {
                std::fflush(nullptr);
                std::_Exit(255);
            }
            std::_Exit(0);
        },
        failed_exit, literally("/abc/: corrupted regexp program"));
}

// The sizing pass and the emitting pass parse the same text even when a
// (?x) group changes how the text before it reads.
TEST(RegexErrors, ModifiersFoundWhileSizingDoNotOverrunTheProgram)
{
    // The spaces before (?x) are dropped too, or "abcde" could not match.
    Rx rx("a b c(?x)d e", 0);
    ASSERT_NE(rx.r, nullptr);
    EXPECT_TRUE(rx.match("abcde"));
    // Read without x, the text after [a] is four literal characters, " #x" and a newline; matching
    // plain "a" shows they were skipped.
    Rx grow("[a] #x\n(?x)", 0);
    ASSERT_NE(grow.r, nullptr);
    EXPECT_TRUE(grow.match("a"));
}
