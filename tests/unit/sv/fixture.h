// Shared set-up of the value tests: the run-time stacks (mortals need the
// temporaries stack) and a run-time statement, so that read-only checks
// apply as they do while a program runs.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "compiler/op_build.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "values/sv.h"

// A croak outside any eval prints its message and exits; with errno and $?
// clear the status is 255.
#define EXPECT_CROAK(statement, message)                                                      \
    EXPECT_EXIT(                                                                              \
        {                                                                                     \
            errno = 0;                                                                        \
            statement;                                                                        \
        },                                                                                    \
        ::testing::ExitedWithCode(255), message)

namespace zarn::test {

inline COP& runtime_cop()
{
    static COP cop{};
    return cop;
}

class ValueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!tmps_stack)
            create_stacks();
    }
    void SetUp() override
    {
        curcop = &runtime_cop();
        dowarn = false;
        tmps_floor = tmps_ix;
    }
    void TearDown() override
    {
        FREE_TEMPS();
        curcop = &compiling;
        dowarn = false;
    }
};

// The text of sv as the conversions give it.
inline std::string text(SV* sv)
{
    STRLEN len;
    char* s = SvPV(sv, len);
    return std::string(s, len);
}

} // namespace zarn::test
