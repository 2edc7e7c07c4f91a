// The call-in interface (zarn_call_sv and friends) and its flags.  The public
// header gives C extensions the same values.  Declared here, at the bottom,
// because values and diagnostics call back into the program (tie methods,
// warning hooks); the driver defines the functions.
#pragma once

#include "support/types.h"

namespace zarn {

constexpr I32 CALL_DISCARD = 2;    // discard the results, free the call's temporaries
constexpr I32 CALL_EVAL = 4;       // catch die as eval does, message in $@
constexpr I32 CALL_NOARGS = 8;     // no new @_: the callee sees the caller's
constexpr I32 CALL_KEEPERR = 16;   // with CALL_EVAL: leave $@ alone on success

#include "zarn/export_cxx.h"
#include "zarn/api_callin.def"
#include "zarn/export_end.h"

} // namespace zarn
