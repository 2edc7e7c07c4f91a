// The matcher: a table of patterns against subjects, then the cases that
// depend on the starting position, $* and the subject copy.
#include <string>

#include "rx_util.h"

using namespace rxtest;

namespace {

struct MatchCase {
    const char* pat;
    U16 flags;
    std::string subject;
    bool matches;
    const char* whole;   // $&
    const char* g1;      // $1 ("<unset>" when the group did not take part)
    const char* g2;
};

constexpr U16 I = PATFLAG_IGNORE_CASE;
constexpr U16 S = PATFLAG_DOT_MATCHES_NEWLINE;
constexpr U16 X = PATFLAG_EXTENDED_SYNTAX;
const char* U = "<unset>";

const MatchCase cases[] = {
    // literals, dot, anchors
    {"abc", 0, "xabcx", true, "abc", U, U},
    {"abd", 0, "abcabd", true, "abd", U, U},
    {"a.c", 0, "a\nc abc", true, "abc", U, U},
    {"a.c", S, "a\nc", true, "a\nc", U, U},
    {"^abc", 0, "abc", true, "abc", U, U},
    {"^abc", 0, "xabc", false, "", U, U},
    {"^b", 0, "a\nb", false, "", U, U},
    {"(?:x|^b)", 0, "a\nb", false, "", U, U},
    {"c$", 0, "abc\n", true, "c", U, U},
    {"c$", 0, "abc\nd", false, "", U, U},
    {"c\\Z", 0, "abc\n", true, "c", U, U},
    {"\\Aa", 0, "ba", false, "", U, U},
    {"$", 0, "ab\n", true, "", U, U},
    // alternation and groups
    {"a|b|c", 0, "xxc", true, "c", U, U},
    {"(a)|b", 0, "b", true, "b", U, U},
    {"(a)|(b)", 0, "b", true, "b", U, "b"},
    {"(a|ab)(c|bcd)", 0, "abcd", true, "abcd", "a", "bcd"},
    {"((a)|b)+", 0, "ab", true, "ab", "b", "a"},
    {"(a|)*b", 0, "ab", true, "ab", "", U},
    {"(a*)*b", 0, "aaab", true, "aaab", "", U},
    {"(a*)+b", 0, "b", true, "b", "", U},
    {"(?:ab)+", 0, "ababx", true, "abab", U, U},
    {"(ab){2}", 0, "ababab", true, "abab", "ab", U},
    {"(ab){2,}?", 0, "ababab", true, "abab", "ab", U},
    {"(a|b){3}c", 0, "abbac", true, "bbac", "a", U},
    {"(ab)*?c", 0, "ababc", true, "ababc", "ab", U},
    // a failed pass of an inner loop restores the inner group of the previous pass
    {"((\\w)?[ab]*)+", 0, "abb1", true, "abb1", "", "1"},
    {"((?:(\\w))?[ab]*)+", 0, "abb1", true, "abb1", "", "1"},
    // simple loops
    {"a*?b", 0, "aaab", true, "aaab", U, U},
    {"(a+?)(a*)", 0, "aaa", true, "aaa", "a", "aa"},
    {"a{2,3}", 0, "aaaa", true, "aaa", U, U},
    {"a{2,3}?", 0, "aaaa", true, "aa", U, U},
    {"x{2}", 0, "xyxx", true, "xx", U, U},
    {"a+b", 0, "aaac aab", true, "aab", U, U},
    {".*foo", 0, "bar\nxfoo", true, "xfoo", U, U},
    {".*", 0, "ab\ncd", true, "ab", U, U},
    {"[a-c]+", 0, "xxabcabd", true, "abcab", U, U},
    {"\\s*$", 0, "a  \n", true, "  \n", U, U},
    {"a.*b", 0, "axxbyyb", true, "axxbyyb", U, U},
    {"a.*?b", 0, "axxbyyb", true, "axxb", U, U},
    // escapes
    {"\\bfoo\\b", 0, "a foo b", true, "foo", U, U},
    {"\\bfoo\\b", 0, "xfoox", false, "", U, U},
    {"\\Bfoo", 0, "xfoo", true, "foo", U, U},
    {"\\Bfoo", 0, " foo", false, "", U, U},
    {"o\\b", 0, "foo", true, "o", U, U},
    {"\\d+", 0, "ab123c", true, "123", U, U},
    {"\\D+", 0, "12ab3", true, "ab", U, U},
    {"\\w+", 0, "  hello_1 ", true, "hello_1", U, U},
    {"\\W+", 0, "ab, cd", true, ", ", U, U},
    {"\\s+", 0, "a \t\nb", true, " \t\n", U, U},
    {"\\S", 0, std::string("\0", 1), true, "", U, U},
    {"\\S+", 0, std::string("\0\0a b", 5), true, "", U, U},
    {"a\\0b", 0, std::string("a\0b", 3), true, "", U, U},
    {"\\x41\\101\\cA", 0, "AA\x01", true, "AA\x01", U, U},
    {"a\\.b\\*", 0, "a.b*", true, "a.b*", U, U},
    // backreferences and look-ahead
    {"(\\w+) \\1", 0, "hello hello", true, "hello hello", "hello", U},
    {"(\\w+) \\1", 0, "hello world", false, "", U, U},
    {"(a)?b\\1", 0, "b", false, "", U, U},
    {"()b\\1", 0, "b", true, "b", "", U},
    {"a(?=b)", 0, "ab", true, "a", U, U},
    {"a(?!b)", 0, "ab ac", true, "a", U, U},
    {"a(?!b)", 0, "ab", false, "", U, U},
    // case folding
    {"x(?i)y", 0, "XY", true, "XY", U, U},
    {"A", I, "xa", true, "a", U, U},
    {"a", I, "xA", true, "A", U, U},
    {"(b)", I, "ABC", true, "B", "B", U},
    {"(a)\\1", I, "aA", true, "aA", "a", U},
    {"[^a]", I, "A", false, "", U, U},
    {"[a-c]+", I, "xAbC", true, "AbC", U, U},
    // extended syntax
    {" a b  # comment\n c", X, "abc", true, "abc", U, U},
};

} // namespace

