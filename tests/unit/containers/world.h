// A minimal interpreter world for the container tests: the stacks, a main
// stash that contains itself, and the compile-time statement as current.
#pragma once

#include <string>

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

// The message of the fatal error fn raises (printed, then the exit jump),
// or "(no error)".
template <typename F>
std::string croak_text(F fn)
{
    ::testing::internal::CaptureStderr();
    bool jumped = false;
    try {
        fn();
    } catch (const JumpOut&) {
        jumped = true;
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    return jumped ? err : "(no error)";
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

inline bool starts_with(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

inline std::string sv_text(SV* sv)
{
    STRLEN len;
    char* p = SvPV(sv, len);
    return std::string(p, len);
}

} // namespace zarn::test
