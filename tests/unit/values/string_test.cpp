// String buffers: append, chop from the front, splice, compare, increment.
#include <cstring>

#include "fixture.h"

namespace zarn::test {

using StringTest = ValueTest;

// Gives a mortal string, so tests need not free it. The length 0 makes newSVpv measure the text
// itself.
static SV* str(const char* s) { return sv_2mortal(newSVpv(s, 0)); }

// Each position wraps within its own kind and carries to the left: in "Az" the z becomes a and A
// becomes B. A carry out of the first position adds one of the same kind, so "zZ9" becomes "aaA0".
// The result must stay a string without number flags, even for "99".
TEST_F(StringTest, MagicIncrement)
{
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"aa", "ab"}, {"Az", "Ba"}, {"zz", "aaa"}, {"a9", "b0"}, {"Zz", "AAa"},
        {"99", "100"}, {"zZ9", "aaA0"}, {"a", "b"}, {"9", "10"},
    };
    for (const Case& c : cases) {
        SV* sv = str(c.before);
        sv_inc(sv);
        EXPECT_EQ(text(sv), c.after) << c.before;
        EXPECT_TRUE(SvPOK(sv) && !SvIOK(sv) && !SvNOK(sv)) << c.before;
    }
}

// Text that is not letters followed by digits is read as a number first: "9z" gives 9 and then 10.
// Empty and undefined values count as 0.
TEST_F(StringTest, IncrementOfOtherShapesIsNumeric)
{
    SV* sv = str("9z");
    sv_inc(sv);
    EXPECT_TRUE(SvNOK(sv));
    EXPECT_EQ(SvNVX(sv), 10.0);
    SV* empty = sv_newmortal();
    sv_setpvn(empty, "", 0);
    sv_inc(empty);
    EXPECT_EQ(SvNV(empty), 1.0);
    SV* undef = sv_newmortal();
    sv_inc(undef);
    EXPECT_EQ(SvNV(undef), 1.0);
    SV* d = str("aa");
    sv_dec(d);
    EXPECT_EQ(SvNV(d), -1.0) << "-- has no string magic";
    SV* du = sv_newmortal();
    sv_dec(du);
    EXPECT_EQ(SvNV(du), -1.0);
}

// Going past the largest integer wraps to the smallest and stays an integer instead of turning
// into a floating number.
TEST_F(StringTest, IntegerIncrementWraps)
{
    SV* sv = sv_2mortal(newSViv(INT32_MAX));
    sv_inc(sv);
    EXPECT_EQ(SvIVX(sv), INT32_MIN);
    EXPECT_TRUE(SvIOK(sv) && !SvNOK(sv));
    sv_dec(sv);
    EXPECT_EQ(SvIVX(sv), INT32_MAX);
}

TEST_F(StringTest, NumberWithCachedIntegerIncrementsAsNumber)
{
    SV* sv = sv_2mortal(newSVnv(1.5));
    EXPECT_EQ(SvIV(sv), 1);   // caches the truncated integer beside 1.5
    // The step must start from 1.5 and not from the cached 1, or the result would be 2.
    sv_inc(sv);
    EXPECT_EQ(SvNV(sv), 2.5);
    sv_dec(sv);
    sv_dec(sv);
    EXPECT_EQ(SvNV(sv), 0.5);
}

TEST_F(StringTest, CatpvnGrowsAndTerminates)
{
    SV* sv = str("ab");
    // Only the first two of the four bytes are asked for.
    sv_catpvn(sv, "cdef", 2);
    EXPECT_EQ(text(sv), "abcd");
    EXPECT_EQ(SvPVX(sv)[SvCUR(sv)], '\0');
    EXPECT_GE(SvLEN(sv), SvCUR(sv) + 1);
    sv_catpv(sv, nullptr);
    EXPECT_EQ(text(sv), "abcd");
    // Source and target share one buffer, so growth may move the text that is still to be copied.
    sv_catsv(sv, sv);
    EXPECT_EQ(text(sv), "abcdabcd") << "appending a string to itself";
    SV* n = sv_2mortal(newSViv(42));
    sv_catpv(n, "!");
    EXPECT_EQ(text(n), "42!");
    EXPECT_FALSE(SvIOK(n)) << "str only after appending";
}

