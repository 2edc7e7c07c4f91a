// The lexer's token stream for small programs: each row is a source text
// and the tokens the grammar receives for it.
#include "lex_fixture.h"

#include <cctype>

namespace zarn::test {

namespace {

// `expected` is the output of Lex::tokens, so a change to the wording in token_text changes these
// rows too.
struct Case {
    const char* source;
    const char* expected;
};

// Lets a failing row be reported by its source text instead of by the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.source;
}

// Lex is already a ::testing::Test, so only the parameter interface is added. TestWithParam would
// bring in a second Test base.
class Tokens : public Lex, public ::testing::WithParamInterface<Case> {};

// Stable test names: the row number and the letters and digits of the source.
std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    // The row number keeps names unique once the punctuation is gone: "$a x 3" and "$a x3" both
    // reduce to ax3, and become 3_ax3 and 4_ax3.
    std::string name = std::to_string(info.index) + "_";
    // The limit of 40 includes the number. The cast is needed because isalnum is undefined for
    // negative char values.
    for (const char* p = info.param.source; *p && name.size() < 40; p++)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
    return name;
}

TEST_P(Tokens, Stream)
{
    const Case& c = GetParam();
    EXPECT_EQ(tokens(c.source), c.expected) << "source: " << c.source;
}

// A source that does not end in `;` still yields a last one, as "$x = 1" shows, while "package
// Foo;" gets no second. A `;` also comes before a closing brace, so "{ 1 }" reads as { TERM(1) ;
// }. The number in parentheses tells apart words sharing a token kind: LOCAL is 1 for `my` and 0
// for `local`, USE is 1 for `use` and 0 for `no`.
const Case statement_cases[] = {
    {"$x = 1", "$ BAREWORD('x') ASSIGN TERM(1) ;"},
    {"$x += 2", "$ BAREWORD('x') ASSIGN(add) TERM(2) ;"},
    {"$x ||= 2", "$ BAREWORD('x') ASSIGN(orassign) TERM(2) ;"},
    {"$x &&= 2", "$ BAREWORD('x') ASSIGN(andassign) TERM(2) ;"},
    {"$x **= 2", "$ BAREWORD('x') ASSIGN(pow) TERM(2) ;"},
    {"print \"hi\\n\" if $x;", "LSTOP(print) FUNC(stringify) ( TERM('hi\n') ) IF $ BAREWORD('x') ;"},
    {"if ($x) { 1 } else { 2 }",
     "IF ( $ BAREWORD('x') ) { TERM(1) ; } ELSE { TERM(2) ; } ;"},
    {"LOOP: while (1) { last LOOP }",
     "LABEL(LOOP) WHILE ( TERM(1) ) { LOOPX(last) BAREWORD('LOOP') ; } ;"},
    {"foreach $i (1..3) {}", "FOR $ BAREWORD('i') ( TERM(1) RANGE(0) TERM(3) ) { ; } ;"},
    {"sub foo { 1 }", "SUB BAREWORD('foo') { TERM(1) ; } ;"},
    {"sub foo ($$);", "SUB BAREWORD('foo') TERM('$$') ;"},
    {"$f = sub { 1 };", "$ BAREWORD('f') ASSIGN ANONSUB { TERM(1) ; } ;"},
    {"package Foo;", "PACKAGE BAREWORD('Foo') ;"},
    {"use strict;", "USE(1) BAREWORD('strict') ;"},
    {"no strict;", "USE(0) BAREWORD('strict') ;"},
    {"my $x", "LOCAL(1) $ LEXICAL(padany) ;"},
    {"local $_", "LOCAL(0) $ BAREWORD('_') ;"},
    {"do { 1 }", "DO { TERM(1) ; } ;"},
    {"BEGIN { 1 }", "SUB BAREWORD('BEGIN') { TERM(1) ; } ;"},
};
INSTANTIATE_TEST_SUITE_P(Statements, Tokens, ::testing::ValuesIn(statement_cases), case_name);

