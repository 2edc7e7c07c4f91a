/*
 * Sets up the interpreter globals a compile needs, then runs the lexer or the whole parser over a
 * source string. SetUp does the one-time work, resets the flags, makes a fresh compcv with its pad
 * and opens a scope, and TearDown pops back to the depth recorded before that scope. tokens passes
 * each token first to token_text and then to free_token, in that order because the text is read
 * from the op about to be freed. compile discards the tree it gets and keeps the error count and
 * the text of $@.
 */
#include "lex_fixture.h"

#include <cstring>

#include "values/av.h"

namespace zarn::test {

namespace {

void init_once()
{
    // The initializer of a static local runs on the first call only, so later tests reuse the same
    // stacks and main package.
    static bool done = [] {
        ensure_stacks();
        ensure_main_package();   // @_ exists from the start, as the driver makes it
        subname = newSVpv("main", 4);
        return true;
    }();
    (void)done;
}

// Indexed by kind - TK_BAREWORD, so the names must follow the order of the token codes up to
// TK_ARROW.
const char* const kind_names[] = {
    "BAREWORD", "METHOD", "METHOD(", "TERM", "PATTERN", "LEXICAL", "SUB0", "SUB1", "SUB&",
    "LABEL", "FORMAT", "SUB", "ANONSUB", "PACKAGE", "USE", "WHILE", "UNTIL", "IF", "UNLESS",
    "ELSE", "ELSIF", "CONTINUE", "FOR", "LOOPX", "RANGE", "FUNC0", "FUNC1", "FUNC", "REL",
    "EQ", "MUL", "ADD", "DOLSHARP", "DO", "LOCAL", "HASHBRACK", "NOAMP", "OROP", "ANDOP",
    "NOTOP", "LSTOP", "ASSIGN", "OROR", "ANDAND", "BITOR", "BITAND", "UNIOP", "SHIFT",
    "MATCH", "NEGATE", "REFGEN", "POW", "PREINC", "PREDEC", "POSTINC", "POSTDEC", "ARROW",
};

// A constant shows its value, with the string form preferred when it has several. Any other op
// shows only its name, without its operands or flags.
std::string op_text(OP* o)
{
    if (!o)
        return "null";
    if (o->op_type == OP_const) {
        SV* sv = cSVOP(o)->op_sv;
        if (SvPOK(sv))
            return std::string("'") + std::string(SvPVX(sv), SvCUR(sv)) + "'";
        if (SvIOK(sv))
            return std::to_string(SvIVX(sv));
        if (SvNOK(sv)) {
            char b[32];
            // %g keeps six significant digits, so 4294967295 prints as 4.29497e+09.
            std::snprintf(b, sizeof b, "%g", SvNVX(sv));
            return b;
        }
        return "const?";
    }
    return op_name[o->op_type];
}

} // namespace

std::string token_text(int kind, const TokenValue& value)
{
    if (kind > 0 && kind < 256)
        return std::string(1, static_cast<char>(kind));
    // Keeps the index below within kind_names.
    if (kind < TK_BAREWORD || kind > TK_ARROW)
        return "?" + std::to_string(kind);
    std::string name = kind_names[kind - TK_BAREWORD];
    switch (kind) {
    case TK_BAREWORD: case TK_METHOD_NAME: case TK_METHOD_CALL_PAREN: case TK_TERM: case TK_PATTERN_OP:
    case TK_LEXICAL_VAR: case TK_SUB_NOARGS: case TK_SUB_UNARY: case TK_SUB_BLOCKARG:
        return name + "(" + op_text(value.opval) + ")";
    case TK_LABEL:
        return name + "(" + value.pval + ")";
    case TK_FUNC_NULLARY: case TK_FUNC_UNARY_PAREN: case TK_FUNC_PAREN: case TK_RELATIONAL:
    case TK_EQUALITY: case TK_MULTIPLICATIVE: case TK_ADDITIVE: case TK_LOW_OR: case TK_LIST_OP:
    case TK_BIT_OR: case TK_BIT_AND: case TK_NAMED_UNARY: case TK_SHIFT: case TK_MATCH: case TK_POWER:
    case TK_LOOP_CONTROL:
        return name + "(" + op_name[value.ival] + ")";
    case TK_ASSIGN:
        // A zero value is the plain `=`, while `+=` carries its op and prints as ASSIGN(add).
        return value.ival ? name + "(" + op_name[value.ival] + ")" : name;
    case TK_RANGE: case TK_USE: case TK_LOCAL:
        return name + "(" + std::to_string(value.ival) + ")";
    default:
        return name;
    }
}

void free_token(int kind, TokenValue& value)
{
    // The values are the test's to free: nothing will build on them.
    switch (kind) {
    case TK_BAREWORD: case TK_METHOD_NAME: case TK_TERM: case TK_PATTERN_OP: case TK_LEXICAL_VAR:
    case TK_SUB_NOARGS: case TK_SUB_UNARY: case TK_SUB_BLOCKARG:
        if (value.opval)
            op_free(value.opval);
        break;
    case TK_LABEL:
        safefree(value.pval);
        break;
    default:
        break;   // TK_METHOD_CALL_PAREN shares the method name returned before
    }
}

void Lex::SetUp()
{
    init_once();
    error_count = 0;
    hints = 0;
    dowarn = false;
    in_eval = 1;
    in_my = false;
    at_compile_time();
    compiling_at(gv_fetchfile("t.zu"), 1);
    copline = COPLINE_NONE;
    curstash = defstash;
    compcv = static_cast<CV*>(newSV(0));
    sv_upgrade(compcv, SVt_PVCV);
    pad_new_for(compcv);
    // Empties $@, so that messages from an earlier test do not show up in `errors`.
    GV* errgv = gv_fetchpv("@", GV_ADD, SVt_PV);
    sv_setpvn(GvSV(errgv), "", 0);
    // Recorded before the push, so TearDown also closes this scope and any that a broken parse
    // left open.
    scope_base = scopestack_ix;
    push_scope();
}

void Lex::TearDown()
{
    while (scopestack_ix > scope_base)
        pop_scope();
    nexttoke = 0;
    in_eval = 0;
}

std::string Lex::tokens(const char* source)
{
    lex_start(sv_2mortal(newSVpv(source, 0)));
    std::string out;
    // The bound ends the test even if the lexer never reports the end of input.
    for (int guard = 0; guard < 10000; guard++) {
        int kind = yylex();
        if (kind <= 0)
            break;
        if (!out.empty())
            out += ' ';
        out += token_text(kind, yylval);
        free_token(kind, yylval);
    }
    return out;
}

int Lex::compile(const char* source)
{
    lex_start(sv_2mortal(newSVpv(source, 0)));
    int rc = yyparse();
    if (eval_root)
        op_free(eval_root);
    // Cleared so that a second compile in the same test cannot free this tree again.
    eval_root = nullptr;
    eval_start = nullptr;
    GV* errgv = gv_fetchpv("@", GV_ADD, SVt_PV);
    errors = SvPOK(GvSV(errgv)) ? SvPVX(GvSV(errgv)) : "";
    // A failed parse counts as at least one error, even when none was counted.
    return rc ? (error_count ? error_count : 1) : error_count;
}

} // namespace zarn::test
