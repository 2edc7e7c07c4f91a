// What a statement costs once compiled: the op layouts, and the nodes a
// finished statement keeps when its scalar variables are fused while the
// program is still being parsed.
#include "lex_fixture.h"

#include "state/ops.h"

namespace zarn::test {
namespace {

static_assert(sizeof(UNOP) == 40 && sizeof(GVOP) == 40 && sizeof(BINOP) == 48,
              "one word past the header per operand pointer");

// name(child,...) of the whole tree; a null shows its old type: null:rv2sv.
std::string shape(OP* o)
{
    std::string out = op_name[o->op_type];
    if (o->op_type == OP_null && o->op_targ && o->op_targ < static_cast<U32>(maxo))
        out += std::string(":") + op_name[o->op_targ];
    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        out += '(';
        for (OP* kid = cUNOP(o)->op_first; kid; kid = kid->op_sibling)
            out += shape(kid) + (kid->op_sibling ? "," : "");
        out += ')';
    }
    return out;
}

size_t count_ops(OP* o)
{
    size_t n = 1;
    for (OP* kid = (o->op_flags & OPFLAG_HAS_CHILDREN) ? cUNOP(o)->op_first : nullptr; kid;
         kid = kid->op_sibling)
        n += count_ops(kid);
    return n;
}

class StatementOps : public Lex {
protected:
    // Parses source as an eval string; returns the tree's shape and leaves
    // its op count in `ops`.
    std::string parse(const std::string& source)
    {
        lex_start(sv_2mortal(newSVpv(source.c_str(), source.size())));
        EXPECT_EQ(yyparse(), 0) << source;
        EXPECT_EQ(error_count, 0) << source;
        if (!eval_root)
            return "";
        std::string s = shape(eval_root);
        ops = count_ops(eval_root);
        op_free(eval_root);
        eval_root = nullptr;
        eval_start = nullptr;
        return s;
    }

    size_t ops = 0;
};

TEST_F(StatementOps, EachFurtherIncrementCostsThreeNodes)
{
    std::string one = "$x++;\n";
    std::string program = one;
    parse(program);
    size_t previous = ops;
    for (int n = 2; n <= 50; ++n) {
        program += one;
        parse(program);
        EXPECT_EQ(ops - previous, 3u) << n << " statements";   // nextstate, preinc, gvsv
        previous = ops;
    }
}

struct Row {
    const char* source;
    const char* part;   // must occur in the shape of the tree
};

class FinishedStatement : public StatementOps, public ::testing::WithParamInterface<Row> {};

void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.source;
}

TEST_P(FinishedStatement, Shape)
{
    const Row& r = GetParam();
    std::string tree = parse(r.source);
    EXPECT_NE(tree.find(r.part), std::string::npos) << r.source << "\n" << tree;
}

const Row rows[] = {
    // an operand of a finished statement: the glob op itself, no wrapper
    {"$x++; 1;", "nextstate,postinc(gvsv),nextstate"},
    {"$x = $y + 1; 1;", "sassign(add(gvsv,const),gvsv)"},   // add threads its operands when built
    {"local $x = 1; 1;", "sassign(const,gvsv)"},
    // the last statement's operands are fused by peep, inside a null
    {"1; $x++;", "postinc(null:rv2sv(gvsv))"},
    // the void pass still reads these as variables (its warnings)
    {"$x; 1;", "null:rv2sv(gvsv),nextstate"},
    {"$x if $y; 1;", "and(null:rv2sv(gvsv),null:rv2sv(gvsv))"},
    {"($x, $y); 1;", "list(pushmark,null:rv2sv(gvsv),null:rv2sv(gvsv))"},
    // a dereference keeps its rv2sv: it may vivify
    {"$r->[0] = 1; 1;", "rv2av(rv2sv(gv))"},
    // statements of a nested block are fused when the next one arrives
    // (the void pass has made their $a++ a preincrement), its last one
    // when the enclosing statement is finished; a variable on its own
    // there is the block's value, still read by the void pass
    {"$v = do { $a++; $b }; 1;", "nextstate,preinc(gvsv),nextstate,null:rv2sv(gvsv)"},
    {"$v = do { $a; $b + 1 }; 1;", "nextstate,add(gvsv,const))"},
    {"if ($c) { $x++ } 1;", "scope(null:nextstate,postinc(gvsv))"},
    {"1; if ($c) { $x++ }", "scope(null:nextstate,postinc(null:rv2sv(gvsv)))"},
    {"@s = sort { $n++; $a <=> $b } @l; 1;", "preinc(gvsv),nextstate,ncmp(null:rv2sv(gvsv)"},
};

std::string row_name(const ::testing::TestParamInfo<Row>& info)
{
    return "row" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Table, FinishedStatement, ::testing::ValuesIn(rows), row_name);

// Nested blocks: each level's first statement is finished by the block
// that follows it, the innermost one with its enclosing statement; all
// lose their wrappers and the tree stays whole.
TEST_F(StatementOps, NestedBlocksAreFusedLevelByLevel)
{
    const int depth = 500;
    std::string program;
    for (int i = 0; i < depth; ++i)
        program += "if ($c) { $x++; ";
    for (int i = 0; i < depth; ++i)
        program += "} ";
    program += "1;";
    std::string tree = parse(program);
    auto count = [&tree](const char* part) {
        size_t n = 0;
        for (size_t at = 0; (at = tree.find(part, at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    EXPECT_EQ(count("preinc(gvsv)"), static_cast<size_t>(depth - 1));
    // the innermost block's only statement: its value, not made void
    EXPECT_EQ(count("scope(null:nextstate,postinc(gvsv))"), 1u);
    // the wrappers left are the conditions', which the void pass reads
    EXPECT_EQ(count("null:rv2sv"), static_cast<size_t>(depth));
    EXPECT_EQ(count("and(null:rv2sv(gvsv),"), static_cast<size_t>(depth));
}

} // namespace
} // namespace zarn::test
