// The temporaries stack: growth and the release of the mortals above the
// floor.
#include "values/tmps.h"

#include "support/alloc.h"
#include "values/sv.h"

namespace zarn {

void tmps_grow()
{
    tmps_max += TMPS_GROWTH;
    tmps_stack = Renew<SV*>(tmps_stack, tmps_max);
}

void free_tmps()
{
    I32 myfloor = tmps_floor;
    while (tmps_ix > myfloor) {
        SV* sv = tmps_stack[tmps_ix];
        tmps_stack[tmps_ix--] = nullptr;
        if (sv) {
            // A value that outlives its mortal count (another owner took
            // one) must not look stealable afterwards.
            SvFLAGS_off(sv, SVF_TEMP);
            sv_free(sv);   // may push new mortals: tmps_ix is re-read
        }
    }
}

} // namespace zarn
