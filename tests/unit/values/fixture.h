// The value tests' additions to the shared world: a fixture running inside
// a run-time statement of the main package, the exit checks of a croak, and
// tying a container.
#pragma once

#include <cerrno>

#include "../fixture.h"
#include "values/mg.h"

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

class ValueTest : public RunTimeTest {
protected:
    void SetUp() override
    {
        ensure_stacks();
        ensure_main_package();
        compiling_at(nullptr, 0);
        RunTimeTest::SetUp();
    }
};

// Ties a container the way tie does: 'P' magic whose table has a clear
// hook, which makes the container other-magical.
inline int tie_clear(SV*, MAGIC*) { return 0; }
inline MGVTBL tie_vtbl = {nullptr, nullptr, nullptr, tie_clear, nullptr};
inline void tie_container(SV* container, SV* tie)
{
    sv_magic(container, tie, 'P', nullptr, 0);
    mg_find(container, 'P')->mg_vtbl = &tie_vtbl;
    mg_magical(container);
}

} // namespace zarn::test
