// What the lexer's files share among themselves.
#pragma once

#include <cctype>
#include <cstring>

#include "compiler/keywords.h"
#include "compiler/op_build.h"
#include "compiler/opcode.h"
#include "compiler/toke.h"
#include "values/gv.h"
#include "values/sv.h"

namespace zarn {

// Set by `for my`: the next variable is declared, and only that one.
extern bool in_my_loop_variable;
// The loop variable of `for my` waits for its block to be introduced
// (its pad slot is loop_variable_slot) and is forgotten when the block
// closes: one entry per open loop block, from loop_scope_base on for the
// text being lexed.
extern bool loop_variable_pending;
extern PadOffset loop_variable_slot;
struct LoopScope {
    PadOffset slot;   // the `for my` variable; 0: the names above `fill`
    I32 depth;        // lex_brackets outside the loop's block
    I32 fill;         // pad names before a C-style for's initialiser
};
// The loop scope whose closing brace was just read: it ends at the next
// token (end_loop_scope), once the parser has built the block's last statement.
extern LoopScope loop_scope_closing;
extern bool loop_scope_closing_pending;
void end_loop_scope();
// A C-style `for (INIT; ...)`: the lexicals INIT declares are seen from
// the first `;` on, and end with the loop's block. for_paren_depth is the
// bracket depth of that `(` (-1: none pending).
extern I32 for_paren_depth;
extern I32 for_init_seen;
extern I32 for_name_fill;
constexpr int LOOP_SCOPE_MAX = 64;
extern LoopScope loop_scopes[LOOP_SCOPE_MAX];
extern I32 loop_scope_count;
extern I32 loop_scope_base;
// Saves the loop-scope stack and starts an empty one for a nested text.
void save_loop_scopes();
// Filter tracing level (filter_add with a null function).
extern I32 filter_debug;
// Counts the lines read into linestr: a pointer into the buffer taken
// before a read is stale once it changes.
extern U32 source_generation;

// A lex_stuff / lex_repl whose integer slot holds this is code, not a
// string: the replacement of s///e.
constexpr IV STUFF_IS_CODE = -2;
// A here-document quoted with '': no backslash processing at all.
constexpr IV STUFF_NO_ESCAPES = -1;

inline bool is_word_start(int c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
inline bool is_word_char(int c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
inline bool is_blank(int c) { return c == ' ' || c == '\t'; }

inline I32 current_line() { return curcop->cop_line; }
inline void set_current_line(I32 line) { curcop->cop_line = static_cast<U16>(line); }

// copline = min(copline, current line)
inline void note_line()
{
    if (copline > curcop->cop_line)
        copline = curcop->cop_line;
}

// True while format picture lines are being read.
inline bool in_picture_region() { return lex_formbrack && lex_brackets <= lex_formbrack; }

// Opens a bracket level whose closing restores `expectation`.
void push_bracket(I32 expectation);

// ---- token queue ----
void queue_token(int kind);
// Queue `word` (len bytes) as a bareword constant of the given kind.
void queue_bareword(const char* word, STRLEN len, int kind);
char* queue_word(char* start, int kind, bool check_keyword, bool allow_package, bool allow_quote);
void queue_identifier(const char* name, int sigil);

// ---- reading the source ----
char* read_source_line(SV* sv, FILE* fp, bool append);
void note_new_line(char* s);
char* skip_blanks(char* s);
void store_debugger_line(SV* line);
void close_source_file();

// ---- names and words ----
char* scan_name(char* s, char* dest, bool allow_package, STRLEN* lenp);
char* scan_variable_name(char* s, char* dest, bool check_unary);
bool guess_subscript(char* s);
int guess_method_call(char* start, GV* gv);
void check_no_comma(char* s, const char* name, const char* what);
void warn_ambiguous_unary();
void complain_no_operator(const char* what, char* s);
int lex_word(char* s);
int lex_dollar(char* s);
int lex_at(char* s);
int lex_percent(char* s);
bool is_defined_sub(const char* name);

// ---- delimited constructs and sub-lexing ----
char* scan_delimited(char* start);
void collapse_backslashes(SV* sv);
char* scan_match(char* start);
char* scan_substitution(char* start);
char* scan_transliteration(char* start);
char* scan_heredoc(char* s);
char* scan_angle_operator(char* start);
char* scan_string_piece(char* start);
int begin_sublex();
int end_sublex();
// "Can't find string terminator" for the construct that starts at s.
[[noreturn]] void missing_terminator(char* s);

// ---- formats ----
char* scan_picture_lines(char* s);

// ---- saving state for nested lexing ----
// Saves, for the current scope to restore, every lexer variable whose row in
// zarn/state/lexer.def names a save kind, and the current line number.
void save_lexer_variables();
void save_line_number();
// Frees the current bracket and case stacks when the current scope ends.
void own_lexer_stacks();
void save_pointer(void** where);
template <typename T>
inline void save_ptr(T** where)
{
    save_pointer(reinterpret_cast<void**>(where));
}

// ---- token return forms ----
inline int emit(char* s, int t)
{
    bufptr = s;
    return t;
}
inline int emit_before_term(char* s, int t)
{
    expect = EX_TERM;
    bufptr = s;
    return t;
}
inline int emit_term(char* s, int t)
{
    note_line();
    expect = EX_OPERATOR;
    bufptr = s;
    return t;
}
inline int emit_before_block(char* s, int t)
{
    expect = EX_BLOCK;
    bufptr = s;
    return t;
}
inline int emit_before_term_or_block(char* s, int t)
{
    expect = EX_TERM_OR_BLOCK;
    bufptr = s;
    return t;
}
inline int emit_before_ref(char* s, int t)
{
    expect = EX_REF;
    bufptr = s;
    return t;
}
// An operator that has an OP= form.
inline int emit_assignable(char* s, int kind, I32 optype)
{
    yylval.ival = optype;
    expect = EX_TERM;
    if (*s == '=') {
        bufptr = s + 1;
        return TK_ASSIGN;
    }
    bufptr = s;
    return kind;
}
int emit_named_unary(char* s, I32 optype);
int list_operator_token(char* s, I32 optype, I32 next_expect);

} // namespace zarn
