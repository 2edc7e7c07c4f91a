// Taint checks: the refusal of a sensitive operation when the statement
// being run has used data from outside the program.
#pragma once

#include "state/state.h"
#include "support/types.h"

namespace zarn {

#include "zarn/export_cxx.h"
#include "zarn/api_taint.def"
#include "zarn/export_end.h"

// Marks the statement tainted when any of the values [first, last] carries
// a set taint mark; the list operators call it before their own check.
void taint_operands(SV** first, SV** last);

} // namespace zarn
