// Substring searches: instr/ninstr/rninstr, Boyer-Moore strings, study.
#include <string>

#include "compiler/opcode.h"
#include "compiler/toke.h"
#include "rx_util.h"

using namespace rxtest;

namespace {

// Hands out a writable pointer into the string's own buffer, so results can be checked as offsets
// from p(big). The string must not be resized while such a pointer is in use.
char* p(std::string& s) { return s.data(); }

} // namespace

// EXPECT_EQ on char pointers compares addresses, not text, so these checks pin down which
// occurrence was found.
TEST(RegexSearch, PlainSearches)
{
    std::string big = "abcabcab";
    char empty[] = "";
    std::string bc = "bc", cab = "cab", zz = "zz", longer = "abcabcabc";
    EXPECT_EQ(instr(p(big), p(bc)), p(big) + 1);
    EXPECT_EQ(instr(p(big), empty), p(big));
    // A null needle counts as an empty one and matches at the start.
    EXPECT_EQ(instr(p(big), nullptr), p(big));
    EXPECT_EQ(instr(p(big), p(zz)), nullptr);

    char* end = p(big) + big.size();
    // "cab" occurs at 2 and at 5; ninstr reports the first, rninstr below the last.
    EXPECT_EQ(ninstr(p(big), end, p(cab), p(cab) + 3), p(big) + 2);
    EXPECT_EQ(ninstr(p(big), end, empty, empty), p(big));
    // Nine bytes cannot fit in a range of eight, although the first eight agree.
    EXPECT_EQ(ninstr(p(big), end, p(longer), p(longer) + longer.size()), nullptr);
    EXPECT_EQ(ninstr(p(big), end, p(zz), p(zz) + 2), nullptr);
    // The range end is respected: "cab" at 5 would need byte 8.
    EXPECT_EQ(ninstr(p(big) + 3, p(big) + 7, p(cab), p(cab) + 3), nullptr);

    EXPECT_EQ(rninstr(p(big), end, p(cab), p(cab) + 3), p(big) + 5);
    // Searching backwards, the empty needle matches at the end of the range, not at its start.
    EXPECT_EQ(rninstr(p(big), end, empty, empty), end);
    EXPECT_EQ(rninstr(p(big), end, p(zz), p(zz) + 2), nullptr);
}

TEST(RegexSearch, BoyerMoore)
{
    SV* needle = newSVpv("needle", 6);
    // The second argument selects case folding: 0 here, 1 for the folded needle further down.
    fbm_compile(needle, 0);
    EXPECT_EQ(SvTYPE(needle), static_cast<U32>(SVt_PVBM));
    EXPECT_TRUE(SvFLAGS(needle) & SVF_BM_VALID);
    EXPECT_FALSE(SvFLAGS(needle) & SVF_BM_FOLD);
    EXPECT_EQ(BmRARE(needle), 'd');   // the rarest byte of "needle"
    // An offset into the needle: n-e-e-d-l-e has its 'd' at 3.
    EXPECT_EQ(BmPREVIOUS(needle), 3);

    // The run of 'e' keeps matching the needle's last byte, and "needl " at 1000 fails just on its
    // sixth. The real match starts at 1000 + 6 = 1006.
    std::string hay = std::string(1000, 'e') + "needl needle" + std::string(50, 'n');
    auto* b = reinterpret_cast<unsigned char*>(hay.data());
    char* found = fbm_instr(b, b + hay.size(), needle);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found - hay.data(), 1006);
    // The match covers bytes 1006 to 1011, so an end of 1011 cuts off its last byte and 1012 is
    // the smallest end that finds it.
    EXPECT_EQ(fbm_instr(b, b + 1011, needle), nullptr);
    EXPECT_EQ(fbm_instr(b, b + 1012, needle) - hay.data(), 1006);
    EXPECT_EQ(fbm_instr(b, b + 3, needle), nullptr);
    sv_free(needle);

    SV* folded = newSVpv("abc", 3);
    fbm_compile(folded, 1);
    EXPECT_TRUE(SvFLAGS(folded) & SVF_BM_FOLD);
    std::string mixed = "xxABcxx";
    auto* m = reinterpret_cast<unsigned char*>(mixed.data());
    EXPECT_EQ(fbm_instr(m, m + mixed.size(), folded) - mixed.data(), 2);
    sv_free(folded);
}

