// The compiler's output: node layout, quantifier forms, escapes, classes,
// modifiers and the facts the optimiser derives for the matcher.
#include <string>
#include <vector>

#include "rx_util.h"

using namespace rxtest;

namespace {

// Opcodes in sequence order from the first node, stepping into single
// alternatives and over nothing else.
std::vector<int> sequence(regexp* r)
{
    std::vector<int> ops;
    // Byte 0 of the program is the magic number, so the first node sits at offset 1.
    char* p = r->nodes + 1;
    while (p) {
        U8 op = OP_OF(p);
        // An alternative whose successor is not another alternative stands alone, so the walk
        // enters its body. In a real choice the node is recorded and the walk moves along the
        // chain, leaving the bodies out.
        if (op == RN_ALT && OP_OF(regnext(p)) != RN_ALT) {
            // The alternative that wraps the whole pattern is left out of the list, but one inside
            // a group is kept: (a)\1 gives RN_ALT right after RN_GROUP_OPEN.
            if (p != r->nodes + 1)
                ops.push_back(op);
            p = NEXTOPER(p);
            continue;
        }
        ops.push_back(op);
        if (op == RN_FINISH)
            break;
        p = regnext(p);
    }
    return ops;
}

// The first node inside the top-level alternative.
char* top(regexp* r) { return NEXTOPER(r->nodes + 1); }

std::string literal(char* node)
{
    EXPECT_EQ(OP_OF(node), RN_LITERAL);
    // The operand is a length byte followed by the text. The cast keeps a length above 127 from
    // turning negative where char is signed.
    return std::string(OPERAND(node) + 1, static_cast<U8>(*OPERAND(node)));
}

// class_rejects answers the opposite question, hence the negation.
bool in_class(char* node, U8 c) { return !class_rejects(OPERAND(node), c); }

std::string sv_text(SV* sv) { return sv ? std::string(SvPVX(sv), SvCUR(sv)) : "<none>"; }

} // namespace

TEST(RegexCompile, ProgramStartsWithMagicAndNodesSitAtOddOffsets)
{
    Rx rx("(ab|c)*d[x-z]+\\1.{2,3}?e");
    ASSERT_NE(rx.r, nullptr);
    EXPECT_EQ(static_cast<U8>(rx.r->nodes[0]), PROGRAM_MAGIC);
    // The base must be even, or an odd offset would not mean an odd address.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rx.r->nodes) % 2, 0u);
    // Every node reachable through next links starts at an odd offset.
    std::vector<char*> todo{rx.r->nodes + 1};
    int seen = 0;
    // Visited nodes are not remembered, so one reached by two paths is counted twice. seen is a
    // number of visits, and the lower bound at the end catches a walk that stops too early.
    while (!todo.empty()) {
        char* p = todo.back();
        todo.pop_back();
        ASSERT_EQ((p - rx.r->nodes) % 2, 1) << "node " << int(OP_OF(p));
        seen++;
        if (char* n = regnext(p))
            todo.push_back(n);
        U8 op = OP_OF(p);
        if (regkind[op] == 12 || op == RN_STAR_SIMPLE || op == RN_PLUS_SIMPLE || op == RN_LAZY)
            todo.push_back(NEXTOPER(p));
        // The body of these nodes starts 8 bytes on, as with n + 8 in the counted quantifier
        // tests, and not where NEXTOPER points.
        if (regkind[op] == 10)
            todo.push_back(p + 8);
    }
    EXPECT_GT(seen, 15);
}

