// Taint checks.  The marks themselves live in 't' magic on each value; the
// statement-wide flag `tainted` is raised by reading a marked value.

#include "support/taint.h"

#include "state/state.h"
#include "support/callflags.h"
#include "support/diag.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"
#include "values/sv.h"

namespace zarn {

namespace {

// Why the checks are on, for the end of the message.
const char* taint_reason()
{
    if (uid != euid)
        return " while running setuid";
    if (gid != egid)
        return " while running setgid";
    return " while running with -T switch";
}

MAGIC* find_magic(SV* sv, int type)
{
    if (!sv || SvTYPE(sv) < SVt_PVMG)
        return nullptr;
    return mg_find(sv, type);
}

// True when any magic on sv carries the insecure-directory mark that the
// PATH element sets for relative or world-writable entries.
bool has_tainted_dir(SV* sv)
{
    if (!sv || SvTYPE(sv) < SVt_PVMG)
        return false;
    for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_next)
        if (mg->mg_flags & MGf_TAINTEDDIR)
            return true;
    return false;
}

bool has_set_mark(SV* sv)
{
    MAGIC* mg = find_magic(sv, 't');
    return mg && (mg->mg_textlen & 1);
}

SV* env_element(const char* key, I32 klen)
{
    if (!envgv)
        return nullptr;
    SV** svp = hv_fetch(GvHVn(envgv), key, klen, 0);
    return svp ? *svp : nullptr;
}

} // namespace

void taint_proper(const char* f, const char* s)
{
    if (!tainting || !tainted)
        return;
    const char* why = taint_reason();
    if (!unsafe)
        croak(f, s, why);
    if (dowarn)
        warn(f, s, why);
}

void taint_env()
{
    if (!tainting)
        return;
    SV* path = env_element("PATH", 4);
    bool baddir = has_tainted_dir(path);
    if (!path || path == &sv_undef || !SvOK(path) || has_set_mark(path) || baddir) {
        tainted = true;
        if (baddir)
            taint_proper("Insecure directory in %s%s", "$ENV{PATH}");
        else
            taint_proper("Insecure %s%s", "$ENV{PATH}");
    }
    SV* ifs = env_element("IFS", 3);
    if (ifs && has_set_mark(ifs)) {
        tainted = true;
        taint_proper("Insecure %s%s", "$ENV{IFS}");
    }
}

void taint_not(const char* s)
{
    if (uid != euid)
        croak("No %s allowed while running setuid", s);
    if (gid != egid)
        croak("No %s allowed while running setgid", s);
}

void taint_operands(SV** first, SV** last)
{
    if (!tainting)
        return;
    for (SV** p = first; p <= last; ++p)
        if (has_set_mark(*p))
            tainted = true;
}

} // namespace zarn