// Several rows come in pairs where the surroundings decide the token. "-e $f" is a file test, but
// before `=>` the same letters are a minus and a bareword. "x3" after an operand splits into the
// repeat operator and 3. A brace after `=` gives HASHBRACK, while one after a variable name is a
// plain subscript. "..." and ".." share RANGE and differ only in the value, 128 against 0. A call
// such as foo(1) gains a leading `&`.
const Case operator_cases[] = {
    {"1 + 2 * 3", "TERM(1) ADD(add) TERM(2) MUL(multiply) TERM(3) ;"},
    {"2 ** 10", "TERM(2) POW(pow) TERM(10) ;"},
    {"$a . $b", "$ BAREWORD('a') ADD(concat) $ BAREWORD('b') ;"},
    {"$a x 3", "$ BAREWORD('a') MUL(repeat) TERM(3) ;"},
    {"$a x3", "$ BAREWORD('a') MUL(repeat) TERM(3) ;"},
    {"$a <=> $b", "$ BAREWORD('a') EQ(ncmp) $ BAREWORD('b') ;"},
    {"$a cmp $b", "$ BAREWORD('a') EQ(scmp) $ BAREWORD('b') ;"},
    {"$a lt $b", "$ BAREWORD('a') REL(slt) $ BAREWORD('b') ;"},
    {"$a << 2", "$ BAREWORD('a') SHIFT(left_shift) TERM(2) ;"},
    {"$a =~ /x/", "$ BAREWORD('a') MATCH(match) PATTERN(match) ( TERM('x') ) ;"},
    {"$a !~ /x/", "$ BAREWORD('a') MATCH(not) PATTERN(match) ( TERM('x') ) ;"},
    {"$a ? 1 : 2", "$ BAREWORD('a') ? TERM(1) : TERM(2) ;"},
    {"$a++ + ++$b", "$ BAREWORD('a') POSTINC ADD(add) PREINC $ BAREWORD('b') ;"},
    {"-$x", "- $ BAREWORD('x') ;"},
    {"!$x && not $y", "! $ BAREWORD('x') ANDAND NOTOP $ BAREWORD('y') ;"},
    {"$a or $b xor $c and $d",
     "$ BAREWORD('a') OROP(or) $ BAREWORD('b') OROP(xor) $ BAREWORD('c') ANDOP $ BAREWORD('d') ;"},
    {"$a | $b ^ $c & $d",
     "$ BAREWORD('a') BITOR(bit_or) $ BAREWORD('b') BITOR(bit_xor) $ BAREWORD('c') BITAND(bit_and) "
     "$ BAREWORD('d') ;"},
    {"\\$x", "REFGEN $ BAREWORD('x') ;"},
    {"1 ... 2", "TERM(1) RANGE(128) TERM(2) ;"},
    {"$#a", "DOLSHARP BAREWORD('a') ;"},
    {"-e $f", "UNIOP(ftis) $ BAREWORD('f') ;"},
    {"-e => 1", "- BAREWORD('e') , TERM(1) ;"},
    {"$x->[0]", "$ BAREWORD('x') ARROW [ TERM(0) ] ;"},
    {"$x->method(1)", "$ BAREWORD('x') ARROW METHOD('method') ( TERM(1) ) ;"},
    {"$h{foo}", "$ BAREWORD('h') { BAREWORD('foo') ; } ;"},
    {"@h{1}", "@ BAREWORD('h') { TERM(1) ; } ;"},
    {"%h = ()", "% BAREWORD('h') ASSIGN ( ) ;"},
    {"&foo", "& BAREWORD('foo') ;"},
    {"foo(1)", "& BAREWORD('foo') ( TERM(1) ) ;"},
    {"*STDOUT", "* BAREWORD('STDOUT') ;"},
    {"$x = {}", "$ BAREWORD('x') ASSIGN HASHBRACK ; } ;"},
    {"$x = [1]", "$ BAREWORD('x') ASSIGN [ TERM(1) ] ;"},
};
INSTANTIATE_TEST_SUITE_P(Operators, Tokens, ::testing::ValuesIn(operator_cases), case_name);

