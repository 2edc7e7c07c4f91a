// What the generated parser needs around the grammar's actions: the
// constructors, the lexer, and the hooks that adapt bison's pure parser to
// the lexer's global token value and to this system's error messages.
#pragma once

#include <cstddef>

#include "compiler/op_build.h"
#include "compiler/opcode.h"
#include "compiler/pad.h"
#include "compiler/toke.h"
#include "support/alloc.h"

namespace zarn {

// The constant 1 of an empty `for (;;)` condition.
OP* constant_one();

// yyerror with the parser's lookahead, which the message describes when
// there is no source text to quote.
int parser_error(const char* message, int lookahead);

// Parser stacks come from these, so that a fatal error thrown out of a
// parse cannot leak them (the enclosing yyparse frees what is left).
void* parser_stack_alloc(size_t size);
void parser_stack_free(void* block);

// bison's own messages, in this system's words.
const char* parser_message(const char* bison_text);

} // namespace zarn

using namespace zarn;

#define YYINITDEPTH 300
#define YYMAXDEPTH 1000000
#define YYMALLOC zarn::parser_stack_alloc
#define YYFREE zarn::parser_stack_free
#define YY_(text) zarn::parser_message(text)

// bison's pure parser calls yylex(&value); the lexer leaves its value in
// the global yylval.
inline int zarn_gram_lex(zarn::TokenValue* value)
{
    int token = zarn::yylex();
    *value = zarn::yylval;
    return token;
}

// Called inside the generated parser, where its lookahead `yychar` is in scope.
#define zarn_gram_error(message) zarn::parser_error(message, yychar)
