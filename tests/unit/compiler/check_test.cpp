// Check routines: argument checking, defaults and rebuilt constructs.
#include "compile_fixture.h"

namespace zarn::test {
namespace {

// Adds nothing to the fixture, but gives these tests their own suite name, and each one starts
// from the state that Compile::SetUp prepares.
class Check : public Compile {};

// Builds a list operator the way the grammar does: convert(type, list).
OP* listop(I32 type, OP* args) { return convert(type, 0, args); }

TEST_F(Check, ArgumentCountsAreEnforced) {
    struct Case {
        const char* source;
        // A function rather than a finished op, because the constructors themselves report the
        // error. Calling it inside the loop puts the message into the capture and the count after
        // the reset.
        OP* (*build)();
        const char* error;   // empty: accepted
    } cases[] = {
        {"index($s)", [] { return listop(OP_index, pkg_scalar("s")); },
         "Not enough arguments for index"},
        {"index($s, 'a', 1, 2)",
         [] {
             // Each append_elem adds one operand at the end, so this nesting yields four: $s, 'a',
             // 1 and 2.
             return listop(OP_index,
                           append_elem(OP_list,
                                       append_elem(OP_list,
                                                   append_elem(OP_list, pkg_scalar("s"), str("a")),
                                                   num(1)),
                                       num(2)));
         },
         "Too many arguments for index"},
        {"push @a", [] { return listop(OP_push, pkg_array("a")); }, ""},
        {"keys $x", [] { return newUNOP(OP_keys, 0, pkg_scalar("x")); },
         "Type of arg 1 to keys must be hash (not scalar deref)"},
    };
    for (const Case& c : cases) {
        error_count = 0;
        ::testing::internal::CaptureStderr();
        OP* o = c.build();
        std::string err = ::testing::internal::GetCapturedStderr();
        if (*c.error) {
            // Exactly one error is wanted, so a bad call that set off a second complaint would
            // fail as well.
            EXPECT_EQ(error_count, 1) << c.source;
            EXPECT_NE(err.find(c.error), std::string::npos) << c.source << ": " << err;
        } else {
            EXPECT_EQ(error_count, 0) << c.source << ": " << err;
        }
        error_count = 0;
        op_free(o);
    }
}

// The old spelling push(a, 1) must draw a warning but no error, and the bareword must end up as
// the same kind of op that @a gives.
TEST_F(Check, BarewordArrayArgumentWarnsAndWorks) {
    dowarn = true;
    ::testing::internal::CaptureStderr();
    OP* o = listop(OP_push, append_elem(OP_list, bare("a"), num(1)));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Array @a missing the @ in argument 1 of push()"), std::string::npos) << err;
    EXPECT_EQ(error_count, 0);
    // The first child is the pushmark, so the first real argument is its sibling.
    OP* arg = cLISTOP(o)->op_first->op_sibling;
    EXPECT_EQ(arg->op_type, OP_rv2av);
    op_free(o);
}

TEST_F(Check, MissingOperandDefaultsToUnderscore) {
    // length  ->  length($_)
    OP* o = newOP(OP_length, 0);
    // ASSERT stops the test here on a mismatch, since the casts below depend on the shape length,
    // then rv2sv, then gv.
    ASSERT_EQ(o->op_type, OP_length);
    OP* arg = cUNOP(o)->op_first;
    ASSERT_EQ(arg->op_type, OP_rv2sv);
    EXPECT_STREQ(GvNAME(cGVOP(cUNOP(arg)->op_first)->op_gv), "_");
    op_free(o);
}

TEST_F(Check, ShiftOutsideASubShiftsArgv) {
    // Zero stands for code outside any sub, where shift takes @ARGV. The nonzero value set further
    // down selects @_ instead.
    subline = 0;
    OP* o = newOP(OP_shift, 0);
    OP* av = cUNOP(o)->op_first;
    ASSERT_EQ(av->op_type, OP_rv2av);
    EXPECT_STREQ(GvNAME(cGVOP(cUNOP(av)->op_first)->op_gv), "ARGV");
    op_free(o);
    subline = 10;
    o = newOP(OP_shift, 0);
    av = cUNOP(o)->op_first;
    EXPECT_STREQ(GvNAME(cGVOP(cUNOP(av)->op_first)->op_gv), "_");
    op_free(o);
    // SetUp does not reset subline, so a value left at 10 would carry over into later tests.
    subline = 0;
}

TEST_F(Check, PrintOfABarewordPrintsUnderscoreToIt) {
    // print STDOUT;
    OP* o = listop(OP_print, bare("STDOUT"));
    // The lone bareword is taken as the handle, not as text to print. The flag records that a
    // handle operand is present, and $_ is then supplied as the item after it.
    EXPECT_TRUE(o->op_flags & OPFLAG_STACKED_OPERAND);
    OP* fh = cLISTOP(o)->op_first->op_sibling;
    ASSERT_EQ(fh->op_type, OP_rv2gv);
    ASSERT_NE(fh->op_sibling, nullptr);
    EXPECT_EQ(fh->op_sibling->op_type, OP_rv2sv);
    op_free(o);
}

TEST_F(Check, RequireOfAPackageNameLoadsItsFile) {
    OP* o = newUNOP(OP_require, 0, bare("Foo::Bar::Baz"));
    OP* k = cUNOP(o)->op_first;
    ASSERT_EQ(k->op_type, OP_const);
    EXPECT_STREQ(SvPVX(cSVOP(k)->op_sv), "Foo/Bar/Baz.zu");
    // The name has 13 characters. Each of the two :: pairs shrinks to one slash, leaving 11, and
    // .zu brings it to 14, so the stored length must follow the edited text.
    EXPECT_EQ(SvCUR(cSVOP(k)->op_sv), 14u);
    op_free(o);
}

TEST_F(Check, DeleteNeedsAHashElement) {
    OP* elem = newBINOP(OP_aelem, 0, ref(pkg_array("x"), OP_rv2av), num(0));
    std::string err = fatal([&] { newUNOP(OP_delete, 0, elem); });
    EXPECT_EQ(err, "delete argument is not a HASH element at  line 1.\n");
}

TEST_F(Check, EvalBlockBecomesEntertryLeavetry) {
    // A statement as operand marks the block form of eval; the second half passes a plain
    // expression, which stands for the string form.
    OP* body = newSTATEOP(0, nullptr, pkg_scalar("x"));
    OP* o = newUNOP(OP_entereval, 0, body);
    ASSERT_EQ(o->op_type, OP_leavetry);
    OP* enter = cLISTOP(o)->op_first;
    EXPECT_EQ(enter->op_type, OP_entertry);
    // The entry op has to point at its own leavetry, which is the op returned to the caller in
    // place of an entereval.
    EXPECT_EQ(cLOGOP(enter)->op_other, o);
    op_free(o);

    // Only the strict bit is set here, so the block-scope bit expected below is added while the op
    // is being built.
    hints = HINT_STRICT_REFS;
    o = newUNOP(OP_entereval, 0, pkg_scalar("s"));
    EXPECT_EQ(o->op_type, OP_entereval);
    EXPECT_EQ(o->op_targ, HINT_STRICT_REFS | HINT_BLOCK_SCOPE);   // the hints in force
    op_free(o);
}

TEST_F(Check, ConstantsAreReadOnlyAndNamesBecomeGlobs) {
    OP* c = num(3);
    EXPECT_TRUE(SvREADONLY(cSVOP(c)->op_sv));
    OP* o = newUNOP(OP_rv2sv, 0, c);
    OP* k = cUNOP(o)->op_first;
    // The constant 3 serves as a variable name, so a glob op has taken its place under rv2sv.
    EXPECT_EQ(k->op_type, OP_gv);
    hints = HINT_STRICT_REFS;
    OP* s = newUNOP(OP_rv2av, 0, str("list"));
    // Under strict refs the op is still marked, even though the constant name was already resolved
    // to a glob.
    EXPECT_TRUE(s->op_private & OPPRIV_STRICT_REFS);
    EXPECT_STREQ(GvNAME(cGVOP(cUNOP(s)->op_first)->op_gv), "list");
    op_free(o);
    op_free(s);
}

TEST_F(Check, PrototypesCheckTheirArguments) {
    // sub f($$);
    GV* gv = glob("f", SVt_PVCV);
    CV* cv = static_cast<CV*>(newSV(0));
    sv_upgrade(cv, SVt_PVCV);
    // The string value of a CV holds its prototype, so this sub demands two scalar arguments.
    sv_setpv(cv, "$$");
    // The back pointer takes a reference of its own to the glob, while the line below hands the
    // new CV to the glob.
    CvGV(cv) = static_cast<GV*>(sv_newref(gv));
    GvCV(gv) = cv;
    // Builds the call as the grammar would: the arguments come first and the op naming the sub
    // goes last in the list.
    auto call = [&](OP* args, I32 flags) {
        OP* cvref = newCVREF(flags, newGVOP(OP_gv, 0, gv));
        return newUNOP(OP_entersub, OPFLAG_STACKED_OPERAND, append_elem(OP_list, args, cvref));
    };
    struct Case {
        const char* source;
        OP* args;
        // Goes to newCVREF, with private op bits shifted up by eight. The ampersand case passes
        // one argument to a two-argument prototype and must still be accepted, since that form
        // skips the check.
        I32 flags;
        const char* error;
    } cases[] = {
        {"f(1)", num(1), 0, "Not enough arguments for main::f"},
        {"f(1,2,3)", append_elem(OP_list, append_elem(OP_list, num(1), num(2)), num(3)), 0,
         "Too many arguments for main::f"},
        {"f(1,2)", append_elem(OP_list, num(1), num(2)), 0, ""},
        {"&f(1)", num(1), OPPRIV_AMPERSAND_CALL << 8, ""},
    };
    for (Case& c : cases) {
        error_count = 0;
        ::testing::internal::CaptureStderr();
        OP* o = call(c.args, c.flags);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (*c.error)
            EXPECT_NE(err.find(c.error), std::string::npos) << c.source << ": " << err;
        else
            EXPECT_EQ(error_count, 0) << c.source << ": " << err;
        error_count = 0;
        op_free(o);
    }
}

TEST_F(Check, AnonymousSubsAreNotKeptInTheAnonGlob) {
    // After a compilation error the body is discarded; the anoncode op
    // still owns the sub, so the __ANON__ glob must not point at it.
    for (int round = 0; round < 2; ++round) {
        // The globals describing the sub under compilation are replaced below, so they are kept
        // here and put back by hand at the end of the round.
        CV* outer = compcv;
        AV* outer_pad = comppad;
        AV* outer_names = comppad_name;
        I32 floor = savestack_ix;
        compcv = static_cast<CV*>(newSV(0));
        sv_upgrade(compcv, SVt_PVCV);
        pad_new_for(compcv);
        OP* body = newSTATEOP(0, nullptr, pkg_scalar("x"));
        // Imitates a body that failed to compile; newANONSUB reads the count, so it is cleared
        // only after that call.
        error_count = 1;
        OP* ref = newANONSUB(floor, nullptr, body);
        error_count = 0;
        // The second round repeats the check after the first sub has been freed with its op, when
        // a pointer kept in the glob would be stale.
        EXPECT_EQ(GvCV(glob("__ANON__", SVt_PVCV)), nullptr);
        OP* code = cUNOP(ref)->op_first;   // \ of a list: past the list and its pushmark
        if (code->op_type == OP_null)
            code = cUNOP(code)->op_first->op_sibling;
        ASSERT_EQ(code->op_type, OP_anoncode);
        EXPECT_TRUE(CvFLAGS(static_cast<CV*>(cSVOP(code)->op_sv)) & CVFLAG_ANONYMOUS);
        compcv = outer;
        comppad = outer_pad;
        comppad_name = outer_names;
        // curpad points into the array of comppad, so it can be recomputed only after comppad is
        // restored.
        curpad = AvARRAY(comppad);
        op_free(ref);
    }
}

TEST_F(Check, APrototypeMustBeAConstant) {
    // sub p<FH> {...}: whatever the parser hands over, only a constant is a
    // prototype; anything else is dropped.
    CV* outer = compcv;
    AV* outer_pad = comppad;
    AV* outer_names = comppad_name;
    I32 floor = savestack_ix;
    compcv = static_cast<CV*>(newSV(0));
    sv_upgrade(compcv, SVt_PVCV);
    pad_new_for(compcv);
    OP* not_a_proto = newUNOP(OP_readline, 0, newGVOP(OP_gv, 0, glob("FH", SVt_PVIO)));
    CV* cv = newSUB(floor, str("p"), not_a_proto, newSTATEOP(0, nullptr, num(1)));
    // No string value means no prototype was stored. The sub itself must still be defined, as the
    // next check shows.
    EXPECT_FALSE(SvPOK(cv));
    EXPECT_EQ(GvCV(glob("p", SVt_PVCV)), cv);
    compcv = outer;
    comppad = outer_pad;
    comppad_name = outer_names;
    curpad = AvARRAY(comppad);
}

TEST_F(Check, ExecFollowedByAStatementWarns) {
    dowarn = true;
    OP* seq = append_list(OP_lineseq,
                          newSTATEOP(0, nullptr, listop(OP_exec, str("x"))),
                          newSTATEOP(0, nullptr, listop(OP_print, str("y"))));
    OP* root = newUNOP(OP_leavesub, 0, seq);
    OP* start = linklist(root);
    // Cutting the link after the root ends the execution chain there, so peep has a definite place
    // to stop.
    root->op_next = nullptr;
    ::testing::internal::CaptureStderr();
    // The warning comes from this pass over the linked ops and not from the constructors, so the
    // capture begins just before it.
    peep(start);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Statement unlikely to be reached"), std::string::npos) << err;
    EXPECT_NE(err.find("(Maybe you meant system() when you said exec()?)"), std::string::npos);
    op_free(root);
}

} // namespace
} // namespace zarn::test
