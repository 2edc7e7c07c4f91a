// Helpers for the pattern-engine tests: compile a pattern from a string,
// run it against a subject, read the groups back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../fixture.h"
#include "state/ops.h"
#include "regex/regcomp.h"
#include "support/alloc.h"
#include "support/diag.h"
#include "values/gv.h"
#include "values/sv.h"

namespace rxtest {

using namespace zarn;
using test::literally;

// Owns one compiled pattern.
struct Rx {
    regexp* r = nullptr;
    U16 flags = 0;
    Rx(const std::string& pat, U16 f = 0) : flags(f)
    {
        test::ensure_stacks();   // the matcher checkpoints captures on the save stack
        std::string copy = pat;
        r = regcomp_flags(copy.data(), copy.data() + copy.size(), &flags);
    }
    ~Rx() { pregfree(r); }
    Rx(const Rx&) = delete;
    Rx& operator=(const Rx&) = delete;

    // The subject of the last match, kept so that the groups stay readable.
    std::string held;

    // Matches from offset `from` of a copy of `subject` (held).
    bool match(const std::string& subject, size_t from = 0, I32 minend = 0, I32 stable = 1, SV* studied = nullptr)
    {
        held = subject;
        char* base = held.data();
        return pregexec(r, base + from, base + held.size(), base, minend, studied, stable) == 1;
    }
    // Group n of the last match, or "<unset>".
    std::string group(U32 n) const
    {
        if (n > r->paren_count || !r->group_start[n] || !r->group_end[n])
            return "<unset>";
        return std::string(r->group_start[n], r->group_end[n]);
    }
    size_t start() const { return static_cast<size_t>(r->group_start[0] - r->subject_begin); }
    // The nodes of the program in sequence order from the first node (the
    // opcodes only), following `next` and stepping into single alternatives.
    char* first_node() const { return r->nodes + 1; }
};

// Runs a compile in a child process; the child exits 255 after the error
// whichever way the fatal error leaves (exit or exception).
inline void compile_and_exit(const std::string& pat, U16 flags = 0)
{
    try {
        Rx rx(pat, flags);
    } catch (...) {
        std::fflush(nullptr);
        std::_Exit(255);
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace rxtest