TEST_F(StringTest, ChopMovesTheStartAndGrowthUndoesIt)
{
    SV* sv = str("hello world");
    char* start = SvPVX(sv);
    // Chopping moves the start pointer and keeps the distance, here 6, in the integer field. The
    // append below needs room, which brings the text back to the true start and clears that state.
    sv_chop(sv, SvPVX(sv) + 6);
    EXPECT_EQ(text(sv), "world");
    EXPECT_TRUE(SvOOK(sv));
    EXPECT_EQ(SvPVX(sv), start + 6) << "no bytes moved";
    EXPECT_EQ(SvIVX(sv), 6);
    sv_catpv(sv, "!");
    EXPECT_EQ(text(sv), "world!");
    EXPECT_FALSE(SvOOK(sv));
    SV* n = sv_2mortal(newSViv(12345));
    // Makes the text form "12345" first, since the chop takes a pointer into the buffer.
    SvPV_nolen(n);
    sv_chop(n, SvPVX(n) + 2);
    EXPECT_EQ(text(n), "345");
    EXPECT_FALSE(SvIOK(n)) << "the integer no longer matches the text";
    EXPECT_EQ(SvIV(n), 345);
}

// Replaces len bytes at offset with the new text: 1 and 2 on "abcdef" take out "bc". The cases
// cover longer, shorter and equal replacements, both ends, and offset 6 with length 0, which
// appends.
TEST_F(StringTest, Insert)
{
    struct Case {
        const char* big;
        STRLEN offset, len;
        const char* little;
        const char* after;
    } cases[] = {
        {"abcdef", 1, 2, "XYZ", "aXYZdef"}, {"abcdef", 1, 2, "", "adef"},
        {"abcdef", 4, 2, "", "abcd"},       {"abcdef", 2, 2, "XY", "abXYef"},
        {"abcdef", 0, 3, "Z", "Zdef"},      {"abcdef", 6, 0, "gh", "abcdefgh"},
        {"abcdef", 3, 1, "", "abcef"},
    };
    for (const Case& c : cases) {
        SV* sv = str(c.big);
        sv_insert(sv, c.offset, c.len, c.little, static_cast<STRLEN>(std::strlen(c.little)));
        EXPECT_EQ(text(sv), c.after) << c.big << " " << c.offset << "," << c.len << " " << c.little;
        EXPECT_EQ(SvPVX(sv)[SvCUR(sv)], '\0');
    }
}

TEST_F(StringTest, InsertOutsideTheStringPanics)
{
    // Two plus five reaches past the three bytes of "abc". A null value gets its own message.
    EXPECT_CROAK(sv_insert(str("abc"), 2, 5, "", 0), "panic: sv_insert.\n");
    EXPECT_CROAK(sv_insert(nullptr, 0, 0, "", 0), "Can't modify non-existent substring.\n");
}

// The result is exactly -1, 0 or 1. Bytes compare as unsigned, so 0xe9 sorts after "a", and a
// prefix sorts before the longer string. A null value equals the empty string, and the integer 10
// is compared by its text.
TEST_F(StringTest, EqAndCmp)
{
    struct Case {
        const char* a;
        const char* b;
        int cmp;
    } cases[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"b", "abc", 1}, {"ab", "abc", -1},
        {"", "a", -1},     {"a", "", 1},       {"", "", 0},     {"\xe9", "a", 1},
    };
    for (const Case& c : cases) {
        SV* a = sv_newmortal();
        SV* b = sv_newmortal();
        sv_setpv(a, c.a);
        sv_setpv(b, c.b);
        EXPECT_EQ(sv_cmp(a, b), c.cmp) << c.a << " vs " << c.b;
        EXPECT_EQ(sv_eq(a, b), c.cmp == 0);
    }
    SV* empty = sv_newmortal();
    sv_setpv(empty, "");
    EXPECT_TRUE(sv_eq(empty, nullptr));
    EXPECT_FALSE(sv_eq(str("x"), nullptr));
    EXPECT_TRUE(sv_eq(sv_2mortal(newSViv(10)), str("10")));
}

