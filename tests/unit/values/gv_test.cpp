// Globs and stashes: qualified names, names forced into main, special
// names, full names, generated names, the single-use report, method lookup.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "fixture.h"

using namespace zarn;

namespace {

class Globs : public ::testing::Test {
protected:
    void SetUp() override { test::make_world(); }
};

// A missing glob is created, and a repeated fetch marks it as used more than once. Tests of
// absence or of single use therefore call gv_fetchpv themselves.
GV* fetch(const char* name, I32 type = SVt_PV) { return gv_fetchpv(name, GV_ADD, type); }

// The name is copied into a std::string before the scratch scalar that holds it is freed.
std::string fullname(GV* gv)
{
    SV* sv = newSV(0);
    gv_fullname(sv, gv);
    std::string s = test::text(sv);
    sv_free(sv);
    return s;
}

// A quote between names separates packages just as a double colon does, and a leading main:: or
// bare :: adds nothing to the path. All spellings must reach the same glob, not merely globs with
// equal names.
TEST_F(Globs, QualifiedSpellingsNameOneGlob)
{
    GV* gv = fetch("Foo::Bar::baz");
    ASSERT_NE(gv, nullptr);
    EXPECT_EQ(fetch("Foo'Bar'baz"), gv);
    EXPECT_EQ(fetch("Foo::Bar'baz"), gv);
    EXPECT_EQ(fetch("main::Foo::Bar::baz"), gv);
    EXPECT_EQ(fetch("::Foo::Bar::baz"), gv);
    EXPECT_EQ(fullname(gv), "Foo::Bar::baz");
    EXPECT_STREQ(HvNAME(GvSTASH(gv)), "Foo::Bar");

    EXPECT_EQ(fetch("::x"), fetch("main::x"));
    EXPECT_EQ(GvSTASH(fetch("::x")), defstash);
}

// With no name after it the quote separates nothing, so this is a variable in main and not an
// entry for package Foo.
TEST_F(Globs, TrailingQuoteIsPartOfTheName)
{
    GV* gv = fetch("Foo'");
    EXPECT_EQ(GvSTASH(gv), defstash);
    EXPECT_EQ(fullname(gv), "main::Foo'");
}

TEST_F(Globs, PackageEntries)
{
    // A name ending in a double colon means the package's own entry. It is kept in the parent
    // stash under a key that includes the colons, hence the length of 5.
    GV* foo = gv_fetchpv("Foo::", GV_ADD, SVt_PVHV);
    SV** entry = hv_fetch(defstash, "Foo::", 5, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(*entry, foo);
    EXPECT_EQ(gv_fetchpv("::", GV_ADD, SVt_PVHV), *hv_fetch(defstash, "main::", 6, 0));
    EXPECT_EQ(GvHV(gv_fetchpv("::", GV_ADD, SVt_PVHV)), defstash);   // main:: holds itself
    // Since main:: is an entry of main that leads back to main, repeating it goes round in place
    // and ends in the same stash.
    EXPECT_EQ(GvSTASH(fetch("main::main::main::y")), defstash);

    HV* stash = gv_stashpv("Quux", 1);
    ASSERT_NE(stash, nullptr);
    EXPECT_STREQ(HvNAME(stash), "Quux");
    EXPECT_EQ(GvHV(gv_fetchpv("Quux::", 0, SVt_PVHV)), stash);
    EXPECT_EQ(GvHV(gv_fetchpv("main::Quux::", 0, SVt_PVHV)), stash);
    EXPECT_EQ(gv_stashpv("Quux", 0), stash);
    EXPECT_EQ(gv_stashpv("NoSuchPackage", 0), nullptr);
    SV* name = newSVpv("Quux", 0);
    EXPECT_EQ(gv_stashsv(name, 0), stash);
    sv_free(name);
}

TEST_F(Globs, LookupWithoutAddCreatesNothing)
{
    EXPECT_EQ(gv_fetchpv("Nowhere::thing", 0, SVt_PV), nullptr);
    // The failed lookup must not leave an empty package behind either.
    EXPECT_EQ(hv_fetch(defstash, "Nowhere::", 9, 0), nullptr);
    EXPECT_EQ(gv_fetchpv("never_seen", 0, SVt_PV), nullptr);
}

TEST_F(Globs, SpecialNamesResolveInMainFromAnyPackage)
{
    HV* foo = gv_stashpv("Foo", 1);
    // While this object lives, Foo is the running package, so an unqualified name would normally
    // land there. The listed names must end up in main regardless.
    test::RunIn in(foo);
    const char* forced[] = {"STDIN", "STDOUT", "STDERR", "ENV", "INC", "ARGV", "ARGVOUT", "SIG",
                            "_", "1", "10", "`", "/", ",", "\024"};
    for (const char* name : forced)
        EXPECT_EQ(GvSTASH(fetch(name)), defstash) << name;
    // The match is on the whole name and its case: stdin and STDINX are ordinary names and stay in
    // Foo.
    EXPECT_EQ(GvSTASH(fetch("stdin")), foo);
    EXPECT_EQ(GvSTASH(fetch("STDINX")), foo);
    EXPECT_EQ(GvSTASH(fetch("x")), foo);
}

TEST_F(Globs, CompileTimeNamesGoToTheCompilingPackage)
{
    HV* bar = gv_stashpv("Bar", 1);
    // Here the package comes from curstash, the one being compiled into, not from a running
    // statement. It is global state and is put back at the end of the case.
    curstash = bar;
    EXPECT_EQ(GvSTASH(fetch("lexed")), bar);
    EXPECT_EQ(GvSTASH(fetch("ENV", SVt_PVHV)), defstash);
    curstash = defstash;
}

// Fetching a special name does more than create a glob. Depending on the name, it attaches magic,
// sets a starting value, makes the scalar read-only or records the glob in a global.
TEST_F(Globs, SpecialNamesGetTheirInitialState)
{
    GV* ten = fetch("10");
    EXPECT_NE(mg_find(GvSV(ten), 0), nullptr);
    EXPECT_TRUE(SvREADONLY(GvSV(ten)));
    EXPECT_TRUE(SvREADONLY(GvSV(fetch("+"))));

    // Cleared first, so that a true value afterwards can only come from fetching this name.
    sawampersand = false;
    GV* amp = fetch("&");
    EXPECT_TRUE(SvREADONLY(GvSV(amp)));
    EXPECT_TRUE(sawampersand);
    EXPECT_EQ(ampergv, amp);

    EXPECT_EQ(test::text(GvSV(fetch(";"))), "\034");
    EXPECT_EQ(test::text(GvSV(fetch("]"))), "5.003");
    EXPECT_EQ(test::text(GvSV(fetch(":"))), " \n-");
    EXPECT_NE(mg_find(GvSV(fetch(":")), 0), nullptr);
    GV* ff = fetch("\014");
    EXPECT_EQ(formfeed, GvSV(ff));
    EXPECT_EQ(test::text(formfeed), "\f");
    EXPECT_NE(mg_find(GvSV(fetch("!")), 0), nullptr);
    EXPECT_EQ(mg_find(GvSV(fetch("!!")), 0), nullptr);   // only the single-character name

    // These names count as used more than once from their first fetch, which keeps them out of the
    // single-use report. ab shows that the exemption for a does not extend to longer names.
    EXPECT_TRUE(GvMULTI(fetch("a")));
    EXPECT_FALSE(GvMULTI(fetch("ab")));
    EXPECT_TRUE(GvMULTI(fetch("EXPORT_OK")));

    GV* argv = fetch("ARGV");
    ASSERT_NE(GvIOp(argv), nullptr);
    EXPECT_EQ(IoFLAGS(GvIOp(argv)) & (IO_ARGV_ITER | IO_ARGV_START), IO_ARGV_ITER | IO_ARGV_START);

    GV* sig = fetch("SIG", SVt_PVHV);
    EXPECT_EQ(siggv, sig);
    EXPECT_NE(mg_find(GvHV(sig), 'S'), nullptr);
    ASSERT_NE(signalstack, nullptr);
    // The signal stack has room for indexes 0 to 30 with slot 0 in use, and it does not own its
    // elements.
    EXPECT_EQ(AvMAX(signalstack), 30);
    EXPECT_EQ(AvFILLp(signalstack), 0);
    EXPECT_FALSE(AvREAL(signalstack));

    // The inheritance list gets its magic in whatever package it appears, here a new one, not just
    // in main.
    GV* isa = fetch("Klass::ISA", SVt_PVAV);
    EXPECT_NE(mg_find(GvAV(isa), 'I'), nullptr);
    EXPECT_TRUE(GvMULTI(isa));
}

TEST_F(Globs, SlotsAskedForAreCreated)
{
    // Asking for an array creates the array slot and leaves the hash empty, but the scalar slot is
    // filled as well. The later fetch adds the hash to the same glob.
    GV* gv = fetch("slots", SVt_PVAV);
    EXPECT_NE(GvAV(gv), nullptr);
    EXPECT_EQ(GvHV(gv), nullptr);
    EXPECT_NE(GvSV(gv), nullptr);
    fetch("slots", SVt_PVHV);
    EXPECT_NE(GvHV(gv), nullptr);
    EXPECT_TRUE(GvMULTI(gv));   // seen twice
}

TEST_F(Globs, FullNames)
{
    GV* gv = fetch("Pkg::name");
    EXPECT_EQ(fullname(gv), "Pkg::name");
    GV* other = fetch("Other::alias");
    // *Other::alias = *Pkg::name: share the record; the effective glob stays.
    gp_free(other);
    GvGP(other) = gp_ref(GvGP(gv));
    SV* sv = newSV(0);
    gv_efullname(sv, other);
    EXPECT_EQ(test::text(sv), "Pkg::name");
    gv_fullname(sv, other);
    EXPECT_EQ(test::text(sv), "Other::alias");
    sv_free(sv);
}

// One counter serves all packages, so the third name gets 2 although it is the first in Some::Pkg.
// It is reset here because the expected names depend on it.
TEST_F(Globs, GeneratedNamesCountUp)
{
    gensym = 0;
    EXPECT_EQ(fullname(newGVgen("main")), "main::_GEN_0");
    EXPECT_EQ(fullname(newGVgen("main")), "main::_GEN_1");
    EXPECT_EQ(fullname(newGVgen("Some::Pkg")), "Some::Pkg::_GEN_2");
}

TEST_F(Globs, SharedRecordIsFreedByTheLastGlob)
{
    GV* a = fetch("share_a");
    GV* b = fetch("share_b");
    gp_free(b);
    GvGP(b) = gp_ref(GvGP(a));
    GP* gp = GvGP(a);
    EXPECT_EQ(gp->gp_refcount, 2u);
    // The scalar now has two counts, the record's and this one. It must stay at 2 when the first
    // glob lets go and drop to 1 only when the last one frees the record.
    SV* scalar = sv_newref(gp->gp_scalar);
    gp_free(a);
    EXPECT_EQ(gp->gp_refcount, 1u);
    EXPECT_EQ(gp->gp_effective, nullptr);   // it named the glob that let go
    EXPECT_EQ(SvREFCNT(scalar), 2u);
    gp_free(b);
    EXPECT_EQ(SvREFCNT(scalar), 1u);
    EXPECT_EQ(GvGP(b), nullptr);
    sv_free(scalar);
    GvGP(a) = Newz<GP>(1);   // leave the stash entries valid
    GvGP(a)->gp_refcount = 1;
    // Both globs are still in the stash and each needs a record, so they share the new one with a
    // count of 2.
    GvGP(b) = gp_ref(GvGP(a));
}

TEST_F(Globs, StrictVarsRefusesUnqualifiedVariables)
{
    hints = HINT_STRICT_VARS;
    I32 errors = error_count;
    ::testing::internal::CaptureStderr();
    GV* x = gv_fetchpv("strict_x", GV_ADD, SVt_PV);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Global symbol \"strict_x\" requires explicit package name"), std::string::npos) << err;
    EXPECT_EQ(error_count, errors + 1);
    EXPECT_NE(x, nullptr);   // created in curstash all the same

