// The extension loader: newXS, which makes a native function a named
// subroutine, and the built-in DynaLoader package over dlopen/dlsym.
#pragma once

#include "support/types.h"

namespace zarn {

#include "zarn/export_cxx.h"
#include "zarn/api_loader.def"
#include "zarn/export_end.h"

// The native version this loader answers to in boot_DynaLoader.
inline constexpr const char dl_native_version[] = "1.00";

} // namespace zarn