TEST_F(StringTest, EmbeddedNulsAreKept)
{
    SV* sv = sv_newmortal();
    sv_setpvn(sv, "a\0b", 3);
    EXPECT_EQ(SvCUR(sv), 3u);
    EXPECT_EQ(sv_len(sv), 3u);
    SV* other = sv_newmortal();
    sv_setpvn(other, "a\0c", 3);
    // The strings differ only after the NUL, so a comparison that stopped there would give 0.
    EXPECT_EQ(sv_cmp(sv, other), -1);
}

TEST_F(StringTest, SetpvnFromItsOwnBuffer)
{
    SV* sv = str("hello world");
    // The source lies inside the buffer being overwritten, so the old text must survive until it
    // has been moved to the front.
    sv_setpvn(sv, SvPVX(sv) + 6, 5);
    EXPECT_EQ(text(sv), "world");
}

TEST_F(StringTest, PvnForceMakesAWritableString)
{
    SV* sv = sv_2mortal(newSVnv(2.5));
    STRLEN len;
    char* s = sv_pvn_force(sv, &len);
    EXPECT_EQ(std::string(s, len), "2.5");
    EXPECT_TRUE(SvPOK(sv));
    EXPECT_EQ(s, SvPVX(sv));
    SV* ref = sv_2mortal(newRV(sv_2mortal(newSViv(1))));
    // Only "SCALAR(" is compared because the address after it varies.
    s = sv_pvn_force(ref, &len);
    EXPECT_FALSE(SvROK(ref)) << "the reference is dropped for its text";
    EXPECT_EQ(std::string(s, 7), "SCALAR(");
}

TEST_F(StringTest, UsepvnTakesTheBlock)
{
    SV* sv = str("old");
    // Three bytes leave no room for a closing NUL, so the length of 4 below shows that the block
    // was enlarged. The value owns the block from then on, and the test must not free it.
    char* block = static_cast<char*>(safemalloc(3));
    std::memcpy(block, "new", 3);
    sv_usepvn(sv, block, 3);
    EXPECT_EQ(text(sv), "new");
    EXPECT_EQ(SvLEN(sv), 4u);
}

} // namespace zarn::test

namespace zarn::test {

TEST_F(StringTest, GrowthKeepsTheTextOfABufferItDoesNotOwn)
{
    static char outside[] = "borrowed";
    SV* sv = sv_newmortal();
    sv_upgrade(sv, SVt_PV);
    // The body is filled in by hand around memory that did not come from the allocator. SvCUR must
    // match the eight characters of the text, and both string flags are needed for it to count as
    // a string.
    SvPVX(sv) = outside;
    SvCUR(sv) = 8;
    SvLEN(sv) = 0;   // not ours: never freed, copied when more room is needed
    SvFLAGS_on(sv, SVF_STR_OK | SVF_PRIV_STR);
    sv_catpv(sv, " text");
    EXPECT_EQ(text(sv), "borrowed text");
    EXPECT_NE(SvPVX(sv), outside);
    EXPECT_STREQ(outside, "borrowed");
}

TEST_F(StringTest, StealingIntoAChoppedString)
{
    SV* dst = str("0123456789");
    // The start now lies four bytes inside its block. When the stolen buffer replaces it, the old
    // one must be freed from the block's beginning, since the allocator cannot take a pointer into
    // the middle.
    sv_chop(dst, SvPVX(dst) + 4);
    ASSERT_TRUE(SvOOK(dst));
    SV* tmp = sv_2mortal(newSVpv("fresh", 0));
    char* buffer = SvPVX(tmp);
    sv_setsv(dst, tmp);
    EXPECT_EQ(SvPVX(dst), buffer);
    EXPECT_FALSE(SvOOK(dst)) << "the old buffer went from its true start";
    EXPECT_EQ(text(dst), "fresh");
}

TEST_F(StringTest, ChopPastTheEndLeavesTheEmptyString)
{
    SV* sv = str("abc");
    sv_chop(sv, SvPVX(sv) + 10);
    EXPECT_EQ(text(sv), "");
    sv_catpv(sv, "d");
    EXPECT_EQ(text(sv), "d");
}

TEST_F(StringTest, SetpvnNullMakesUndefined)
{
    SV* sv = str("x");
    // The null pointer decides the outcome, and the length 5 is ignored.
    sv_setpvn(sv, nullptr, 5);
    EXPECT_FALSE(SvOK(sv));
    sv_setpv(sv, nullptr);
    EXPECT_FALSE(SvOK(sv));
}

} // namespace zarn::test
