// Environment editing, number scanning and byte helpers (declared in the
// api_support list); this header only adds what is internal.
#pragma once

#include "support/diag.h"

