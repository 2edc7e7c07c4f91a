// Integers and numbers written as text: the same characters as the C
// formatter's "%ld" and "%.15g", which the language has always printed.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "fixture.h"
#include "values/sv_internal.h"

namespace zarn::test {

using NumberTextTest = ValueTest;

// The format attribute sits on a separate declaration because GCC does not take it in this place
// on a definition. It lets the compiler check the arguments against the format.
static std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
static std::string formatted(const char* format, ...)
{
    char buf[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

TEST_F(NumberTextTest, IntegersAsThePrintfFormat)
{
    // INT32_MIN has no positive counterpart in 32 bits, so it cannot be formatted by simple
    // negation. Its neighbour and the changes from 9 to 10 and 99 to 100 test the digit count.
    const IV cases[] = {0, 1, -1, 9, 10, -10, 99, 100, 123456, -987654321, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    for (IV i : cases) {
        // Just enough for the longest case, "-2147483648", with its 11 characters and the closing
        // NUL.
        char out[12];
        int n = sv_format_iv(out, sizeof out, i);
        std::string want = formatted("%ld", static_cast<long>(i));
        EXPECT_EQ(std::string(out), want);
        EXPECT_EQ(n, static_cast<int>(want.size())) << want;
    }
}

TEST_F(NumberTextTest, NumbersAsThePrintfFormat)
{
    // The cases sit on both sides of the 15-digit limit: 999999999999999.0 prints in full, while
    // 1e15 needs 16 digits and becomes "1e+15". Minus zero must print as "-0", and infinities and
    // NaN take whatever spelling the C library gives them.
    const NV cases[] = {
        0.0, -0.0, 1.0, -1.0, 3.0, 2.5, -0.5, 1e3, 123456789012345.0, -123456789012345.0,
        999999999999999.0, 1e15, -1e15, 1e16, 9007199254740993.0, 4294967296.0, -2147483649.0,
        0.1, 1.0 / 3, 1e-5, 1e21, 1e300, std::numeric_limits<NV>::infinity(),
        -std::numeric_limits<NV>::infinity(), std::nan(""),
    };
    for (NV v : cases) {
        char out[32];
        int n = sv_format_nv(out, sizeof out, v);
        std::string want = formatted("%.15g", v);
        EXPECT_EQ(std::string(out), want);
        EXPECT_EQ(n, static_cast<int>(want.size())) << want;
    }
}

// Four bytes hold three characters and the NUL, so "-12345" is cut to "-12" while the result is
// still 6.
TEST_F(NumberTextTest, ShortBufferTruncatesAsTheFormatterDoes)
{
    char out[4] = "xyz";
    EXPECT_EQ(sv_format_iv(out, sizeof out, -12345), 6) << "the full length, as snprintf counts";
    EXPECT_EQ(std::string(out), "-12");
    char nv[4] = "xyz";
    EXPECT_EQ(sv_format_nv(nv, sizeof nv, 123456.0), 6);
    EXPECT_EQ(std::string(nv), "123");
}

TEST_F(NumberTextTest, ValuesCacheTheSameText)
{
    SV* whole = sv_2mortal(newSVnv(-42.0));
    EXPECT_EQ(text(whole), "-42");
    SV* negative_zero = sv_2mortal(newSVnv(-0.0));
    EXPECT_EQ(text(negative_zero), formatted("%.15g", -0.0));
    // Written as a subtraction because 2147483648 does not fit an int and so cannot simply be
    // negated as one.
    SV* integer = sv_2mortal(newSViv(-2147483647 - 1));
    EXPECT_EQ(text(integer), "-2147483648");
}

TEST_F(NumberTextTest, DecimalTextAsTheCLibraryReadsIt)
{
    const char* cases[] = {
        "0", "-0", "+7", "  42abc", "\t\n5", "007", "-12x", "123456789012345", "-123456789012345",
        "1234567890123456", "99999999999999999999", "12.5", "12e3", "12e", "12E-2", "1.", ".5",
        "-", "", "x1", "2147483648", "4294967297",
    };
    for (const char* text : cases) {
        NV got = sv_text_to_nv(text);
        NV want = std::strtod(text, nullptr);
        EXPECT_EQ(got, want) << text;
        // Minus zero equals zero, so the comparison above cannot tell them apart. "-0" must keep
        // its sign, while "-" alone holds no number and gives plain zero.
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << text;
    }
}

} // namespace zarn::test
