// The keyword table: which words are the language's reserved words and
// built-in functions, and how the lexer turns each into a token.
#pragma once

#include "support/types.h"

namespace zarn {

// Keyword codes, from 1, in the order of keywords.def; KEY_COUNT - 1 is the
// number of rows.
enum KeywordCode : int {
    KEY_NONE = 0,
#define KEYWORD(id, text, reserved, kind, op) KEY_##id,
#include "compiler/keywords.def"
#undef KEYWORD
    KEY_COUNT
};

// How the lexer dispatches a keyword (the kind column of keywords.def).
enum KeywordKind : U8 {
    UNI,        // named unary operator: TK_NAMED_UNARY, or TK_FUNC_UNARY_PAREN before (
    LOP,        // list operator, a term comes next
    LOPREF,     // list operator, a term or a filehandle/block comes next
    NULLARY,    // built-in without arguments: TK_FUNC_NULLARY
    UNIPAREN,   // one-argument built-in that always needs parentheses
    LOOPX,      // last, next, redo, dump, goto: TK_LOOP_CONTROL
    SPECIAL,    // the lexer has a case of its own for it
};

// 0 if name (length bytes, NUL-terminated) is not a keyword; +code for a
// reserved word; -code for a built-in that an imported sub may override.
int keyword(const char* name, int length) ZARN_EXPORT(keyword);

// The kind column and the op column (an opcode) of a keyword code.
KeywordKind keyword_kind(int code);
U16 keyword_op(int code);
// The word itself, for messages and tests.
const char* keyword_text(int code);

} // namespace zarn
