// The lexer: turns program text into the grammar's tokens, keeping its own
// expectation of what comes next (operator or term), building small op
// subtrees (constants, variables, patterns) as token values, and sub-lexing
// interpolated strings. Its state is interpreter-wide and exported.
#pragma once

#include <cstdio>

#include "state/ops.h"
#include "state/state.h"

namespace zarn {

// ---- token kinds (the grammar's token numbers) ----
// Single characters are returned as their own code; 0 is end of input.
enum TokenKind : int {
    TK_BAREWORD = 257,
    TK_METHOD_NAME,
    TK_METHOD_CALL_PAREN,
    TK_TERM,
    TK_PATTERN_OP,
    TK_LEXICAL_VAR,
    TK_SUB_NOARGS,
    TK_SUB_UNARY,
    TK_SUB_BLOCKARG,
    TK_LABEL,
    TK_FORMAT,
    TK_SUB,
    TK_ANON_SUB,
    TK_PACKAGE,
    TK_USE,
    TK_WHILE,
    TK_UNTIL,
    TK_IF,
    TK_UNLESS,
    TK_ELSE,
    TK_ELSIF,
    TK_CONTINUE,
    TK_FOR,
    TK_LOOP_CONTROL,
    TK_RANGE,
    TK_FUNC_NULLARY,
    TK_FUNC_UNARY_PAREN,
    TK_FUNC_PAREN,
    TK_RELATIONAL,
    TK_EQUALITY,
    TK_MULTIPLICATIVE,
    TK_ADDITIVE,
    TK_ARRAY_LAST_INDEX,
    TK_DO,
    TK_LOCAL,
    TK_HASH_BRACE,
    TK_SUB_CALL_NOAMP,
    TK_LOW_OR,
    TK_LOW_AND,
    TK_LOW_NOT,
    TK_LIST_OP,
    TK_ASSIGN,
    TK_OR_OR,
    TK_AND_AND,
    TK_BIT_OR,
    TK_BIT_AND,
    TK_NAMED_UNARY,
    TK_SHIFT,
    TK_MATCH,
    TK_NEGATE,
    TK_BACKSLASH,
    TK_POWER,
    TK_PRE_INC,
    TK_PRE_DEC,
    TK_POST_INC,
    TK_POST_DEC,
    TK_ARROW,
};
static_assert(TK_ARROW == 313, "token numbers are fixed");

// The value of a token (and of every grammar symbol): TokenValue, with the
// lexer's variables, is declared in state/state.h.

// The flag word `&` carries where a term is expected: newCVREF turns it
// into OPPRIV_AMPERSAND_CALL.
constexpr I32 AMPERSAND_CALL_FLAG = 2048;

// ---- lexer modes (lex_state) ----
enum LexState : I32 {
    LS_QUEUED = 0,
    LS_FORMAT_PICTURE = 1,
    LS_STRING_TEXT = 3,
    LS_VAR_END_MAYBE = 4,
    LS_VAR_END = 5,
    LS_VAR_START = 6,
    LS_CASE_ESCAPE = 7,
    LS_VAR_EXPR = 8,
    LS_CODE = 9,
};

// ---- what the grammar expects next (expect) ----
enum Expectation : I32 {
    EX_OPERATOR = 0,
    EX_TERM = 1,
    EX_REF = 2,
    EX_STATEMENT = 3,
    EX_BLOCK = 4,
    EX_TERM_OR_BLOCK = 5,
};

// ---- source buffer and positions ----

// ---- lexer state ----

// ---- state the lexer keeps for others ----

// ---- interface ----
void lex_start(SV* text) ZARN_EXPORT(lex_start);
void lex_end() ZARN_EXPORT(lex_end);
int yylex() ZARN_EXPORT(yylex);
char* scan_num(char* start) ZARN_EXPORT(scan_num);
void pmflag(U16* pmfl, int modifier) ZARN_EXPORT(pmflag);
void deprecate(const char* what) ZARN_EXPORT(deprecate);

// Source filters. A filter function reads its input with filter_read(idx + 1,
// ...) and returns < 0 for an error, 0 at end of file, > 0 otherwise.
using filter_t = I32 (*)(int idx, SV* buf_sv, int maxlen);
SV* filter_add(filter_t funcp, SV* datasv) ZARN_EXPORT(filter_add);
void filter_del(filter_t funcp) ZARN_EXPORT(filter_del);
I32 filter_read(int idx, SV* buf_sv, int maxlen) ZARN_EXPORT(filter_read);

// ---- parser (zarn.y and parse.cpp) ----
int yyparse() ZARN_EXPORT(yyparse);
int yyerror(const char* message) ZARN_EXPORT(yyerror);
int yywarn(const char* message) ZARN_EXPORT(yywarn);
I32 start_subparse() ZARN_EXPORT(start_subparse);

} // namespace zarn
