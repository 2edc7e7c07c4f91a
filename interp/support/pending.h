// Interpreter state and entry points that the value model and the
// diagnostics use but that belong to pieces not written yet (the call-in
// interface, handle I/O).  pending.cpp holds weak placeholder
// definitions; the owner's strong definition takes precedence at link time,
// and each placeholder goes once its owner's definition exists.
#pragma once

#include <cstdio>

#include "driver/driver.h"
#include "support/types.h"

namespace zarn {

extern GV* last_in_gv ZARN_EXPORT(last_in_gv);     // handle last read from

// Call flags of the call-in interface.
constexpr I32 CALL_DISCARD = 2;
constexpr I32 CALL_EVAL = 4;
constexpr I32 CALL_NOARGS = 8;
constexpr I32 CALL_KEEPERR = 16;

I32 zarn_call_sv(SV* sv, I32 flags) ZARN_EXPORT_LC(call_sv);   // call-in interface
bool io_close(IO* io) ZARN_EXPORT(io_close);                    // handle I/O

} // namespace zarn
