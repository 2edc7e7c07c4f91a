// Set-up of the string-engine tests: the run-time stacks (mortals need the
// temporaries stack), a run-time statement and $/.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "compiler/op_build.h"
#include "compiler/opcode.h"
#include "driver/driver.h"
#include "runtime/doop.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "values/av.h"
#include "values/hv.h"
#include "values/sv.h"

namespace zarn::test {

// Gives each string test a blank statement as curcop and a newline as $/, and undoes both
// afterwards. The stacks are created once and kept for later tests, while mortals made by str last
// until tear-down.
inline COP& runtime_cop()
{
    static COP cop{};
    return cop;
}

class StrTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!tmps_stack)
            create_stacks();
    }
    void SetUp() override
    {
        curcop = &runtime_cop();
        // Raising the floor to the current index limits FREE_TEMPS to the temporaries this test
        // adds.
        tmps_floor = tmps_ix;
        saved_rs = rs;
        rs = newSVpv("\n", 1);
    }
    void TearDown() override
    {
        SvREFCNT_dec(rs);
        rs = saved_rs;
        FREE_TEMPS();
        curcop = &compiling;
    }
    SV* saved_rs = nullptr;
};

inline std::string text(SV* sv)
{
    STRLEN len;
    char* s = SvPV(sv, len);
    return std::string(s, len);
}

inline SV* str(const std::string& s)
{
    return sv_2mortal(newSVpv(s.data(), s.size()));
}

} // namespace zarn::test
