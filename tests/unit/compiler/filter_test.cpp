// Source filters: the program text passes through them, newest first.
#include "lex_fixture.h"

#include <cstdio>

#include "driver/driver_internal.h"
#include "values/av.h"

namespace zarn::test {
namespace {

// Turns every 'W' of its input line into '$'.
I32 dollar_filter(int idx, SV* buf, int maxlen)
{
    STRLEN old = SvCUR(buf);
    I32 n = filter_read(idx + 1, buf, maxlen);
    if (n <= 0)
        return n;
    for (STRLEN i = old; i < SvCUR(buf); i++)
        if (SvPVX(buf)[i] == 'W')
            SvPVX(buf)[i] = '$';
    return static_cast<I32>(SvCUR(buf));
}

// Turns every 'Z' into 'W'.
I32 zed_filter(int idx, SV* buf, int maxlen)
{
    STRLEN old = SvCUR(buf);
    I32 n = filter_read(idx + 1, buf, maxlen);
    for (STRLEN i = old; n > 0 && i < SvCUR(buf); i++)
        if (SvPVX(buf)[i] == 'Z')
            SvPVX(buf)[i] = 'W';
    return n;
}

class Filters : public Lex {
protected:
    void TearDown() override
    {
        if (rsfp_filters) {
            av_clear(rsfp_filters);
        }
        if (rsfp && rsfp != stdin)
            std::fclose(rsfp);
        rsfp = nullptr;
        Lex::TearDown();
    }

    // Lexes `text` as a program file read through the filters.
    std::string file_tokens(const char* text)
    {
        FILE* f = std::tmpfile();
        std::fputs(text, f);
        std::rewind(f);
        in_eval = 0;
        preambled = true;
        lex_start(sv_2mortal(newSVpv("", 0)));
        rsfp = f;
        std::string out;
        for (int guard = 0; guard < 1000; guard++) {
            int kind = yylex();
            if (kind <= 0)
                break;
            if (!out.empty())
                out += ' ';
            out += token_text(kind, yylval);
            free_token(kind, yylval);
        }
        return out;
    }
};

TEST_F(Filters, ReadWithoutFiltersIsAnError)
{
    if (rsfp_filters)
        av_clear(rsfp_filters);
    AV* saved = rsfp_filters;
    rsfp_filters = nullptr;
    SV* buf = sv_2mortal(newSVpv("", 0));
    EXPECT_EQ(filter_read(0, buf, 0), -1);
    rsfp_filters = saved;
}

TEST_F(Filters, TheProgramPassesThroughAFilter)
{
    filter_add(dollar_filter, nullptr);
    // The end of the file adds a last `;`.
    EXPECT_EQ(file_tokens("Wx = 1;\nWy = 2;\n"),
              "$ BAREWORD('x') ASSIGN TERM(1) ; $ BAREWORD('y') ASSIGN TERM(2) ; ;");
}

TEST_F(Filters, NewestFilterReadsFirst)
{
    filter_add(dollar_filter, nullptr);
    filter_add(zed_filter, nullptr);
    // zed_filter, the newest, reads through dollar_filter: the 'W' it makes
    // comes after dollar_filter has run, so it stays a 'W'.
    EXPECT_EQ(file_tokens("Zx = 1;\n"), "BAREWORD('Wx') ASSIGN TERM(1) ; ;");
}

TEST_F(Filters, DeleteOnlyInReverseOrder)
{
    filter_add(dollar_filter, nullptr);
    filter_add(zed_filter, nullptr);
    in_eval = 0;   // the error is fatal: it leaves by the exit jump
    {
        ExitHandler catching;   // as zarn_parse does around a compile
        EXPECT_THROW(filter_del(dollar_filter), JumpOut);
    }
    filter_del(zed_filter);
    filter_del(dollar_filter);
    EXPECT_EQ(AvFILL(rsfp_filters), -1);
}

TEST_F(Filters, BlockReadsAppendFromTheFile)
{
    filter_add(dollar_filter, nullptr);
    FILE* f = std::tmpfile();
    std::fputs("abcdef", f);
    std::rewind(f);
    rsfp = f;
    SV* buf = sv_2mortal(newSVpv("x", 1));
    EXPECT_EQ(filter_read(1, buf, 4), 5);
    EXPECT_STREQ(SvPVX(buf), "xabcd");
    EXPECT_EQ(filter_read(1, buf, 4), 7);
    EXPECT_EQ(filter_read(1, buf, 4), 0);
}

} // namespace
} // namespace zarn::test
