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

// Frees an op thrown away by error recovery; a pattern op waits until the
// parse ends, since the lexer may still be reading the pattern into it.
void discard_op(OP* o);

// Frees the values of tokens the lexer queued but never returned.
void drop_queued_tokens();

// bison's own messages, in this system's words.
const char* parser_message(const char* bison_text);

// The generated parser (zarn.y), which lives in this namespace.
int zarn_gram_parse();

// bison's pure parser calls yylex(&value); the lexer leaves its value in
// the global yylval.
inline int lex_token(TokenValue* value)
{
    int token = yylex();
    *value = yylval;
    return token;
}

} // namespace zarn

// The grammar file opens and closes the namespace around the generated
// parser with these (bison would count a brace written there).
#define ZARN_GRAM_NAMESPACE_BEGIN namespace zarn {
#define ZARN_GRAM_NAMESPACE_END }

#define YYINITDEPTH 300
#define YYMAXDEPTH 1000000
#define YYMALLOC zarn::parser_stack_alloc
#define YYFREE zarn::parser_stack_free
#define YY_(text) zarn::parser_message(text)

// A fatal error thrown out of the lexer or out of yyerror (too many errors)
// leaves the parse: the values on its stack are freed first, as bison does
// when it gives up. These expand inside the generated parser, where its
// stacks and lookahead are in scope.
#define ZARN_GRAM_UNWIND()                                                           \
    do {                                                                             \
        while (yyssp != yyss) {                                                      \
            yydestruct("Cleanup: fatal error", YY_ACCESSING_SYMBOL(*yyssp), yyvsp); \
            YYPOPSTACK(1);                                                           \
        }                                                                            \
    } while (0)

#define zarn_gram_lex(value)                  \
    ([&]() -> int {                           \
        try {                                 \
            return zarn::lex_token(value);    \
        } catch (...) {                       \
            ZARN_GRAM_UNWIND();               \
            zarn::drop_queued_tokens();       \
            throw;                            \
        }                                     \
    }())

// Around an action that runs code at compile time (BEGIN through newSUB,
// use through utilize): if that code dies or exits, the rule's own values
// already belong to what the action built; the rest of the stack, the
// lookahead and the lexer's queue are freed.
#define ZARN_GRAM_GUARD(rhs_length, call)                                            \
    try {                                                                            \
        call;                                                                        \
    } catch (...) {                                                                  \
        YYPOPSTACK(rhs_length);                                                      \
        ZARN_GRAM_UNWIND();                                                          \
        if (yychar > 0)                                                              \
            yydestruct("Cleanup: lookahead", YYTRANSLATE(yychar), &yylval);          \
        yychar = ZARN_GRAM_EMPTY;                                                    \
        zarn::drop_queued_tokens();                                                  \
        throw;                                                                       \
    }

#define zarn_gram_error(message)                                                     \
    ([&]() -> int {                                                                  \
        try {                                                                        \
            return zarn::parser_error(message, yychar);                              \
        } catch (...) {                                                              \
            if (yychar > 0)                                                          \
                yydestruct("Cleanup: lookahead", YYTRANSLATE(yychar), &yylval);      \
            yychar = ZARN_GRAM_EMPTY;                                                \
            ZARN_GRAM_UNWIND();                                                      \
            zarn::drop_queued_tokens();                                              \
            throw;                                                                   \
        }                                                                            \
    }())
