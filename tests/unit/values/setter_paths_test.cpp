// The integer and number setters and the release of a value take their
// usual case without the general code: every kind of body must come out of
// them exactly as the general code leaves it.
#include <cstring>
#include <functional>
#include <string>

#include "fixture.h"
#include "values/mg.h"

namespace zarn::test {

using SetterPaths = ValueTest;

namespace {

// A maker rather than a value, because the setters change what they are given and each round needs
// a fresh body. The name only labels failures.
struct Body {
    const char* name;
    std::function<SV*()> make;
};

// Every body a setter may meet, each made the way the program makes it.
const Body bodies[] = {
    {"undefined", [] { return newSV(0); }},
    {"integer", [] { return newSViv(3); }},
    {"number", [] { return newSVnv(1.5); }},
    {"string", [] { return newSVpv("abc", 0); }},
    {"integer and string",
     [] {
         // Reading the string as an integer caches 12 beside the text, which gives the body two
         // valid forms at once.
         SV* sv = newSVpv("12", 0);
         (void)SvIV(sv);
         return sv;
     }},
    {"both numbers and a string",
     [] {
         SV* sv = newSVpv("4.25", 0);
         (void)SvNV(sv);
         (void)SvIV(sv);
         return sv;
     }},
    {"string with its start chopped off",
     [] {
         SV* sv = newSVpv("abcdef", 0);
         // The chop leaves "cdef" and records the offset 2 in the integer field. A setter that
         // stores an integer there has to give up the chopped start as well.
         sv_chop(sv, SvPVX(sv) + 2);
         return sv;
     }},
    {"reference", [] { return newRV(sv_2mortal(newSViv(9))); }},
    {"number with a class",
     [] {
         SV* sv = newSVnv(2.0);
         // The body gains room for magic and a class, but neither is attached.
         sv_upgrade(sv, SVt_PVMG);
         return sv;
     }},
};

std::string text_of(SV* sv)
{
    STRLEN len;
    const char* p = SvPV(sv, len);
    return std::string(p, len);
}

} // namespace

// Each body goes from integer to number and back. Reading the text between the steps caches a
// string, so the next setter also has a stale text form to clear.
TEST_F(SetterPaths, IntegerThenNumberLeaveOneFormOnEveryBody)
{
    for (const Body& b : bodies) {
        SV* sv = b.make();
        sv_setiv(sv, -7);
        EXPECT_TRUE(SvIOK(sv) && SvIOKp(sv)) << b.name;
        EXPECT_FALSE(SvNOKp(sv) || SvPOKp(sv) || SvROK(sv) || SvOOK(sv)) << b.name;
        EXPECT_EQ(SvIVX(sv), -7) << b.name;
        EXPECT_EQ(text_of(sv), "-7") << b.name;

        sv_setnv(sv, 2.5);
        EXPECT_TRUE(SvNOK(sv) && SvNOKp(sv)) << b.name;
        EXPECT_FALSE(SvIOK(sv) || SvPOK(sv) || SvROK(sv)) << b.name;
        EXPECT_EQ(SvNVX(sv), 2.5) << b.name;
        EXPECT_EQ(text_of(sv), "2.5") << b.name;

        sv_setiv(sv, 11);   // back from the number, through the same body
        EXPECT_EQ(SvIV(sv), 11) << b.name;
        EXPECT_FALSE(SvNOK(sv)) << b.name;
        sv_free(sv);
    }
    // Releases the mortal referent behind the reference body.
    FREE_TEMPS();
}

// The referent has one count from its creation and a second from newRV. Overwriting the reference
// must give back just that second one, whichever setter does it.
TEST_F(SetterPaths, ReferenceTargetGivesItsReferentsCountBack)
{
    for (bool number : {false, true}) {
        SV* referent = newSViv(5);
        SV* ref = newRV(referent);
        ASSERT_EQ(SvREFCNT(referent), 2u);
        if (number)
            sv_setnv(ref, 0.5);
        else
            sv_setiv(ref, 1);
        EXPECT_FALSE(SvROK(ref)) << number;
        EXPECT_EQ(SvREFCNT(referent), 1u) << number;
        sv_free(ref);
        sv_free(referent);
    }
}

// With tainting on, a setter must attach 't' magic when the current expression is tainted and must
// not when it is clear. Both flags are global, so they are reset at the end for the tests that
// follow.
TEST_F(SetterPaths, TaintedExpressionMarksEveryBody)
{
    tainting = true;
    for (bool dirty : {true, false}) {
        tainted = dirty;
        for (const Body& b : bodies) {
            for (bool number : {false, true}) {
                SV* sv = sv_2mortal(b.make());
                if (number)
                    sv_setnv(sv, 1.25);
                else
                    sv_setiv(sv, 8);
                EXPECT_EQ(mg_find(sv, 't') != nullptr, dirty) << b.name << (number ? " number" : " integer");
            }
        }
    }
    tainted = false;
    tainting = false;
    FREE_TEMPS();
}

TEST_F(SetterPaths, ReadOnlyTargetRefusesOnEveryBody)
{
    for (const Body& b : bodies) {
        SV* sv = sv_2mortal(b.make());
        // The flag comes after sv_2mortal, which itself croaks on a read-only constant such as
        // sv_no.
        SvFLAGS_on(sv, SVF_READONLY);
        EXPECT_CROAK(sv_setiv(sv, 1), "Modification of a read-only value attempted.\n") << b.name;
        EXPECT_CROAK(sv_setnv(sv, 1.5), "Modification of a read-only value attempted.\n") << b.name;
        SvFLAGS_off(sv, SVF_READONLY);
    }
    FREE_TEMPS();
}

TEST_F(SetterPaths, LastCountOfEveryBodyGivesTheHeadBack)
{
    for (const Body& b : bodies) {
        for (bool read_only : {false, true}) {
            SV* sv = b.make();
            if (read_only)
                SvFLAGS_on(sv, SVF_READONLY);
            // Counted after the value is made, so its own head is included. For the reference body
            // the referent is still held as a mortal, so freeing the reference lowers the count by
            // one and not two.
            I32 before = sv_count;
            SvREFCNT_inc(sv);
            SvREFCNT_dec(sv);   // not the last count: nothing goes
            EXPECT_EQ(sv_count, before) << b.name;
            EXPECT_NE(SvTYPE(sv), SVt_FREE) << b.name;
            sv_free(sv);
            // The type of a freed value can still be read because heads live in arenas, which are
            // not released along with the value.
            EXPECT_EQ(SvTYPE(sv), SVt_FREE) << b.name << (read_only ? " read-only" : "");
            EXPECT_EQ(sv_count, before - 1) << b.name << (read_only ? " read-only" : "");
        }
    }
    FREE_TEMPS();
}

TEST_F(SetterPaths, ConstantsOutliveAnyNumberOfReleases)
{
    for (SV* constant : {&sv_undef, &sv_no, &sv_yes}) {
        U32 count = SvREFCNT(constant);
        U32 type = SvTYPE(constant);
        // Ten releases follow, far more than the count of 2 could cover, so an ordinary value
        // would be freed. The real count is put back afterwards because the constants are shared
        // by the whole program.
        SvREFCNT(constant) = 2;   // as low as stray releases could bring it
        for (int i = 0; i < 5; ++i) {
            sv_free(constant);
            SvREFCNT_dec(constant);
        }
        EXPECT_EQ(SvTYPE(constant), type);
        EXPECT_TRUE(SvREADONLY(constant));
        EXPECT_GE(SvREFCNT(constant), 1u);
        SvREFCNT(constant) = count;
    }
    EXPECT_TRUE(SvTRUE(&sv_yes));
    EXPECT_FALSE(SvTRUE(&sv_no));
    EXPECT_FALSE(SvOK(&sv_undef));
}

} // namespace zarn::test
