// Shared set-up of the value tests: the run-time stacks (mortals need the
// temporaries stack) and a run-time statement, so that read-only checks
// apply as they do while a program runs.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/op_build.h"
#include "driver/driver.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/sv.h"

// A croak outside any eval prints its message and leaves through my_exit,
// whose exit jump ends the process when no handler takes it; with errno and
// $? clear the status is 255.  The message must be exactly the text given.
#define EXPECT_CROAK(statement, message) EXPECT_EXIT_STATUS(statement, 255, message)

// The statement ends the process with the status and the exact message,
// by the exit jump (caught here, as no handler is established) or directly.
#define EXPECT_EXIT_STATUS(statement, status, message)                                        \
    EXPECT_EXIT(                                                                              \
        {                                                                                     \
            errno = 0;                                                                        \
            ::zarn::statusvalue = 0;                                                          \
            try {                                                                             \
                statement;                                                                    \
            } catch (const ::zarn::JumpOut&) {                                                \
                std::exit(static_cast<int>(::zarn::statusvalue & 0xff));                      \
            }                                                                                 \
        },                                                                                    \
        ::testing::ExitedWithCode(status), ::zarn::test::exactly(message))

namespace zarn::test {

// A regular expression matching exactly text.
inline std::string exactly(const std::string& text)
{
    std::string re = "^";
    for (char c : text) {
        if (std::strchr(".[]()*+?{}|^$\\", c))
            re += '\\';
        re += c;
    }
    return re + "$";
}

}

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
