// sv_gets under every $/ mode, and do_print with and without $#.
#include "io_fixture.h"

namespace zarn::test {
namespace {

class Gets : public IoWorld {
protected:
    // Every record of `text` read under the separator (null: $/ undef).
    std::vector<std::string> records(const std::string& text, const char* sep, STRLEN seplen)
    {
        write_file(path("in"), text);
        FILE* fp = std::fopen(path("in").c_str(), "r");
        EXPECT_NE(fp, nullptr);
        // Null and empty differ: null undefines $/, while "" asks for paragraphs. The explicit
        // length lets a NUL byte be the separator.
        if (sep)
            sv_setpvn(rs, sep, seplen);
        else
            sv_setsv(rs, &sv_undef);
        std::vector<std::string> out;
        // One scalar serves all the reads; offset 0 overwrites it, so each record is copied out
        // before the next call. A null result ends the loop.
        SV* sv = newSV(0);
        while (sv_gets(sv, fp, 0))
            out.push_back(sv_str(sv));
        SvREFCNT_dec(sv);
        std::fclose(fp);
        // $/ is a global, so the newline is put back for whatever reads next.
        sv_setpvn(rs, "\n", 1);
        return out;
    }
    using V = std::vector<std::string>;
};

TEST_F(Gets, SeparatorModes)
{
    // Records keep their separator, and a last one without it is still returned. In paragraph mode
    // leading newlines are skipped and a longer run counts as two, so "p1b\n\n\n\n" ends in
    // "\n\n". For "ab", the "ba" in "1ba2ab3a" does not split, and the final lone "a" stays in
    // "3a".
    struct Case {
        const char* what;
        std::string text;
        const char* sep;
        STRLEN seplen;
        V want;
    } cases[] = {
        {"lines", "a\nbb\n\nlast", "\n", 1, {"a\n", "bb\n", "\n", "last"}},
        {"undef reads to the end", "a\nb\n\nc\n", nullptr, 0, {"a\nb\n\nc\n"}},
        {"paragraphs", "\n\n\np1a\np1b\n\n\n\np2\n", "", 0, {"p1a\np1b\n\n", "p2\n"}},
        {"paragraph at end without newline", "x\n\ny", "", 0, {"x\n\n", "y"}},
        {"only newlines: no paragraph", "\n\n\n", "", 0, {}},
        {"two-byte separator needs both in order", "1ba2ab3a", "ab", 2, {"1ba2ab", "3a"}},
        {"separator split over reads", std::string(10000, 'x') + "ab" + "tail", "ab", 2,
         {std::string(10000, 'x') + "ab", "tail"}},
        {"NUL separator", std::string("one\0two\0", 8), "\0", 1,
         {std::string("one\0", 4), std::string("two\0", 4)}},
        {"empty file", "", "\n", 1, {}},
        {"long line", std::string(20000, 'y') + "\n", "\n", 1, {std::string(20000, 'y') + "\n"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(records(c.text, c.sep, c.seplen), c.want) << c.what;
}

TEST_F(Gets, AppendKeepsThePrefixAndReportsOnlyNewText)
{
    write_file(path("in"), "tail\n");
    FILE* fp = std::fopen(path("in").c_str(), "r");
    SV* sv = newSVpv("head:", 5);
    // The third argument is the offset at which new text goes. Passing the current length, 5,
    // keeps "head:" in front.
    ASSERT_NE(sv_gets(sv, fp, static_cast<I32>(SvCUR(sv))), nullptr);
    EXPECT_EQ(sv_str(sv), "head:tail\n");
    // at end of file nothing is appended and the result is null
    EXPECT_EQ(sv_gets(sv, fp, static_cast<I32>(SvCUR(sv))), nullptr);
    // A failed append must leave the earlier contents whole.
    EXPECT_EQ(sv_str(sv), "head:tail\n");
    std::fclose(fp);
    SvREFCNT_dec(sv);
}

TEST_F(Gets, TargetKindsAreMadeStrings)
{
    write_file(path("in"), "1\n2\n");
    FILE* fp = std::fopen(path("in").c_str(), "r");
    SV* num = newSViv(42);
    ASSERT_NE(sv_gets(num, fp, 0), nullptr);
    EXPECT_EQ(sv_str(num), "1\n");
    // With the integer flag left on, the scalar would still read as 42 in numeric use.
    EXPECT_FALSE(SvIOK(num));
    SV* ref = newRV(newSViv(1));
    // newRV took its own reference, so dropping the test's leaves ref as sole owner; reading over
    // ref then lets the integer go.
    SvREFCNT_dec(SvRV(ref));
    ASSERT_NE(sv_gets(ref, fp, 0), nullptr);
    EXPECT_FALSE(SvROK(ref));
    EXPECT_EQ(sv_str(ref), "2\n");
    std::fclose(fp);
    SvREFCNT_dec(num);
    SvREFCNT_dec(ref);
}

TEST_F(Gets, ReadOnlyTargetCroaksAtRunTime)
{
    write_file(path("in"), "x\n");
    FILE* fp = std::fopen(path("in").c_str(), "r");
    SV* sv = newSVpv("const", 5);
    SvFLAGS_on(sv, SVF_READONLY);
    std::string err;
    {
        // RunIn covers just the failing call; its scope ends before the message is checked.
        RunIn running(defstash);
        err = croak_text([&] { sv_gets(sv, fp, 0); });
    }
    EXPECT_NE(err.find("Modification of a read-only value attempted"), std::string::npos) << err;
    SvFLAGS_off(sv, SVF_READONLY);
    SvREFCNT_dec(sv);
    std::fclose(fp);
}

class Print : public IoWorld {
protected:
    std::string printed(SV* sv, bool* ok = nullptr)
    {
        // Mode "w" empties the file, so the text returned comes from this one call.
        FILE* fp = std::fopen(path("out").c_str(), "w");
        bool r = do_print(sv, fp);
        if (ok)
            *ok = r;
        // Closing flushes the stream's buffer; reading the file earlier could miss the output.
        std::fclose(fp);
        return read_file(path("out"));
    }
};

TEST_F(Print, ValuesWithAndWithoutDollarHash)
{
    SV* pi = newSVnv(3.14159);
    SV* zero = newSVnv(0.0);
    SV* iv = newSViv(7);
    SV* izero = newSViv(0);
    SV* numstr = newSVpv("2.5", 3);
    SV* word = newSVpv("word", 4);
    SV* undef = newSV(0);

    EXPECT_EQ(printed(iv), "7");
    // The lowest value is written as a subtraction because 2147483648 does not fit an int, and the
    // list needs a single element type.
    for (IV n : {0, -1, 10, 2147483647, -2147483647 - 1}) {
        SV* num = newSViv(n);
        EXPECT_EQ(printed(num), std::to_string(static_cast<long>(n)));
        SvREFCNT_dec(num);
    }
    EXPECT_EQ(printed(word), "word");
    EXPECT_EQ(printed(undef), "");
    EXPECT_EQ(printed(nullptr), "");

    char fmt[] = "%.2f";
    // ofmt points straight at a local array, so it has to be cleared before the array goes out of
    // scope.
    ofmt = fmt;
    EXPECT_EQ(printed(pi), "3.14");
    EXPECT_EQ(printed(zero), "0");      // zero is printed as it is
    // Integers go through the format as doubles, and so does the string "2.5" below because it
    // looks like a number; "word" is printed unchanged.
    EXPECT_EQ(printed(iv), "7.00");
    EXPECT_EQ(printed(izero), "0");
    EXPECT_EQ(printed(numstr), "2.50");
    EXPECT_EQ(printed(word), "word");

    // a format that would read a string argument is not used
    char bad[] = "%s%s%n";
    ofmt = bad;
    EXPECT_EQ(printed(pi), "3.14159");
    char intfmt[] = "<%05d>";
    ofmt = intfmt;
    // An integer conversion must receive an integer argument: 7 is padded to 00007, with the
    // literal brackets kept.
    EXPECT_EQ(printed(iv), "<00007>");
    ofmt = nullptr;

    for (SV* sv : {pi, zero, iv, izero, numstr, word, undef})
        SvREFCNT_dec(sv);
}

TEST_F(Print, UndefinedValueWarnsUnderW)
{
    SV* undef = newSV(0);
    dowarn = true;
    // The warning accompanies the print and does not stop it: the output is still empty text.
    std::string err = stderr_of([&] { EXPECT_EQ(printed(undef), ""); });
    dowarn = false;
    EXPECT_NE(err.find("Use of uninitialized value"), std::string::npos) << err;
    SvREFCNT_dec(undef);
}

TEST_F(Print, WriteErrorIsFalse)
{
    // Creates the file first, since opening with "r" needs an existing one.
    FILE* fp = std::fopen(path("ro").c_str(), "w");
    std::fclose(fp);
    fp = std::fopen(path("ro").c_str(), "r");   // writing a read-only stream fails
    SV* sv = newSVpv("data", 4);
    EXPECT_FALSE(do_print(sv, fp));
    std::fclose(fp);
    SvREFCNT_dec(sv);
}

} // namespace
} // namespace zarn::test