    ::testing::internal::CaptureStderr();
    // None of these is a violation: a is exempt, strict_sub and strict_glob are not fetched as
    // variables, strict_q is qualified, and ENV belongs to main. The error count must therefore
    // stay where the first name left it.
    gv_fetchpv("a", GV_ADD, SVt_PV);
    gv_fetchpv("strict_sub", GV_ADD, SVt_PVCV);
    gv_fetchpv("strict_glob", GV_ADD, SVt_PVGV);
    gv_fetchpv("main::strict_q", GV_ADD, SVt_PV);
    gv_fetchpv("ENV", GV_ADD, SVt_PVHV);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(error_count, errors + 1);

    // Known but not imported: its own warning.
    GV* known = gv_fetchpv("main::strict_known", GV_ADD, SVt_PVAV);
    GvCV(known) = nullptr;
    ::testing::internal::CaptureStderr();
    gv_fetchpv("strict_known", GV_ADD, SVt_PVAV);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Variable \"@strict_known\" is not imported"), std::string::npos) << err;
    // With the array marked as imported, the same unqualified fetch is accepted silently and finds
    // the existing glob.
    GvFLAGS(known) |= GV_IMPORTED_ARRAY;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(gv_fetchpv("strict_known", GV_ADD, SVt_PVAV), known);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    hints = 0;
    // The strictness hint and the error count are global, so the deliberate errors are taken back
    // for later code.
    error_count = errors;
}

