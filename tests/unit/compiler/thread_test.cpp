// Threading in execution order: linklist, the control-structure
// constructors and the peephole pass, checked through the dumps.
#include "compile_fixture.h"

namespace zarn::test {
namespace {

class Thread : public Compile {};

TEST_F(Thread, LinklistIsPostfixOrder) {
    OP* leaf = newOP(OP_pushmark, 0);
    leaf->op_next = nullptr;
    EXPECT_EQ(linklist(leaf), leaf);
    op_free(leaf);

    declare("$a");
    declare("$b");
    OP* sum = newBINOP(OP_add, 0, lexical("$a"), lexical("$b"));
    OP* start = linklist(sum);
    EXPECT_EQ(start, cBINOP(sum)->op_first);
    sum->op_next = nullptr;
    EXPECT_EQ(op_dump_thread(start), "padsv padsv add");
    op_free(sum);
}

TEST_F(Thread, TreeDumpShowsChildrenIndented) {
    declare("$a");
    OP* o = newBINOP(OP_add, 0, lexical("$a"), pkg_scalar("b"));
    EXPECT_EQ(op_dump_tree(o),
              "add [SCALAR,KIDS] p=0x02\n"
              "  padsv [SCALAR] (targ 1)\n"
              "  rv2sv [SCALAR,KIDS] p=0x01\n"
              "    gv [SCALAR] (*b)\n");
    op_free(o);
}

TEST_F(Thread, AndOrConditionalBranchToTheirOtherOps) {
    // $x && $y ; $x || $y ; $x ? $y : $z, after the peephole pass
    struct Case {
        const char* source;
        OP* (*build)();
        const char* exec;
    } cases[] = {
        {"$x && $y", [] { return newLOGOP(OP_and, 0, pkg_scalar("x"), pkg_scalar("y")); },
         "#1 gvsv [SCALAR] (*x)\n"
         "#2 and [KIDS] p=0x01 -> #4\n"
         "#3 null [KIDS] p=0x01 => end\n"
         "#4 gvsv [SCALAR] (*y) => #3\n"},
        // the not is dropped and || becomes &&
        {"!$x || $y",
         [] { return newLOGOP(OP_or, 0, invert(pkg_scalar("x")), pkg_scalar("y")); },
         "#1 gvsv [SCALAR] (*x)\n"
         "#2 and [KIDS] p=0x01 -> #4\n"
         "#3 null [KIDS] p=0x01 => end\n"
         "#4 gvsv [SCALAR] (*y) => #3\n"},
        {"$x ? $y : $z",
         [] { return newCONDOP(0, pkg_scalar("x"), pkg_scalar("y"), pkg_scalar("z")); },
         "#1 gvsv [SCALAR] (*x)\n"
         "#2 cond_expr [KIDS] p=0x01 -> #4 -> #5\n"
         "#3 null [KIDS] p=0x01 => end\n"
         "#4 gvsv [SCALAR] (*y) => #3\n"
         "#5 gvsv [SCALAR] (*z) => #3\n"},
    };
    for (const Case& c : cases) {
        OP* root = c.build();
        OP* start = linklist(root);
        root->op_next = nullptr;
        peep(start);
        EXPECT_EQ(op_dump_exec(start), c.exec) << c.source;
        op_free(root);
    }
}

TEST_F(Thread, WhileLoopThreadsBackToItsCondition) {
    // while ($x) { $y }
    OP* body = newSTATEOP(0, nullptr, pkg_scalar("y"));
    OP* loop = newWHILEOP(0, 1, nullptr, pkg_scalar("x"), body, nullptr);
    ASSERT_NE(loop, nullptr);
    OP* start = linklist(loop);
    loop->op_next = nullptr;
    peep(start);
    // enterloop's redo, next and last targets; the body returns to the test
    EXPECT_EQ(op_dump_exec(start),
              "#1 enterloop -> #5 -> #2 -> #4\n"
              "#2 gvsv [SCALAR] (*x)\n"
              "#3 and [KIDS] p=0x01 -> #5\n"
              "#4 leaveloop [KIDS] p=0x02 => end\n"
              "#5 nextstate [SCALAR] (line 1)\n"
              "#6 gvsv [SCALAR] (*y)\n"
              "#7 unstack [SCALAR] => #2\n");
    op_free(loop);
}

TEST_F(Thread, FalseLoopsCompileToNothingOrOnce) {
    EXPECT_EQ(newWHILEOP(0, 1, nullptr, num(0), newSTATEOP(0, nullptr, pkg_scalar("y")), nullptr),
              nullptr);
    // do { ... } while 0 runs its body once: the body itself comes back.
    OP* block = newUNOP(OP_null, OPFLAG_SPECIAL_FORM, pkg_scalar("y"));
    EXPECT_EQ(newLOOPOP(0, 1, num(0), block), block);
    op_free(block);
    // until (1) after a compile error: nothing is folded, so newLOGOP itself
    // drops the not and the body; the loop must not touch them afterwards.
    error_count = 1;
    EXPECT_EQ(newWHILEOP(0, 1, nullptr, invert(num(1)), newSTATEOP(0, nullptr, pkg_scalar("y")),
                         nullptr),
              nullptr);
    error_count = 0;
    // $y while 0: nothing runs; the body is gone, the constant stays.
    OP* none = newLOOPOP(0, 1, num(0), pkg_scalar("y"));
    EXPECT_EQ(none->op_type, OP_const);
    op_free(none);
}

TEST_F(Thread, PeepholeFusesGlobAccess) {
    // $x  ->  gvsv ;  $x[1]  ->  aelemfast ;  $x[300] stays
    OP* sv = pkg_scalar("x");
    OP* start = linklist(sv);
    sv->op_next = nullptr;
    peep(start);
    EXPECT_EQ(op_dump_thread(start), "gvsv");
    op_free(sv);

    struct Case {
        IV index;
        const char* thread;
    } cases[] = {{1, "aelemfast"}, {255, "aelemfast"}, {256, "gv rv2av const aelem"}};
    GV* x = glob("x", SVt_PVAV);
    U32 before = SvREFCNT(x);
    for (const Case& c : cases) {
        OP* elem = newBINOP(OP_aelem, 0, ref(pkg_array("x"), OP_rv2av), scalar(num(c.index)));
        OP* s = linklist(elem);
        elem->op_next = nullptr;
        peep(s);
        EXPECT_EQ(op_dump_thread(s), c.thread) << c.index;
        if (s->op_type == OP_aelemfast) {
            EXPECT_EQ(s->op_private, c.index);
        }
        op_free(elem);
        EXPECT_EQ(SvREFCNT(x), before) << "the fused op gives its glob back";
    }
}

} // namespace
} // namespace zarn::test
