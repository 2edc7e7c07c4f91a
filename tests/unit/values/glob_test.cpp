// Assignment involving globs, the reset sweep and finding subroutines.
#include "fixture.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"

namespace zarn::test {

// Whether a glob assignment counts as an import depends on the package of the running statement,
// so each case begins with that statement in main.
class GlobTest : public ValueTest {
protected:
    void SetUp() override
    {
        ValueTest::SetUp();
        statement().cop_stash = defstash;
    }
    static GV* glob(const char* name) { return gv_fetchpv(name, GV_ADD, SVt_PV); }
    // A defined subroutine: a native one is enough for the slot rules.
    static CV* native_sub()
    {
        // The body does nothing and is never called; tests tell subroutines apart by address. The
        // caller owns the one count.
        CV* cv = reinterpret_cast<CV*>(newSV(0));
        sv_upgrade(cv, SVt_PVCV);
        CvXSUB(cv) = [](CV*) {};
        return cv;
    }
};

TEST_F(GlobTest, GlobAssignmentSharesTheSlots)
{
    GV* x = glob("main::gx");
    GV* y = glob("main::gy");
    sv_setiv(GvSV(y), 5);
    // The count is read before the assignment, so the check holds however many globs shared the
    // record already.
    U32 refs = GvGP(y)->gp_refcount;
    sv_setsv(x, y);
    EXPECT_EQ(GvGP(x), GvGP(y));
    EXPECT_EQ(GvGP(y)->gp_refcount, refs + 1);
    EXPECT_EQ(SvIV(GvSV(x)), 5);
    EXPECT_TRUE(GvFLAGS(x) & GV_MULTI);
    EXPECT_FALSE(GvFLAGS(x) & GV_IMPORTED_SCALAR) << "same package: nothing imported";
}

TEST_F(GlobTest, AssignmentFromAnotherPackageMarksImports)
{
    GV* x = glob("main::gimp");
    GV* y = glob("Other::gimp");
    // The statement now runs in Other while the glob assigned to lives in main. That difference is
    // what sets all four import marks, in contrast to the case above.
    statement().cop_stash = GvSTASH(y);
    sv_setsv(x, y);
    U8 all = GV_IMPORTED_SCALAR | GV_IMPORTED_ARRAY | GV_IMPORTED_HASH | GV_IMPORTED_CODE;
    EXPECT_EQ(GvFLAGS(x) & all, all);
}

TEST_F(GlobTest, ScalarCopyOfAGlobTurnsBack)
{
    GV* y = glob("main::gcopy");
    SV* sv = newSV(0);
    // A plain scalar given a glob becomes a glob itself, marked SVF_FAKE and sharing the source's
    // record. The mark tells it from a real glob, so a later plain value can undo the change.
    sv_setsv(sv, y);
    EXPECT_EQ(SvTYPE(sv), SVt_PVGV);
    EXPECT_TRUE(SvFAKE(sv));
    EXPECT_EQ(GvGP(static_cast<GV*>(sv)), GvGP(y));
    sv_setiv(sv, 3);
    EXPECT_NE(SvTYPE(sv), SVt_PVGV) << "a plain value turns the copy back into a scalar";
    EXPECT_EQ(SvIV(sv), 3);
    sv_free(sv);
}

TEST_F(GlobTest, ReferenceAssignmentFillsTheMatchingSlot)
{
    GV* g = glob("main::gref");
    SV* s = newSVpv("scalar", 0);
    AV* a = newAV();
    sv_setsv(g, sv_2mortal(newRV(s)));
    sv_setsv(g, sv_2mortal(newRV(a)));
    EXPECT_EQ(GvSV(g), s);
    EXPECT_EQ(GvAV(g), a);
    // The temporary references hold counts of their own. Once they are gone, s has one count from
    // its creation and one from the slot.
    FREE_TEMPS();
    EXPECT_EQ(SvREFCNT(s), 2u) << "the slot holds one count";
    sv_free(s);
    sv_free(a);
    SV* self = sv_2mortal(newRV(g));
    sv_setsv(g, self);
    EXPECT_TRUE(GvFLAGS(g) & GV_MULTI) << "*g = \\*g only marks the glob";
}

TEST_F(GlobTest, CodeRedefinitionWarnsUnderW)
{
    GV* g = glob("main::gsub");
    CV* first = native_sub();
    CV* second = native_sub();
    sv_setsv(g, sv_2mortal(newRV(first)));
    EXPECT_EQ(GvCV(g), first);
    EXPECT_TRUE(GvFLAGS(g) & GV_CODE_SET);
    // Warnings are enabled only after the first subroutine is in place, so the one captured comes
    // from replacing it.
    dowarn = true;
    testing::internal::CaptureStderr();
    sv_setsv(g, sv_2mortal(newRV(second)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Subroutine gsub redefined.\n");
    EXPECT_EQ(GvCV(g), second);
    // The generation is noted after the replacement, so the two assignments that follow are
    // measured apart: the same subroutine adds 0, a different one adds 1.
    U32 generation = sub_generation;
    testing::internal::CaptureStderr();
    sv_setsv(g, sv_2mortal(newRV(second)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the same sub again is no redefinition";
    EXPECT_EQ(sub_generation, generation) << "an unchanged slot keeps the method caches";
    sv_setsv(g, sv_2mortal(newRV(first)));
    EXPECT_EQ(sub_generation, generation + 1) << "a changed code slot makes cached methods stale";
    sv_free(first);
    sv_free(second);
}

// A subroutine can be given directly, as a glob, by name or by reference. The glob and stash are
// handed back through the pointers, and the glob is null when the subroutine itself was passed. An
// unknown name or a plain array gives null, but a reference to something other than code croaks.
TEST_F(GlobTest, Sv2cvFindsTheSubroutine)
{
    HV* st;
    GV* gv;
    EXPECT_EQ(sv_2cv(nullptr, &st, &gv, 0), nullptr);
    CV* cv = native_sub();
    GV* g = glob("main::gfind");
    sv_setsv(g, sv_2mortal(newRV(cv)));
    EXPECT_EQ(sv_2cv(cv, &st, &gv, 0), cv);
    EXPECT_EQ(gv, nullptr);
    EXPECT_EQ(sv_2cv(g, &st, &gv, 0), cv);
    EXPECT_EQ(gv, g);
    EXPECT_EQ(st, defstash);
    EXPECT_EQ(sv_2cv(sv_2mortal(newSVpv("main::gfind", 0)), &st, &gv, 0), cv);
    EXPECT_EQ(sv_2cv(sv_2mortal(newRV(cv)), &st, &gv, 0), cv);
    EXPECT_EQ(sv_2cv(sv_2mortal(newSVpv("main::gnothing", 0)), &st, &gv, 0), nullptr);
    EXPECT_EQ(sv_2cv(sv_2mortal(reinterpret_cast<SV*>(newAV())), &st, &gv, 0), nullptr);
    EXPECT_CROAK(sv_2cv(sv_2mortal(newRV(sv_2mortal(newSViv(1)))), &st, &gv, 0), "Not a subroutine reference.\n");
    sv_free(cv);
}

TEST_F(GlobTest, ResetClearsNamesByFirstLetter)
{
    HV* stash = gv_stashpv("Reset", 1);
    GV* apple = gv_fetchpv("Reset::apple", GV_ADD, SVt_PVAV);
    GV* berry = gv_fetchpv("Reset::berry", GV_ADD, SVt_PV);
    GV* zebra = gv_fetchpv("Reset::zebra", GV_ADD, SVt_PV);
    sv_setpv(GvSV(apple), "red");
    av_push(GvAV(apple), newSViv(1));
    sv_setpv(GvSV(berry), "blue");
    sv_setpv(GvSV(zebra), "stripes");
    // The range a-b selects names by their first letter and empties both the scalar and the array
    // of apple. zebra lies outside it and keeps its value until its own letter is given.
    sv_reset("a-b", stash);
    EXPECT_FALSE(SvOK(GvSV(apple)));
    EXPECT_EQ(av_len(GvAV(apple)), -1);
    EXPECT_FALSE(SvOK(GvSV(berry)));
    EXPECT_EQ(test::text(GvSV(zebra)), "stripes");
    sv_reset("z", stash);
    EXPECT_FALSE(SvOK(GvSV(zebra)));
}

TEST_F(GlobTest, ObjectDestructionReleasesTheClass)
{
    HV* stash = gv_stashpv("Gone", 1);
    U32 refs = SvREFCNT(stash);
    SV* obj = newSViv(1);
    sv_upgrade(obj, SVt_PVMG);
    // The object is assembled by hand, so everything its destruction will undo has to be set up
    // here: a count on the class, the object flag and the global object count.
    SvSTASH(obj) = static_cast<HV*>(sv_newref(stash));
    SvFLAGS_on(obj, SVF_OBJECT);
    sv_objcount++;
    I32 objects = sv_objcount;
    sv_free(obj);
    EXPECT_EQ(sv_objcount, objects - 1);
    EXPECT_EQ(SvREFCNT(stash), refs);
}

} // namespace zarn::test

namespace zarn::test {

TEST_F(GlobTest, CleanObjsDetachesReferencesToObjects)
{
    HV* stash = gv_stashpv("Held", 1);
    SV* obj = newSViv(1);
    sv_upgrade(obj, SVt_PVMG);
    SvSTASH(obj) = static_cast<HV*>(sv_newref(stash));
    SvFLAGS_on(obj, SVF_OBJECT);
    sv_objcount++;
    GV* holder = glob("main::objholder");
    sv_setsv(GvSV(holder), sv_2mortal(newRV(obj)));
    SV* loose = newRV(obj);   // a reference outside any glob: the second pass
    // The count on obj is 4 at this point: its creation, the temporary reference, the copy in the
    // glob and the loose reference. Freeing the temporary and then the creation count leaves 2.
    FREE_TEMPS();
    sv_free(obj);             // now owned by the two references only
    EXPECT_EQ(SvREFCNT(obj), 2u);
    I32 objects = sv_objcount;
    sv_clean_objs();
    EXPECT_FALSE(SvROK(GvSV(holder)));
    EXPECT_FALSE(SvROK(loose));
    EXPECT_EQ(SvTYPE(obj), SVt_FREE) << "the object is destroyed while the interpreter still works";
    EXPECT_EQ(sv_objcount, objects - 1);
    sv_free(loose);
}

} // namespace zarn::test
