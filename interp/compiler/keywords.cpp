// The keyword rows of keywords.def, and keyword(): a search by halves in a
// copy of the rows sorted by text at compile time. The lexer calls it for
// every word it scans.
#include "compiler/keywords.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "compiler/opcode.h"
#include "compiler/toke.h"
#include "support/diag.h"

namespace zarn {

namespace {

struct KeywordRow {
    const char* text;
    KeywordKind kind;
    U16 op;
};

constexpr KeywordRow keyword_rows[] = {
    {"", SPECIAL, OP_null},
#define KEYWORD(id, text, reserved, kind, op) {text, kind, OP_##op},
#include "compiler/keywords.def"
#undef KEYWORD
};

// What keyword() answers for a word: the code, negated where the reserved
// column says an imported sub may override it.
struct KeywordEntry {
    std::string_view text;
    int answer;
};

constexpr auto keywords_by_text = [] {
    std::array<KeywordEntry, KEY_COUNT - 1> rows{{
#define KEYWORD(id, text, reserved, kind, op) {text, (reserved) ? KEY_##id : -KEY_##id},
#include "compiler/keywords.def"
#undef KEYWORD
    }};
    std::sort(rows.begin(), rows.end(),
              [](const KeywordEntry& a, const KeywordEntry& b) { return a.text < b.text; });
    return rows;
}();

constexpr bool all_texts_differ() {
    for (size_t i = 1; i < keywords_by_text.size(); i++)
        if (keywords_by_text[i - 1].text == keywords_by_text[i].text)
            return false;
    return true;
}
static_assert(all_texts_differ(), "keywords.def lists a word twice");

constexpr int row_code(int code) { return code < 0 ? -code : code; }

// EQ ... NE: a deprecated spelling of the lower-case operator.
constexpr bool is_upper_case_comparison(int code) {
    return row_code(code) >= KEY_EQ && row_code(code) <= KEY_NE;
}

constexpr int find_keyword(std::string_view word) {
    auto it = std::lower_bound(
        keywords_by_text.begin(), keywords_by_text.end(), word,
        [](const KeywordEntry& row, std::string_view w) { return row.text < w; });
    return it != keywords_by_text.end() && it->text == word ? it->answer : 0;
}

constexpr char lower_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr int lower_case_comparison(std::string_view upper) {
    const char lower[] = {lower_case(upper[0]), lower_case(upper[1])};
    return find_keyword(std::string_view(lower, 2));
}

// Every upper-case comparison has its lower-case operator.
constexpr bool comparisons_have_lower_case_forms() {
    for (int code = KEY_EQ; code <= KEY_NE; code++) {
        std::string_view text = keyword_rows[code].text;
        if (text.size() != 2 || lower_case_comparison(text) == 0)
            return false;
    }
    return true;
}
static_assert(comparisons_have_lower_case_forms(), "EQ ... NE need their lower-case rows");

} // namespace

KeywordKind keyword_kind(int code)
{
    return keyword_rows[row_code(code)].kind;
}

U16 keyword_op(int code)
{
    return keyword_rows[row_code(code)].op;
}

const char* keyword_text(int code)
{
    return keyword_rows[row_code(code)].text;
}

int keyword(const char* name, int length)
{
    if (length <= 0)
        return 0;
    std::string_view word(name, static_cast<size_t>(length));
    int code = find_keyword(word);
    if (code && is_upper_case_comparison(code)) {
        deprecate(keyword_rows[row_code(code)].text);
        return lower_case_comparison(word);
    }
    if (!code && word == "elseif")
        warn("elseif should be elsif");   // the one misspelling worth a hint
    return code;
}

} // namespace zarn
