// The grouping the precedence table gives, seen in the trees the parser
// builds: each row is a statement and the nesting of ops it must contain.
#include "lex_fixture.h"

#include "state/ops.h"

namespace zarn::test {
namespace {

// name(child,child...) for the whole tree; nulled ops keep their place as
// "null" so that the nesting stays visible.
std::string shape(OP* o)
{
    std::string out = op_name[o->op_type];
    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        out += '(';
        bool first = true;
        for (OP* kid = cUNOP(o)->op_first; kid; kid = kid->op_sibling) {
            if (!first)
                out += ',';
            out += shape(kid);
            first = false;
        }
        out += ')';
    }
    return out;
}

struct Row {
    const char* source;
    const char* nesting;
};

class Precedence : public Lex, public ::testing::WithParamInterface<Row> {};

void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.source;
}

TEST_P(Precedence, Grouping)
{
    const Row& r = GetParam();
    lex_start(sv_2mortal(newSVpv(r.source, 0)));
    ASSERT_EQ(yyparse(), 0) << r.source;
    ASSERT_EQ(error_count, 0) << r.source;
    ASSERT_NE(eval_root, nullptr);
    std::string tree = shape(eval_root);
    EXPECT_NE(tree.find(r.nesting), std::string::npos) << r.source << "\n" << tree;
    op_free(eval_root);
    eval_root = nullptr;
}

const Row rows[] = {
    {"-$x ** 2;", "negate(pow("},
    {"!$x =~ /y/;", "match(not("},
    {"$x =~ /a/ * 2;", "multiply(match("},
    {"not $a and $b;", "and(not("},
    {"defined $x == 1;", "eq(defined("},
    {"length $x << 2;", "length(left_shift("},
    {"$a = $b = 1;", "sassign(sassign("},
    {"$a || $b && $c;", "or(null(gvsv),null(and("},
    {"$a + $b * $c;", "add(null(gvsv),multiply("},
    {"$a . $b x 3;", "concat(null(gvsv),repeat("},
    {"$a ? $b : $c ? $d : $e;", "cond_expr(null(gvsv),null(gvsv),null(cond_expr("},
    {"$a < $b == $c;", "eq(lt("},
    {"$a & $b | $c;", "bit_or(bit_and("},
    {"$a or $b and $c;", "or(null(gvsv),null(and("},
    {"local $x = 1;", "sassign(const,null(gvsv))"},
};

std::string row_name(const ::testing::TestParamInfo<Row>& info)
{
    return "row" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Table, Precedence, ::testing::ValuesIn(rows), row_name);

} // namespace
} // namespace zarn::test