TEST_F(Globs, SingleUseReport)
{
    HV* stash = gv_stashpv("Once", 1);
    compiling.cop_line = 12;
    gv_fetchpv("Once::lonely", GV_ADD, SVt_PV);
    compiling.cop_line = 13;
    gv_fetchpv("Once::twice", GV_ADD, SVt_PV);
    // The second fetch is what marks twice as used more than once and keeps it out of the report.
    gv_fetchpv("Once::twice", GV_ADD, SVt_PV);
    compiling.cop_line = 99;
    ::testing::internal::CaptureStderr();
    gv_check(stash);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Identifier \"Once::lonely\" used only once: possible typo"), std::string::npos) << err;
    EXPECT_NE(err.find("line 12"), std::string::npos) << err;
    EXPECT_EQ(err.find("twice"), std::string::npos) << err;
    EXPECT_EQ(compiling.cop_line, 99);   // the statement is put back

    // A file under a lib directory is exempt.
    GV* libfile = gv_fetchfile("/usr/lib/zarn5/Mod.zu");
    EXPECT_TRUE(GvMULTI(libfile));
    EXPECT_EQ(test::text(GvSV(libfile)), "/usr/lib/zarn5/Mod.zu");
    GV* oldfile = compiling.cop_filegv;
    // The exemption depends on the file being compiled when the name is created. The real file is
    // restored before gv_check runs, so the silence must come from what the glob recorded.
    compiling.cop_filegv = libfile;
    HV* lib = gv_stashpv("FromLib", 1);
    gv_fetchpv("FromLib::once", GV_ADD, SVt_PV);
    compiling.cop_filegv = oldfile;
    ::testing::internal::CaptureStderr();
    gv_check(lib);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(GvMULTI(gv_fetchfile("script.zu")));
}

