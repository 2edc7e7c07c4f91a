// Conversions between the integer, number and string forms.
#include <cmath>

#include "fixture.h"

namespace zarn::test {

using ConvertTest = ValueTest;

// Fifteen significant digits are kept and trailing zeros dropped. 123456789012345 has exactly
// fifteen digits and prints whole, while 1e15 would need sixteen and switches to an exponent.
TEST_F(ConvertTest, NumbersFormatWithFifteenDigits)
{
    struct Case {
        NV n;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},          {1e21, "1e+21"},     {3.0, "3"},
        {-0.5, "-0.5"},        {1.0 / 3, "0.333333333333333"},
        {1e15, "1e+15"},       {123456789012345.0, "123456789012345"},
        {1e-5, "1e-05"},       {0.0, "0"},
    };
    for (const Case& c : cases) {
        SV* sv = sv_2mortal(newSVnv(c.n));
        EXPECT_EQ(text(sv), c.text) << c.n;
        EXPECT_TRUE(SvPOK(sv)) << "the text is cached";
        EXPECT_TRUE(SvNOK(sv));
    }
}

TEST_F(ConvertTest, IntegersFormatAsDecimal)
{
    struct Case {
        IV i;
        const char* text;
    } cases[] = {{0, "0"}, {-1, "-1"}, {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"}};
    for (const Case& c : cases) {
        SV* sv = sv_2mortal(newSViv(c.i));
        EXPECT_EQ(text(sv), c.text);
        EXPECT_EQ(SvTYPE(sv), SVt_PVIV) << "an integer's text needs the string slots";
    }
}

// Reading skips leading blanks, takes a sign and stops at the first character that is not a digit,
// so 0x1A gives the 0 before the x. Text beyond the 32-bit range is held at the nearest limit, not
// wrapped.
TEST_F(ConvertTest, TextToInteger)
{
    struct Case {
        const char* text;
        IV i;
    } cases[] = {
        {"12abc", 12}, {"  -7", -7}, {"abc", 0}, {"+3", 3}, {"1.9", 1},
        {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"0x1A", 0},
    };
    for (const Case& c : cases) {
        SV* sv = sv_2mortal(newSVpv(c.text, 0));
        EXPECT_EQ(SvIV(sv), c.i) << c.text;
        EXPECT_TRUE(SvIOK(sv)) << "the integer is cached";
        EXPECT_EQ(text(sv), c.text) << "the text is kept";
    }
}

// Words such as inf and nan, which strtod would accept, count as no number here. An exponent with
// no digits is ignored, so 1e reads as 1.
TEST_F(ConvertTest, TextToNumberIsDecimalOnly)
{
    struct Case {
        const char* text;
        NV n;
    } cases[] = {
        {"1.5e3", 1500.0}, {".5", 0.5}, {"-2.25xyz", -2.25}, {"0x1A", 0.0},
        {"inf", 0.0}, {"nan", 0.0}, {"1e", 1.0}, {"  7 ", 7.0}, {"", 0.0},
    };
    for (const Case& c : cases) {
        SV* sv = sv_2mortal(newSVpv(c.text, 0));
        if (!*c.text)
            sv_setpvn(sv, "", 0);
        EXPECT_EQ(SvNV(sv), c.n) << c.text;
    }
}

// The two directions differ. Positive values past the range keep their low 32 bits, so 4294967297
// gives 1 and 2147483648 becomes INT32_MIN; negative values past it stop at INT32_MIN. NaN gives
// 0.
TEST_F(ConvertTest, NumberToIntegerTruncatesLikeTheLanguage)
{
    struct Case {
        NV n;
        IV i;
    } cases[] = {
        {3.9, 3}, {-3.7, -3}, {2147483648.0, INT32_MIN}, {4294967296.0, 0},
        {4294967297.0, 1}, {-1e10, INT32_MIN}, {-2147483648.0, INT32_MIN}, {NAN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SvIV(sv_2mortal(newSVnv(c.n))), c.i) << c.n;
}

TEST_F(ConvertTest, IntegerToNumberPrefersTheIntegerWithoutADot)
{
    SV* sv = sv_2mortal(newSVpv("12.75", 0));
    // The integer is read first so that 12 is already cached when the number is asked for. Using
    // that cache would lose the .75.
    EXPECT_EQ(SvIV(sv), 12);
    EXPECT_EQ(SvNV(sv), 12.75) << "text with a dot is read as a number, not from the integer";
    SV* plain = sv_2mortal(newSViv(5));
    EXPECT_EQ(SvNV(plain), 5.0);
}

// Text is judged by its characters, not by its numeric value: the text 0.0 is true, while the
// number 0.0 further down is false. The single character 0 is false, but 00 is not.
TEST_F(ConvertTest, Truth)
{
    for (const char* t : {"00", "0.0", " ", "a", "0E0"})
        EXPECT_TRUE(SvTRUE(sv_2mortal(newSVpv(t, 0)))) << '"' << t << '"';
    SV* empty = sv_newmortal();
    sv_setpvn(empty, "", 0);
    EXPECT_FALSE(SvTRUE(empty));
    EXPECT_FALSE(SvTRUE(sv_2mortal(newSVpv("0", 0))));
    EXPECT_FALSE(SvTRUE(sv_newmortal()));
    EXPECT_FALSE(SvTRUE(sv_2mortal(newSViv(0))));
    EXPECT_FALSE(SvTRUE(sv_2mortal(newSVnv(0.0))));
    EXPECT_TRUE(SvTRUE(sv_2mortal(newSVnv(0.5))));
    EXPECT_TRUE(SvTRUE(&sv_yes));
    EXPECT_FALSE(SvTRUE(&sv_no));
    EXPECT_FALSE(SvTRUE(&sv_undef));
}

// The check is looser than a full number parse: a lone sign, a lone dot and an exponent without
// digits pass. Blanks may surround the number, but nothing else may follow it, so 1 2 and 12abc
// fail.
TEST_F(ConvertTest, LooksLikeNumber)
{
    struct Case {
        const char* text;
        bool number;
    } cases[] = {
        {" 12 ", true}, {"1.5e", true}, {"e5", false}, {".", true}, {"+", true},
        {"-", true},    {"1e", true},   {"", false},   {"abc", false}, {"12abc", false},
        {"-1.5E-3", true}, {"1 2", false}, {"0x10", false},
    };
    for (const Case& c : cases) {
        SV* sv = sv_newmortal();
        sv_setpv(sv, c.text);
        EXPECT_EQ(looks_like_number(sv), c.number) << '"' << c.text << '"';
    }
    EXPECT_TRUE(looks_like_number(sv_2mortal(newSViv(3)))) << "no string: a number";
}

// Unlike text, an undefined value caches nothing when read. If the first SvIV stored its 0, the
// value would become defined and the later reads would prove nothing.
TEST_F(ConvertTest, UndefinedReadsAsZeroAndEmpty)
{
    SV* sv = sv_newmortal();
    EXPECT_EQ(SvIV(sv), 0);
    EXPECT_FALSE(SvOK(sv)) << "an undefined value stays undefined after reading";
    EXPECT_EQ(SvNV(sv), 0.0);
    EXPECT_EQ(text(sv), "");
    EXPECT_FALSE(SvOK(sv));
}

TEST_F(ConvertTest, UninitializedAndNonNumericWarnUnderW)
{
    dowarn = true;
    // The expected messages name no operator, so the current one is cleared.
    op = nullptr;
    testing::internal::CaptureStderr();
    SvIV(sv_newmortal());
    // Unprintable bytes are spelled out in the message. Byte 1 becomes ^A; 0xe9 has its high bit
    // shown as M- and the remaining 0x69 is the letter i.
    SvIV(sv_2mortal(newSVpv("12abc\x01\xe9", 0)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Use of uninitialized value.\nArgument \"12abc^AM-i\" isn't numeric.\n");
}

TEST_F(ConvertTest, LongNonNumericTextIsShortenedInTheWarning)
{
    dowarn = true;
    op = nullptr;
    // Sixty characters are over the limit: the message keeps the first fifty and adds three dots.
    std::string long_text(60, 'x');
    testing::internal::CaptureStderr();
    SvNV(sv_2mortal(newSVpv(long_text.c_str(), 0)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Argument \"" + std::string(50, 'x') + "...\" isn't numeric.\n");
}

TEST_F(ConvertTest, ReadOnlyNumbersGiveIndependentTexts)
{
    // Two read-only constants converted one after the other must not share
    // a scratch buffer: "1" eq "2" is false.
    SV* one = sv_2mortal(newSViv(1));
    SV* two = sv_2mortal(newSViv(2));
    // Being read-only, neither value may store its own text, so both texts have to exist elsewhere
    // at the same time while sv_eq and sv_cmp compare them.
    SvFLAGS_on(one, SVF_READONLY);
    SvFLAGS_on(two, SVF_READONLY);
    EXPECT_FALSE(sv_eq(one, two));
    EXPECT_EQ(sv_cmp(one, two), -1);
    EXPECT_EQ(text(one), "1");
    EXPECT_FALSE(SvPOK(one)) << "a read-only value caches nothing";
    SvFLAGS_off(one, SVF_READONLY);
    SvFLAGS_off(two, SVF_READONLY);
}

TEST_F(ConvertTest, ReferencesStringify)
{
    SV* target = sv_2mortal(newSViv(1));
    SV* ref = sv_2mortal(newRV(target));
    std::string t = text(ref);
    EXPECT_EQ(t.rfind("SCALAR(0x", 0), 0u) << t;
    EXPECT_FALSE(SvPOK(ref)) << "a reference keeps no text";
    char expect[64];
    // The address in the text is that of the target, not of the reference, so two references to
    // one value give the same text.
    std::snprintf(expect, sizeof expect, "SCALAR(0x%lx)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(target)));
    EXPECT_EQ(t, expect);
    EXPECT_TRUE(SvTRUE(ref));
}

} // namespace zarn::test
