// Forwards to the string room's engines.
#pragma once

#include "runtime/ops/string.h"