// The subroutine has no body, since lookups only compare addresses. Its one count passes to the
// glob slot it is stored in.
CV* new_cv()
{
    CV* cv = static_cast<CV*>(newSV(0));
    sv_upgrade(cv, SVt_PVCV);
    return cv;
}

void set_isa(const char* cls, std::initializer_list<const char*> bases)
{
    std::string name = std::string(cls) + "::ISA";
    AV* isa = GvAVn(gv_fetchpv(name.c_str(), GV_ADD, SVt_PVAV));
    av_clear(isa);
    for (const char* b : bases)
        av_push(isa, newSVpv(b, 0));
    // Raising the generation makes every method cached under the previous list stale, so the next
    // lookup walks the new one.
    sub_generation++;
}

TEST_F(Globs, MethodLookupFollowsIsaAndItsCache)
{
    CV* am = new_cv();
    CV* bm = new_cv();
    GvCV(gv_fetchpv("MA::m", GV_ADD, SVt_PVCV)) = am;
    GvCV(gv_fetchpv("MB::m", GV_ADD, SVt_PVCV)) = bm;
    gv_stashpv("MC", 1);
    // Both bases define m, so the one listed first, MB, decides the result.
    set_isa("MC", {"MB", "MA"});
    HV* c = gv_stashpv("MC", 0);
    GV* found = gv_fetchmeth(c, "m", 1, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(GvCV(found), bm);
    // The lookup leaves an entry for m in MC itself, though MC defines no such method. Its
    // generation stamp has to equal sub_generation for it to be used again.
    GV* cache = static_cast<GV*>(*hv_fetch(c, "m", 1, 0));
    EXPECT_EQ(GvCV(cache), bm);
    EXPECT_EQ(GvCVGEN(cache), sub_generation);

    set_isa("MC", {"MA", "MB"});   // invalidates every cache
    EXPECT_EQ(GvCV(gv_fetchmeth(c, "m", 1, 0)), am);

    // Emptying @ISA (what `@MC::ISA = ()` does) invalidates the caches too.
    U32 generation = sub_generation;
    av_clear(GvAV(gv_fetchpv("MC::ISA", 0, SVt_PVAV)));
    EXPECT_GT(sub_generation, generation);
    EXPECT_EQ(gv_fetchmeth(c, "m", 1, 0), nullptr);
    set_isa("MC", {"MA", "MB"});
    EXPECT_EQ(gv_fetchmeth(c, "nosuch", 6, 0), nullptr);
    // A missing import is no error: the lookup returns the address of sv_yes in place of a glob,
    // so callers must compare against it before treating the result as one.
    EXPECT_EQ(gv_fetchmethod(c, "import"), reinterpret_cast<GV*>(&sv_yes));
    // A qualified name starts the search in the named package, so MB's method is found even though
    // MA now comes first in the list.
    EXPECT_EQ(GvCV(gv_fetchmethod(c, "MB::m")), bm);
}

TEST_F(Globs, CreationWarningsAndDefaults)
{
    ::testing::internal::CaptureStderr();
    gv_fetchpv("surprise", GV_ADD | GV_ADDWARN, SVt_PV);
    gv_fetchpv("surprise", GV_ADD | GV_ADDWARN, SVt_PV);   // exists now: silent
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Had to create surprise unexpectedly"), std::string::npos) << err;
    // Searching again from just past the first match shows that the message appears exactly once
    // over the two fetches.
    EXPECT_EQ(err.find("unexpectedly", err.find("unexpectedly") + 1), std::string::npos) << err;

    dowarn = true;
    ::testing::internal::CaptureStderr();
    gv_fetchpv("*", GV_ADD, SVt_PV);
    gv_fetchpv("#", GV_ADD, SVt_PVAV);   // not as a scalar: no warning
    err = ::testing::internal::GetCapturedStderr();
    dowarn = false;
    EXPECT_NE(err.find("Use of $* is deprecated"), std::string::npos) << err;
    EXPECT_EQ(err.find("$#"), std::string::npos) << err;

    GV* dbm = gv_fetchpv("AnyDBM_File::ISA", GV_ADD | GV_ADDMULTI, SVt_PVAV);
    AV* isa = GvAV(dbm);
    // A last index of 4 means five default bases, and their packages are created along with the
    // list.
    ASSERT_EQ(AvFILLp(isa), 4);
    EXPECT_EQ(test::text(AvARRAY(isa)[0]), "NDBM_File");
    EXPECT_EQ(test::text(AvARRAY(isa)[4]), "ODBM_File");
    EXPECT_NE(gv_stashpv("GDBM_File", 0), nullptr);

    GV* ov = gv_fetchpv("Num::OVERLOAD", GV_ADD, SVt_PVHV);
    EXPECT_NE(mg_find(GvHV(ov), 'A'), nullptr);
    EXPECT_TRUE(GvMULTI(ov));

    // The debugger flag is on for this one fetch only. It makes the file's glob carry an array and
    // a hash with 'L' magic besides its scalar.
    zarndb = 1;
    GV* dbfile = gv_fetchfile("debugged.zu");
    zarndb = 0;
    ASSERT_NE(GvAV(dbfile), nullptr);
    ASSERT_NE(GvHV(dbfile), nullptr);
    EXPECT_NE(mg_find(GvHV(dbfile), 'L'), nullptr);
}

TEST_F(Globs, FakeGlobTurnsBackIntoAScalar)
{
    SV* sv = newSV(0);
    // The scalar is turned into a glob in place, and the fake flag then marks it as a copy that
    // may turn back.
    gv_init(static_cast<GV*>(sv), defstash, "copied", 6, 1);
    SvFLAGS_on(sv, SVF_FAKE);
    // Held so that the release of the glob's record shows as a drop from 2 to 1.
    SV* scalar = sv_newref(GvSV(static_cast<GV*>(sv)));
    sv_unglob(sv);
    EXPECT_EQ(SvTYPE(sv), SVt_PVMG);
    EXPECT_FALSE(SvFAKE(sv));
    EXPECT_EQ(mg_find(sv, '*'), nullptr);
    EXPECT_EQ(SvREFCNT(scalar), 1u);   // the record went with its slots
    sv_free(scalar);
    sv_free(sv);
}

TEST_F(Globs, DroppingASubInvalidatesMethodCaches)
{
    GV* m = gv_fetchpv("DBase::m", GV_ADD, SVt_PVCV);
    GvCV(m) = new_cv();
    gv_stashpv("DKid", 1);
    set_isa("DKid", {"DBase"});
    HV* kid = gv_stashpv("DKid", 0);
    // This lookup matters for its side effect: DKid now has a cached entry that would give a wrong
    // answer if dropping the base's method did not make it stale.
    ASSERT_NE(gv_fetchmeth(kid, "m", 1, 0), nullptr);   // now cached in DKid::m

    // undef *DBase::m: the glob lets go of its record and gets a fresh one.
    U32 generation = sub_generation;
    gp_free(m);
    EXPECT_GT(sub_generation, generation);
    // The glob is still in its stash, so it gets an empty record with a count of 1 and a scalar,
    // but no subroutine.
    GvGP(m) = Newz<GP>(1);
    GvGP(m)->gp_refcount = 1;
    GvSV(m) = newSV(0);
    EXPECT_EQ(gv_fetchmeth(kid, "m", 1, 0), nullptr);   // the stale cache is not used

    // delete $DBase::{n}: the entry goes, the glob (held elsewhere) lives on.
    GV* n = gv_fetchpv("DBase::n", GV_ADD, SVt_PVCV);
    GvCV(n) = new_cv();
    // The extra count keeps the glob and its subroutine alive through the deletion. Removing the
    // stash entry must therefore invalidate the caches by itself, without relying on the glob
    // being freed.
    sv_newref(n);
    ASSERT_NE(gv_fetchmeth(kid, "n", 1, 0), nullptr);
    hv_delete(gv_stashpv("DBase", 0), "n", 1, HV_DELETE_DISCARD);
    EXPECT_EQ(gv_fetchmeth(kid, "n", 1, 0), nullptr);
    sv_free(n);
}

TEST_F(Globs, SuperAndAutoload)
{
    CV* basem = new_cv();
    CV* derivedm = new_cv();
    CV* autoload = new_cv();
    GvCV(gv_fetchpv("SBase::m", GV_ADD, SVt_PVCV)) = basem;
    GvCV(gv_fetchpv("SDerived::m", GV_ADD, SVt_PVCV)) = derivedm;
    GV* alg = gv_fetchpv("SBase::AUTOLOAD", GV_ADD, SVt_PVCV);
    GvCV(alg) = autoload;
    // The subroutine must know its own glob, because the name of the method asked for is stored in
    // that glob's scalar.
    CvGV(autoload) = alg;
    gv_stashpv("SDerived", 1);
    set_isa("SDerived", {"SBase"});
    HV* derived = gv_stashpv("SDerived", 0);

    // In package SDerived, SUPER::m finds the base's m even though SDerived::m exists.
    test::RunIn in(derived);
    GV* sup = gv_fetchmethod(derived, "SUPER::m");
    ASSERT_NE(sup, nullptr);
    EXPECT_EQ(GvCV(sup), basem);

    GV* al = gv_fetchmethod(derived, "nosuch");
    ASSERT_EQ(al, alg);
    // The scalar set is SBase's, where the AUTOLOAD was found, but the name in it uses the class
    // the search began with.
    EXPECT_EQ(test::text(GvSV(alg)), "SDerived::nosuch");
    GV* direct = gv_fetchmethod(derived, "AUTOLOAD");   // inherited like any method
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(GvCV(direct), autoload);
    // With no base that defines AUTOLOAD, asking for it by name gives null rather than falling
    // back on itself.
    EXPECT_EQ(gv_fetchmethod(gv_stashpv("Lonely", 1), "AUTOLOAD"), nullptr);
}

TEST(GlobErrors, BadSymbolsCroak)
{
    // The world is built in the parent and each croak happens in a child, so the cases cannot
    // disturb one another.
    test::make_world();
    EXPECT_EXIT(test::run_to_exit([] { gv_AVadd(nullptr); }), test::exited_with_error, "^Bad symbol for array");
    EXPECT_EXIT(test::run_to_exit([] { gv_HVadd(nullptr); }), test::exited_with_error, "^Bad symbol for hash");
    SV* plain = newSV(0);
    // A plain scalar is not null but is no glob either, and must be refused by its type.
    EXPECT_EXIT(test::run_to_exit([&] { gv_IOadd(static_cast<GV*>(plain)); }), test::exited_with_error, "^Bad symbol for filehandle");
    sv_free(plain);
}

TEST(GlobErrors, RecursiveInheritanceIsDetected)
{
    test::make_world();
    // The class is its own base, so following the list would never end. Setting it up is accepted;
    // the lookup is what detects the loop and croaks.
    set_isa("Loop", {"Loop"});
    HV* loop = gv_stashpv("Loop", 0);
    EXPECT_EXIT(test::run_to_exit([&] { gv_fetchmeth(loop, "m", 1, 0); }), test::exited_with_error, "^Recursive inheritance detected");
}

} // namespace
