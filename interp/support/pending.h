// Interpreter state and entry points that the value model and the
// diagnostics use but that belong to a piece not written yet (handle I/O).  pending.cpp holds weak placeholder
// definitions; the owner's strong definition takes precedence at link time,
// and each placeholder goes once its owner's definition exists.
#pragma once

#include <cstdio>

#include "driver/driver.h"
#include "support/types.h"

namespace zarn {

extern GV* last_in_gv ZARN_EXPORT(last_in_gv);     // handle last read from

// Call flags of the call-in interface (zarn_call_sv is declared with the
// driver); they move to the driver's header when it takes them.
constexpr I32 CALL_DISCARD = 2;
constexpr I32 CALL_EVAL = 4;
constexpr I32 CALL_NOARGS = 8;
constexpr I32 CALL_KEEPERR = 16;

bool io_close(IO* io) ZARN_EXPORT(io_close);                    // handle I/O

} // namespace zarn
