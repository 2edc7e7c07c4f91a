// Loop steps that failed once are not explored again (the matcher's memo
// of failed steps of unbounded outermost groups).  Only failures are
// remembered, so every result must stay as it was: each pattern is matched
// as it is and with a suffix that changes nothing but turns the memo off
// (a back-reference in an alternative after an empty one), and the two
// must agree on whether, where and how they match.
#include <random>
#include <string>

#include "rx_util.h"

using namespace rxtest;

namespace {

const char* const SUFFIX = "(?:|\\1)";

void expect_same(const std::string& pat, const std::string& subject)
{
    Rx fast(pat);
    Rx plain(pat + SUFFIX);
    ASSERT_NE(fast.r, nullptr) << pat;
    ASSERT_NE(plain.r, nullptr) << pat;
    SCOPED_TRACE("pattern /" + pat + "/ subject \"" + subject + "\"");
    bool got = fast.match(subject, 0, 0, 0);
    ASSERT_EQ(got, plain.match(subject, 0, 0, 0));
    if (!got)
        return;
    for (U32 n = 0; n <= fast.r->paren_count; ++n)
        EXPECT_EQ(fast.group(n), plain.group(n)) << "group " << n;
}

struct Case {
    const char* pat;
    const char* subject;
    bool matches;
    const char* g1;
};

const Case known[] = {
    {"^(a+)+$", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", false, ""},
    {"^(a+)+$", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    {"^(a|aa)+$", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", false, ""},
    {"^(a|aa)+b", "aaaab", true, "a"},
    {"(a*)*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaacb", true, ""},
    {"^(\\w+\\s?)*$", "an ordinary sentence of words that ends badly!", false, ""},
    {"^(\\w+\\s?)*$", "a sentence", true, "sentence"},
    {"(x+x+)+y", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy", true, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
    {"^(a+?)+?b", "aaab", true, "a"},
};

} // namespace

TEST(RegexMemo, NestedQuantifiersGiveTheirResults)
{
    for (const Case& c : known) {
        Rx rx(c.pat);
        ASSERT_NE(rx.r, nullptr) << c.pat;
        SCOPED_TRACE(std::string("pattern /") + c.pat + "/ subject \"" + c.subject + "\"");
        ASSERT_EQ(rx.match(c.subject, 0, 0, 0), c.matches);
        if (c.matches) {
            EXPECT_EQ(rx.group(1), c.g1);
        }
    }
}

// Random nested loops over a two-letter alphabet against short subjects
// (short: without the memo these take exponential time).
TEST(RegexMemo, AgreesWithPlainBacktracking)
{
    const char* const atoms[] = {"a", "b", "a+", "b*", "[ab]", "a?", "(?:ab|a)", "(a|b)", "(a+)", "(b?)"};
    const char* const loops[] = {"*", "+", "*?", "+?", "{2,}", "{1,3}", "?"};
    const char* const tails[] = {"", "$", "b", "ab$", "a"};
    std::mt19937 rng(12);
    auto pick = [&](auto& table) { return std::string(table[rng() % std::size(table)]); };
    for (int i = 0; i < 3000; ++i) {
        std::string body = pick(atoms) + pick(atoms);
        std::string pat = (rng() % 2 ? "^" : "") + std::string("(") + body + ")" + pick(loops);
        if (rng() % 3 == 0)
            pat = "(?:" + pat + "c?)" + pick(loops);
        pat += pick(tails);
        std::string subject;
        for (int n = static_cast<int>(rng() % 9); n > 0; --n)
            subject += "abc"[rng() % 3];
        expect_same(pat, subject);
        if (HasFatalFailure())
            return;
    }
}

// Forty nested loops: the compiler's cost estimate doubles at each level
// and must stay a number (it once overflowed), and the match still works.
TEST(RegexMemo, DeeplyNestedLoopsCompileAndMatch)
{
    std::string pat = "a";
    for (int i = 0; i < 40; ++i)
        pat = "(?:" + pat + "b?)*";
    Rx rx(pat + "c");
    ASSERT_NE(rx.r, nullptr);
    ASSERT_TRUE(rx.match("xaabac", 0, 0, 0));
    EXPECT_EQ(rx.group(0), "aabac");
}