TEST(RegexCompile, CountedQuantifiers)
{
    {
        // A single number sets both bounds, so {2} stores 2 as minimum and as maximum.
        Rx rx("a{2}");
        char* n = top(rx.r);
        EXPECT_EQ(OP_OF(n), RN_COUNT_SIMPLE);
        EXPECT_EQ(ARG1(n), 2);
        EXPECT_EQ(ARG2(n), 2);
        EXPECT_EQ(literal(n + 8), "a");
    }
    {
        Rx rx("a{2,}");
        EXPECT_EQ(ARG1(top(rx.r)), 2);
        EXPECT_EQ(ARG2(top(rx.r)), REPEAT_INFINITE);
    }
    {
        Rx rx("a{2,5}");
        EXPECT_EQ(ARG2(top(rx.r)), 5);
    }
    // Not counted quantifiers: plain text.
    for (const char* pat : {"a{,2}", "a{x}", "a{", "a{1", "a{1,2"}) {
        // Each brace lacks a minimum, holds a non-digit or is never closed, so the whole pattern
        // stays one literal.
        Rx rx(pat);
        EXPECT_EQ(sequence(rx.r), (std::vector<int>{RN_LITERAL, RN_FINISH})) << pat;
        EXPECT_EQ(literal(top(rx.r)), pat);
    }
    {
        Rx rx("a{3,0}");   // a maximum of 0 is exempt from the n > m check
        EXPECT_EQ(ARG1(top(rx.r)), 3);
        EXPECT_EQ(ARG2(top(rx.r)), 0);
        // At least three and at most none cannot both hold, so even five characters do not match.
        EXPECT_FALSE(rx.match("aaaaa"));
    }
    {
        Rx rx("(ab){2,3}");
        char* n = top(rx.r);
        // A parenthesised body needs the group form of the loop, though its body still begins at n
        // + 8.
        EXPECT_EQ(OP_OF(n), RN_COUNT_GROUP);
        EXPECT_EQ(OP_OF(n + 8), RN_GROUP_OPEN);
        // The body ends in the step node right before the node after the loop.
        EXPECT_EQ(OP_OF(regnext(n) - 4), RN_COUNT_STEP);
        EXPECT_EQ(OP_OF(regnext(n)), RN_EMPTY);
    }
}

TEST(RegexCompile, QuantifierAppliesToTheLastCharacterOfARun)
{
    // The compiler must end the run one character early when a quantifier follows; otherwise the
    // star would repeat all of abc.
    Rx rx("abc*");
    EXPECT_EQ(sequence(rx.r), (std::vector<int>{RN_LITERAL, RN_STAR_SIMPLE, RN_FINISH}));
    char* first = top(rx.r);
    EXPECT_EQ(literal(first), "ab");
    char* star = regnext(first);
    EXPECT_EQ(literal(NEXTOPER(star)), "c");
}

TEST(RegexCompile, LongLiteralRunsSplitAt127)
{
    Rx rx(std::string(200, 'x'));
    char* first = top(rx.r);
    // The 200 characters are split as 127 + 73. The matches below show that the two nodes still
    // act as one string: 201 characters contain it, 199 do not.
    EXPECT_EQ(literal(first).size(), 127u);
    EXPECT_EQ(literal(regnext(first)).size(), 73u);
    EXPECT_TRUE(rx.match(std::string(201, 'x')));
    EXPECT_FALSE(rx.match(std::string(199, 'x')));
}

// A must string too long for the skip table still gets a Boyer-Moore body:
// the optimiser keeps its usefulness count there (a write past a plain
// string body before).
TEST(RegexCompile, MustStringLongerThanTheSkipTable)
{
    std::string lit(300, 'q');
    // The leading a* can match nothing, so the literal cannot serve as the start string and
    // becomes the must string instead.
    Rx rx("a*" + lit + "z");
    ASSERT_NE(rx.r->must_string, nullptr);
    EXPECT_EQ(SvTYPE(rx.r->must_string), static_cast<U32>(SVt_PVBM));
    // Checked before the first match, while the count still has its starting value.
    EXPECT_EQ(BmUSEFUL(rx.r->must_string), 100);
    EXPECT_TRUE(rx.match("aa" + lit + "z"));
    EXPECT_FALSE(rx.match(lit));
}

