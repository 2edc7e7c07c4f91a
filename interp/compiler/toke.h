// The lexer: turns program text into the grammar's tokens, keeping its own
// expectation of what comes next (operator or term), building small op
// subtrees (constants, variables, patterns) as token values, and sub-lexing
// interpolated strings. Its state is interpreter-wide and exported.
#pragma once

#include <cstdio>

#include "compiler/op.h"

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

// The value of a token (and of every grammar symbol).
union TokenValue {
    I32 ival;       // op type, line number, flag word, save-stack mark
    char* pval;     // label text (an owned copy)
    OP* opval;
};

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

constexpr int TOKENBUF_SIZE = 256;

// ---- source buffer and positions ----
extern SV* linestr ZARN_EXPORT(linestr);
extern char* bufptr ZARN_EXPORT(bufptr);
extern char* oldbufptr ZARN_EXPORT(oldbufptr);
extern char* oldoldbufptr ZARN_EXPORT(oldoldbufptr);
extern char* bufend ZARN_EXPORT(bufend);
extern FILE* rsfp ZARN_EXPORT(rsfp);
extern AV* rsfp_filters ZARN_EXPORT(rsfp_filters);
extern char tokenbuf[TOKENBUF_SIZE] ZARN_EXPORT(tokenbuf);
extern I32 multi_start ZARN_EXPORT(multi_start);
extern I32 multi_end ZARN_EXPORT(multi_end);
extern I32 multi_open ZARN_EXPORT(multi_open);
extern I32 multi_close ZARN_EXPORT(multi_close);

// ---- lexer state ----
extern I32 lex_state ZARN_EXPORT(lex_state);
extern I32 lex_defer ZARN_EXPORT(lex_defer);
extern I32 lex_expect ZARN_EXPORT(lex_expect);
extern I32 expect ZARN_EXPORT(expect);
extern I32 nexttoke ZARN_EXPORT(nexttoke);
extern I32 nexttype[5] ZARN_EXPORT(nexttype);
extern TokenValue nextval[5] ZARN_EXPORT(nextval);
extern I32 lex_brackets ZARN_EXPORT(lex_brackets);
extern char* lex_brackstack ZARN_EXPORT(lex_brackstack);
extern I32 lex_fakebrack ZARN_EXPORT(lex_fakebrack);
extern I32 lex_formbrack ZARN_EXPORT(lex_formbrack);
extern I32 lex_casemods ZARN_EXPORT(lex_casemods);
extern char* lex_casestack ZARN_EXPORT(lex_casestack);
extern I32 lex_dojoin ZARN_EXPORT(lex_dojoin);
extern I32 lex_starts ZARN_EXPORT(lex_starts);
extern SV* lex_stuff ZARN_EXPORT(lex_stuff);
extern SV* lex_repl ZARN_EXPORT(lex_repl);
extern OP* lex_op ZARN_EXPORT(lex_op);
extern PMOP* lex_inpat ZARN_EXPORT(lex_inpat);
extern I32 lex_inwhat ZARN_EXPORT(lex_inwhat);
extern char* last_uni ZARN_EXPORT(last_uni);
extern char* last_lop ZARN_EXPORT(last_lop);
extern I32 last_lop_op ZARN_EXPORT(last_lop_op);
extern bool in_my ZARN_EXPORT(in_my);
extern SV* subname ZARN_EXPORT(subname);
extern TokenValue yylval ZARN_EXPORT(yylval);

// ---- state the lexer keeps for others ----
extern I32 error_count ZARN_EXPORT(error_count);   // syntax errors of the compile
extern bool preambled ZARN_EXPORT(preambled);      // the preamble line was built
extern bool sawi ZARN_EXPORT(sawi);                // a pattern used //i
extern I32 sawstudy ZARN_EXPORT(sawstudy);     // study seen (a count)
extern bool sawvec ZARN_EXPORT(sawvec);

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
