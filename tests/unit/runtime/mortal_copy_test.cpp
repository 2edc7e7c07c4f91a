// A mortal copy of a plain number takes a short way past sv_setsv: it must
// give the very value, flags and kind of body the general copy gives, for
// every kind of number a scalar can hold; anything else goes the general way.
#include <gtest/gtest.h>

#include <functional>

#include "../fixture.h"

using namespace zarn;

namespace {

class MortalCopy : public ::testing::Test {
protected:
    I32 floor = 0;
    void SetUp() override
    {
        test::make_world();
        floor = tmps_ix;
    }
    void TearDown() override
    {
        free_tmps();
        EXPECT_EQ(tmps_ix, floor);
    }
};

struct Source {
    const char* name;
    std::function<SV*()> make;
};

// What a copy keeps, compared field by field where the kind has the field.
void expect_same_copy(SV* general, SV* mortal)
{
    EXPECT_EQ(SvTYPE(mortal), SvTYPE(general));
    EXPECT_EQ(SvFLAGS(mortal) & ~SVF_TEMP, SvFLAGS(general) & ~SVF_TEMP);
    EXPECT_TRUE(SvTEMP(mortal));
    U32 type = SvTYPE(general);
    if ((type == SVt_IV || type >= SVt_PVIV) && SvIOKp(general)) {
        EXPECT_EQ(SvIVX(mortal), SvIVX(general));
    }
    if ((type == SVt_NV || type >= SVt_PVNV) && SvNOKp(general)) {
        EXPECT_EQ(SvNVX(mortal), SvNVX(general));
    }
    if (SvPOKp(general)) {
        EXPECT_STREQ(SvPVX(mortal), SvPVX(general));
    }
    if (SvROK(general)) {
        EXPECT_EQ(SvRV(mortal), SvRV(general));
    }
}

TEST_F(MortalCopy, GivesWhatTheGeneralCopyGives)
{
    const Source sources[] = {
        {"integer", [] { return newSViv(-7); }},
        {"double", [] { return newSVnv(2.5); }},
        {"double read as an integer", [] {
             SV* sv = newSVnv(3.0);
             (void)SvIV(sv);
             return sv;
         }},
        {"integer read as a double", [] {
             SV* sv = newSViv(4);
             (void)SvNV(sv);
             return sv;
         }},
        {"integer with a string body", [] {
             SV* sv = newSVpv("12", 0);
             sv_setiv(sv, 12);
             return sv;
         }},
        {"double with a string body", [] {
             SV* sv = newSVpv("x", 0);
             sv_setnv(sv, -0.5);
             return sv;
         }},
        {"string read as a number", [] {
             SV* sv = newSVpv("42", 0);
             (void)SvNV(sv);
             return sv;
         }},
        {"string", [] { return newSVpv("text", 0); }},
        {"reference", [] {
             SV* target = newSViv(1);
             SV* ref = newRV(target);
             SvREFCNT_dec(target);
             return ref;
         }},
        {"undefined", [] { return newSV(0); }},
        {"undefined after a value", [] {
             SV* sv = newSVnv(1.5);
             SvOK_off(sv);
             return sv;
         }},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        SV* from = s.make();
        SV* general = newSV(0);
        sv_setsv(general, from);
        SV* mortal = sv_mortalcopy(from);
        expect_same_copy(general, mortal);
        SvREFCNT_dec(general);
        SvREFCNT_dec(from);
    }
}

TEST_F(MortalCopy, OfATaintedValueIsTainted)
{
    // Under taint checks the copy takes the general way, which marks it.
    bool was_tainting = tainting, was_tainted = tainted;
    tainting = true;
    tainted = true;
    SV* from = newSVnv(1.25);
    SV* mortal = sv_mortalcopy(from);
    EXPECT_TRUE(SvMAGICAL(mortal));
    EXPECT_EQ(SvNVX(mortal), 1.25);
    tainted = was_tainted;
    tainting = was_tainting;
    SvREFCNT_dec(from);
}

} // namespace
