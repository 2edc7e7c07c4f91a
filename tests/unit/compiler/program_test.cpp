// Whole programs through the lexer, the grammar and the constructors: the
// execution thread of the main program, as the op-tree dump shows it.
#include "compile_fixture.h"

#include <cctype>
#include <ostream>

namespace zarn::test {
namespace {

// The main program's thread after compiling `source` as a -e program.
std::string compile(const char* source) {
    // The programs run one after another on the same interpreter, curinterp, so its setup is
    // requested on each call but is meant to happen once.
    init_interpreter_once();
    // The arguments are writable arrays because argv holds plain char pointers. text is a copy of
    // the source whose buffer stays alive until the parse and the dump are done.
    char prog[] = "zarn5.003";
    char e[] = "-e";
    std::string text(source);
    char* argv[] = {prog, e, text.data(), nullptr};
    char* envp[] = {nullptr};
    compiling.cop_line = 0;   // a fresh program starts before line 1
    // The count 3 leaves out the closing null pointer of argv.
    int rc = zarn_parse(curinterp, nullptr, 3, argv, envp);
    // EXPECT is needed here: the ASSERT macros return without a value, which does not compile in a
    // function that returns a string.
    EXPECT_EQ(rc, 0) << source;
    return op_dump_exec(main_start);
}

// exec numbers the ops in the order in which the walk from main_start first meets them. A line
// without a double arrow runs on into the next line; "=> #5" continues at an op already printed,
// and "=> end" finishes the program. "-> #8" names another op that this one can branch to, printed
// elsewhere in the dump.
struct Program {
    const char* source;
    const char* exec;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Program.
// Without it a failing row would be shown as raw bytes.
void PrintTo(const Program& p, std::ostream* os) { *os << p.source; }

// Test names from the source: letters and digits kept, the rest '_'.
std::string program_name(const ::testing::TestParamInfo<Program>& info) {
    // The index keeps names unique when the sources differ only in punctuation: split(' ', $s) and
    // split(/ /, $s) both turn into the same letters and underscores.
    std::string name = std::to_string(info.index) + "_";
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (const char* s = info.param.source; *s; ++s)
        name += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
    return name;
}

class Programs : public ::testing::TestWithParam<Program> {};

// The whole dump is compared as one string, so a changed flag, an additional op or a shifted
// number fails the row. This one body serves all the suites below, which only group the rows.
TEST_P(Programs, CompileToThisThread) {
    EXPECT_EQ(compile(GetParam().source), GetParam().exec) << GetParam().source;
}

// A folded expression leaves a single const in the thread and no trace of its operator: 2 ** 10
// arrives as IV 1024. Folding also works from the inside out: in -2 ** 2 the power gives 4 first
// and the negation then gives -4, whereas the other grouping would give 4. In each row the value
// is pushed before the target variable, so const comes ahead of gvsv.
INSTANTIATE_TEST_SUITE_P(
    Folding, Programs,
    ::testing::Values(
        Program{"$x = 2 ** 10;",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 const [SCALAR] (IV 1024)\n"
                "#4 gvsv [SCALAR] (*x)\n"
                "#5 sassign [SCALAR,KIDS,STACKED] p=0x02\n"
                "#6 leave [SCALAR,KIDS,PARENS] => end\n"},
        Program{"$x = \"a\" . \"b\";",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 const [SCALAR] (PV \"ab\")\n"
                "#4 gvsv [SCALAR] (*x)\n"
                "#5 sassign [SCALAR,KIDS,STACKED] p=0x02\n"
                "#6 leave [SCALAR,KIDS,PARENS] => end\n"},
        // unary minus binds looser than **
        Program{"$x = -2 ** 2;",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 const [SCALAR] (IV -4)\n"
                "#4 gvsv [SCALAR] (*x)\n"
                "#5 sassign [SCALAR,KIDS,STACKED] p=0x02\n"
                "#6 leave [SCALAR,KIDS,PARENS] => end\n"}),
    program_name);

// Grouping can be read from the order of the thread, since an operator runs after its operands. In
// "length $x << 2" the shift is #5 and length is #6, so length receives the shifted value; grouped
// the other way, length would run before the constant 2 is pushed. In "defined $x == 1" it is the
// reverse: defined is done at #4, before the 1 is pushed at #5. For "not $a, $b" the list op at #6
// combines both variables before not sees them.
INSTANTIATE_TEST_SUITE_P(
    Precedence, Programs,
    ::testing::Values(
        // (!$x) =~ /y/
        Program{"print !$x =~ /y/;",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 pushmark [SCALAR]\n"
                "#4 gvsv [SCALAR] (*x)\n"
                "#5 not [SCALAR,KIDS] p=0x01\n"
                "#6 match [LIST,KIDS,STACKED] (pmflags 0x0004)\n"
                "#7 print [SCALAR,KIDS]\n"
                "#8 leave [SCALAR,KIDS,PARENS] => end\n"},
        // not ($a, $b)
        Program{"not $a, $b;",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 pushmark [SCALAR]\n"
                "#4 gvsv [SCALAR] (*a)\n"
                "#5 gvsv [SCALAR] (*b)\n"
                "#6 list [SCALAR,KIDS]\n"
                "#7 not [SCALAR,KIDS] p=0x01\n"
                "#8 leave [SCALAR,KIDS,PARENS] => end\n"},
        // (defined $x) == 1, and an integer comparison of two integer values
        Program{"defined $x == 1;",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 gvsv [SCALAR] (*x)\n"
                "#4 defined [SCALAR,KIDS] p=0x01\n"
                "#5 const [SCALAR] (IV 1)\n"
                "#6 i_eq [SCALAR,KIDS] p=0x82\n"
                "#7 leave [SCALAR,KIDS,PARENS] => end\n"},
        // length($x << 2)
        Program{"length $x << 2;",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 gvsv [SCALAR] (*x)\n"
                "#4 const [SCALAR] (IV 2)\n"
                "#5 left_shift [SCALAR,KIDS] p=0x02\n"
                "#6 length [SCALAR,KIDS] p=0x01\n"
                "#7 leave [SCALAR,KIDS,PARENS] => end\n"}),
    program_name);

// A list assignment pushes the right side first and then the left, each behind its own pushmark,
// as #3 and #7 of the first row show. Splitting into two scalars gets the limit 3, one more than
// the targets; with 2 the whole remainder would end up in $b. An array target gets 0 instead, and
// no aassign appears because split fills the array itself. That is the 0x2 in the pattern flags:
// 0x0006 is 0x4 + 0x2, and 0x0812 is 0x800 + 0x10 + 0x2, while the split into scalars shows
// 0x0004.
INSTANTIATE_TEST_SUITE_P(
    Context, Programs,
    ::testing::Values(
        // a list assignment in scalar context counts the right side
        Program{"$n = (($a, $b) = (1, 2, 3));",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 pushmark [SCALAR]\n"
                "#4 const [SCALAR] (IV 1)\n"
                "#5 const [SCALAR] (IV 2)\n"
                "#6 const [SCALAR] (IV 3)\n"
                "#7 pushmark [SCALAR,REF,MOD,SPECIAL]\n"
                "#8 gvsv [SCALAR] (*a)\n"
                "#9 gvsv [SCALAR] (*b)\n"
                "#10 aassign [SCALAR,KIDS,PARENS,STACKED]\n"
                "#11 gvsv [SCALAR] (*n)\n"
                "#12 sassign [SCALAR,KIDS,STACKED] p=0x02\n"
                "#13 leave [SCALAR,KIDS,PARENS] => end\n"},
        // a split into two targets stops after three fields
        Program{"($a, $b) = split(/,/, $s);",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 pushmark [SCALAR]\n"
                "#4 pushre [SCALAR] (pmflags 0x0004)\n"
                "#5 gvsv [SCALAR] (*s)\n"
                "#6 const [SCALAR] (IV 3)\n"
                "#7 split [LIST,KIDS]\n"
                "#8 pushmark [SCALAR,REF,MOD,SPECIAL]\n"
                "#9 gvsv [SCALAR] (*a)\n"
                "#10 gvsv [SCALAR] (*b)\n"
                "#11 aassign [SCALAR,KIDS,STACKED]\n"
                "#12 leave [SCALAR,KIDS,PARENS] => end\n"},
        // eval BLOCK is entertry ... leavetry; eval STRING an entereval
        Program{"eval { $x }; eval $s;",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 entertry [SCALAR] -> #6\n"
                "#4 nextstate [SCALAR] (line 1)\n"
                "#5 gvsv [SCALAR] (*x)\n"
                "#6 leavetry [SCALAR,KIDS] p=0x40\n"
                "#7 nextstate [SCALAR] (line 1)\n"
                "#8 gvsv [SCALAR] (*s)\n"
                "#9 entereval [SCALAR,KIDS] p=0x01\n"
                "#10 leave [SCALAR,KIDS,PARENS] => end\n"},
        // split ' ' skips leading white space (0x10) and splits on \s+ (0x800);
        // split / / does neither. Both fill @w directly (0x2).
        Program{"@w = split(' ', $s);",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 pushre [SCALAR,SPECIAL] (pmflags 0x0812)\n"
                "#4 gvsv [SCALAR] (*s)\n"
                "#5 const [SCALAR] (IV 0)\n"
                "#6 split [SCALAR,KIDS]\n"
                "#7 leave [SCALAR,KIDS,PARENS] => end\n"},
        Program{"@w = split(/ /, $s);",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 pushre [SCALAR] (pmflags 0x0006)\n"
                "#4 gvsv [SCALAR] (*s)\n"
                "#5 const [SCALAR] (IV 0)\n"
                "#6 split [SCALAR,KIDS]\n"
                "#7 leave [SCALAR,KIDS,PARENS] => end\n"},
        // a range of constants becomes a constant array, built while compiling
        Program{"@r = (1..3);",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 pushmark [SCALAR]\n"
                "#4 const [SCALAR] (RV)\n"
                "#5 rv2av [LIST,KIDS,PARENS] p=0x01\n"
                "#6 pushmark [SCALAR]\n"
                "#7 gv [SCALAR] (*r)\n"
                "#8 rv2av [LIST,KIDS,REF,MOD,SPECIAL] p=0x01\n"
                "#9 aassign [SCALAR,KIDS,STACKED] p=0x40\n"
                "#10 leave [SCALAR,KIDS,PARENS] => end\n"},
        // @a = split ...: one split op filling @a
        Program{"@a = split(/,/, $s);",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 pushre [SCALAR] (pmflags 0x0006)\n"
                "#4 gvsv [SCALAR] (*s)\n"
                "#5 const [SCALAR] (IV 0)\n"
                "#6 split [SCALAR,KIDS]\n"
                "#7 leave [SCALAR,KIDS,PARENS] => end\n"}),
    program_name);

// Branches leave the main line and join it again, so shared code is printed once. In "$x = $y ||
// $z" a true $y goes straight to #5, while a false one takes #8 for $z and returns to #5. The
// first while loop names its body #10, its condition #4 and its exit #8 in enterloop; the and at
// #7 enters the body when the test holds and otherwise falls through to leaveloop, and unstack
// leads back to #4. cond_expr lists the true branch before the false one, and both rejoin at
// leave.
INSTANTIATE_TEST_SUITE_P(
    Threading, Programs,
    ::testing::Values(
        Program{"$x = $y || $z;",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 gvsv [SCALAR] (*y)\n"
                "#4 or [SCALAR,KIDS] p=0x01 -> #8\n"
                "#5 gvsv [SCALAR] (*x)\n"
                "#6 sassign [SCALAR,KIDS,STACKED] p=0x02\n"
                "#7 leave [SCALAR,KIDS,PARENS] => end\n"
                "#8 gvsv [SCALAR] (*z) => #5\n"},
        // the void $i++ is a pre-increment; the test is an integer compare
        Program{"while ($i < 10) { $i++ }",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 enterloop [SCALAR] -> #10 -> #4 -> #8\n"
                "#4 gvsv [SCALAR] (*i)\n"
                "#5 const [SCALAR] (IV 10)\n"
                "#6 i_lt [SCALAR,KIDS] p=0x82\n"
                "#7 and [SCALAR,KIDS] p=0x01 -> #10\n"
                "#8 leaveloop [SCALAR,KIDS] p=0x42\n"
                "#9 leave [SCALAR,KIDS,PARENS] => end\n"
                "#10 nextstate [SCALAR] (line 1)\n"
                "#11 gvsv [SCALAR] (*i)\n"
                "#12 preinc [SCALAR,KIDS] p=0x01\n"
                "#13 unstack [SCALAR] => #4\n"},
        // while (<FH>) is while (defined($_ = <FH>))
        Program{"while (<FH>) { print }",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 enterloop [SCALAR] -> #11 -> #4 -> #9\n"
                "#4 gvsv [SCALAR] (*_)\n"
                "#5 gv [SCALAR] (*FH)\n"
                "#6 readline [SCALAR,KIDS,STACKED] p=0x01\n"
                "#7 defined [SCALAR,KIDS] p=0x01\n"
                "#8 and [SCALAR,KIDS] p=0x01 -> #11\n"
                "#9 leaveloop [SCALAR,KIDS] p=0x42\n"
                "#10 leave [SCALAR,KIDS,PARENS] => end\n"
                "#11 nextstate [SCALAR] (line 1)\n"
                "#12 pushmark [SCALAR]\n"
                "#13 gvsv [SCALAR] (*_)\n"
                "#14 print [SCALAR,KIDS]\n"
                "#15 unstack [SCALAR] => #4\n"},
        Program{"if ($x) { $a } else { $b }",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 gvsv [SCALAR] (*x)\n"
                "#4 cond_expr [SCALAR,KIDS] p=0x01 -> #6 -> #8\n"
                "#5 leave [SCALAR,KIDS,PARENS] => end\n"
                // a block without its own scope drops its statement op
                "#6 null(ex-nextstate) [SCALAR]\n"
                "#7 gvsv [SCALAR] (*a) => #5\n"
                "#8 null(ex-nextstate) [SCALAR]\n"
                "#9 gvsv [SCALAR] (*b) => #5\n"},
        // a constant condition compiles only the branch taken
        Program{"if (1) { $a } else { $b }",
                "#1 enter\n"
                "#2 nextstate [SCALAR] (line 1)\n"
                "#3 gvsv [SCALAR] (*a)\n"
                "#4 leave [SCALAR,KIDS,PARENS] => end\n"}),
    program_name);

} // namespace
} // namespace zarn::test
