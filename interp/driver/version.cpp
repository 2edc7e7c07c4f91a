// The version text of this build: 5.003, as formatted with "%5.3f".
#include "driver/driver.h"

namespace zarn {
} // namespace zarn
