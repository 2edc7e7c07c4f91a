// The peephole pass's fused operators: which sequences of a sub's body get
// a fused head, with what it records, and which stay as they are.
#include "compile_fixture.h"

#include <ostream>
#include <string>
#include <vector>

#include "compiler/fusion.h"

namespace zarn::test {
namespace {

// The body of sub f after compiling `source` (which defines it) as a -e
// program: its thread by names, and the head of the first fused op.
struct Body {
    std::string thread;
    OP* fused = nullptr;
};

bool is_fused(const OP* o) {
    return o->op_type == OP_shift_my || o->op_type == OP_my_list_assign ||
           (o->op_type >= OP_padsv_add && o->op_type <= OP_padsv_ne);
}

Body compile_sub(const char* source) {
    init_interpreter_once();
    std::vector<std::string> words{"zarn5.003", "-e", source};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    char* no_environment[] = {nullptr};
    compiling.cop_line = 0;
    hints = 0;   // a program before may have said `use integer`
    int rc = zarn_parse(curinterp, nullptr, static_cast<int>(words.size()), argv.data(), no_environment);
    EXPECT_EQ(rc, 0) << source;
    Body body;
    GV* gv = gv_fetchpv("main::f", 0, SVt_PVCV);
    CV* cv = gv ? GvCV(gv) : nullptr;
    EXPECT_TRUE(cv && CvSTART(cv)) << source;
    if (!cv || !CvSTART(cv))
        return body;
    body.thread = op_dump_thread(CvSTART(cv));
    for (OP* o = CvSTART(cv); o && !body.fused; o = o->op_next)
        if (is_fused(o))
            body.fused = o;
    return body;
}

struct Fusion {
    const char* name;
    const char* source;
    const char* thread;   // the body's ops by name, in run order
    U8 recorded;          // what the fused head records (when there is one)
};

void PrintTo(const Fusion& f, std::ostream* os) { *os << f.source; }

class Fusions : public ::testing::TestWithParam<Fusion> {};

TEST_P(Fusions, FuseTheseSequences) {
    const Fusion& f = GetParam();
    Body body = compile_sub(f.source);
    EXPECT_EQ(body.thread, f.thread) << f.source;
    if (body.fused) {
        EXPECT_EQ(body.fused->op_private, f.recorded) << f.source;
    }
}

// The separate ops stay threaded behind the head: they run when the
// operands are not plain.
INSTANTIATE_TEST_SUITE_P(
    Peephole, Fusions,
    ::testing::Values(
        Fusion{"ShiftIntoMy", "sub f { my $n = shift; $n }",
               "nextstate shift_my rv2av shift padsv sassign nextstate padsv leavesub", 0},
        Fusion{"ShiftOfNamedArray", "sub f { my $n = shift @a; $n }",
               "nextstate shift_my rv2av shift padsv sassign nextstate padsv leavesub", 0},
        Fusion{"LexicalMinusConstant", "my ($x, $y); sub f { $x - 1 }",
               "nextstate padsv_subtract const subtract leavesub", FUSED_CONST_OPERAND},
        Fusion{"TwoLexicalsAdded", "my ($x, $y); sub f { $x + $y }",
               "nextstate padsv_add padsv add leavesub", 0},
        Fusion{"TwoLexicalsMultiplied", "my ($x, $y); sub f { $x * $y }",
               "nextstate padsv_multiply padsv multiply leavesub", 0},
        // the compiler's integer comparison and its plain twins
        Fusion{"IntegerComparisonChosen", "my ($x, $y); sub f { $x < 2 }",
               "nextstate padsv_lt const i_lt leavesub", FUSED_CONST_OPERAND},
        Fusion{"NotEqual", "my ($x, $y); sub f { $x != $y }", "nextstate padsv_ne padsv ne leavesub", 0},
        Fusion{"EqualToConstant", "my ($x, $y); sub f { $x == 0 }",
               "nextstate padsv_eq const eq leavesub", FUSED_CONST_OPERAND},
        // a comparison steering a branch
        Fusion{"SteersAnd", "my ($x, $y); sub f { return 1 if $x < 2; 0 }",
               "nextstate padsv_lt const i_lt and nextstate const leavesub",
               FUSED_CONST_OPERAND | FUSED_STEERS_AND},
        Fusion{"SteersOr", "my ($x, $y); sub f { $x >= $y or 0 }",
               "nextstate padsv_ge padsv ge or leavesub", FUSED_STEERS_OR},
        Fusion{"SteersConditional", "my ($x, $y); sub f { $x > $y ? 1 : 0 }",
               "nextstate padsv_gt padsv gt cond_expr leavesub", FUSED_STEERS_COND},
        Fusion{"ListFromArguments", "sub f { my ($x, $y, $z) = @_; $x }",
               "nextstate my_list_assign gv rv2av pushmark padsv padsv padsv aassign nextstate padsv "
               "leavesub",
               3},
        // not fused: an assignment form, `use integer`, globals, an operator
        // without a fused form, a list assignment
        Fusion{"AssignmentForm", "my ($x, $y); sub f { $x -= 1 }",
               "nextstate padsv const subtract leavesub", 0},
        Fusion{"UseInteger", "use integer; my ($x, $y); sub f { $x < 2 }",
               "nextstate padsv const i_lt leavesub", 0},
        Fusion{"GlobalTarget", "sub f { $x = shift; $x }",
               "nextstate gv rv2av shift gvsv sassign nextstate gvsv leavesub", 0},
        Fusion{"Globals", "sub f { $x - 1 }", "nextstate gvsv const subtract leavesub", 0},
        Fusion{"Division", "my ($x, $y); sub f { $x / $y }", "nextstate padsv padsv divide leavesub", 0},
        Fusion{"ListWithArray", "sub f { my ($x, @y) = @_; $x }",
               "nextstate pushmark gv rv2av pushmark padsv padav aassign nextstate padsv leavesub", 0},
        Fusion{"ListOfGlobals", "sub f { ($x, $y) = @_; $x }",
               "nextstate pushmark gv rv2av pushmark gvsv gvsv aassign nextstate gvsv leavesub", 0},
        Fusion{"ListAssignment", "sub f { my ($n) = shift; $n }",
               "nextstate pushmark gv rv2av shift pushmark padsv aassign nextstate padsv leavesub", 0}),
    [](const ::testing::TestParamInfo<Fusion>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zarn::test
