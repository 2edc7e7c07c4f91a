// Assignment (sv_setsv) with glob and reference assignment and the stealing
// of temporaries' buffers; the reset operator's sweep; finding the
// subroutine a value designates.
#include <cstring>

#include "state/ops.h"
#include "state/stacks.h"
#include "state/state.h"
#include "support/callflags.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"
#include "values/sv.h"
#include "values/sv_internal.h"
#include "values/tmps.h"

// Copies one scalar's value into another, and also resets a package's variables and resolves a
// value to a subroutine. In sv_setsv a switch on the source's type first gives the destination a
// body with room for the value, then the source's flags choose what is copied: reference, string,
// number, integer or undefined. Globs leave that path early: glob_assign shares a whole slot
// record, while glob_assign_ref replaces one slot chosen by the referent's type. Both mark slots
// as imported when the running code belongs to a package other than the glob's. sv_reset and
// sv_2cv stand apart and work on symbol table entries.
extern char** environ;

namespace zarn {

// Type order alone does not tell: SVt_NV, SVt_RV and SVt_PV come after SVt_IV yet have no integer
// cell, so the range starts again at SVt_PVIV.
static inline bool has_iv_slot(U32 type) { return type == SVt_IV || type >= SVt_PVIV; }
static inline bool has_nv_slot(U32 type) { return type == SVt_NV || type >= SVt_PVNV; }

static bool package_differs(GV* gv)
{
    // With no current statement the answer is false, so nothing is marked as imported.
    return curcop && curcop->cop_stash != GvSTASH(gv);
}

constexpr U8 GV_IMPORTED_ALL = GV_IMPORTED_SCALAR | GV_IMPORTED_ARRAY | GV_IMPORTED_HASH | GV_IMPORTED_CODE;

// *dst = *src: dst shares src's slot record.
static void glob_assign(SV* dstr, GV* src)
{
    // A destination that is not yet a glob is turned into one with its own copy of the name.
    // SVF_FAKE records this, and lets a later sv_setsv turn it back into an ordinary scalar.
    if (SvTYPE(dstr) != SVt_PVGV) {
        sv_upgrade(dstr, SVt_PVGV);
        sv_magic(dstr, dstr, '*', GvNAME(src), GvNAMELEN(src));
        GV* g = static_cast<GV*>(dstr);
        GvSTASH(g) = GvSTASH(src);
        GvNAME(g) = savepvn(GvNAME(src), static_cast<STRLEN>(GvNAMELEN(src)));
        GvNAMELEN(g) = GvNAMELEN(src);
        SvFLAGS_on(dstr, SVF_FAKE);
    }
    GV* dst = static_cast<GV*>(dstr);
    SvOK_off(dstr);
    GvFLAGS(dst) &= ~GV_INTRO;
    // The old record is given up before the new one is taken. If both globs already share one
    // record, src's own count keeps it alive in between.
    gp_free(dst);
    GvGP(dst) = gp_ref(GvGP(src));
    SvTAINT(dstr);
    // All four kinds are marked at once, because the whole record was taken over.
    if (package_differs(dst))
        GvFLAGS(dst) |= GV_IMPORTED_ALL;
    GvMULTI_on(dst);
}

// *g = \thing: the referent replaces the matching slot of g's record.
static void glob_assign_ref(GV* dst, SV* sref)
{
    // The count is taken before the old slot value is released, so assigning a reference to what
    // the slot already holds cannot free it.
    sv_newref(sref);
    bool intro = GvFLAGS(dst) & GV_INTRO;
    if (intro) {
        // local *g just before: a fresh record, the old one is on the save stack.
        GvGP(dst)->gp_refcount--;
        // Only the first assignment after local gets a fresh record; with the flag cleared, a
        // second one replaces slots in that same record.
        GvFLAGS(dst) &= ~GV_INTRO;
        GP* gp = Newz<GP>(1);
        gp->gp_refcount = 1;
        gp->gp_scalar = newSV(0);
        gp->gp_first_line = curcop ? curcop->cop_line : 0;
        gp->gp_effective = dst;
        GvGP(dst) = gp;
    }
    GvMULTI_on(dst);

    SV** slot;
    U8 imported;
    switch (SvTYPE(sref)) {
    case SVt_PVAV:
        slot = reinterpret_cast<SV**>(&GvAV(dst));
        imported = GV_IMPORTED_ARRAY;
        break;
    case SVt_PVHV:
        slot = reinterpret_cast<SV**>(&GvHV(dst));
        imported = GV_IMPORTED_HASH;
        break;
    case SVt_PVIO:
        slot = reinterpret_cast<SV**>(&GvIOp(dst));
        imported = 0;
        break;
    case SVt_PVCV: {
        slot = reinterpret_cast<SV**>(&GvCV(dst));
        imported = GV_IMPORTED_CODE;
        CV* old = GvCV(dst);
        if (!intro) {
            // A generation of zero means the slot owns its sub. Only an owned, different sub that
            // has a body, either ops or a native function, counts as redefined. For a cached
            // method the slot is emptied instead, so that the sv_free below does not drop a count
            // the slot never held.
            bool owned = GvCVGEN(dst) == 0;
            if (old && owned && old != sref && (CvROOT(old) || CvXSUB(old))) {
                if (dowarn)
                    warn("Subroutine %s redefined", GvNAME(GvEGVx(dst)));
                SvFLAGS_on(old, SVF_FAKE);
            }
            // A cached method is not owned by the slot.
            if (!owned)
                *slot = nullptr;
        }
        if (old != sref) {
            GvFLAGS(dst) |= GV_CODE_SET;
            sub_generation++;   // methods cached from the old sub are stale now
        }
        // The new sub is owned by the slot, so it must not look like a cached method.
        GvCVGEN(dst) = 0;
        break;
    }
    default:
        slot = &GvSV(dst);
        imported = GV_IMPORTED_SCALAR;
        break;
    }
    // Under local, the old pointer goes on the save stack instead of being freed, and the one
    // count taken at the top is handed to save_freesv. Otherwise the slot itself keeps that count
    // and the previous value is released now.
    if (intro) {
        save_sptr(slot);
        save_freesv(sref);
    } else {
        sv_free(*slot);
    }
    *slot = sref;
    // A file handle has no import flag, so imported is 0 and this is skipped.
    if (imported && package_differs(dst))
        GvFLAGS(dst) |= imported;
    SvTAINT(dst);
}

// Never returns, which is why the case in sv_setsv that calls it needs no break before the glob
// case.
[[noreturn]] static void bizarre_copy(SV* sstr)
{
    const char* name = sv_current_op_name();
    if (name)
        croak("Bizarre copy of %s in %s", sv_reftype(sstr, 0), name);
    croak("Bizarre copy of %s", sv_reftype(sstr, 0));
}

void sv_setsv(SV* dstr, SV* sstr)
{
    if (sstr == dstr)
        return;
    sv_check_modifiable(dstr);
    if (!sstr)
        sstr = &sv_undef;
    // A scalar that became a glob by assignment turns back into a plain string scalar first. This
    // has to come before dtype is read, or the code below would treat it as a real glob.
    if (SvTYPE(dstr) == SVt_PVGV && SvFAKE(dstr)) {
        sv_unglob(dstr);
        sv_setpvn(dstr, "", 0);
    }
    // The flag is set again further down only if the source is a reference that carries it.
    SvFLAGS_off(dstr, SVF_OVERLOAD);
    U32 stype = SvTYPE(sstr);
    U32 dtype = SvTYPE(dstr);

    switch (stype) {
    case SVt_NULL:
        SvOK_off(dstr);
        return;
    // A destination gains an integer cell while keeping the room it has: SVt_PV (4) becomes
    // SVt_PVIV (5), and SVt_NV (2) becomes SVt_PVNV (6). From SVt_PVIV up the cell is already
    // there.
    case SVt_IV:
        if (dtype == SVt_NULL)
            sv_upgrade(dstr, SVt_IV);
        else if (dtype == SVt_NV)
            sv_upgrade(dstr, SVt_PVNV);
        else if (dtype == SVt_RV || dtype == SVt_PV)
            sv_upgrade(dstr, SVt_PVIV);
        break;
    case SVt_NV:
        if (dtype == SVt_NULL || dtype == SVt_IV)
            sv_upgrade(dstr, SVt_NV);
        else if (dtype >= SVt_RV && dtype <= SVt_PVIV)
            sv_upgrade(dstr, SVt_PVNV);
        break;
    case SVt_RV:
        if (dtype < SVt_RV)
            sv_upgrade(dstr, SVt_RV);
        else if (dtype == SVt_PVGV && SvROK(sstr) && SvRV(sstr) && SvTYPE(SvRV(sstr)) == SVt_PVGV) {
            GV* target = static_cast<GV*>(SvRV(sstr));
            // Assigning a glob a reference to itself changes no slots; it must not reach
            // glob_assign, which would release the record before taking it again.
            if (target == dstr) {
                GvMULTI_on(target);
                if (package_differs(target))
                    GvFLAGS(target) |= GV_IMPORTED_ALL;
                return;
            }
            glob_assign(dstr, target);
            return;
        }
        break;
    case SVt_PV:
        if (dtype < SVt_PV)
            sv_upgrade(dstr, SVt_PV);
        break;
    case SVt_PVIV:
        if (dtype < SVt_PVIV)
            sv_upgrade(dstr, SVt_PVIV);
        break;
    case SVt_PVNV:
    case SVt_PVLV:
        if (dtype < SVt_PVNV)
            sv_upgrade(dstr, SVt_PVNV);
        break;
    case SVt_PVAV:
    case SVt_PVHV:
    case SVt_PVCV:
    case SVt_PVIO:
        bizarre_copy(sstr);
    case SVt_PVGV:
        if (dtype < SVt_PVGV && SvMAGICAL(dstr)) {
            // A magical scalar ($\, $,, a tied one) keeps its kind and its
            // magic, which a localized copy shares with the saved value:
            // it takes the glob's name as its string.
            STRLEN len;
            const char* name = SvPV(sstr, len);
            sv_setpvn(dstr, name, len);
            SvTAINT(dstr);
            return;
        }
        // A glob assigned to an ordinary scalar makes that scalar a glob sharing the same record,
        // not a string copy.
        if (dtype <= SVt_PVGV) {
            glob_assign(dstr, static_cast<GV*>(sstr));
            return;
        }
        [[fallthrough]];
    default:
        if (dtype < stype)
            sv_upgrade(dstr, stype);
        // Get magic has to run before the flags are read below, so that the fetched value is what
        // gets copied.
        if (SvGMAGICAL(sstr))
            mg_get(sstr);
        break;
    }
    dtype = SvTYPE(dstr);
    // The branches are chosen by the private flags, but the copy gets the public flag along with
    // the private one.
    U32 sflags = SvFLAGS(sstr);

    if (sflags & SVF_REF) {
        if (dtype == SVt_PVGV) {
            glob_assign_ref(static_cast<GV*>(dstr), SvRV(sstr));
            return;
        }
        // The string pointer and the referent share the body's first word, so the buffer must go
        // before the reference is stored. The offset is undone first so that pv is the allocated
        // start, and len becomes 0 so that the referent is not later taken for an owned buffer.
        if (dtype >= SVt_PV) {
            if (SvOOK(dstr))
                sv_backoff(dstr);
            if (SvPVX(dstr) && SvLEN(dstr))
                safefree(SvPVX(dstr));
            SvLEN(dstr) = 0;
            SvCUR(dstr) = 0;
        }
        SvOK_off(dstr);
        // The cached number or integer of a reference needs its slot.
        if ((sflags & SVF_PRIV_NUM) && !has_nv_slot(dtype))
            sv_upgrade(dstr, dtype < SVt_PVNV ? SVt_PVNV : dtype);
        else if ((sflags & SVF_PRIV_INT) && !has_iv_slot(dtype))
            sv_upgrade(dstr, SVt_PVIV);
        SvRV(dstr) = sv_newref(SvRV(sstr));
        SvFLAGS_on(dstr, SVF_REF);
        if (sflags & SVF_PRIV_NUM) {
            SvNVX(dstr) = SvNVX(sstr);
            SvFLAGS_on(dstr, SVF_NUM_OK | SVF_PRIV_NUM);
        }
        if (sflags & SVF_PRIV_INT) {
            SvIVX(dstr) = SvIVX(sstr);
            SvFLAGS_on(dstr, SVF_INT_OK | SVF_PRIV_INT);
        }
        if (sflags & SVF_OVERLOAD)
            SvFLAGS_on(dstr, SVF_OVERLOAD);
    } else if (sflags & SVF_PRIV_STR) {
        // A temporary dies at the statement's end anyway: take its buffer,
        // unless someone else also holds it or the buffer is not its own.
        if ((sflags & SVF_TEMP) && !(sflags & SVF_OFFSET) && sstr->sv_refcount == 1 && SvLEN(sstr)) {
            // A non-zero len means the buffer is owned. Under an offset, pv lies past the
            // allocated start: with 3 characters chopped from a block at 1000, pv is 1003 and iv
            // is 3, so 1000 is what must be freed.
            if (SvPVX(dstr) && SvLEN(dstr))
                safefree(SvOOK(dstr) ? SvPVX(dstr) - SvIVX(dstr) : SvPVX(dstr));
            // SvPOK_only keeps SVF_OFFSET, so the old offset is dropped here or it would be
            // applied to the new buffer.
            if (SvOOK(dstr)) {
                SvIVX(dstr) = 0;
                SvFLAGS_off(dstr, SVF_OFFSET);
            }
            SvPVX(dstr) = SvPVX(sstr);
            SvLEN(dstr) = SvLEN(sstr);
            SvCUR(dstr) = SvCUR(sstr);
            SvPOK_only(dstr);
            // Still flagged as a temporary, the destination could have its buffer stolen by a
            // later assignment.
            SvFLAGS_off(dstr, SVF_TEMP);
            // The source must forget the buffer, or both values would own it.
            SvPVX(sstr) = nullptr;
            SvLEN(sstr) = 0;
            SvCUR(sstr) = 0;
            SvOK_off_flags(sstr);
            SvFLAGS_off(sstr, SVF_TEMP);
        } else {
            STRLEN len = SvCUR(sstr);
            // One byte more than the text, for the terminating zero; the text itself is copied by
            // length and may contain zero bytes.
            sv_grow(dstr, len + 1);
            std::memmove(SvPVX(dstr), SvPVX(sstr), len);
            SvCUR(dstr) = len;
            SvPVX(dstr)[len] = '\0';
            SvPOK_only(dstr);
        }
        dtype = SvTYPE(dstr);
        if ((sflags & SVF_PRIV_NUM) && has_nv_slot(dtype)) {
            SvNVX(dstr) = SvNVX(sstr);
            SvFLAGS_on(dstr, SVF_NUM_OK | SVF_PRIV_NUM);
        }
        if ((sflags & SVF_PRIV_INT) && has_iv_slot(dtype)) {
            SvIVX(dstr) = SvIVX(sstr);
            SvFLAGS_on(dstr, SVF_INT_OK | SVF_PRIV_INT);
        }
    } else if (sflags & SVF_PRIV_NUM) {
        // Undoes any offset first, since the offset lives in the integer cell that may be
        // overwritten below. An integer with only the private flag is not carried over.
        SvNOK_only(dstr);
        SvNVX(dstr) = SvNVX(sstr);
        if ((sflags & SVF_INT_OK) && has_iv_slot(dtype)) {
            SvIVX(dstr) = SvIVX(sstr);
            SvFLAGS_on(dstr, SVF_INT_OK | SVF_PRIV_INT);
        }
    } else if (sflags & SVF_PRIV_INT) {
        // Must precede the store: undoing an offset needs the old content of the integer cell.
        SvIOK_only(dstr);
        SvIVX(dstr) = SvIVX(sstr);
    } else {
        SvOK_off(dstr);
    }
    SvTAINT(dstr);
}

// ---- reset ----

void sv_reset(const char* s, HV* stash)
{
    if (!stash)
        return;
    // An empty list touches no variables; it only clears the matched mark on the package's match
    // ops.
    if (!*s) {
        for (PMOP* pm = HvPMROOT(stash); pm; pm = pm->op_pmnext)
            pm->op_pmflags &= ~PATFLAG_MATCHED;
        return;
    }
    if (!HvARRAY(stash))
        return;
    bool todo[256] = {};
    // Builds the set of first characters. For "a-c", first is 'a', last is 'c' and p skips to the
    // 'c', so three entries are set. A trailing '-' stands for itself, and a reversed range such
    // as "c-a" selects nothing.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; p++) {
        unsigned first = *p, last = *p;
        if (p[1] == '-' && p[2]) {
            last = p[2];
            p += 2;
        }
        for (unsigned c = first; c <= last; c++)
            todo[c] = true;
    }
    // HvMAX is the bucket count less one, hence the inclusive bound.
    for (I32 i = 0; i <= HvMAX(stash); i++) {
        for (HE* entry = HvARRAY(stash)[i]; entry; entry = entry->next) {
            // Only the first character of a name counts, so "x" also selects a variable called
            // xyz.
            if (entry->klen <= 0 || !todo[static_cast<unsigned char>(entry->key[0])])
                continue;
            SV* val = entry->val;
            if (!val || SvTYPE(val) != SVt_PVGV || !GvGP(static_cast<GV*>(val)))
                continue;
            GV* gv = static_cast<GV*>(val);
            SV* sv = GvSV(gv);
            // A read-only scalar is left as it is, but the array and hash of the same name are
            // still cleared.
            if (sv && !SvREADONLY(sv)) {
                SvOK_off(sv);
                if (SvTYPE(sv) >= SVt_PV) {
                    SvTAINT(sv);
                    SvCUR(sv) = 0;
                    if (SvPVX(sv))
                        SvPVX(sv)[0] = '\0';
                }
            }
            if (GvAV(gv))
                av_clear(GvAV(gv));
            // A hash with a name is a package's symbol table, and clearing it would wipe out the
            // package.
            if (GvHV(gv) && !HvNAME(GvHV(gv))) {
                hv_clear(GvHV(gv));
                // Emptying the hash behind envgv also empties the process environment, by ending
                // its list at the first entry.
                if (gv == envgv && environ)
                    environ[0] = nullptr;
            }
        }
    }
}

