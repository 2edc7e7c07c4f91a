// Constant folding and the choice of integer operators.
#include "compile_fixture.h"

namespace zarn::test {
namespace {

using Build = OP* (*)();

// The ops are made by a function pointer rather than held in the table, so a row's tree is built
// only when the loop reaches it. The lambdas capture nothing, which is what lets them convert to
// Build.
struct FoldCase {
    const char* source;
    Build build;
    const char* expected;   // the dump line of the result
};

class Fold : public Compile {};

// A folded result is an IV when it is integral and fits a signed 32-bit integer, otherwise an NV.
// 2 ** 31 is 2147483648, one above the largest such integer, so it stays an NV, while its negation
// -2147483648 just fits and comes back as an IV. For -7 % 3 the result takes the sign of the right
// operand: -7 is -3 * 3 + 2, hence 2. 1 << 33 gives the same 2 as 1 << 1.
TEST_F(Fold, ConstantExpressionsBecomeOneConstant) {
    FoldCase cases[] = {
        {"2 * 3 + 1",
         [] { return newBINOP(OP_add, 0, newBINOP(OP_multiply, 0, num(2), num(3)), num(1)); },
         "const [SCALAR] (IV 7)"},
        {"2 ** 10", [] { return newBINOP(OP_pow, 0, num(2), num(10)); },
         "const [SCALAR] (IV 1024)"},
        {"\"a\" . \"b\"", [] { return newBINOP(OP_concat, 0, str("a"), str("b")); },
         "const [SCALAR] (PV \"ab\")"},
        {"10 / 4", [] { return newBINOP(OP_divide, 0, num(10), num(4)); },
         "const [SCALAR] (NV 2.5)"},
        // Integral results become integers only when they fit 32 bits.
        {"2 ** 31", [] { return newBINOP(OP_pow, 0, num(2), num(31)); },
         "const [SCALAR] (NV 2147483648)"},
        {"65536 * 65536", [] { return newBINOP(OP_multiply, 0, num(65536), num(65536)); },
         "const [SCALAR] (NV 4294967296)"},
        {"~0", [] { return newUNOP(OP_complement, 0, num(0)); },
         "const [SCALAR] (NV 4294967295)"},
        {"-2 ** 31", [] { return newUNOP(OP_negate, 0, newBINOP(OP_pow, 0, num(2), num(31))); },
         "const [SCALAR] (IV -2147483648)"},
        {"-7 % 3", [] { return newBINOP(OP_modulo, 0, num(-7), num(3)); },
         "const [SCALAR] (IV 2)"},
        {"1 << 33", [] { return newBINOP(OP_left_shift, 0, num(1), num(33)); },
         "const [SCALAR] (IV 2)"},
        {"uc \"ab\" . lc \"CD\"",
         [] {
             // The inner calls return constants already, "AB" and "cd", so the outer concat has
             // two constant operands and folds in its turn.
             return newBINOP(OP_concat, 0, newUNOP(OP_uc, 0, str("ab")),
                             newUNOP(OP_lc, 0, str("CD")));
         },
         "const [SCALAR] (PV \"ABcd\")"},
        {"ord \"A\"", [] { return newUNOP(OP_ord, 0, str("A")); }, "const [SCALAR] (IV 65)"},
        // length and repetition are not folded
        {"length \"hello\"", [] { return newUNOP(OP_length, 0, str("hello")); },
         "length [SCALAR,KIDS] p=0x01"},
        {"\"abc\" lt \"abd\"", [] { return newBINOP(OP_slt, 0, str("abc"), str("abd")); },
         "const [SCALAR] (IV 1)"},
        {"1 == 2", [] { return newBINOP(OP_eq, 0, num(1), num(2)); },
         "const [SCALAR] (IV 0)"},
        {"hex \"ffffffff\"", [] { return newUNOP(OP_hex, 0, str("ffffffff")); },
         "hex [SCALAR,KIDS] p=0x01"},   // hex is not foldable
    };
    for (const FoldCase& c : cases) {
        OP* o = c.build();
        EXPECT_EQ(line(o), c.expected) << c.source;
        op_free(o);
    }
}

TEST_F(Fold, UseIntegerSelectsTheIntegerOps) {
    // With the hint set, 7 / 2 folds to 3 instead of 3.5. The lexical used next has no value at
    // compile time, so that op survives and its type can be checked.
    hints |= HINT_INTEGER;
    OP* o = newBINOP(OP_divide, 0, num(7), num(2));
    EXPECT_EQ(line(o), "const [SCALAR] (IV 3)");
    op_free(o);
    declare("$i");
    o = newBINOP(OP_add, 0, lexical("$i"), num(1));
    EXPECT_EQ(o->op_type, OP_i_add);
    // The flag marks a comparison that the compiler turned into an integer one by itself. Here the
    // program asked for integers, so it must stay clear.
    EXPECT_FALSE(o->op_private & OPPRIV_EXACT_INTEGER);
    op_free(o);
}

// An integer form is right only if dropping the fraction cannot change the answer. For $i < 10,
// 9.5 cut to 9 is still less than 10. For $i > 10, 10.5 cut to 10 would turn true into false, and
// for $i < 0, -0.5 cut to 0 would do the same, so those keep the plain operator.
TEST_F(Fold, IntegerComparisonOnlyWhereItCannotChangeTheResult) {
    declare("$i");
    declare("$j");
    // The initializer builds every row's op at once, so both lexicals must be declared before it.
    // The loop below frees them.
    struct Case {
        const char* source;
        OP* o;
        int type;
    } cases[] = {
        {"$i < 10", newBINOP(OP_lt, 0, lexical("$i"), num(10)), OP_i_lt},
        {"$i >= 10", newBINOP(OP_ge, 0, lexical("$i"), num(10)), OP_i_ge},
        {"10 > $i", newBINOP(OP_gt, 0, num(10), lexical("$i")), OP_i_gt},
        {"$i > 10", newBINOP(OP_gt, 0, lexical("$i"), num(10)), OP_gt},
        {"$i < $j", newBINOP(OP_lt, 0, lexical("$i"), lexical("$j")), OP_lt},
        {"$i < 0", newBINOP(OP_lt, 0, lexical("$i"), num(0)), OP_lt},
        {"$i < 1.5", newBINOP(OP_lt, 0, lexical("$i"), fnum(1.5)), OP_lt},
        {"$i + 1", newBINOP(OP_add, 0, lexical("$i"), num(1)), OP_add},
        {"$i / 2", newBINOP(OP_divide, 0, lexical("$i"), num(2)), OP_divide},
    };
    for (Case& c : cases) {
        EXPECT_EQ(c.o->op_type, c.type) << c.source;
        op_free(c.o);
    }
}

TEST_F(Fold, IntegerComparisonGivesTheFloatingPointResult) {
    declare("$i");
    OP* o = newBINOP(OP_lt, 0, lexical("$i"), num(10));
    ASSERT_EQ(o->op_type, OP_i_lt);
    ASSERT_TRUE(o->op_private & OPPRIV_EXACT_INTEGER);
    // The large values catch a plain wrap to 32 bits: 4294967305 is 2 ** 32 + 9 and would wrap to
    // 9, and 3e9 would wrap to a negative number, both wrongly less than 10.
    struct Case {
        NV value;
        bool less_than_10;
    } cases[] = {
        {5, true}, {10, false}, {-3, true}, {3e9, false}, {-3e9, true},
        {9.5, true}, {10.5, false}, {-0.5, true}, {4294967305.0, false},
    };
    SV* value = newSV(0);
    SV* ten = newSViv(10);
    for (const Case& c : cases) {
        sv_setnv(value, c.value);
        // The operands are pushed through a local copy of the stack pointer, and the op sees them
        // only once that copy is stored back in stack_sp.
        SV** sp = stack_sp;
        EXTEND(sp, 2);
        *++sp = value;
        *++sp = ten;
        stack_sp = sp;
        // op_ppaddr takes no argument, so the op to run is handed over in the global `op`, which
        // is put back afterwards.
        OP* saved = op;
        op = o;
        o->op_ppaddr();
        op = saved;
        // Truth is checked by identity with sv_yes. The one result has replaced the two operands,
        // so a single pop levels the stack for the next row.
        EXPECT_EQ(*stack_sp == &sv_yes, c.less_than_10) << c.value;
        --stack_sp;
    }
    sv_free(value);
    sv_free(ten);
    op_free(o);
}

TEST_F(Fold, DivisionByZeroIsRaisedWhileCompiling) {
    std::string err = fatal([] { newBINOP(OP_divide, 0, num(1), num(0)); });
    // The prefix compared is 24 characters long, so whatever follows it in the message does not
    // matter.
    EXPECT_EQ(err.substr(0, 24), "Illegal division by zero");
}

TEST_F(Fold, ConstantConditionsSelectABranch) {
    OP* a = pkg_scalar("a");
    OP* o = newCONDOP(0, num(1), a, pkg_scalar("b"));
    // The chosen branch comes back as the very same op, so freeing `o` frees `a`, and `a` must not
    // be freed again.
    EXPECT_EQ(o, a);
    op_free(o);
    OP* b = pkg_scalar("b");
    o = newLOGOP(OP_and, 0, num(0), b);
    EXPECT_EQ(line(o), "const [SCALAR] (IV 0)");
    op_free(o);
    // A new op is needed, since the previous one was handed to newLOGOP and did not come back.
    b = pkg_scalar("b");
    o = newLOGOP(OP_or, 0, num(0), b);
    EXPECT_EQ(o, b);
    op_free(o);
}

} // namespace
} // namespace zarn::test
