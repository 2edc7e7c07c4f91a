// Pads: slot allocation, the visibility of lexical names, closures.
#include "compile_fixture.h"

#include <cstring>

namespace zarn::test {
namespace {

// Drives the compile-time pad directly instead of through source text: pad_allocmy adds a name, a
// new statement op or intro_my makes it visible, pad_findmy looks it up and block_end hides it
// again. The globals compcv, comppad, comppad_name and curpad select the current sub's pad, so a
// test that switches to an inner sub puts all four back. Temporaries live in the same pad and are
// recycled by pad_reset and pad_free. The closure tests go on to cv_clone, which binds an inner
// sub to the variables present at that moment.
class Pad : public Compile {};

TEST_F(Pad, ANameIsVisibleFromTheNextStatement) {
    char x[] = "$x";
    PadOffset off = pad_allocmy(x);
    EXPECT_EQ(pad_findmy("$x"), 0u);   // my $x = $x reads the outer $x
    // Constructing a statement op introduces the pending names; the op itself is of no further use
    // and is freed at once.
    op_free(newSTATEOP(0, nullptr, nullptr));
    EXPECT_EQ(pad_findmy("$x"), off);
    EXPECT_TRUE(SvFLAGS(curpad[off]) & SVF_PAD_MY);
}

TEST_F(Pad, IntroMyMakesANameVisibleInsideTheStatement) {
    // for (my $i = 0; $i < 3; $i++): the condition and the step see $i
    char i[] = "$i";
    PadOffset off = pad_allocmy(i);
    EXPECT_EQ(pad_findmy("$i"), 0u);
    // Introduces the pending name without building a statement op, since the loop header is still
    // one statement.
    intro_my();
    EXPECT_EQ(pad_findmy("$i"), off);
    op_free(newSTATEOP(0, nullptr, nullptr));   // nothing pending any more
    EXPECT_EQ(pad_findmy("$i"), off);
}

TEST_F(Pad, TheLatestDeclarationWins) {
    PadOffset first = declare("$x");
    char x[] = "$x";
    PadOffset second = pad_allocmy(x);
    EXPECT_EQ(pad_findmy("$x"), first);   // within its own statement
    op_free(newSTATEOP(0, nullptr, nullptr));
    EXPECT_EQ(pad_findmy("$x"), second);
    // A redeclaration gets a slot of its own, so ops already compiled against the first offset
    // keep their variable.
    EXPECT_NE(first, second);
}

TEST_F(Pad, BlockEndEndsTheScope) {
    PadOffset outer = declare("$x");
    // The returned floor marks the state before the block and must be handed to the matching
    // block_end.
    I32 floor = block_start();
    PadOffset inner = declare("$x");
    PadOffset only_inner = declare("@list");
    EXPECT_EQ(pad_findmy("$x"), inner);
    EXPECT_EQ(pad_findmy("@list"), only_inner);
    op_free(block_end(1, floor, nullptr));
    op_free(newSTATEOP(0, nullptr, nullptr));
    EXPECT_EQ(pad_findmy("$x"), outer);
    EXPECT_EQ(pad_findmy("@list"), 0u);
    // Only the name went out of scope: the slot still holds its array, which ops compiled inside
    // the block address by this offset.
    EXPECT_EQ(SvTYPE(curpad[only_inner]), SVt_PVAV);
}

TEST_F(Pad, LargePadsFollowTheSameRules) {
    // Past a few dozen names the lookup goes through an index.
    PadOffset first[100];
    for (int i = 0; i < 100; ++i) {
        std::string name = "$n" + std::to_string(i);
        first[i] = declare(name.c_str());
    }
    EXPECT_EQ(pad_findmy("$n5"), first[5]);
    EXPECT_EQ(pad_findmy("$n99"), first[99]);
    // $n10 was declared but $n100 was not, so a lookup that matched only a prefix would fail here.
    EXPECT_EQ(pad_findmy("$n100"), 0u);
    I32 floor = block_start();
    PadOffset inner = declare("$n5");
    char pending[] = "$n7";
    PadOffset declared = pad_allocmy(pending);
    EXPECT_EQ(pad_findmy("$n5"), inner);
    EXPECT_EQ(pad_findmy("$n7"), first[7]);   // not introduced yet
    op_free(newSTATEOP(0, nullptr, nullptr));
    EXPECT_EQ(pad_findmy("$n7"), declared);
    op_free(block_end(1, floor, nullptr));
    op_free(newSTATEOP(0, nullptr, nullptr));
    // Leaving the block must bring the outer slots back for both names, not merely forget the
    // inner ones.
    EXPECT_EQ(pad_findmy("$n5"), first[5]);
    EXPECT_EQ(pad_findmy("$n7"), first[7]);
}

TEST_F(Pad, GlobalNamesAreRefused) {
    // A control character is shown as a caret and a letter: 0x17 ^ 0x40 is 0x57, which is W.
    struct Case {
        const char* name;
        const char* shown;
    } cases[] = {{"$_", "$_"}, {"$1", "$1"}, {"$\x17", "$^W"}};
    for (const Case& c : cases) {
        char buf[16];
        std::strcpy(buf, c.name);
        std::string err = fatal([&] { pad_allocmy(buf); });
        EXPECT_EQ(err, std::string("Can't use global ") + c.shown + " in \"my\" at  line 1.\n");
    }
    // $_x begins like the global $_ but is an ordinary name, so the refusal must look past the
    // second character.
    char ok[] = "$_x";
    EXPECT_NE(pad_allocmy(ok), 0u);
}

TEST_F(Pad, TemporariesAreReusedStatementByStatement) {
    PadOffset a = pad_alloc(OP_add, SVF_PAD_TEMP);
    PadOffset b = pad_alloc(OP_add, SVF_PAD_TEMP);
    EXPECT_NE(a, b);
    // After the reset both slots are free again and come back in the same order, which keeps the
    // pad from growing with each statement.
    pad_reset();
    EXPECT_EQ(pad_alloc(OP_add, SVF_PAD_TEMP), a);
    EXPECT_EQ(pad_alloc(OP_add, SVF_PAD_TEMP), b);

    tainting = true;   // a tainted temporary must not reach another statement
    pad_reset();
    PadOffset c = pad_alloc(OP_add, SVF_PAD_TEMP);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    // tainting is a global, so it is cleared again for the tests that run later in this process.
    tainting = false;
}

TEST_F(Pad, FreedTemporaryIsHandedOutNext) {
    PadOffset a = pad_alloc(OP_add, SVF_PAD_TEMP);
    pad_alloc(OP_add, SVF_PAD_TEMP);
    // The second temporary is still in use, so only a can be reused; the next allocation takes it
    // instead of extending the pad.
    pad_free(a);
    EXPECT_EQ(pad_alloc(OP_add, SVF_PAD_TEMP), a);
}

TEST_F(Pad, AnInnerSubCapturesTheOuterLexical) {
    PadOffset outer_off = declare("$x");
    SV* outer_var = curpad[outer_off];
    CV* outer = compcv;
    AV* outer_pad = comppad;
    AV* outer_names = comppad_name;

    // sub { $x }
    CV* inner = static_cast<CV*>(newSV(0));
    sv_upgrade(inner, SVt_PVCV);
    // The inner sub owns a reference to its outer one, hence sv_newref. This link is what lets a
    // lookup continue outwards.
    CvOUTSIDE(inner) = static_cast<CV*>(sv_newref(outer));
    compcv = inner;
    pad_new_for(inner);
    // The new pad has no $x, so the lookup goes on to the outer sub and enters the captured
    // variable in a slot of the inner pad. That slot holds the very same SV, not a copy.
    PadOffset captured = pad_findmy("$x");
    ASSERT_NE(captured, 0u);
    EXPECT_EQ(curpad[captured], outer_var);
    EXPECT_TRUE(SvFLAGS(AvARRAY(comppad_name)[captured]) & SVF_FAKE);
    // A sub that captured a variable cannot be shared between evaluations, since each may meet a
    // different $x.
    EXPECT_TRUE(CvFLAGS(inner) & CVFLAG_NEEDS_CLONE);
    EXPECT_EQ(pad_findmy("$y"), 0u);

    compcv = outer;
    comppad = outer_pad;
    comppad_name = outer_names;
    // curpad points into the array of comppad, so it is derived last, once comppad is back.
    curpad = AvARRAY(comppad);
}

TEST_F(Pad, EachCloneKeepsTheVariableOfItsMoment) {
    PadOffset outer_off = declare("$x");
    CV* outer = compcv;
    AV* outer_pad = comppad;
    AV* outer_names = comppad_name;

    // sub { $x }, compiled inside
    CV* proto = static_cast<CV*>(newSV(0));
    sv_upgrade(proto, SVt_PVCV);
    CvOUTSIDE(proto) = static_cast<CV*>(sv_newref(outer));
    compcv = proto;
    pad_new_for(proto);
    PadOffset slot = pad_findmy("$x");
    ASSERT_NE(slot, 0u);
    ASSERT_TRUE(CvFLAGS(proto) & CVFLAG_NEEDS_CLONE);
    compcv = outer;
    comppad = outer_pad;
    comppad_name = outer_names;
    curpad = AvARRAY(comppad);

    // Run time: the statement after the declaration evaluates sub {...}.
    U32 saved_seq = compiling.cop_seq;
    // Moves the current position past the introduction of $x, so that the name counts as visible
    // while cloning; the old value returns at the end.
    compiling.cop_seq = cop_seqmax;
    SV* first_var = curpad[outer_off];
    CV* first = cv_clone(proto);
    EXPECT_TRUE(CvFLAGS(first) & CVFLAG_IS_CLONE);
    // Entry 1 of the padlist is the pad with the values. A clone uses the same slot number as its
    // prototype.
    AV* first_pad = static_cast<AV*>(AvARRAY(CvPADLIST(first))[1]);
    EXPECT_EQ(AvARRAY(first_pad)[slot], first_var);

    // The scope is left while the closure holds $x: a fresh $x replaces it.
    SV* second_var = newSV(0);
    SvFLAGS(second_var) |= SVF_PAD_BUSY | SVF_PAD_MY;
    // This drops only the pad's own reference; the first clone keeps the old variable alive, so
    // first_var can still be compared below.
    sv_free(curpad[outer_off]);
    AvARRAY(comppad)[outer_off] = second_var;
    curpad = AvARRAY(comppad);
    CV* second = cv_clone(proto);
    AV* second_pad = static_cast<AV*>(AvARRAY(CvPADLIST(second))[1]);
    EXPECT_EQ(AvARRAY(second_pad)[slot], second_var);
    EXPECT_EQ(AvARRAY(first_pad)[slot], first_var);   // the first clone keeps the old one
    EXPECT_EQ(curpad, AvARRAY(comppad));              // the compile-time pad is back
    EXPECT_EQ(compcv, outer);
    compiling.cop_seq = saved_seq;
    sv_free(first);
    sv_free(second);
}

} // namespace
} // namespace zarn::test
