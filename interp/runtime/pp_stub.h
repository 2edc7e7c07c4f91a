// Operators whose real implementation has not been written yet.
#pragma once

#include "compiler/op.h"

namespace zarn {

// True for the stand-in of an operator not built yet (it only croaks);
// constant folding does not run such operators.
bool pp_not_built(PPADDR fn);

} // namespace zarn
