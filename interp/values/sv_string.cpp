// String buffers: growth, the offset start left by sv_chop, appending,
// splicing, and the text comparisons.
#include <cstring>
#include <string>

#include "state/state.h"
#include "values/mg.h"
#include "values/sv.h"
#include "values/sv_internal.h"

namespace zarn {

int sv_backoff(SV* sv)
{
    if (SvIVX(sv)) {
        char* s = SvPVX(sv);
        SvLEN(sv) += SvIVX(sv);
        SvPVX(sv) -= SvIVX(sv);
        std::memmove(SvPVX(sv), s, size_t(SvCUR(sv)) + 1);
        SvIVX(sv) = 0;
    }
    SvFLAGS_off(sv, SVF_OFFSET);
    return 0;
}

char* sv_grow(SV* sv, STRLEN newlen)
{
    if (SvROK(sv))
        sv_unref(sv);
    if (SvTYPE(sv) < SVt_PV) {
        sv_upgrade(sv, SVt_PV);
    } else if (SvOOK(sv)) {
        sv_backoff(sv);
        // Room for repeated appends after a chop; capped to what STRLEN holds.
        if (newlen > SvLEN(sv)) {
            uint64_t want = uint64_t(newlen) + 10 * (uint64_t(newlen) - SvCUR(sv));
            if (want <= UINT32_MAX)
                newlen = static_cast<STRLEN>(want);
        }
    }
    char* s = SvPVX(sv);
    if (newlen > SvLEN(sv)) {
        if (SvLEN(sv) && s) {
            // A buffer that grows again grows by a quarter more, so that a
            // run of appends reallocates a logarithmic number of times.
            uint64_t roomy = uint64_t(newlen) + newlen / 4;
            if (roomy <= UINT32_MAX)
                newlen = static_cast<STRLEN>(roomy);
            s = static_cast<char*>(saferealloc(s, newlen));
        } else {
            // A buffer the SV does not own keeps its text in the new one.
            char* old = s;
            s = static_cast<char*>(safemalloc(newlen));
            if (old && SvPOKp(sv))
                std::memcpy(s, old, SvCUR(sv) + 1 <= newlen ? size_t(SvCUR(sv)) + 1 : newlen);
        }
        SvPVX(sv) = s;
        SvLEN(sv) = newlen;
    }
    return s;
}

void sv_chop(SV* sv, char* ptr)
{
    if (!ptr || !SvPOKp(sv))
        return;
    // A pointer outside the string would move the start out of the buffer.
    if (ptr < SvPVX(sv))
        return;
    if (ptr > SvPVX(sv) + SvCUR(sv))
        ptr = SvPVX(sv) + SvCUR(sv);
    sv_check_modifiable(sv);
    if (SvTYPE(sv) < SVt_PVIV)
        sv_upgrade(sv, SVt_PVIV);
    if (!SvOOK(sv)) {
        SvIVX(sv) = 0;
        SvFLAGS_on(sv, SVF_OFFSET);
    }
    SvFLAGS_off(sv, SVF_INT_OK | SVF_NUM_OK | SVF_PRIV_INT | SVF_PRIV_NUM);
    STRLEN delta = static_cast<STRLEN>(ptr - SvPVX(sv));
    SvLEN(sv) -= delta;
    SvCUR(sv) -= delta;
    SvPVX(sv) += delta;
    SvIVX(sv) += static_cast<IV>(delta);
}

// ptr may point into sv's own buffer (sv_catsv(sv, sv)): it is re-pointed
// if growing moves the buffer.
void sv_catpvn(SV* sv, const char* ptr, STRLEN len)
{
    STRLEN tlen;
    char* old = SvPV_force(sv, tlen);
    ptrdiff_t own = -1;
    if (ptr >= old && ptr <= old + tlen)
        own = ptr - old;
    sv_grow(sv, tlen + len + 1);
    if (own >= 0)
        ptr = SvPVX(sv) + own;
    std::memmove(SvPVX(sv) + tlen, ptr, len);
    SvCUR(sv) = tlen + len;
    SvPVX(sv)[SvCUR(sv)] = '\0';
    SvPOK_only(sv);
    SvTAINT(sv);
}

void sv_catpv(SV* sv, const char* ptr)
{
    if (ptr)
        sv_catpvn(sv, ptr, static_cast<STRLEN>(std::strlen(ptr)));
}

void sv_catsv(SV* dstr, SV* sstr)
{
    if (!sstr)
        return;
    STRLEN len;
    char* s = SvPV(sstr, len);
    if (s)
        sv_catpvn(dstr, s, len);
}

char* sv_pvn_force(SV* sv, STRLEN* lp)
{
    STRLEN dummy;
    if (!lp)
        lp = &dummy;
    if (SvREADONLY(sv) && curcop != &compiling)
        croak("%s", no_modify);
    if (SvPOK(sv)) {
        *lp = SvCUR(sv);
        return SvPVX(sv);
    }
    if (SvTYPE(sv) == SVt_PVGV && SvFAKE(sv))
        sv_unglob(sv);
    U32 type = SvTYPE(sv);
    if (type >= SVt_PVAV && type != SVt_PVFM)
        sv_croak_coerce(sv, "string");
    char* s = sv_2pv(sv, lp);
    if (SvTYPE(sv) < SVt_PV || SvROK(sv) || s != SvPVX(sv)) {
        // s may be the text of a mortal, tokenbuf or a static empty text.
        if (SvROK(sv))
            sv_unref(sv);
        if (SvTYPE(sv) < SVt_PV)
            sv_upgrade(sv, SVt_PV);
        STRLEN len = *lp;
        sv_grow(sv, len + 1);
        std::memmove(SvPVX(sv), s, len);
        SvCUR(sv) = len;
        SvPVX(sv)[len] = '\0';
    }
    if (!SvPOK(sv)) {
        SvFLAGS_on(sv, SVF_STR_OK | SVF_PRIV_STR);
        SvTAINT(sv);
    }
    return SvPVX(sv);
}

void sv_insert(SV* bigstr, STRLEN offset, STRLEN len, const char* little, STRLEN littlelen)
{
    if (!bigstr)
        croak("Can't modify non-existent substring");
    STRLEN curlen;
    SvPV_force(bigstr, curlen);
    // A hole outside the string would move bytes that are not there.
    if (offset > curlen || len > curlen - offset)
        croak("panic: sv_insert");

    if (littlelen > len) {
        STRLEN grow = littlelen - len;
        sv_grow(bigstr, curlen + grow + 1);
        char* big = SvPVX(bigstr);
        char* mid = big + offset + len;
        std::memmove(mid + grow, mid, size_t(curlen - offset - len) + 1);
        std::memmove(big + offset, little, littlelen);
        SvCUR(bigstr) = curlen + grow;
    } else if (littlelen == len) {
        std::memmove(SvPVX(bigstr) + offset, little, len);
    } else {
        char* big = SvPVX(bigstr);
        char* mid = big + offset + len;   // first byte after the hole
        char* bigend = big + curlen;
        if (offset > STRLEN(bigend - mid)) {
            // More before the hole than after it: close it from the tail.
            std::memmove(big + offset, little, littlelen);
            std::memmove(big + offset + littlelen, mid, size_t(bigend - mid));
            SvCUR(bigstr) = offset + littlelen + STRLEN(bigend - mid);
            SvPVX(bigstr)[SvCUR(bigstr)] = '\0';
        } else {
            // Move the head up against the hole and chop the front off.
            char* dest = mid - littlelen;
            std::memmove(dest - offset, big, offset);
            std::memmove(dest, little, littlelen);
            sv_chop(bigstr, dest - offset);
        }
    }
    if (SvSMAGICAL(bigstr))
        mg_set(bigstr);
}

STRLEN sv_len(SV* sv)
{
    if (!sv)
        return 0;
    if (SvGMAGICAL(sv))
        return mg_len(sv);
    if (SvPOK(sv))
        return SvCUR(sv);
    STRLEN len;
    sv_2pv(sv, &len);
    return len;
}

static const char* text_of(SV* sv, STRLEN& len)
{
    if (!sv) {
        len = 0;
        return "";
    }
    return SvPV(sv, len);
}

// The text of the first of two values compared, kept aside when reading
// the second may run code that changes it.
static const char* first_text(SV* str1, SV* str2, STRLEN& len, std::string& kept)
{
    const char* pv = text_of(str1, len);
    if (str2 && sv_read_may_call_out(str2)) {
        kept.assign(pv, len);
        pv = kept.data();
    }
    return pv;
}

bool sv_eq(SV* str1, SV* str2)
{
    STRLEN len1, len2;
    std::string kept;
    const char* pv1 = first_text(str1, str2, len1, kept);
    if (!str2)
        return len1 == 0;
    const char* pv2 = text_of(str2, len2);
    return len1 == len2 && std::memcmp(pv1, pv2, len1) == 0;
}

I32 sv_cmp(SV* str1, SV* str2)
{
    STRLEN len1, len2;
    std::string kept;
    const char* pv1 = first_text(str1, str2, len1, kept);
    const char* pv2 = text_of(str2, len2);
    if (!len1)
        return len2 ? -1 : 0;
    if (!len2)
        return 1;
    int r = std::memcmp(pv1, pv2, len1 < len2 ? len1 : len2);
    if (r)
        return r < 0 ? -1 : 1;
    return len1 < len2 ? -1 : len1 > len2 ? 1 : 0;
}

} // namespace zarn
