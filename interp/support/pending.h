// What the value model and the diagnostics need from the handle I/O layer:
// the last-read handle and io_close.  pending.cpp holds weak stand-in
// definitions; the I/O layer's own definitions replace them.
#pragma once

#include <cstdio>

#include "driver/driver.h"
#include "support/callflags.h"
#include "support/types.h"

namespace zarn {

extern GV* last_in_gv ZARN_EXPORT(last_in_gv);     // handle last read from
bool io_close(IO* io) ZARN_EXPORT(io_close);

} // namespace zarn
