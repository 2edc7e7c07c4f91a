// Interpreter state that the diagnostics and the value model read but that
// belongs to the life cycle, eval and I/O.  Until those pieces define them,
// pending.cpp holds weak placeholder definitions of the same names; a real
// definition anywhere in the program takes precedence at link time.
#pragma once

#include <cstdio>

#include "support/types.h"

namespace zarn {

extern U32 statusvalue ZARN_EXPORT(statusvalue);   // $?, 16 bits kept
extern I32 in_eval ZARN_EXPORT(in_eval);           // inside an eval
extern OP* restartop ZARN_EXPORT(restartop);       // where a caught die resumes
extern char* e_tmpname ZARN_EXPORT(e_tmpname);     // the -e temporary file
extern FILE* e_fp ZARN_EXPORT(e_fp);
extern char** origenviron ZARN_EXPORT(origenviron);
extern SV* rs ZARN_EXPORT(rs);                     // $/
extern GV* last_in_gv ZARN_EXPORT(last_in_gv);     // handle last read from
extern HV* defstash ZARN_EXPORT(defstash);         // main::

// Call flags of the call-in interface.
constexpr I32 CALL_DISCARD = 2;
constexpr I32 CALL_EVAL = 4;
constexpr I32 CALL_NOARGS = 8;
constexpr I32 CALL_KEEPERR = 16;

// Entry points of later pieces that the value model calls.
I32 zarn_call_sv(SV* sv, I32 flags) ZARN_EXPORT_LC(call_sv);      // call-in interface
GV* gv_fetchmethod(HV* stash, const char* name) ZARN_EXPORT(gv_fetchmethod);   // method lookup
bool io_close(IO* io) ZARN_EXPORT(io_close);                       // handle I/O

} // namespace zarn