TEST(RegexCompile, BackreferencesAndOctalEscapes)
{
    {
        Rx rx("(a)\\1");
        EXPECT_EQ(sequence(rx.r), (std::vector<int>{RN_GROUP_OPEN, RN_ALT, RN_LITERAL, RN_GROUP_CLOSE,
                                                   RN_BACKREF, RN_FINISH}));
    }
    {
        Rx rx("\\1");   // always a backreference, even to a group that does not exist
        EXPECT_EQ(OP_OF(top(rx.r)), RN_BACKREF);
        EXPECT_FALSE(rx.match("a"));
    }
    {
        Rx rx("a\\12");   // fewer than 12 groups: octal 012
        // Octal 012 is 10, the newline.
        EXPECT_EQ(literal(top(rx.r)), "a\n");
    }
    {
        std::string pat;
        // With twelve groups the same \12 is a backreference: it wants a thirteenth x, and the
        // newline that matched as octal above now fails.
        for (int i = 0; i < 12; i++)
            pat += "(x)";
        Rx rx(pat + "\\12");
        EXPECT_TRUE(rx.match(std::string(13, 'x')));
        EXPECT_FALSE(rx.match(std::string(12, 'x') + "\n"));
    }
    {
        Rx rx("\\0\\01\\101\\x41\\x4g\\cA\\cz\\e\\a");
        // The explicit length is needed because the text begins with a NUL. \x4g takes one hex
        // digit and leaves the g as text, \101 and \x41 both give A, and \cz gives 0x1a just as
        // \cZ would.
        EXPECT_EQ(literal(top(rx.r)), std::string("\0\1AA\4g\1\x1a\x1b\a", 10));
    }
}

TEST(RegexCompile, Classes)
{
    {
        // A bracket right after the opening one is a member and does not close the class.
        Rx rx("[]a]");
        char* c = top(rx.r);
        EXPECT_EQ(OP_OF(c), RN_CLASS);
        EXPECT_TRUE(in_class(c, ']'));
        EXPECT_TRUE(in_class(c, 'a'));
        EXPECT_FALSE(in_class(c, 'b'));
    }
    {
        // A hyphen with nothing after it cannot form a range, so it is a member itself.
        Rx rx("[a-]");
        EXPECT_TRUE(in_class(top(rx.r), 'a'));
        EXPECT_TRUE(in_class(top(rx.r), '-'));
        EXPECT_FALSE(in_class(top(rx.r), 'b'));
    }
    {
        // The negation covers the range and the escape together, and what remains includes newline
        // and NUL.
        Rx rx("[^a-c\\d]");
        char* c = top(rx.r);
        for (U8 ch : {'a', 'b', 'c', '0', '9'})
            EXPECT_FALSE(in_class(c, ch)) << ch;
        for (U8 ch : {U8('d'), U8('A'), U8('\n'), U8(0)})
            EXPECT_TRUE(in_class(c, ch)) << int(ch);
    }
    {
        Rx rx("[\\w-]");   // \w cannot start a range
        EXPECT_TRUE(in_class(top(rx.r), '-'));
        EXPECT_TRUE(in_class(top(rx.r), '_'));
        EXPECT_FALSE(in_class(top(rx.r), '+'));
    }
    {
        // Inside a class \b is a backspace, not a word edge, and the extended syntax drops neither
        // the space nor the # there.
        Rx rx("[\\n\\t\\b\\x41\\101 #]", PATFLAG_EXTENDED_SYNTAX);
        char* c = top(rx.r);
        for (U8 ch : {'\n', '\t', '\b', 'A', ' ', '#'})
            EXPECT_TRUE(in_class(c, ch)) << int(ch);
    }
    {
        Rx rx("[A]", PATFLAG_IGNORE_CASE);
        // The pattern names only A, but the set must hold the lower-case letter because that is
        // what the matcher looks up.
        EXPECT_TRUE(in_class(top(rx.r), 'a'));
        EXPECT_TRUE(rx.match("a"));
        EXPECT_TRUE(rx.match("A"));
    }
    {
        Rx rx("[^a]", PATFLAG_IGNORE_CASE);   // the subject is lower-cased
        EXPECT_FALSE(rx.match("A"));
        EXPECT_FALSE(rx.match("a"));
        EXPECT_TRUE(rx.match("b"));
    }
}

