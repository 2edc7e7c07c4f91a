// Whole programs through lexer and parser: what compiles, and the syntax
// errors with their exact text.
#include "lex_fixture.h"

namespace zarn::test {
namespace {

// Feeds whole programs to compile, which returns the number of errors, and checks the text
// collected in errors. Some programs must pass without an error, others must fail with a known
// message. Tests that loop over several sources call SetUp before each one, so that every source
// starts from the fixture's initial state. After a syntax error the parser carries on with a later
// statement, so one source can report several errors.
TEST_F(Lex, EmptyProgramIsAccepted)
{
    EXPECT_EQ(compile(""), 0) << errors;
}

TEST_F(Lex, StatementFormsCompile)
{
    const char* programs[] = {
        "$x = 1; $y = $x + 2 * 3 ** 2;",
        "if ($x) { 1 } elsif ($y) { 2 } else { 3 }",
        "unless ($x) { 1 } else { 2 }",
        "while ($x < 3) { $x++ } continue { $y-- }",
        "until ($x) { $x = 1 }",
        "for ($i = 0; $i < 3; $i++) { next if $i; last }",
        "for (;;) { last }",
        "L: foreach $e (1, 2, 3) { next L }",
        "{ last; }",
        "$x = 1 if $y; $x = 2 unless $y; $x++ while $x < 5; $x-- until $x < 1;",
        "do { $x++ } while ($x < 3);",
        "sub foo { return $_[0] + 1 } $z = foo(2); $z = &foo(3);",
        "sub bar; sub baz ($$) { 1 }",
        "$f = sub { 1 }; $r = \\$x; $a = [1, 2]; $h = { a => 1 };",
        "my $x = 1; my ($a, @b) = (1, 2); local $y = 2;",
        "package Foo; sub new { bless {}, shift } package main;",
        "@a = (1) x 3; %h = (a => 1); @k = keys %h; $n = @a; $l = $#a;",
        "$s = \"a $x @a ${x} $h{a} $a[0]\";",
        "$_ = 'abc'; s/b/x/g; tr/a-z/A-Z/; $n = ($x =~ /A(.)/i);",
        "print STDOUT \"x\\n\"; printf(\"%d\\n\", 3); print;",
        "$x = <<EOF;\nline $y\nEOF\n$z = 1;",
        "open(F, '<x') || die \"no: $!\"; close F;",
        "@s = sort { $a <=> $b } @a; @m = map { $_ * 2 } @a; @g = grep { $_ } @a;",
        "$x = $y ? 1 : 2; $x = not $y; $x = $a || $b && $c; $x = $a or $b;",
        "$obj->method(1); $obj->{key}[0] = 2; Foo->new;",
        "eval { 1 }; eval 'x'; $@ =~ /x/;",
        "1;\n=head1 x\n$y is documentation\n=cut\n2;",
        "format STDOUT =\n@<<< @>>>\n$a, $b\n.\n1;",
    };
    for (const char* p : programs) {
        SetUp();
        EXPECT_EQ(compile(p), 0) << p << "\n" << errors;
    }
}

TEST_F(Lex, SyntaxErrorNamesTheContext)
{
    // The parser fails at the semicolon, where an operand was due, but the quoted text starts one
    // token earlier, at the operator.
    EXPECT_EQ(compile("1 + ;"), 1);
    EXPECT_EQ(errors, "syntax error at t.zu line 1, near \"+ ;\"\n");
}

TEST_F(Lex, RecoveryResumesAtTheNextStatement)
{
    // The valid second line must add no error, and the 3 in the second message shows that line
    // counting survives the recovery.
    EXPECT_EQ(compile("1 + ;\n$x = 1;\n2 + ;\n"), 2);
    EXPECT_EQ(errors,
              "syntax error at t.zu line 1, near \"+ ;\"\n"
              "syntax error at t.zu line 3, near \"+ ;\"\n");
}

TEST_F(Lex, NonAssociativeOperatorsRefuseChains)
{
    for (const char* p : {"1 == 2 == 3;", "1 < 2 < 3;", "1..2..3;", "++$x++;"}) {
        SetUp();
        // Only a lower bound is checked, because the number of errors after recovery is not what
        // this test fixes.
        EXPECT_GE(compile(p), 1) << p;
        EXPECT_NE(errors.find("syntax error"), std::string::npos) << p;
    }
}

TEST_F(Lex, LexerErrorsAreCounted)
{
    struct Case {
        const char* source;
        const char* message;
    } cases[] = {
        {"1; }", "Unmatched right bracket at t.zu line 1, at end of line\n"},
        {"{ 1;", "Missing right bracket at t.zu line 1, at end of line\n"},
        {"$x = 08;", "Illegal octal digit at t.zu line 1, at end of line\n"},
        {"\"@nosuch\";", "Literal @nosuch now requires backslash at t.zu line 1, within string\n"},
        {"sub new<FH> { 1 }", "Illegal declaration of subroutine main::new at t.zu line 1, at end of line\n"},
        {"$x = 1 + use Foo;", "\"use\" not allowed in expression at t.zu line 1, near \"+ \"\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_GE(compile(c.source), 1) << c.source;
        // Only the start of the text is compared, as one fault may set off further messages.
        // substr also copes with a shorter text, which then simply fails to match.
        EXPECT_EQ(errors.substr(0, std::strlen(c.message)), c.message) << c.source;
    }
}

TEST_F(Lex, ArgsInASubStringCompile)
{
    // Unlike @nosuch in the table above, @_ may stand in a string without a declaration.
    EXPECT_EQ(compile("sub f { print \"args: @_\\n\" }"), 0) << errors;
}

TEST_F(Lex, DeepNestingGrowsTheStacks)
{
    // Each parenthesis waits on the parser's stack until its partner arrives, so 400 are pending
    // at once when the 1 is read.
    std::string deep = "$x = ";
    for (int i = 0; i < 400; i++)
        deep += "(";
    deep += "1";
    for (int i = 0; i < 400; i++)
        deep += ")";
    deep += ";";
    EXPECT_EQ(compile(deep.c_str()), 0) << errors;
}

} // namespace
} // namespace zarn::test
