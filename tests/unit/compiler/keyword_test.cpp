// The keyword table: codes, their signs, and the special words.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "compiler/keywords.h"
#include "compiler/opcode.h"

namespace zarn {
namespace {

int kw(const char* word)
{
    return keyword(word, static_cast<int>(std::strlen(word)));
}

// A code's size is the word's place in the table, counted from 1, and a minus sign marks a word
// that is not reserved. Inserting a row shifts the codes after it, so these numbers then change
// too.
TEST(Keyword, CodesFollowTheTableOrder)
{
    struct Row {
        const char* word;
        int code;
    } rows[] = {
        {"__LINE__", -1}, {"__FILE__", -2}, {"__DATA__", 3}, {"__END__", 4}, {"AUTOLOAD", 5},
        {"abs", -16},     {"if", 103},      {"y", 244},      {"while", 240}, {"values", -234},
        {"getc", -71},    {"eq", -56},      {"x", -242},     {"m", 122},     {"s", 170},
        {"CORE", -7},     {"print", 144},   {"my", 129},     {"and", -19},   {"getprotobynumber", -87},
    };
    for (const Row& r : rows)
        EXPECT_EQ(kw(r.word), r.code) << r.word;
}

// The rows in table order, with the sign the reserved column gives.
struct TableRow {
    const char* text;
    bool reserved;
};
// Expands the keyword table once more, keeping only the text and the reserved column. The row for
// a code is at index code - 1.
constexpr TableRow table_rows[] = {
#define KEYWORD(id, text, reserved, kind, op) {text, (reserved) != 0},
#include "compiler/keywords.def"
#undef KEYWORD
};

TEST(Keyword, EveryRowIsFoundByItsOwnTextWithItsSign)
{
    // Fatal on purpose: with a different count the loop could index past the end of table_rows.
    ASSERT_EQ(static_cast<int>(std::size(table_rows)) + 1, KEY_COUNT);   // codes start at 1
    for (int code = 1; code < KEY_COUNT; code++) {
        const TableRow& row = table_rows[code - 1];
        const char* text = keyword_text(code);
        EXPECT_STREQ(text, row.text) << code;
        // Relies on the upper-case comparisons standing together in the table. Their text is still
        // checked above.
        if (code >= KEY_EQ && code <= KEY_NE)
            continue;   // answered with the lower-case operator
        int got = kw(text);
        // Size and sign are checked apart: "abs" answers -16, so its code is 16 and its reserved
        // column must be 0.
        EXPECT_EQ(got < 0 ? -got : got, code) << text;
        EXPECT_EQ(got > 0, row.reserved) << text << ": a reserved word has a positive code";
    }
}

// Near misses such as a prefix, an extra letter or another case, and the empty word, must give 0,
// which is no row's code.
TEST(Keyword, NonKeywords)
{
    for (const char* w : {"get", "foo", "Print", "whilex", "e", "", "getcx", "__LINE", "elseif"})
        EXPECT_EQ(kw(w), 0) << w;
}

TEST(Keyword, UpperCaseComparisonsMeanTheLowerCaseOnes)
{
    EXPECT_EQ(kw("EQ"), -KEY_eq);
    EXPECT_EQ(kw("NE"), -KEY_ne);
    EXPECT_EQ(kw("GT"), -KEY_gt);
    EXPECT_EQ(kw("GE"), -KEY_ge);
    EXPECT_EQ(kw("LT"), -KEY_lt);
    EXPECT_EQ(kw("LE"), -KEY_le);
}

// Samples the two columns that table_rows leaves out. Keyword and op names can differ, as with
// printf and OP_prtf.
TEST(Keyword, KindsAndOps)
{
    EXPECT_EQ(keyword_kind(KEY_length), UNI);
    EXPECT_EQ(keyword_op(KEY_length), OP_length);
    EXPECT_EQ(keyword_kind(KEY_print), LOPREF);
    EXPECT_EQ(keyword_op(KEY_printf), OP_prtf);
    EXPECT_EQ(keyword_kind(KEY_time), NULLARY);
    EXPECT_EQ(keyword_op(KEY_times), OP_tms);
    EXPECT_EQ(keyword_kind(KEY_getpwnam), UNIPAREN);
    EXPECT_EQ(keyword_kind(KEY_goto), LOOPX);
    EXPECT_EQ(keyword_op(KEY_readpipe), OP_backtick);
    EXPECT_EQ(keyword_op(KEY_opendir), OP_open_dir);
    EXPECT_EQ(keyword_op(KEY_write), OP_enterwrite);
}

} // namespace
} // namespace zarn