TEST(RegexMatch, Table)
{
    for (const MatchCase& c : cases) {
        Rx rx(c.pat, c.flags);
        ASSERT_NE(rx.r, nullptr) << c.pat;
        SCOPED_TRACE(std::string("pattern /") + c.pat + "/ subject \"" + c.subject + "\"");
        bool got = rx.match(c.subject, 0, 0, 0);
        EXPECT_EQ(got, c.matches);
        if (!got || !c.matches)
            continue;
        if (*c.whole || c.subject.find('\0') == std::string::npos) {
            EXPECT_EQ(rx.group(0), c.whole);
        }
        EXPECT_EQ(rx.group(1), c.g1);
        EXPECT_EQ(rx.group(2), c.g2);
    }
}

TEST(RegexMatch, NotSpaceAcceptsNulBytes)
{
    std::string subject("\0\0a b", 5);
    Rx one("\\S");
    ASSERT_TRUE(one.match(subject));
    EXPECT_EQ(one.start(), 0u);
    Rx many("\\S+");
    ASSERT_TRUE(many.match(subject));
    EXPECT_EQ(many.group(0), std::string("\0\0a", 3));
    Rx dot("a.b");
    EXPECT_TRUE(dot.match(std::string("a\0b", 3)));
}

TEST(RegexMatch, LineEndDependsOnMultiline)
{
    Rx rx("c$");
    multiline = false;
    EXPECT_TRUE(rx.match("abc\n"));
    EXPECT_FALSE(rx.match("abc\nd"));
    multiline = true;
    EXPECT_TRUE(rx.match("abc\n"));
    EXPECT_TRUE(rx.match("abc\nd"));
    EXPECT_EQ(rx.start(), 2u);
    multiline = false;
}

// A //g loop resumes after a newline: that position is a line start only
// under $*.
TEST(RegexMatch, ResumingAfterANewline)
{
    std::string subject = "a\nb";
    Rx rx("^b");
    multiline = false;
    EXPECT_FALSE(rx.match(subject, 2));
    multiline = true;
    EXPECT_TRUE(rx.match(subject, 2));
    multiline = false;

    Rx edge("\\bb");   // the byte before the start position still counts
    EXPECT_TRUE(edge.match(subject, 2));
    Rx notedge("\\Bc");
    EXPECT_FALSE(notedge.match(std::string("a c"), 2));
    EXPECT_TRUE(notedge.match(std::string("abc"), 2));

    Rx lastpos("\\Gb");   // \G: only where the match was asked to start
    EXPECT_TRUE(lastpos.match("abab", 1));
    EXPECT_FALSE(lastpos.match("abab", 2));
}

TEST(RegexMatch, MultilineCaretTriesEveryLine)
{
    Rx rx("^b", PATFLAG_MULTI_LINE);
    multiline = true;   // the match operators set $* for m
    EXPECT_TRUE(rx.match("a\nb"));
    EXPECT_EQ(rx.start(), 2u);
    multiline = false;
}

