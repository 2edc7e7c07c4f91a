// The handle I/O entry points, public (zarn/api_io.def): declared at the
// values floor because values call them (a freed handle is closed, line
// input fills a scalar); defined by handle I/O (runtime/ops/io.cpp) and by
// line input (values/sv_gets.cpp).
#pragma once

#include <cstdio>

#include "state/state.h"
#include "support/types.h"

namespace zarn {

#include "zarn/export_cxx.h"
#include "zarn/api_io.def"
#include "zarn/export_end.h"

// Whether the stream may be read: probing a write-only stream with getc
// would set its error flag and fail every later write.
bool io_readable(FILE* fp);

} // namespace zarn
