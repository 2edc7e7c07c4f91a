// The string-engine tests' additions to the shared world: $/ as a line end
// for each test, and a mortal string.
#pragma once

#include "../fixture.h"
#include "compiler/opcode.h"
#include "runtime/ops/string.h"

namespace zarn::test {

class StrTest : public RunTimeTest {
protected:
    void SetUp() override
    {
        RunTimeTest::SetUp();
        saved_rs = rs;
        rs = newSVpv("\n", 1);
    }
    void TearDown() override
    {
        SvREFCNT_dec(rs);
        rs = saved_rs;
        RunTimeTest::TearDown();
    }
    SV* saved_rs = nullptr;
};

inline SV* str(const std::string& s)
{
    return sv_2mortal(newSVpv(s.data(), s.size()));
}

} // namespace zarn::test