TEST(RegexMatch, MinEndRefusesAnEmptyMatchAtTheStart)
{
    Rx rx("x*");
    EXPECT_TRUE(rx.match("ab", 0, 0));
    EXPECT_EQ(rx.group(0), "");
    EXPECT_TRUE(rx.match("ab", 0, 1));   // the empty match moves on
    EXPECT_EQ(rx.start(), 1u);
    EXPECT_TRUE(rx.match("xxab", 0, 1));
    EXPECT_EQ(rx.group(0), "xx");
}

// Without groups and without $& in the program the positions point into the
// caller's text; groups, $& or /i make a private copy.
TEST(RegexMatch, SubjectCopyOnlyWhenNeeded)
{
    std::string subject = "xxabcxx";
    {
        Rx rx("abc");
        sawampersand = false;
        ASSERT_TRUE(rx.match(subject, 0, 0, 0));
        EXPECT_EQ(rx.r->subject_copy, nullptr);
        EXPECT_EQ(rx.r->group_start[0], rx.held.c_str() + 2);
        EXPECT_EQ(rx.r->subject_begin, rx.held.c_str());
    }
    {
        Rx rx("a(b)c");
        ASSERT_TRUE(rx.match(subject, 0, 0, 0));
        ASSERT_NE(rx.r->subject_copy, nullptr);
        EXPECT_EQ(rx.r->subject_begin, rx.r->subject_copy);
        EXPECT_EQ(rx.group(1), "b");
        EXPECT_EQ(rx.r->group_start[1], rx.r->subject_copy + 3);
        // A stable subject needs no copy, even with groups.
        ASSERT_TRUE(rx.match(subject, 0, 0, 1));
        EXPECT_EQ(rx.r->group_start[1], rx.held.c_str() + 3);
    }
    {
        Rx rx("abc");
        sawampersand = true;
        ASSERT_TRUE(rx.match(subject, 0, 0, 0));
        EXPECT_NE(rx.r->subject_copy, nullptr);
        sawampersand = false;
    }
    {
        Rx rx("ABC", PATFLAG_IGNORE_CASE);
        ASSERT_TRUE(rx.match("xxAbCxx", 0, 0, 0));
        ASSERT_NE(rx.r->subject_copy, nullptr);
        EXPECT_EQ(rx.group(0), "AbC");   // the original case, not the folded copy
        ASSERT_TRUE(rx.match("xxAbCxx", 0, 0, 1));   // stable: positions in the caller's text
        EXPECT_EQ(rx.r->group_start[0], rx.held.c_str() + 2);
    }
}

// A match that starts later in the subject keeps offsets relative to the
// whole subject (the prematch is part of the copy).
TEST(RegexMatch, CopyKeepsThePrematch)
{
    std::string subject = "one two three";
    Rx rx("(t\\w+)");
    ASSERT_TRUE(rx.match(subject, 5, 0, 0));
    EXPECT_EQ(rx.group(1), "three");
    EXPECT_EQ(std::string(rx.r->subject_begin, rx.r->group_start[0]), "one two ");
    EXPECT_EQ(std::string(rx.r->group_end[0], rx.r->subject_end), "");
}

TEST(RegexMatch, BackreferenceToAMissingGroupNeverMatches)
{
    Rx rx("a\\5");
    EXPECT_FALSE(rx.match("a"));
    EXPECT_FALSE(rx.match("aa"));
}

// The matcher decides the end by position: bytes after the range are never
// taken for part of the subject.
TEST(RegexMatch, TheRangeEndIsTheEndWhateverByteFollows)
{
    std::string buffer = "abcX\n";
    char* b = buffer.data();
    struct {
        const char* pat;
        bool matches;
    } cases[] = {{"c\\b", true}, {"c$", true}, {"c\\Z", true}, {"c.", false}, {"c\\w", false},
                 {"c[X]", false}, {"cX", false}, {"c\\S", false}, {"abc\\B", false}};
    for (auto& c : cases) {
        Rx rx(c.pat);
        EXPECT_EQ(pregexec(rx.r, b, b + 3, b, 0, nullptr, 1), c.matches ? 1 : 0) << c.pat;
    }
    Rx fold("C$", PATFLAG_IGNORE_CASE);
    EXPECT_EQ(pregexec(fold.r, b, b + 3, b, 0, nullptr, 0), 1);
}
