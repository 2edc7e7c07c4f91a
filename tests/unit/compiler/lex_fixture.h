// Lexing and parsing program text without the driver: the stacks, the main
// package, a CV being compiled, and the text handed to the lexer as an eval
// string would be (so comments and line ends are read from memory).
#pragma once

#include <string>
#include <vector>

#include "../fixture.h"
#include "compiler/opcode.h"
#include "compiler/pad.h"
#include "compiler/toke.h"

namespace zarn::test {

class Lex : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Every token of `source` until end of input, one word per token:
    // single characters as themselves, token kinds by short names with
    // their value in parentheses (op name, constant text, line, flags).
    std::string tokens(const char* source);
    // Compiles `source` as an eval string; returns the error count and
    // leaves the messages in `errors`.
    int compile(const char* source);

    std::string errors;
    int scope_base = 0;
};

std::string token_text(int kind, const TokenValue& value);
// Frees the op or label a token carries.
void free_token(int kind, TokenValue& value);

} // namespace zarn::test