TEST(RegexCompile, EmbeddedModifiersApplyToTheWholePatternAndReachTheOp)
{
    Rx rx("x(?i)y");
    EXPECT_TRUE(rx.flags & PATFLAG_IGNORE_CASE);
    EXPECT_TRUE(rx.r->fold_case);
    // The modifier comes after the x, yet a capital X matches too.
    EXPECT_TRUE(rx.match("XY"));

    PMOP pm{};
    // A flag set beforehand shows that pregcomp adds the embedded modifiers to the op's flags and
    // does not overwrite them.
    pm.op_pmflags = PATFLAG_GLOBAL_MATCH;
    char text[] = "a(?sx) . b";
    // The end pointer stops before the terminating NUL, which sizeof counts.
    regexp* r = pregcomp(text, text + sizeof text - 1, &pm);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(pm.op_pmflags, PATFLAG_GLOBAL_MATCH | PATFLAG_DOT_MATCHES_NEWLINE | PATFLAG_EXTENDED_SYNTAX);
    std::string s = "a\nb";
    // The x modifier drops the spaces, leaving a.b, and the s modifier lets the dot take the
    // newline.
    EXPECT_EQ(pregexec(r, s.data(), s.data() + 3, s.data(), 0, nullptr, 1), 1);
    // This program was compiled without an Rx, so it is freed by hand.
    pregfree(r);
}

TEST(RegexCompile, CommentsAndExtendedSyntax)
{
    {
        Rx rx("a(?#comment)*");
        // The comment is skipped before the compiler looks for a quantifier, so the star applies
        // to the a.
        EXPECT_EQ(OP_OF(top(rx.r)), RN_STAR_SIMPLE);
    }
    {
        Rx rx("ab *", PATFLAG_EXTENDED_SYNTAX);   // only the character right after a literal is tested
        EXPECT_EQ(sequence(rx.r), (std::vector<int>{RN_LITERAL, RN_FINISH}));
        // The space is dropped, but the star behind it has lost its role as a quantifier and joins
        // the literal.
        EXPECT_EQ(literal(top(rx.r)), "ab*");
    }
    {
        // After a group, unlike after a literal, the space is skipped first and the star still
        // applies.
        Rx rx("(ab) *", PATFLAG_EXTENDED_SYNTAX);
        EXPECT_EQ(OP_OF(top(rx.r)), RN_COUNT_GROUP);
    }
    {
        // The comment ends at the newline, so the b on the next line is part of the pattern.
        Rx rx(" a # a comment\n b ", PATFLAG_EXTENDED_SYNTAX);
        EXPECT_TRUE(rx.match("ab"));
        EXPECT_FALSE(rx.match("a b"));
    }
    {
        Rx rx("(?#only a comment)");
        EXPECT_TRUE(rx.match(""));
    }
}

TEST(RegexCompile, AnchoringFlags)
{
    // Skipping a run means that after a failure the matcher need not start again inside the same
    // run of a's. A backreference rules that out: (a+)\1b fails at the start of aaab but matches
    // one character later. An anchor in just one alternative does not anchor the pattern.
    struct Case {
        const char* pat;
        U8 anchors;
    } cases[] = {
        {"^a", ANCHOR_START},
        {"\\Aa", ANCHOR_START},
        {".*a", ANCHOR_START | ANCHOR_IMPLICIT},
        {"a+b", ANCHOR_SKIP_RUN},
        {"(a)+\\1", 0},
        {"(a+)b", ANCHOR_SKIP_RUN},
        {"(a+)\\1", 0},
        {"a|^b", 0},
        {"ab", 0},
    };
    for (const Case& c : cases) {
        Rx rx(c.pat);
        EXPECT_EQ(rx.r->anchor_flags, c.anchors) << c.pat;
    }
}

