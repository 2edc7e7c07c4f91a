// The keyword rows of keywords.def, and keyword(): a lookup in a hash table
// of the rows built at compile time. The lexer calls it for every word it
// scans.
#include "compiler/keywords.h"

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
    int answer;   // 0: an empty slot
};

constexpr U32 word_hash(std::string_view word) {
    U32 h = 2166136261u;   // FNV-1a
    for (char c : word)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

// An open-addressed hash table of the rows, filled at compile time: a
// lookup hashes the word once and compares it with a slot or two.
constexpr size_t KEYWORD_SLOTS = 1024;   // a power of two, a quarter full or less
static_assert(KEYWORD_SLOTS >= 4 * (KEY_COUNT - 1), "the keyword table needs more slots");

constexpr auto keyword_slots = [] {
    constexpr KeywordEntry rows[] = {
#define KEYWORD(id, text, reserved, kind, op) {text, (reserved) ? KEY_##id : -KEY_##id},
#include "compiler/keywords.def"
#undef KEYWORD
    };
    std::array<KeywordEntry, KEYWORD_SLOTS> slots{};
    for (const KeywordEntry& row : rows) {
        size_t i = word_hash(row.text) & (KEYWORD_SLOTS - 1);
        while (slots[i].answer != 0) {
            if (slots[i].text == row.text)
                throw "keywords.def lists a word twice";   // stops the compile
            i = (i + 1) & (KEYWORD_SLOTS - 1);
        }
        slots[i] = row;
    }
    return slots;
}();

constexpr int row_code(int code) { return code < 0 ? -code : code; }

// EQ ... NE: a deprecated spelling of the lower-case operator.
constexpr bool is_upper_case_comparison(int code) {
    return row_code(code) >= KEY_EQ && row_code(code) <= KEY_NE;
}

constexpr int find_keyword(std::string_view word) {
    for (size_t i = word_hash(word) & (KEYWORD_SLOTS - 1); keyword_slots[i].answer != 0;
         i = (i + 1) & (KEYWORD_SLOTS - 1))
        if (keyword_slots[i].text == word)
            return keyword_slots[i].answer;
    return 0;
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