TEST(RegexSearch, TooLongForTheTableFallsBackToNinstr)
{
    // The 'z' makes the needle uneven: it lies at 102 in the haystack, so the match can start at
    // 102 - 100 = 2 and nowhere else.
    std::string text(256, 'q');
    text[100] = 'z';
    SV* sv = newSVpv(text.data(), 256);
    fbm_compile(sv, 0);
    EXPECT_EQ(SvTYPE(sv), static_cast<U32>(SVt_PVBM));   // a body for the counts, no table
    EXPECT_FALSE(SvFLAGS(sv) & SVF_BM_VALID);
    std::string hay = "xx" + text + "yy";
    auto* b = reinterpret_cast<unsigned char*>(hay.data());
    // Without the valid flag fbm_instr must still give the right answer, so callers need not check
    // the flag first.
    EXPECT_EQ(fbm_instr(b, b + hay.size(), sv) - hay.data(), 2);
    sv_free(sv);
}

TEST(RegexSearch, TailStrings)
{
    // x* may match nothing, which leaves "abc" as the text a match must contain; the $ puts the
    // tail flag on it.
    Rx rx("x*abc$");
    SV* must = rx.r->must_string;
    ASSERT_NE(must, nullptr);
    ASSERT_TRUE(SvFLAGS(must) & SVF_BM_TAIL);
    // With multiline off, a tail string matches at the very end or before a final newline. In
    // "abc\nabc" the first "abc" is followed by a newline that is not the last byte, so the answer
    // is 4.
    multiline = false;
    for (auto [subject, at] : {std::pair<std::string, long>{"zzabc", 2}, {"zzabc\n", 2}, {"abczz", -1},
                               {"abc\nabc", 4}, {"ab", -1}}) {
        auto* b = reinterpret_cast<unsigned char*>(subject.data());
        char* f = fbm_instr(b, b + subject.size(), must);
        EXPECT_EQ(f ? f - subject.data() : -1, at) << subject;
    }
    EXPECT_TRUE(rx.match("xxabc\n"));
    EXPECT_FALSE(rx.match("abc\nx"));
}

TEST(RegexSearch, PrefilterBookkeeping)
{
    Rx rx("x.*needle");
    SV* must = rx.r->must_string;
    ASSERT_NE(must, nullptr);
    EXPECT_FALSE(rx.match("x and no such word"));
    // A run settled by the prefilter raises the count by one; a run that still needs the regexp
    // lowers it by one, back to 100 below.
    EXPECT_EQ(BmUSEFUL(must), 101);   // the prefilter decided
    // Found without a fixed offset: the regexp still has to run.
    EXPECT_TRUE(rx.match("x a needle"));
    EXPECT_EQ(BmUSEFUL(must), 100);
    // A prefilter that keeps not deciding is dropped for good.
    for (int i = 0; i < 101; i++)
        rx.match("x a needle");
    // Starting from 100, the 101 undecided runs use the count up. The pointer in must is not used
    // after this point.
    EXPECT_EQ(rx.r->must_string, nullptr);
    EXPECT_TRUE(rx.match("x a needle"));
    // The needle is present but no 'x' comes before it, so with the prefilter gone the regexp
    // itself has to refuse.
    EXPECT_FALSE(rx.match("y a needle"));
}

namespace {

// Turns do_study's answer into the shared yes and no scalars, which the tests compare by address.
SV* run_study(SV* sv) { return do_study(sv) ? &sv_yes : &sv_no; }

} // namespace

