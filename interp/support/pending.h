// What the value model and the diagnostics need from other pieces: the
// last-read handle and io_close (defined by handle I/O; declared here until
// its header takes them), amagic_call (operator overloading, not written
// yet: pending.cpp holds a weak stand-in that the real one replaces).
#pragma once

#include <cstdio>

#include "driver/driver.h"
#include "support/callflags.h"
#include "support/types.h"

namespace zarn {

extern GV* last_in_gv ZARN_EXPORT(last_in_gv);     // handle last read from
bool io_close(IO* io) ZARN_EXPORT(io_close);

// Runs the overloading of operator number method (null: not overloaded,
// do the ordinary operation).  The numbers and flags used here:
constexpr int AMG_BOOL = 2;
constexpr int AMG_STRING = 4;
constexpr int AMG_NUMBER = 5;
constexpr int AMG_INC = 44;
constexpr int AMG_DEC = 45;
constexpr int AMGf_unary = 8;
SV* amagic_call(SV* left, SV* right, int method, int flags) ZARN_EXPORT(amagic_call);
// Builds a class's overload table; true when it has methods.
bool Gv_AMupdate(HV* stash) ZARN_EXPORT(Gv_AMupdate);
// Raised by every change to an %OVERLOAD hash; 0: no overloading anywhere.
extern U32 amagic_generation ZARN_EXPORT(amagic_generation);

} // namespace zarn
