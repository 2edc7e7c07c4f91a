// A world for the I/O tests: stacks, the main package with its standard
// handles, $/ and the process tables, and a scratch directory per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "compiler/op_build.h"
#include "compiler/opcode.h"
#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "runtime/doio.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "support/diag.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/sv.h"

namespace zarn::test {

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string sv_str(SV* sv)
{
    if (!sv || !SvPOK(sv))
        return "<undef>";
    return std::string(SvPVX(sv), SvCUR(sv));
}

class IoWorld : public ::testing::Test {
protected:
    std::string dir;
    I32 save_base = 0;

    void SetUp() override
    {
        if (!mainstack)
            create_stacks();
        if (!defstash) {
            record_ids();
            create_main_package();
            create_standard_handles();
        }
        if (!rs)
            rs = newSVpv("\n", 1);
        else
            sv_setpvn(rs, "\n", 1);
        if (!fdpid)
            fdpid = newAV();
        if (!pidstatus)
            pidstatus = newHV();
        curcop = &compiling;
        dowarn = false;
        ofmt = nullptr;
        inplace = nullptr;
        char tmpl[] = "/tmp/zarn-io-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        save_base = savestack_ix;
    }

    void TearDown() override
    {
        leave_scope(save_base);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    GV* handle(const char* name) { return gv_fetchpv(name, GV_ADD, SVt_PVIO); }

    bool open_mode(GV* gv, const std::string& mode)
    {
        return do_open(gv, mode.data(), static_cast<I32>(mode.size()), false, 0, 0, nullptr);
    }

    // All that is left on the handle's input stream.
    std::string slurp(GV* gv)
    {
        std::string out;
        int c;
        while ((c = std::getc(IoIFP(GvIOp(gv)))) != EOF)
            out += static_cast<char>(c);
        return out;
    }
};

// The message of the fatal error fn raises, or "(no error)".  The exit
// handler makes the error jump back here instead of ending the process.
template <typename F>
std::string croak_text(F fn)
{
    ExitHandler handler;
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

// What a function writes to standard error.
template <typename F>
std::string stderr_of(F fn)
{
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
}

} // namespace zarn::test
