// The temporaries stack: values made mortal (sv_2mortal) are owned here
// until the statement, or the scope that marked the stack, ends.
#pragma once

#include "state/stacks.h"
#include "support/types.h"
#include "values/sv.h"

namespace zarn {

#include "zarn/export_cxx.h"
#include "zarn/api_tmps.def"
#include "zarn/export_end.h"

constexpr I32 TMPS_INITIAL = 128;
constexpr I32 TMPS_GROWTH = 128;

// The temporaries stack owns one count of sv from now on.
inline void tmps_push(SV* sv)
{
    if (tmps_ix + 1 >= tmps_max)
        tmps_grow();
    tmps_stack[++tmps_ix] = sv;
}

// Frees, at the end of the current scope, the temporaries made from now on.
inline void MARK_TEMPS()
{
    save_int(&tmps_floor);
    tmps_floor = tmps_ix;
}

inline void FREE_TEMPS()
{
    if (tmps_ix > tmps_floor)
        free_tmps();
}

// A block that hands values (first, last] to its caller releases what its
// last statement left above the floor, so that a recursion holds only a
// few temporaries per level: those values survive as mortals of the
// level below.  Called while the block's floor is still in force.
void free_tmps_keeping(SV** first, SV** last);
// The release when the one value handed back is the temporary made last.
void free_tmps_under_top();

inline void FREE_TEMPS_KEEPING(SV** first, SV** last)
{
    if (tmps_ix <= tmps_floor)
        return;
    // The usual end of a call: its one result was made last, so it steps
    // down over the rest (often there is no rest).
    if (last == first + 1 && *last && tmps_stack[tmps_ix] == *last && SvTEMP(*last)) {
        if (tmps_ix > tmps_floor + 1)
            free_tmps_under_top();
        return;
    }
    free_tmps_keeping(first, last);
}

} // namespace zarn
