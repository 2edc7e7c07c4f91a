// Pads: the per-subroutine arrays of lexical variables and operator
// targets, and the compile-time scoping of lexical names.
//
// A padlist (cv_padlist) holds the pad-name AV at element 0 and the pad of
// recursion depth n at element n. A pad name is a PVNV: its string is the
// name with sigil, its NV the sequence number after which the name is
// visible (start), its IV the last sequence number at which it is (end).
#pragma once

#include "state/ops.h"
#include "state/state.h"

namespace zarn {

// ---- pad routines ----
PadOffset pad_allocmy(char* name) ZARN_EXPORT(pad_allocmy);
PadOffset pad_findmy(const char* name) ZARN_EXPORT(pad_findmy);
void pad_leavemy(I32 fill) ZARN_EXPORT(pad_leavemy);
PadOffset pad_alloc(I32 optype, U32 slot_flag) ZARN_EXPORT(pad_alloc);
SV* pad_sv(PadOffset po) ZARN_EXPORT(pad_sv);
void pad_free(PadOffset po) ZARN_EXPORT(pad_free);
void pad_swipe(PadOffset po) ZARN_EXPORT(pad_swipe);
void pad_reset() ZARN_EXPORT(pad_reset);

// Searches enclosing subs, then the run-time contexts, for a lexical visible
// at seq; captures it into target_slot (0: allocate a new fake slot).
PadOffset pad_find_outer(const char* name, PadOffset target_slot, U32 seq, CV* start_cv,
                         I32 from_ix) ZARN_EXPORT(pad_find_outer);

// Introduces the names declared in the statement just finished (called by
// newSTATEOP).
void pad_intro_pending() ZARN_EXPORT(pad_intro_pending);

// Introduces the pending names in the middle of a statement and starts a
// new sequence number, so that the code compiled from here on sees them:
// `for (my $i = 0; $i < 3; $i++)` calls it after the initialiser. Returns
// the sequence number the names became visible after.
U32 intro_my() ZARN_EXPORT(intro_my);

// Drops the lookup index of a pad-name array that is being released.
void pad_forget_names(AV* names) ZARN_EXPORT(pad_forget_names);

// A closure instance of a sub marked CVFLAG_NEEDS_CLONE.
CV* cv_clone(CV* proto) ZARN_EXPORT(cv_clone);

// Starts a fresh compile-time pad for compcv (a new padlist with an empty
// name AV and an empty pad at depth 1), making it the current pad.
void pad_new_for(CV* cv) ZARN_EXPORT(pad_new_for);

} // namespace zarn