// An opening parenthesis changes the kind: print goes from LSTOP to FUNC and length from UNIOP to
// FUNC1. getpwnam is FUNC1 even without one. After print, an unknown bareword followed by a space
// and a parenthesis stays a file handle and gets no `&`, unlike foo(1) above. __LINE__ arrives as
// a string constant, hence the quotes around 1.
const Case builtin_cases[] = {
    {"print STDERR 'x'", "LSTOP(print) BAREWORD('STDERR') TERM('x') ;"},
    {"print(1)", "FUNC(print) ( TERM(1) ) ;"},
    {"print NOSUCHFH (\"x\")", "LSTOP(print) BAREWORD('NOSUCHFH') ( TERM('x') ) ;"},
    {"print $fh \"x\"", "LSTOP(print) $ BAREWORD('fh') TERM('x') ;"},
    {"for my $i (1) {}", "FOR $ LEXICAL(padany) ( TERM(1) ) { ; } ;"},
    {"length $x", "UNIOP(length) $ BAREWORD('x') ;"},
    {"length($x)", "FUNC1(length) ( $ BAREWORD('x') ) ;"},
    {"time", "FUNC0(time) ;"},
    {"getpwnam $x", "FUNC1(gpwnam) $ BAREWORD('x') ;"},
    {"return 1", "LSTOP(return) TERM(1) ;"},
    {"join ',', @a", "LSTOP(join) TERM(',') , @ BAREWORD('a') ;"},
    {"sort foo @a", "LSTOP(sort) BAREWORD('foo') @ BAREWORD('a') ;"},
    {"CORE::length $x", "UNIOP(length) $ BAREWORD('x') ;"},
    {"__LINE__", "TERM('1') ;"},
    {"eval { 1 }", "UNIOP(entereval) { TERM(1) ; } ;"},
};
INSTANTIATE_TEST_SUITE_P(Builtins, Tokens, ::testing::ValuesIn(builtin_cases), case_name);

// Underscores are skipped, so 0x1_F is 0x1F, or 31, and 0777 is 7 * 64 + 7 * 8 + 7, or 511. In
// "1..5" the first dot must not be taken as a decimal point. 3000000000 is beyond a signed 32-bit
// integer, so it becomes a floating constant and prints through %g.
const Case number_cases[] = {
    {"0x1_F", "TERM(31) ;"},
    {"0777", "TERM(511) ;"},
    {"1_000", "TERM(1000) ;"},
    {"1.5e3", "TERM(1500) ;"},
    {".5", "TERM(0.5) ;"},
    {"1..5", "TERM(1) RANGE(0) TERM(5) ;"},
    {"3000000000", "TERM(3e+09) ;"},
    {"0xFFFFFFFF", "TERM(4.29497e+09) ;"},
    {"0", "TERM(0) ;"},
};
INSTANTIATE_TEST_SUITE_P(Numbers, Tokens, ::testing::ValuesIn(number_cases), case_name);

