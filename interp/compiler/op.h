// The op layouts moved below the values: see state/ops.h.
#pragma once
#include "state/ops.h"
