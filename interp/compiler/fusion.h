// The fused operators the peephole pass makes: the first op of a common
// sequence takes a fused type and does the whole sequence's work when its
// operands are plain; otherwise it does only its own part and the rest of
// the sequence, still threaded behind it, runs as before.  What the pass
// records in the head's op_private for its operator:
#pragma once

#include "state/ops.h"

namespace zarn {

constexpr U8 FUSED_CONST_OPERAND = 0x01;   // padsv_*: the second operand is a constant
constexpr U8 FUSED_STEERS_AND = 0x02;      // padsv_<comparison>: its result only steers an and,
constexpr U8 FUSED_STEERS_OR = 0x04;       // an or,
constexpr U8 FUSED_STEERS_COND = 0x08;     // or a ?: (its condition)
constexpr U8 FUSED_STEERS = FUSED_STEERS_AND | FUSED_STEERS_OR | FUSED_STEERS_COND;

} // namespace zarn
