// The format room's call of a format, shared by write and the top-of-page
// handling.
#pragma once

#include "support/types.h"

namespace zarn {

// Calls format cv for handle gv with gv selected; the format's root
// (leavewrite) continues at ret when it is done.
OP* format_call(CV* cv, GV* gv, OP* ret) ZARN_EXPORT(format_call);

} // namespace zarn