// ---- the subroutine a value designates ----

CV* sv_2cv(SV* sv, HV** st, GV** gvp, I32 lref)
{
    *gvp = nullptr;
    *st = nullptr;
    // Both outputs are already null here. gvp is set only when the sub is found through a glob, so
    // a sub given directly or by reference leaves it null.
    if (!sv)
        return nullptr;
    GV* gv;
    switch (SvTYPE(sv)) {
    case SVt_PVCV:
        *st = CvSTASH(static_cast<CV*>(sv));
        return static_cast<CV*>(sv);
    case SVt_PVHV:
    case SVt_PVAV:
        return nullptr;
    case SVt_PVGV:
        gv = static_cast<GV*>(sv);
        break;
    default: {
        // Runs before the reference test, so that a magical value is judged by what it fetched.
        if (SvGMAGICAL(sv))
            mg_get(sv);
        if (SvROK(sv)) {
            SV* target = SvRV(sv);
            if (!target || SvTYPE(target) != SVt_PVCV)
                croak("Not a subroutine reference");
            CV* cv = static_cast<CV*>(target);
            *st = CvSTASH(cv);
            return cv;
        }
        STRLEN len;
        // Anything that is not a reference is taken as a symbol name; if no glob results, the
        // caller gets null and not an error.
        gv = gv_fetchpv(SvPV(sv, len), lref, SVt_PVCV);
        if (!gv)
            return nullptr;
        break;
    }
    }
    *gvp = gv;
    // A glob without a record has no slots to look in; the caller still receives the glob in gvp,
    // but st stays null.
    if (!GvGP(gv))
        return nullptr;
    *st = GvSTASH(GvEGVx(gv));
    if (lref && !GvCV(gv)) {
        // Declared as by "sub NAME;" under the glob's full name.
        SV* name = newSV(0);
        gv_efullname(name, gv);
        declare_sub(name);
        // The declaration is checked by its effect on this glob, and an empty slot is fatal. The
        // name for the message is a mortal because croak does not return to free it.
        if (!GvCV(gv)) {
            SV* shown = sv_newmortal();
            gv_efullname(shown, gv);
            croak("Unable to create sub named \"%s\"", SvPV_nolen(shown));
        }
    }
    // Without lref this may be null, so a caller that only asks must test for it.
    return GvCV(gv);
}

} // namespace zarn
