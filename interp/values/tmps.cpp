// The temporaries stack: growth and the release of the mortals above the
// floor.
#include "values/tmps.h"

#include <cstdint>
#include <vector>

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

void free_tmps_under_top()
{
    SV* kept = tmps_stack[tmps_ix--];
    free_tmps();
    tmps_stack[++tmps_ix] = kept;   // in room: the stack only grows
}

void free_tmps_keeping(SV** first, SV** last)
{
    // Each handed-back temporary gets one count per stack slot
    // it fills; the release takes the temporaries stack's count, the new
    // mortal entries own the ones taken here.  The release clears the flag
    // that told them apart, so which slots held one is remembered.  A
    // destructor run by the release may move the argument stack.
    size_t n = last > first ? static_cast<size_t>(last - first) : 0;
    ptrdiff_t offset = first - stack_base;
    std::vector<bool> many;
    uint64_t few = 0;
    if (n > 64)
        many.resize(n);
    for (size_t i = 0; i < n; ++i) {
        SV* sv = first[i + 1];
        if (!sv || !SvTEMP(sv))
            continue;
        SvREFCNT_inc(sv);
        if (n > 64)
            many[i] = true;
        else
            few |= uint64_t{1} << i;
    }
    free_tmps();
    first = stack_base + offset;
    for (size_t i = 0; i < n; ++i) {
        if (n > 64 ? !many[i] : !(few >> i & 1))
            continue;
        SV* sv = first[i + 1];
        tmps_push(sv);
        SvFLAGS_on(sv, SVF_TEMP);
    }
}

} // namespace zarn
