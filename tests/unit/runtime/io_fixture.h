// The I/O tests' world: the shared one with the standard handles, $/ and
// the process tables, and a scratch directory per test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "../fixture.h"
#include "compiler/opcode.h"
#include "runtime/doio.h"

namespace zarn::test {

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string,
// so a test cannot tell the two apart here.
inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces earlier contents; the stream closes on return, so the file is complete for the next
// reader.
inline void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A scalar without the string flag gives "<undef>" too, even when it holds a number. SvCUR sets
// the length, so NUL bytes survive.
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
        ensure_stacks();
        record_ids();
        ensure_main_package();
        // The handles and tables are made once and shared by later tests, while $/ and the flags
        // are reset every time.
        if (!stdingv)
            create_standard_handles();
        if (!rs)
            rs = newSVpv("\n", 1);
        else
            sv_setpvn(rs, "\n", 1);
        if (!fdpid)
            fdpid = newAV();
        if (!pidstatus)
            pidstatus = newHV();
        at_compile_time();
        dowarn = false;
        ofmt = nullptr;
        inplace = nullptr;
        // mkdtemp rewrites the X's in place, so the template must be a writable array.
        char tmpl[] = "/tmp/zarn-io-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        save_base = savestack_ix;
    }

    void TearDown() override
    {
        // Undoes what the test left on the save stack above save_base.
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
        // An int, so that EOF stays distinct from a 0xff byte.
        int c;
        while ((c = std::getc(IoIFP(GvIOp(gv)))) != EOF)
            out += static_cast<char>(c);
        return out;
    }
};

} // namespace zarn::test
