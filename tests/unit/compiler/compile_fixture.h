// A compile-time environment for building op trees through the
// constructors, without the lexer: stacks, the main package, a CV being
// compiled with a fresh pad.
#pragma once

#include <string>

#include "../fixture.h"
#include "compiler/opdump.h"
#include "compiler/pad.h"

namespace zarn::test {

void init_interpreter_once();

class Compile : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // ---- leaves ----
    static OP* num(IV i) { return newSVOP(OP_const, 0, newSViv(i)); }
    static OP* fnum(NV n) { return newSVOP(OP_const, 0, newSVnv(n)); }
    static OP* str(const char* s) { return newSVOP(OP_const, 0, newSVpv(s, 0)); }
    static OP* bare(const char* s) {
        OP* o = newSVOP(OP_const, 0, newSVpv(s, 0));
        o->op_private |= OPPRIV_BAREWORD;
        return o;
    }
    static GV* glob(const char* name, I32 type = SVt_PV) {
        return gv_fetchpv(name, GV_ADD, type);
    }
    // $name, @name, %name of the package
    static OP* pkg_scalar(const char* name) { return newSVREF(newGVOP(OP_gv, 0, glob(name))); }
    static OP* pkg_array(const char* name) {
        return newAVREF(newGVOP(OP_gv, 0, glob(name, SVt_PVAV)));
    }
    // A lexical as the lexer makes it: padany, looked up by name.
    static OP* lexical(const char* name) {
        OP* o = newOP(OP_padany, 0);
        o->op_targ = pad_findmy(name);
        EXPECT_NE(o->op_targ, 0u) << name;
        if (name[0] == '@')
            return newAVREF(o);
        if (name[0] == '%')
            return newHVREF(o);
        return newSVREF(o);
    }
    // `my NAME;` as a finished statement, so that NAME is visible after it.
    static PadOffset declare(const char* name);

    // Runs a finished expression's thread and returns the value it left.
    static SV* run(OP* expr);

    // Runs f, which must end in a fatal error; returns what it printed.
    template <class F>
    static std::string fatal(F f) {
        ::testing::internal::CaptureStderr();
        bool thrown = false;
        try {
            ExitHandler handler;   // my_exit throws instead of ending the process
            f();
        } catch (const JumpOut&) {
            thrown = true;
        }
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(thrown) << err;
        return err;
    }

    // The dump of a single op's line: "const [SCALAR] (IV 7)".
    static std::string line(OP* o) { return op_dump_line(o); }
};

} // namespace zarn::test
