// Context propagation, lvalues and the void-context warnings.
#include "compile_fixture.h"

namespace zarn::test {
namespace {

class Context : public Compile {};

TEST_F(Context, ListAssignmentInScalarContext) {
    // scalar(($a, $b) = (1, 2, 3))
    OP* left = sawparens(newLISTOP(OP_list, 0, pkg_scalar("a"), pkg_scalar("b")));
    OP* right = newLISTOP(OP_list, 0, num(1), append_elem(OP_list, num(2), num(3)));
    // Scalar context is applied to the whole assignment only. The checks below make sure that it
    // does not reach the two sides, which must stay lists.
    OP* o = scalar(newASSIGNOP(0, left, 0, right));
    ASSERT_EQ(o->op_type, OP_aassign);
    EXPECT_EQ(line(o), "aassign [SCALAR,KIDS]");
    // both sides are lists, and the targets are lvalues
    OP* rl = cBINOP(o)->op_first;
    // The values are the first child and the targets the second, the reverse of the argument order
    // of newASSIGNOP.
    OP* ll = rl->op_sibling;
    EXPECT_EQ(line(rl), "null(ex-list) [LIST,KIDS]");
    EXPECT_TRUE(ll->op_flags & OPFLAG_WANT_LIST);
    OP* target = cUNOP(ll)->op_first->op_sibling;   // past the pushmark
    EXPECT_TRUE(target->op_flags & OPFLAG_MODIFIED);
    op_free(o);
}

TEST_F(Context, SwappingAssignmentIsCommonDeclarationIsNot) {
    // ($a, $b) = ($b, $a)
    OP* o = newASSIGNOP(0, sawparens(newLISTOP(OP_list, 0, pkg_scalar("a"), pkg_scalar("b"))), 0,
                        newLISTOP(OP_list, 0, pkg_scalar("b"), pkg_scalar("a")));
    // With $a = 1 and $b = 2, storing straight across would set $a to 2 and then copy that 2 into
    // $b. The flag marks that variables occur on both sides.
    EXPECT_TRUE(o->op_private & OPPRIV_SHARED_VARIABLES);
    op_free(o);
    // ($a, $b) = ($c, $d)
    o = newASSIGNOP(0, sawparens(newLISTOP(OP_list, 0, pkg_scalar("a"), pkg_scalar("b"))), 0,
                    newLISTOP(OP_list, 0, pkg_scalar("c"), pkg_scalar("d")));
    EXPECT_FALSE(o->op_private & OPPRIV_SHARED_VARIABLES);
    op_free(o);
    // my ($p, $q) = @_
    char p[] = "$p", q[] = "$q";
    OP* pv = newOP(OP_padany, 0);
    pv->op_targ = pad_allocmy(p);
    OP* qv = newOP(OP_padany, 0);
    qv->op_targ = pad_allocmy(q);
    // The second argument, 1, makes this a my declaration. Variables that new cannot also occur on
    // the right, so the flag must stay clear.
    OP* decl = localize(sawparens(newLISTOP(OP_list, 0, newSVREF(pv), newSVREF(qv))), 1);
    o = newASSIGNOP(0, decl, 0, pkg_array("_"));
    EXPECT_FALSE(o->op_private & OPPRIV_SHARED_VARIABLES);
    op_free(o);
}

TEST_F(Context, VoidContextWarnings) {
    dowarn = true;
    struct Case {
        const char* source;
        OP* (*build)();
        // The constants 0 and 1 are exempt from the warning, and so is .=, because it changes its
        // target.
        const char* warning;   // empty: silent
    } cases[] = {
        {"1;", [] { return num(1); }, ""},
        {"0;", [] { return num(0); }, ""},
        {"\"abc\";", [] { return str("abc"); }, "Useless use of a constant in void context"},
        {"\"di\";", [] { return str("dies"); }, ""},
        {"$x;", [] { return pkg_scalar("x"); }, "Useless use of a variable in void context"},
        {"$x . $y;", [] { return newBINOP(OP_concat, 0, pkg_scalar("x"), pkg_scalar("y")); },
         "Useless use of concatenation in void context"},
        {"$x .= $y;",
         [] { return newASSIGNOP(0, pkg_scalar("x"), OP_concat, pkg_scalar("y")); }, ""},
    };
    for (const Case& c : cases) {
        OP* o = c.build();
        ::testing::internal::CaptureStderr();
        // The warnings are raised when void context is applied, so only this call is captured.
        scalarvoid(o);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (*c.warning)
            EXPECT_NE(err.find(c.warning), std::string::npos) << c.source << ": " << err;
        else
            EXPECT_EQ(err, "") << c.source;
        op_free(o);
    }
}

TEST_F(Context, PostIncrementInVoidContextBecomesPreIncrement) {
    OP* o = newUNOP(OP_postinc, 0, mod(pkg_scalar("x"), OP_postinc));
    // Nobody uses the old value in void context, so the op is changed in place to the form that
    // need not keep it.
    scalarvoid(o);
    EXPECT_EQ(o->op_type, OP_preinc);
    op_free(o);
}

TEST_F(Context, AssignmentInConditionWarns) {
    dowarn = true;
    OP* o = newASSIGNOP(0, pkg_scalar("x"), 0, num(1));
    ::testing::internal::CaptureStderr();
    // The check fires when the assignment becomes a condition, not when it is built. The new op
    // then owns it, so freeing r frees both.
    OP* r = newCONDOP(0, o, pkg_scalar("a"), pkg_scalar("b"));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Found = in conditional, should be =="), std::string::npos) << err;
    op_free(r);
}

TEST_F(Context, ArrayBaseAssignmentHappensAtCompileTime) {
    OP* base = newSVOP(OP_const, 0, newSViv(0));
    base->op_private |= OPPRIV_ARRAY_BASE;
    // A null result means that no op is left to run: the value has already gone into the compiling
    // state, which is checked next.
    EXPECT_EQ(newASSIGNOP(0, base, 0, num(1)), nullptr);
    EXPECT_EQ(compiling.cop_arybase, 1);
    compiling.cop_arybase = 0;
}

TEST_F(Context, DereferenceMarksAutovivification) {
    // $$r[0]: the scalar is dereferenced as an array
    OP* elem = newBINOP(OP_aelem, 0, ref(newAVREF(pkg_scalar("r")), OP_rv2av), num(0));
    // Goes from the element op through its rv2av to the inner rv2sv, the scalar that must hold the
    // array reference.
    OP* rv2sv = cUNOP(cBINOP(elem)->op_first)->op_first;
    ASSERT_EQ(rv2sv->op_type, OP_rv2sv);
    // The flag names the kind of container to create if $r is undefined when the element is
    // reached.
    EXPECT_TRUE(rv2sv->op_private & OPPRIV_VIVIFY_ARRAY);
    EXPECT_TRUE(rv2sv->op_flags & OPFLAG_MODIFIED);
    op_free(elem);
}

TEST_F(Context, LocalOnALexicalIsRefused) {
    declare("$x");
    OP* x = lexical("$x");
    std::string err = fatal([&] { mod(x, 0); });
    // The expected text is 34 characters long, so the comparison leaves out whatever follows it in
    // the message.
    EXPECT_EQ(err.substr(0, 34), "Can't localize lexical variable $x");
    op_free(x);
}

} // namespace
} // namespace zarn::test
