// Arrays: a block of SV pointers with a shifted start (so shift is O(1)),
// owning or not owning their elements.
#pragma once

#include "values/sv.h"

namespace zarn {

#include "zarn/export_cxx.h"
#include "zarn/api_av.def"
#include "zarn/export_end.h"

inline bool AvREAL(const AV* av) { return AvFLAGS(av) & AV_OWNS; }
inline bool AvREIFY(const AV* av) { return AvFLAGS(av) & AV_CAN_OWN; }
inline I32 AvFILL(AV* av) { return av_len(av); }

// Moves the block of av to fresh memory (argument-stack stress mode), keeping
// the stack globals pointing into it when av is the current stack.
void av_relocate(AV* av);

// Element counts of the block sizes arrays grow to: the byte sizes 2^k - 16
// of a 32-bit host, counted in 4-byte words, so that the growth sequence is
// the same on every host.
I32 av_rounded_max(int64_t requested_max);

} // namespace zarn
