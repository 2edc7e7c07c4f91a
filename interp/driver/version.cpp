// The version text of this build.
#include "support/types.h"

namespace zarn {
extern const char patchlevel[] ZARN_EXPORT(patchlevel);
const char patchlevel[10] = "5.003";
} // namespace zarn
