// The seven run-time stacks: their declarations and idioms are at the
// bottom (state/stacks.h, values/tmps.h); here their capacities and their
// life with the interpreter.
#pragma once

#include "state/stacks.h"
#include "values/tmps.h"

namespace zarn {

// Initial capacities, set when the interpreter is constructed.
constexpr I32 STACK_INITIAL_MAX = 127;
constexpr I32 MARKSTACK_INITIAL = 64;
constexpr I32 SCOPESTACK_INITIAL = 32;
constexpr I32 SAVESTACK_INITIAL = 128;
constexpr I32 CXSTACK_INITIAL_MAX = 118;
constexpr I32 RETSTACK_INITIAL = 16;

// Allocates all seven stacks with their initial sizes (interpreter
// construction); free_stacks releases them again.
void create_stacks();
void free_stacks();

} // namespace zarn
