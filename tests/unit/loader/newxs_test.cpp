// newXS: a native function as a named or anonymous subroutine, reuse of a
// forward declaration, redefinition, the BEGIN and END lists; the name
// helper dl_add_underscore.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "state/ops.h"
#include "compiler/op_build.h"
#include "driver/driver.h"
#include "loader/loader.h"
#include "runtime/stack.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/sv.h"

using namespace zarn;

namespace {

// The bodies are empty because only the addresses count: the cases compare CvXSUB with &native_one
// or &native_two to see which function a subroutine holds after newXS.
void native_one(CV*) {}
void native_two(CV*) {}

// One interpreter per process: compiled once, shared by every case here.
class Interp : public ::testing::Environment {
public:
    // Runs once, before the first test. The small program leaves two starting states in main:
    // declared, a forward declaration without a body, and defined_sub, which has a compiled one.
    // The cases below rely on both.
    void SetUp() override
    {
        // The arrays are static so that the strings stay valid for the whole process, and the list
        // ends in a null that the count of 3 leaves out.
        static char a0[] = "newxs", a1[] = "-e", a2[] = "sub declared; sub defined_sub { 1 }";
        static char* argv[] = {a0, a1, a2, nullptr};
        Interpreter* h = zarn_alloc();
        zarn_construct(h);
        ASSERT_EQ(zarn_parse(h, nullptr, 3, argv, nullptr), 0);
    }
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. Googletest owns the environment and deletes it, so nothing here may free it.
const auto* const env = ::testing::AddGlobalTestEnvironment(new Interp);

// Without GV_ADD the lookup does not make a missing glob, so the null checks in the cases mean
// something.
GV* glob(const char* name) { return gv_fetchpv(name, 0, SVt_PVCV); }

std::string glob_name(GV* gv) { return std::string(GvNAME(gv), GvNAMELEN(gv)); }

TEST(NewXS, NamedSubLivesInItsGlob)
{
    // Read before the call because newXS raises the counter. The test asks only that it grew, not
    // by how much.
    U32 generation = sub_generation;
    CV* cv = newXS("Ext::one", native_one, "Ext.c");
    ASSERT_NE(cv, nullptr);
    EXPECT_EQ(SvTYPE(cv), SVt_PVCV);
    EXPECT_GT(sub_generation, generation);
    GV* gv = glob("Ext::one");
    ASSERT_NE(gv, nullptr);
    EXPECT_EQ(GvCV(gv), cv);
    EXPECT_EQ(GvCVGEN(gv), 0u);
    // The link has to run both ways: the glob leads to the subroutine and the subroutine back to
    // its glob.
    EXPECT_EQ(CvGV(cv), gv);
    EXPECT_EQ(CvXSUB(cv), &native_one);
    EXPECT_EQ(CvFLAGS(cv) & CVFLAG_ANONYMOUS, 0);
    ASSERT_NE(CvFILEGV(cv), nullptr);
    EXPECT_EQ(glob_name(CvFILEGV(cv)), "_<Ext.c");
    EXPECT_EQ(zarn_get_cv("Ext::one", 0), cv);
}

TEST(NewXS, ForwardDeclarationIsReused)
{
    CV* stub = zarn_get_cv("main::declared", 0);
    ASSERT_NE(stub, nullptr);
    // No op tree means the stub is declared but not defined, so the newXS below fills it in and is
    // not a redefinition.
    ASSERT_EQ(CvROOT(stub), nullptr);
    CV* cv = newXS("main::declared", native_one, "Ext.c");
    // The same CV must come back, so that whatever already refers to the declaration reaches the
    // native function too.
    EXPECT_EQ(cv, stub);
    EXPECT_EQ(CvXSUB(cv), &native_one);
    EXPECT_EQ(CvGV(cv), glob("main::declared"));
}

TEST(NewXS, RedefinitionReplacesAndWarnsOnlyUnderW)
{
    struct Case {
        const char* name;
        bool warnings;
    } cases[] = {{"main::defined_sub", false}, {"Ext::twice", true}, {"Ext::quiet", false}};
    // These two give the later rows a native function to replace, while the first row replaces the
    // compiled defined_sub.
    newXS("Ext::twice", native_one, "Ext.c");
    newXS("Ext::quiet", native_one, "Ext.c");
    for (const Case& c : cases) {
        CV* old = zarn_get_cv(c.name, 0);
        ASSERT_NE(old, nullptr) << c.name;
        bool saved = dowarn;
        dowarn = c.warnings;
        testing::internal::CaptureStderr();
        CV* cv = newXS(c.name, native_two, "Ext.c");
        std::string err = testing::internal::GetCapturedStderr();
        dowarn = saved;
        EXPECT_EQ(zarn_get_cv(c.name, 0), cv) << c.name;
        EXPECT_EQ(CvXSUB(cv), &native_two) << c.name;
        // For defined_sub this shows that the old op tree is gone; a subroutine must not hold both
        // a tree and a native function.
        EXPECT_EQ(CvROOT(cv), nullptr) << c.name;
        // Searching backwards from position 0 can only match at position 0, so this tests for a
        // prefix and leaves the rest of the message open.
        if (c.warnings)
            EXPECT_EQ(err.rfind(std::string("Subroutine ") + c.name + " redefined", 0), 0u) << err;
        else
            EXPECT_EQ(err, "") << c.name;
    }
}

TEST(NewXS, AnonymousSubIsDetached)
{
    CV* cv = newXS(nullptr, native_one, "Ext.c");
    ASSERT_NE(cv, nullptr);
    EXPECT_NE(CvFLAGS(cv) & CVFLAG_ANONYMOUS, 0);
    EXPECT_EQ(CvXSUB(cv), &native_one);
    GV* anon = glob("__ANON__");
    ASSERT_NE(anon, nullptr);
    // The anonymous subroutine names this glob as its own but does not fill its code slot, so
    // lookups by name do not find it and the test has to free it itself.
    EXPECT_EQ(GvCV(anon), nullptr);
    EXPECT_EQ(CvGV(cv), anon);
    sv_free(cv);
}

TEST(NewXS, BeginIsQueuedLastAndEndFirst)
{
    // An empty array has a fill of -1, so begins + 1 is the index of the new entry whether or not
    // the list exists yet: with no list it is 0.
    I32 begins = beginav ? AvFILLp(beginav) : -1;
    newXS("Ext::BEGIN", native_one, "Ext.c");
    ASSERT_NE(beginav, nullptr);
    ASSERT_EQ(AvFILLp(beginav), begins + 1);
    EXPECT_EQ(AvARRAY(beginav)[AvFILLp(beginav)], glob("Ext::BEGIN"));

    newXS("Ext::END", native_one, "Ext.c");
    // The second END goes in front of the first, so Other::END ends up at index 0 and Ext::END at
    // 1. The lists hold globs, not CVs.
    newXS("Other::END", native_two, "Ext.c");
    ASSERT_NE(endav, nullptr);
    ASSERT_GE(AvFILLp(endav), 1);
    EXPECT_EQ(AvARRAY(endav)[0], glob("Other::END"));
    EXPECT_EQ(AvARRAY(endav)[1], glob("Ext::END"));

    // Only the last component counts.
    I32 ends = AvFILLp(endav);
    // A test for END as a mere suffix would catch the first name, and as a mere prefix the second.
    newXS("Ext::NOT_END", native_one, "Ext.c");
    newXS("Ext::ENDING", native_one, "Ext.c");
    EXPECT_EQ(AvFILLp(endav), ends);

    // Out of the lists again: this process never runs them.
    av_clear(beginav);
    av_clear(endav);
}

TEST(NewXS, BootRegistersTheLoader)
{
    newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, "zarnmain");
    EXPECT_NE(zarn_get_cv("DynaLoader::boot_DynaLoader", 0), nullptr);
    // Registering the boot function does not run it, so the loader's own subroutines must not
    // exist until the call below.
    EXPECT_EQ(zarn_get_cv("DynaLoader::dl_error", 0), nullptr);
    SV** sp = stack_sp;
    // The mark goes down before the argument so that the callee can tell where its arguments
    // begin. The local sp must be stored back in stack_sp before the call, or the pushed argument
    // would not be seen.
    PUSHMARK(sp);
    EXTEND(sp, 1);
    *++sp = sv_2mortal(newSVpv("DynaLoader", 0));
    stack_sp = sp;
    I32 count = zarn_call_pv("DynaLoader::boot_DynaLoader", WANT_SCALAR);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(*stack_sp, &sv_yes);
    stack_sp -= count;
    for (const char* name : {"dl_load_file", "dl_find_symbol", "dl_undef_symbols", "dl_install_xsub",
                             "dl_error"}) {
        CV* cv = zarn_get_cv((std::string("DynaLoader::") + name).c_str(), 0);
        ASSERT_NE(cv, nullptr) << name;
        EXPECT_NE(CvXSUB(cv), nullptr) << name;
        EXPECT_EQ(glob_name(CvFILEGV(cv)), "_<DynaLoader") << name;
    }
}

TEST(DlAddUnderscore, PrefixesTheName)
{
    char out[32];
    EXPECT_EQ(dl_add_underscore("boot_Foo", out), out);
    EXPECT_STREQ(out, "_boot_Foo");
    // The buffer still holds the longer name from before, so this also shows that the terminator
    // is written right after the underscore.
    EXPECT_STREQ(dl_add_underscore("", out), "_");
}

} // namespace
