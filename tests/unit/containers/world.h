// A minimal interpreter world for the container tests: the stacks, a main
// stash that contains itself, and the compile-time statement as current.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "compiler/op_build.h"
#include "compiler/toke.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"

namespace zarn::test {

inline void make_world()
{
    if (!mainstack)
        create_stacks();
    if (!defstash) {
        defstash = newHV();
        HvNAME(defstash) = savepv("main");
        (void)gv_fetchpv("main::", GV_ADD, SVt_PVHV);
    }
    curstash = defstash;
    compiling.cop_stash = defstash;
    if (!compiling.cop_filegv)
        compiling.cop_filegv = gv_fetchfile("unit.zu");
    curcop = &compiling;
    hints = 0;
}

// Runs with curcop a run-time statement of package `stash`.
struct RunIn {
    COP cop{};
    COP* saved;
    explicit RunIn(HV* stash) : saved(curcop)
    {
        cop.cop_stash = stash;
        curcop = &cop;
    }
    ~RunIn() { curcop = saved; }
};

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

inline std::string sv_text(SV* sv)
{
    STRLEN len;
    char* p = SvPV(sv, len);
    return std::string(p, len);
}

} // namespace zarn::test
