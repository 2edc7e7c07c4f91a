// Empty forwarder: the last-read handle now lives in state/state.h, the
// overloading entry points in values/overload.h.  Remove once no file
// includes this name.
#pragma once

#include "state/state.h"
