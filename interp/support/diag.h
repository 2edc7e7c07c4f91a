// Diagnostics: message building with the position suffix, fatal errors and
// warnings with the user's __DIE__/__WARN__ hooks, the shared message texts,
// and the non-local exit every fatal error leaves by.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "state/state.h"
#include "support/types.h"

namespace zarn {

// The one exception type of the interpreter's non-local exits.  It carries
// the jump code: 2 = exit requested (my_exit), 3 = die caught by an eval
// (resume at restartop).  Each protected entry point catches exactly the
// codes it handles and rethrows the rest.
struct JumpOut {
    int code;
};
constexpr int JUMP_EXIT = 2;
constexpr int JUMP_DIE = 3;

#include "zarn/export_cxx.h"
#include "zarn/api_support.def"
#include "zarn/export_end.h"

// The message formatted from a va_list (mess with the position suffix).
char* vmess(const char* pat, va_list args);

// The end of croak once the message is built: the __DIE__ hook, then the
// jump to the innermost eval or the exit.  die uses it too.
[[noreturn]] void croak_with(char* message);

} // namespace zarn

#include "support/alloc.h"
