// newXS: a native function becomes a named (or anonymous) subroutine.
//
// Calling convention of every native subroutine: it receives its own CV;
// the top of the mark stack holds the argument-stack index of the mark,
// which the function pops.  The arguments are the entries from mark+1 up
// to stack_sp.  The results go from mark+1 upward and stack_sp is left on
// the last one (on the mark itself when there are none); they are new
// mortals or the immortals sv_yes/sv_undef.
#include <cstring>

#include "state/ops.h"
#include "compiler/op_build.h"
#include "loader/loader.h"
#include "support/diag.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/sv.h"

namespace zarn {

namespace {

// The redefinition warning names the line of the statement being compiled.
void warn_redefined(const char* name)
{
    line_t oldline = curcop->cop_line;
    if (copline != COPLINE_NONE)
        curcop->cop_line = copline;
    warn("Subroutine %s redefined", name);
    curcop->cop_line = oldline;
}

// The CV the glob's code slot is to hold: a forward declaration is reused,
// a defined sub is replaced, a cached method entry is left to the cache.
CV* cv_for_glob(GV* gv, const char* name)
{
    CV* cv = GvCV(gv);
    if (cv && !GvCVGEN(gv)) {
        if (CvROOT(cv) || CvXSUB(cv)) {
            if (dowarn)
                warn_redefined(name);
            GvCV(gv) = nullptr;
            sv_free(cv);
        } else {
            sv_free(CvGV(cv));
            CvGV(cv) = nullptr;
            return cv;
        }
    }
    // A cached method entry holds no count: it is simply overwritten.
    cv = static_cast<CV*>(newSV(0));
    sv_upgrade(cv, SVt_PVCV);
    return cv;
}

} // namespace

CV* newXS(const char* name, void (*subaddr)(CV* cv), const char* filename)
{
    GV* gv = gv_fetchpv(name ? name : "__ANON__", GV_ADDMULTI, SVt_PVCV);
    if (name)
        sub_generation++;

    CV* cv = cv_for_glob(gv, name ? name : "__ANON__");
    GvCV(gv) = cv;   // the glob holds the CV's one reference
    GvCVGEN(gv) = 0;
    CvGV(cv) = static_cast<GV*>(sv_newref(gv));
    CvFILEGV(cv) = gv_fetchfile(filename ? filename : "");
    CvXSUB(cv) = subaddr;

    const char* s = name ? std::strrchr(name, ':') : nullptr;
    s = s ? s + 1 : (name ? name : "__ANON__");
    if (!std::strcmp(s, "BEGIN")) {
        if (!beginav)
            beginav = newAV();
        av_push(beginav, sv_newref(gv));
    } else if (!std::strcmp(s, "END")) {
        if (!endav)
            endav = newAV();
        av_unshift(endav, 1);   // END blocks run last-defined first
        av_store(endav, 0, sv_newref(gv));
    }

    if (!name) {
        // The caller owns an anonymous sub; __ANON__ must not point at it.
        GvCV(gv) = nullptr;
        CvFLAGS(cv) |= CVFLAG_ANONYMOUS;
    }
    return cv;
}

} // namespace zarn
