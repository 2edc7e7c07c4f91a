// Forwards to the I/O room's operand idioms.
#pragma once

#include "runtime/ops/io.h"