// An interpolating string becomes a stringify call around its pieces, joined by concat tokens, and
// case escapes become calls inside it. \U after \L closes the lc call before opening uc, so the
// two do not nest. An array is joined with $", which shows as BAREWORD('"'). With the `e` flag the
// replacement turns into a DO block, but the `g` flag leaves no trace here, as only the op's name
// is printed. \x41 and \101 are both 65, the letter A, and \cA is the byte 1.
const Case quote_cases[] = {
    {"'a\\\\b\\'c'", "TERM('a\\b'c') ;"},
    {"q{a{b}c}", "TERM('a{b}c') ;"},
    {"qq(a)", "FUNC(stringify) ( TERM('a') ) ;"},
    {"\"a$x[1]b\"",
     "FUNC(stringify) ( TERM('a') ADD(concat) $ BAREWORD('x') [ TERM(1) ] ADD(concat) TERM('b') ) ;"},
    {"\"\\Uabc\\E$x\"",
     "FUNC(stringify) ( FUNC(uc) ( TERM('abc') ) ADD(concat) $ BAREWORD('x') ) ;"},
    {"\"\\Lfoo\\Ubar\"",
     "FUNC(stringify) ( FUNC(lc) ( TERM('foo') ) ADD(concat) FUNC(uc) ( TERM('bar') ) ) ;"},
    {"\"args: @_\"",
     "FUNC(stringify) ( TERM('args: ') ADD(concat) FUNC(join) ( $ BAREWORD('\"') , @ BAREWORD('_') ) ) ;"},
    {"\"\\Q\\E\"", "FUNC(stringify) ( FUNC(quotemeta) ( TERM('') ) ) ;"},
    {"\"\\U\\Ey\"", "FUNC(stringify) ( FUNC(uc) ( TERM('') ) ADD(concat) TERM('y') ) ;"},
    {"qw(a b)", "FUNC(split) ( TERM(' ') , TERM('a b') ) ;"},
    {"`ls`", "FUNC(backtick) ( TERM('ls') ) ;"},
    {"s/a/b/g", "PATTERN(subst) ( TERM('a') , TERM('b') ) ;"},
    {"s{a}{$x}e", "PATTERN(subst) ( TERM('a') , DO { $ BAREWORD('x') ; } ) ;"},
    {"tr/a-c//", "PATTERN(trans) ( TERM('abc') , TERM('') ) ;"},
    {"y/a-z/A-Z/", "PATTERN(trans) ( TERM('abcdefghijklmnopqrstuvwxyz') , TERM('ABCDEFGHIJKLMNOPQRSTUVWXYZ') ) ;"},
    {"/a{2,3}/", "PATTERN(match) ( TERM('a{2,3}') ) ;"},
    {"m?x?", "PATTERN(match) ( TERM('x') ) ;"},
    {"print <<EOF;\nhi\nEOF\n", "LSTOP(print) FUNC(scalar) ( TERM('hi\n') ) ; ;"},
    {"print <<'EOF';\n$x\\n\nEOF\n", "LSTOP(print) TERM('$x\\n\n') ; ;"},
    {"<STDIN>", "TERM(readline) ;"},
    {"<>", "TERM(readline) ;"},
    {"<*.c>", "FUNC(glob) ( TERM('*.c') ) ;"},
    {"\"\\x41\\101\\cA\"", "FUNC(stringify) ( TERM('AA\001') ) ;"},
};
INSTANTIATE_TEST_SUITE_P(Quotes, Tokens, ::testing::ValuesIn(quote_cases), case_name);

TEST_F(Lex, CommentsAndLineDirectives)
{
    EXPECT_EQ(tokens("1 # one\n, 2"), "TERM(1) , TERM(2) ;");
    tokens("1;\n# line 200 \"foo\"\n$x");
    EXPECT_EQ(curcop->cop_line, 200);
}

TEST_F(Lex, DataEndsTheText)
{
    // Nothing after __END__ is lexed, so $x and $y leave no tokens. The first `;` is the program's
    // own and the second closes the text.
    EXPECT_EQ(tokens("1;\n__END__\n$x $y"), "TERM(1) ; ;");
}

TEST_F(Lex, FormatPictureLines)
{
    // The picture line becomes a string argument of formline, its newline included, and the line
    // below it supplies the other arguments. The lone dot ends the format and closes the brace.
    EXPECT_EQ(tokens("format STDOUT =\n@<< @>>\n$a, $b\n.\n"),
              "FORMAT BAREWORD('STDOUT') { ; LSTOP(formline) TERM('@<< @>>\n') , $ BAREWORD('a') , "
              "$ BAREWORD('b') ; } ;");
}

} // namespace

} // namespace zarn::test

namespace zarn::test {
namespace {

// A compile started in the middle of another (a BEGIN block's eval) leaves
// the outer lexer as it found it once its scope ends.
TEST_F(Lex, NestedTextRestoresTheOuterLexer)
{
    lex_start(sv_2mortal(newSVpv("$a + $b;", 0)));
    // Gives the text of one token, or an empty string at the end of input, which is what stops the
    // loop below. The text is taken before the token is freed.
    auto next = [] {
        int kind = yylex();
        std::string text = kind > 0 ? token_text(kind, yylval) : "";
        free_token(kind, yylval);
        return text;
    };
    std::string outer = next();
    outer += " " + next();
    // The inner lex_start runs inside this scope, so pop_scope is what brings the outer text back.
    // The outer lexer has delivered `$` and `a` by now and must go on with the `+`.
    push_scope();
    in_eval = 1;
    std::string inner = tokens("print 1, 2");
    pop_scope();
    for (std::string t; !(t = next()).empty();)
        outer += " " + t;
    EXPECT_EQ(inner, "LSTOP(print) TERM(1) , TERM(2) ;");
    EXPECT_EQ(outer, "$ BAREWORD('a') ADD(add) $ BAREWORD('b') ;");
}

} // namespace
} // namespace zarn::test
