// The world every unit area starts from: the interpreter's stacks, the main
// package as the life cycle makes it, and a current statement, compile-time
// or run-time.  Plus the few helpers all areas share: the text of a value,
// the message of a fatal error, what a call writes to standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "compiler/op_build.h"
#include "compiler/toke.h"
#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "support/diag.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/sv.h"

namespace zarn::test {

// The argument, mark, scope, save and temporaries stacks, once per process
// (mortals need the temporaries stack, the matcher the save stack).
inline void ensure_stacks()
{
    // A death test runs its statement in a fresh run of the binary limited
    // to its test, so that what other tests of the area left behind cannot
    // change how the child dies.
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    if (!mainstack)
        create_stacks();
}

// The main package (main:: inside itself, @INC, @_, $@, $/), once per
// process; it is the current package and that of the compile-time statement.
inline void ensure_main_package()
{
    if (!defstash)
        create_main_package();
    curstash = defstash;
    compiling.cop_stash = defstash;
}

// Only the main stash, named and current, without the globs the life cycle
// puts in it: for tests that go on to run the life cycle's own parse, which
// makes the main package afresh.
inline void ensure_main_stash()
{
    if (!defstash)
        defstash = newHV();
    if (!HvNAME(defstash))
        HvNAME(defstash) = savepv("main");
    curstash = defstash;
    if (!curstname)
        curstname = newSVpv("main", 4);
}

// The compile-time statement as current, as while a program is compiled.
inline void at_compile_time()
{
    curcop = &compiling;
}

// Where the compile-time statement is: the file it names in messages (none
// when null) and its line.  The statement is one for the whole process:
// each fixture sets the place its tests expect, whatever the tests before
// it left.
inline void compiling_at(GV* file, U16 line)
{
    compiling.cop_filegv = file;
    compiling.cop_line = line;
}

// Stacks, main package and the compile-time statement at the start of
// unit.zu (its glob fetched once: a second fetch would mark it used twice).
inline void make_world()
{
    ensure_stacks();
    ensure_main_package();
    static GV* const unit_file = gv_fetchfile("unit.zu");
    compiling_at(unit_file, 0);
    at_compile_time();
    hints = 0;
}

// A run-time statement of package `stash` (file and line name it in
// messages) is current while this lives; the one before comes back after.
// Read-only checks and messages then apply as while a program runs.
class RunIn {
public:
    explicit RunIn(HV* stash = nullptr, const char* file = nullptr, U16 line = 0) : saved(curcop)
    {
        cop.cop_stash = stash;
        if (file)
            cop.cop_filegv = gv_fetchfile(file);
        cop.cop_line = line;
        curcop = &cop;
    }
    ~RunIn() { curcop = saved; }
    RunIn(const RunIn&) = delete;
    RunIn& operator=(const RunIn&) = delete;

    COP cop{};

private:
    COP* saved;
};

// A fixture whose tests run inside a run-time statement, with the mortals
// they make freed after each test.
class RunTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_stacks();
        running.emplace();
        dowarn = false;
        tmps_floor = tmps_ix;
    }
    void TearDown() override
    {
        FREE_TEMPS();
        running.reset();
        at_compile_time();
        dowarn = false;
    }
    // The current statement, for tests that name a file, line or package.
    COP& statement() { return running->cop; }

    std::optional<RunIn> running;
};

// The text of sv as the conversions give it.
inline std::string text(SV* sv)
{
    STRLEN len;
    char* s = SvPV(sv, len);
    return std::string(s, len);
}

// text as a regular expression (POSIX extended) matching it literally.
inline std::string literally(const std::string& text)
{
    std::string re;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c))
            re += '\\';
        re += c;
    }
    return re;
}

// A regular expression matching exactly text.
inline std::string exactly(const std::string& text)
{
    return "^" + literally(text) + "$";
}

// Runs fn in a death test: a fatal error prints its message and ends the
// process with a non-zero status, whether the exit jump is caught here or
// the process exits directly.  A normal return exits with 0.
template <typename F>
[[noreturn]] void run_to_exit(F fn)
{
    try {
        fn();
        std::fflush(stderr);
        std::_Exit(0);
    } catch (const JumpOut&) {
        std::fflush(stderr);
        std::_Exit(255);
    }
}

inline bool exited_with_error(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) != 0;
}

// The message of the croak fn raises: outside any eval it ends in my_exit,
// and the exit handler makes that jump back here instead of ending the
// process.  Without one, "<no croak>" and whatever fn printed.
template <typename F>
std::string croak_text(F fn)
{
    ::testing::internal::CaptureStderr();
    bool left = false;
    try {
        ExitHandler handler;
        fn();
    } catch (const JumpOut& jump) {
        left = jump.code == JUMP_EXIT;
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    return left ? err : "<no croak>" + err;
}

// What a function writes to standard error.
template <typename F>
std::string stderr_of(F fn)
{
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
}

} // namespace zarn::test