TEST(RegexCompile, StartAndMustStrings)
{
    // An offset of -1 means that the must string has no fixed place, while in abc.defg it is 3 + 1
    // = 4. Minimum lengths add up the same way: \d+ab\w needs 1 + 2 + 1 = 4. In a(bc)d the must
    // string is joined across the parentheses, but the start string stops at the group.
    struct Case {
        const char* pat;
        const char* start;
        const char* must;
        I32 must_offset;
        I32 min_length;
        bool tail;
    } cases[] = {
        {"abc$", "abc", "<none>", -1, 3, false},     // the start string already holds it
        {"x*abc$", "<none>", "abc", -1, 3, true},
        {"abc.defg", "abc", "defg", 4, 8, false},
        {"x.*needle", "x", "needle", -1, 7, false},
        {"foo|bar", "<none>", "<none>", -1, 0, false},
        {"\\d+ab\\w", "<none>", "ab", -1, 4, false},
        {"a(bc)d", "a", "abcd", 0, 4, false},
    };
    for (const Case& c : cases) {
        Rx rx(c.pat);
        EXPECT_EQ(sv_text(rx.r->start_string), c.start) << c.pat;
        EXPECT_EQ(sv_text(rx.r->must_string), c.must) << c.pat;
        EXPECT_EQ(rx.r->min_length, c.min_length) << c.pat;
        // Rows without a must string skip these checks, so their offset and tail values are not
        // compared.
        if (rx.r->must_string) {
            EXPECT_EQ(rx.r->must_offset, c.must_offset) << c.pat;
            EXPECT_EQ(bool(SvFLAGS(rx.r->must_string) & SVF_BM_TAIL), c.tail) << c.pat;
            EXPECT_EQ(BmUSEFUL(rx.r->must_string), 100) << c.pat;
        }
    }
    {
        // With no literal at the front, the optimiser points at the first node instead, so that
        // the matcher can rule out starting places by it. A word edge serves as well as a class.
        Rx rx("[ab]c");
        ASSERT_NE(rx.r->start_class, nullptr);
        EXPECT_EQ(OP_OF(rx.r->start_class), RN_CLASS);
    }
    {
        Rx rx("\\bfoo");
        ASSERT_NE(rx.r->start_class, nullptr);
        EXPECT_EQ(OP_OF(rx.r->start_class), RN_WORD_EDGE);
    }
}

TEST(RegexCompile, CostEstimate)
{
    Rx cheap("abc");
    EXPECT_EQ(cheap.r->expensive, 0);
    // The estimate comes out as a plain 0 or 1; starred groups, one with another star inside, are
    // enough to set it.
    Rx costly("(a*)*(b|c)*d");
    EXPECT_EQ(costly.r->expensive, 1);
}

TEST(RegexCompile, GroupCountAndArrays)
{
    // Only capturing parentheses count, numbered by where they open: a is 1, cd is 2 and d is 3.
    // The lookahead checks the e without consuming it, so group 0 ends at d.
    Rx rx("(a)(?:b)(c(d))(?=e)");
    EXPECT_EQ(rx.r->paren_count, 3u);
    EXPECT_TRUE(rx.match("abcde"));
    EXPECT_EQ(rx.group(0), "abcd");
    EXPECT_EQ(rx.group(1), "a");
    EXPECT_EQ(rx.group(2), "cd");
    EXPECT_EQ(rx.group(3), "d");
    EXPECT_EQ(rx.r->last_group, 3u);
}

TEST(RegexCompile, EmptyPatternMatchesEverywhere)
{
    Rx rx("");
    // An empty pattern still compiles to a program of its own, and needs no character in the
    // subject to match.
    ASSERT_NE(rx.r, nullptr);
    EXPECT_TRUE(rx.match(""));
    EXPECT_TRUE(rx.match("abc", 3));
}
