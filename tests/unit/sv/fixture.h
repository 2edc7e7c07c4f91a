// Shared set-up of the value tests: the run-time stacks (mortals need the
// temporaries stack) and a run-time statement, so that read-only checks
// apply as they do while a program runs.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "compiler/op_build.h"
#include "driver/driver.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/sv.h"

// A croak outside any eval prints its message and leaves through my_exit
// (the exit jump) with status 255 when errno and $? are clear.
#define EXPECT_CROAK(statement, message)                                                      \
    do {                                                                                      \
        ::testing::internal::CaptureStderr();                                                 \
        bool jumped_ = false;                                                                 \
        errno = 0;                                                                            \
        ::zarn::statusvalue = 0;                                                              \
        try {                                                                                 \
            statement;                                                                        \
        } catch (const ::zarn::JumpOut& j) {                                                  \
            jumped_ = j.code == ::zarn::JUMP_EXIT;                                            \
        }                                                                                     \
        std::string err_ = ::testing::internal::GetCapturedStderr();                          \
        EXPECT_TRUE(jumped_) << "no exit jump";                                               \
        EXPECT_EQ(err_, message);                                                             \
        EXPECT_EQ(::zarn::statusvalue, 255u);                                                 \
    } while (0)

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
        if (!defstash) {
            // The main package, as the life cycle makes it.
            defstash = curstash = newHV();
            HvNAME(defstash) = savepv("main");
        }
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