TEST(RegexSearch, StudyIndexesTheString)
{
    SV* empty = newSVpv("", 0);
    EXPECT_EQ(run_study(empty), &sv_no);
    EXPECT_FALSE(SvFLAGS(empty) & SVF_STUDIED);

    sawi = false;   // no //i in this program: no case-blind entries
    std::string text = "the quick brown fox jumps over the lazy dog; the end";
    SV* big = newSVpv(text.data(), static_cast<STRLEN>(text.size()));
    EXPECT_EQ(run_study(big), &sv_yes);
    EXPECT_TRUE(SvFLAGS(big) & SVF_STUDIED);
    EXPECT_EQ(lastscream, big);
    // screamfirst holds the offset of a byte's first occurrence, or -1 if the string lacks it.
    EXPECT_EQ(screamfirst[static_cast<U8>('t')], 0);
    EXPECT_EQ(screamfirst[static_cast<U8>('Z')], -1);
    // Following the chain of 'h' visits every occurrence.
    int hs = 0;
    for (I32 pos = screamfirst[static_cast<U8>('h')]; pos >= 0;) {
        EXPECT_EQ(text[pos], 'h');
        hs++;
        // screamnext holds a distance, not an offset. For 'h' the walk goes 1, +31 to 32, +14 to
        // 46. A sum of 0 can mark the end because no later occurrence can lie at offset 0.
        I32 step = screamnext[pos];
        if (pos + step == 0)
            break;
        pos += step;
    }
    EXPECT_EQ(hs, 3);

    SV* little = newSVpv("the end", 7);
    fbm_compile(little, 0);
    char* at = screaminstr(big, little);
    ASSERT_NE(at, nullptr);
    // The text is 52 bytes long, so the match is at 45; the "the" at 0 and at 31 are followed by
    // other words.
    EXPECT_EQ(at - SvPVX(big), static_cast<long>(text.size() - 7));
    SV* absent = newSVpv("lazy cat", 8);
    fbm_compile(absent, 0);
    EXPECT_EQ(screaminstr(big, absent), nullptr);

    // The matcher uses the index when given the studied scalar.
    Rx rx("o.*the end");
    ASSERT_NE(rx.r->must_string, nullptr);
    EXPECT_EQ(pregexec(rx.r, SvPVX(big), SvEND(big), SvPVX(big), 0, big, 1), 1);
    // The leftmost 'o' is the one in "brown", at 12, and the match runs from there to the end of
    // the text.
    EXPECT_EQ(rx.group(0), "own fox jumps over the lazy dog; the end");
    Rx miss("o.*the cat");
    EXPECT_EQ(pregexec(miss.r, SvPVX(big), SvEND(big), SvPVX(big), 0, big, 1), 0);

    // Studying it again rebuilds the index; studying another releases it.
    EXPECT_EQ(run_study(big), &sv_yes);
    EXPECT_TRUE(SvFLAGS(big) & SVF_STUDIED);
    SV* other = newSVpv("xyz", 3);
    run_study(other);
    EXPECT_FALSE(SvFLAGS(big) & SVF_STUDIED);
    EXPECT_EQ(lastscream, other);
    sv_free(little);
    sv_free(absent);
    sv_free(big);
    sv_free(empty);
    // lastscream holds a reference of its own, so other is released twice: here for lastscream and
    // below for the test.
    sv_free(lastscream);
    lastscream = nullptr;
    sv_free(other);
}

// The operator replaces its operand by the result.
TEST(RegexSearch, StudyOperator)
{
    // Slot 0 stays unused; the operand sits in slot 1, where stack_sp points.
    SV* slots[3] = {nullptr, nullptr, nullptr};
    OP next{};
    OP self{};
    self.op_next = &next;
    SV** saved_base = stack_base;
    SV** saved_sp = stack_sp;
    OP* saved_op = op;
    stack_base = slots;
    op = &self;

    SV* text = newSVpv("some text", 9);
    slots[1] = text;
    stack_sp = slots + 1;
    EXPECT_EQ(pp_study(), &next);
    // One operand is taken and one result pushed, so the stack pointer ends where it began.
    EXPECT_EQ(stack_sp, slots + 1);
    EXPECT_EQ(slots[1], &sv_yes);
    EXPECT_TRUE(SvFLAGS(text) & SVF_STUDIED);

    SV* empty = newSVpv("", 0);
    slots[1] = empty;
    EXPECT_EQ(pp_study(), &next);
    // An empty string cannot be studied, yet the attempt still releases the index of the previous
    // scalar.
    EXPECT_EQ(slots[1], &sv_no);
    EXPECT_FALSE(SvFLAGS(text) & SVF_STUDIED);   // another scalar was studied

    // The globals point at locals of this test and must be put back before those go away.
    stack_base = saved_base;
    stack_sp = saved_sp;
    op = saved_op;
    sv_free(lastscream);
    lastscream = nullptr;
    sv_free(text);
    sv_free(empty);
}
