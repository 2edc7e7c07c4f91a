// Shared by the fuzz targets that run a small program on each input: one
// interpreter, built once, whose program defines a subroutine `probe`; each
// input is split at its first NUL into $main::a and $main::b and probe is
// called under eval, so that a fatal error of the program is an answer, not
// a crash.  A run that leaves a sanitizer report is the finding.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "runtime/stack.h"
#include "support/callflags.h"
#include "support/diag.h"
#include "values/sv.h"

namespace fuzz {

inline zarn::Interpreter* start_interpreter(const char* program)
{
    static std::string text = program;
    static char arg0[] = "zarn5.003";
    static char arg1[] = "-e";
    char* argv[] = {arg0, arg1, text.data(), nullptr};
    char* env[] = {nullptr};
    zarn::Interpreter* interp = zarn::zarn_alloc();
    zarn::zarn_construct(interp);
    if (zarn::zarn_parse(interp, nullptr, 3, argv, env) != 0 || zarn::zarn_run(interp) != 0)
        __builtin_trap();   // the target's own program must work
    return interp;
}

inline void call_probe(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(text, '\0', size);
    size_t first = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : size;
    zarn::sv_setpvn(zarn::zarn_get_sv("main::a", 1), text, first);
    size_t rest = first < size ? first + 1 : size;
    zarn::sv_setpvn(zarn::zarn_get_sv("main::b", 1), text + rest, size - rest);
    // An offset: the program may grow (move) the stack.
    ptrdiff_t base = zarn::stack_sp - zarn::stack_base;
    try {
        zarn::ExitHandler handler;   // exit and uncaught errors leave by JumpOut
        PUSHMARK(zarn::stack_sp);   // an empty argument list
        zarn::zarn_call_pv("probe", zarn::CALL_EVAL | zarn::CALL_DISCARD);
    } catch (const zarn::JumpOut&) {
        // exit inside the program: an answer too.
    }
    zarn::stack_sp = zarn::stack_base + base;
}

// The whole of a target's entry point: the interpreter is made on the
// first input, with the target's program.
inline int run_probe(const char* program, const uint8_t* data, size_t size)
{
    static zarn::Interpreter* interp = start_interpreter(program);
    (void)interp;
    call_probe(data, size);
    return 0;
}

} // namespace fuzz
