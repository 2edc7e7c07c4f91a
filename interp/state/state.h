// The interpreter's variables, declared once: every layer reads them from
// here.  Each owner keeps its rows in a list of its own, in include/zarn/state/
// (the lists live beside the public header because some rows are public: an
// extension compiled against include/ alone must see them):
//
//   support.def   message buffer, warning and die hooks, run-wide flags
//   values.def    symbol-table roots, special globs, arenas
//   stacks.def    the run-time stacks and the current op
//   compiler.def  statement being compiled/run, program roots, BEGIN/END
//   lexer.def     source buffer, lexer modes and queues
//   regex.def     pattern compiler and matcher, signal hand-off, study
//   run.def       run-loop operators and the special variables magic keeps
//   io.def        stat cache, output separators, in-place editing
//   process.def   fork/exec bookkeeping, shell path, ids, child statuses
//   driver.def    interpreter handle, special globs, switches and intake
//
// A row is one of
//   ZARN_STATE(type, name, init)                 internal
//   ZARN_STATE_ARRAY(type, name, n, init)
//   ZARN_PUBLIC(type, name, init)                also declared for C by zarn.h
//   ZARN_PUBLIC_ARRAY(type, name, n, init)
//   ZARN_LEX(type, name, init, save)             lexer: save is none, I32, ptr,
//   ZARN_LEX_ARRAY(type, name, n, init, save)    pptr or sptr (see save_lexer_variables)
// expanded here into `extern type name` with the exported name Zarn_name,
// and in state.cpp into the definitions with their initial values.  The
// internal rows are hidden from extensions; the public ones are part of
// the interface (include/zarn/zarn.h expands them for C).
#pragma once

#include <cstdio>
#include <sys/stat.h>

#include "state/ops.h"
#include "support/types.h"

namespace zarn {

struct Interpreter;
struct repeat_frame;

using reg_hook_fn = void (*)();   // run by a match that a signal interrupted

using line_t = U16;   // a source line number (COPLINE_NONE: none)

// The value of a token (and of every grammar symbol).
union TokenValue {
    I32 ival;       // op type, line number, flag word, save-stack mark
    char* pval;     // label text (an owned copy)
    OP* opval;
};

constexpr int TOKENBUF_SIZE = 256;

// One save-stack word: an integer, a pointer or a kind code, so it is as
// wide as a pointer.
union ANY {
    void* any_ptr;
    SV* any_sv;
    intptr_t any_word;
    I32 any_i32;
    IV any_iv;
    long any_long;
    int any_int;
    void (*any_dptr)(void*);
};

#define ZARN_STATE(type, name, init) extern type name ZARN_EXPORT(name);
#define ZARN_STATE_ARRAY(type, name, n, init) extern type name[n] ZARN_EXPORT(name);
#define ZARN_PUBLIC(type, name, init) extern type name ZARN_PUBLIC_EXPORT(name);
#define ZARN_PUBLIC_ARRAY(type, name, n, init) extern type name[n] ZARN_PUBLIC_EXPORT(name);
#define ZARN_LEX(type, name, init, save) ZARN_STATE(type, name, init)
#define ZARN_LEX_ARRAY(type, name, n, init, save) ZARN_STATE_ARRAY(type, name, n, init)
#include "zarn/state/all.def"

} // namespace zarn
