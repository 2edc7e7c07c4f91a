// Magic records: attaching and removing them, the generic drivers that
// call the hooks of a chain, and the hooks of the lvalue proxies and the
// value-level types.  A type whose table is not installed in magic_vtbls
// has no hooks.
#include <cstring>

#include "state/ops.h"
#include "state/stacks.h"
#include "state/state.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/mg.h"
#include "values/sv.h"
#include "values/sv_internal.h"
#include "values/tmps.h"

namespace zarn {

bool mg_type_known(int type)
{
    static const char known[] = "#*.AaBEegIiLlPpqSstUvxc~";
    return type == 0 || (type > 0 && std::strchr(known, type));
}

MAGIC* mg_find(SV* sv, int type)
{
    if (!sv || SvTYPE(sv) < SVt_PVMG)
        return nullptr;
    for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_next)
        if (mg->mg_type == type)
            return mg;
    return nullptr;
}

void mg_magical(SV* sv)
{
    for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_next) {
        MGVTBL* vtbl = mg->mg_vtbl;
        if (!vtbl)
            continue;
        if (vtbl->svt_get && !(mg->mg_flags & MGf_GSKIP))
            SvFLAGS_on(sv, SVF_GET_MAGIC);
        if (vtbl->svt_set)
            SvFLAGS_on(sv, SVF_SET_MAGIC);
        if (!(sv->sv_flags & (SVF_GET_MAGIC | SVF_SET_MAGIC)) || vtbl->svt_clear)
            SvFLAGS_on(sv, SVF_OTHER_MAGIC);
    }
}

void sv_magic(SV* sv, SV* obj, int how, const char* name, I32 namlen)
{
    if (SvREADONLY(sv) && ((curcop != &compiling && how != 'g' && how != 'B') || sv_is_immortal(sv)))
        croak("%s", no_modify);
    if (!mg_type_known(how))
        croak("Don't know how to handle magic of type '%c'", how);
    if (SvMAGICAL(sv) || (how == 't' && SvTYPE(sv) >= SVt_PVMG)) {
        if (MAGIC* mg = mg_find(sv, how)) {
            if (how == 't')
                mg->mg_textlen |= 1;
            return;
        }
    } else if (SvTYPE(sv) < SVt_PVMG) {
        sv_upgrade(sv, SVt_PVMG);
    }
    MAGIC* mg = Newz<MAGIC>(1);
    mg->mg_next = SvMAGIC(sv);
    SvMAGIC(sv) = mg;
    if (obj && obj != sv && how != '#') {
        mg->mg_object = sv_newref(obj);
        mg->mg_flags |= MGf_REFCOUNTED;
    } else {
        mg->mg_object = obj;
    }
    mg->mg_type = static_cast<char>(how);
    mg->mg_textlen = namlen;
    if (name)
        mg->mg_text = namlen >= 0 ? savepvn(name, static_cast<STRLEN>(namlen)) : const_cast<char*>(name);
    mg->mg_vtbl = magic_vtbls[static_cast<U8>(how)];
    if (how == 't')
        mg->mg_textlen = 1;
    if (how == 'L' || how == '~')
        SvFLAGS_on(sv, SVF_OTHER_MAGIC);
    mg_magical(sv);
    if (SvGMAGICAL(sv))
        SvFLAGS_off(sv, SVF_PUBLIC_VALUES);
}

// Releases one record: its free hook, its text and its counted object.
static void free_record(SV* sv, MAGIC* mg)
{
    if (mg->mg_vtbl && mg->mg_vtbl->svt_free)
        mg->mg_vtbl->svt_free(sv, mg);
    if (mg->mg_text && mg->mg_type != 'g' && mg->mg_textlen >= 0)
        safefree(mg->mg_text);
    if (mg->mg_flags & MGf_REFCOUNTED)
        sv_free(mg->mg_object);
    safefree(mg);
}

int sv_unmagic(SV* sv, int type)
{
    if (SvTYPE(sv) < SVt_PVMG || !SvMAGIC(sv))
        return 0;
    MAGIC** link = &SvMAGIC(sv);
    while (MAGIC* mg = *link) {
        if (mg->mg_type == type) {
            *link = mg->mg_next;
            free_record(sv, mg);
        } else {
            link = &mg->mg_next;
        }
    }
    if (!SvMAGIC(sv)) {
        SvFLAGS_off(sv, SVF_MAGIC_MASK);
        // The public value flags come back from the private ones.
        SvFLAGS_on(sv, (sv->sv_flags & SVF_PRIVATE_VALUES) >> 8);
    }
    return 0;
}

int mg_free(SV* sv)
{
    MAGIC* next;
    for (MAGIC* mg = SvMAGIC(sv); mg; mg = next) {
        next = mg->mg_next;
        free_record(sv, mg);
    }
    SvMAGIC(sv) = nullptr;
    SvFLAGS_off(sv, SVF_MAGIC_MASK);
    return 0;
}

// ---- flag protection around the hooks ----
// While hooks run, the SV is neither magical nor read-only, so that they can
// assign to it freely; the private values are made public.  The saved flags
// go back at scope exit, through the save stack, so that an error raised in
// a hook restores them too.  The records form a stack because the scopes
// nest.

struct MagicState {
    SV* sv;
    U32 flags;        // the saved magic and read-only bits
    bool recompute;   // a record changed its skip-get mark
};

static MagicState* magic_states;
static I32 magic_states_ix = -1;
static I32 magic_states_max = -1;

static void restore_magic(void* arg)
{
    I32 ix = static_cast<I32>(reinterpret_cast<intptr_t>(arg));
    MagicState& st = magic_states[ix];
    SV* sv = st.sv;
    if (SvTYPE(sv) != SVt_FREE) {
        if (st.recompute) {
            SvFLAGS_off(sv, SVF_MAGIC_MASK);
            sv->sv_flags |= st.flags & SVF_READONLY;
            if (SvTYPE(sv) >= SVt_PVMG)
                mg_magical(sv);
        } else {
            sv->sv_flags |= st.flags;
        }
        if (SvGMAGICAL(sv))
            SvFLAGS_off(sv, SVF_PUBLIC_VALUES);
    }
    magic_states_ix = ix - 1;
}

static I32 save_magic(SV* sv)
{
    if (++magic_states_ix > magic_states_max) {
        I32 max = magic_states_max < 0 ? 16 : magic_states_max * 2 + 1;
        magic_states = magic_states ? Renew(magic_states, size_t(max) + 1) : New<MagicState>(size_t(max) + 1);
        magic_states_max = max;
    }
    I32 ix = magic_states_ix;
    magic_states[ix] = {sv, sv->sv_flags & (SVF_MAGIC_MASK | SVF_READONLY), false};
    if (scopestack)
        save_destructor(restore_magic, reinterpret_cast<void*>(static_cast<intptr_t>(ix)));
    sv->sv_flags &= ~(SVF_MAGIC_MASK | SVF_READONLY);
    sv->sv_flags |= (sv->sv_flags & SVF_PRIVATE_VALUES) >> 8;
    return ix;
}

// Opens the protected region; without run-time stacks (before the
// interpreter is constructed) the restore runs directly at the end.
static I32 enter_magic(SV* sv)
{
    if (scopestack)
        push_scope();
    return save_magic(sv);
}

static void leave_magic(I32 ix)
{
    if (scopestack)
        pop_scope();
    else
        restore_magic(reinterpret_cast<void*>(static_cast<intptr_t>(ix)));
}

// Whether a hook left its record on sv: one that untied or otherwise
// removed magic (untie inside FETCH) freed it, and the walk must stop
// there.  The flags are then worked out again from what is left.
static bool hook_kept_record(SV* sv, const MAGIC* mg, I32 ix)
{
    if (SvTYPE(sv) >= SVt_PVMG)
        for (const MAGIC* m = SvMAGIC(sv); m; m = m->mg_next)
            if (m == mg)
                return true;
    magic_states[ix].recompute = true;
    return false;
}

int mg_get(SV* sv)
{
    I32 ix = enter_magic(sv);
    for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_next) {
        MGVTBL* vtbl = mg->mg_vtbl;
        if (!(mg->mg_flags & MGf_GSKIP) && vtbl && vtbl->svt_get) {
            vtbl->svt_get(sv, mg);
            if (!hook_kept_record(sv, mg, ix))
                break;
            if (mg->mg_flags & MGf_GSKIP)
                magic_states[ix].recompute = true;
        }
    }
    leave_magic(ix);
    return 0;
}

int mg_set(SV* sv)
{
    I32 ix = enter_magic(sv);
    for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_next) {
        MGVTBL* vtbl = mg->mg_vtbl;
        if (mg->mg_flags & MGf_GSKIP) {
            mg->mg_flags &= ~MGf_GSKIP;
            magic_states[ix].recompute = true;
        }
        if (vtbl && vtbl->svt_set) {
            vtbl->svt_set(sv, mg);
            if (!hook_kept_record(sv, mg, ix))
                break;
        }
    }
    leave_magic(ix);
    return 0;
}

U32 mg_len(SV* sv)
{
    for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_next) {
        MGVTBL* vtbl = mg->mg_vtbl;
        if (vtbl && vtbl->svt_len) {
            I32 ix = enter_magic(sv);
            U32 len = vtbl->svt_len(sv, mg);
            leave_magic(ix);
            return len;
        }
    }
    if (SvPOK(sv))
        return SvCUR(sv);
    STRLEN len;
    sv_2pv(sv, &len);
    return len;
}

int mg_clear(SV* sv)
{
    I32 ix = enter_magic(sv);
    for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_next) {
        MGVTBL* vtbl = mg->mg_vtbl;
        if (vtbl && vtbl->svt_clear) {
            vtbl->svt_clear(sv, mg);
            if (!hook_kept_record(sv, mg, ix))
                break;
        }
    }
    leave_magic(ix);
    return 0;
}

int mg_copy(SV* sv, SV* nsv, const char* key, I32 klen)
{
    int count = 0;
    for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_next) {
        if (mg->mg_type >= 'A' && mg->mg_type <= 'Z') {
            sv_magic(nsv, mg->mg_object, mg->mg_type + ('a' - 'A'), key, klen);
            count++;
        }
    }
    return count;
}

// ---- hooks of the lvalue proxies and value-level magic ----

static I32 array_base()
{
    return curcop ? curcop->cop_arybase : 0;
}

// $#array: mg_object is the array (not counted).
int magic_getarylen(SV* sv, MAGIC* mg)
{
    sv_set_position(sv, int64_t(AvFILL(static_cast<AV*>(mg->mg_object))) + array_base());
    return 0;
}

int magic_setarylen(SV* sv, MAGIC* mg)
{
    int64_t fill = int64_t(SvIV(sv)) - array_base();
    av_fill(static_cast<AV*>(mg->mg_object), fill < -1 ? -1 : fill > INT32_MAX ? INT32_MAX : static_cast<I32>(fill));
    return 0;
}

// pos(): the proxy's target keeps the position in its 'g' record.
int magic_getpos(SV* sv, MAGIC*)
{
    SV* target = LvTARG(sv);
    MAGIC* g = target && SvTYPE(target) >= SVt_PVMG ? mg_find(target, 'g') : nullptr;
    if (g && g->mg_textlen >= 0)
        sv_set_position(sv, int64_t(g->mg_textlen) + array_base());
    else
        SvOK_off(sv);
    return 0;
}

int magic_setpos(SV* sv, MAGIC*)
{
    SV* target = LvTARG(sv);
    if (!target)
        return 0;
    MAGIC* g = SvTYPE(target) >= SVt_PVMG ? mg_find(target, 'g') : nullptr;
    if (!SvOK(sv)) {
        if (g)
            g->mg_textlen = -1;
        return 0;
    }
    STRLEN len;
    SvPV(target, len);
    int64_t pos = int64_t(SvIV(sv)) - array_base();
    if (pos < 0) {
        pos += static_cast<int64_t>(len);
        if (pos < 0)
            pos = 0;
    } else if (pos > static_cast<int64_t>(len)) {
        pos = static_cast<int64_t>(len);
    }
    if (!g) {
        sv_magic(target, nullptr, 'g', nullptr, 0);
        g = mg_find(target, 'g');
    }
    g->mg_textlen = static_cast<I32>(pos);
    g->mg_flags &= ~1;   // a new position: the last match's empty-match mark goes
    return 0;
}

// Any assignment to a matched scalar forgets its position and its study.
int magic_setmglob(SV* sv, MAGIC* mg)
{
    mg->mg_textlen = -1;
    SvFLAGS_off(sv, SVF_STUDIED);
    return 0;
}

// Any assignment to a compiled search string drops the compiled table.
int magic_setbm(SV* sv, MAGIC*)
{
    sv_unmagic(sv, 'B');
    SvFLAGS_off(sv, SVF_BM_VALID);
    return 0;
}

// The string may have shrunk since the proxy was made (a reference to it
// kept): what is left of the span is replaced, and a span that now starts
// past the end is an error as it would be when made.
int magic_setsubstr(SV* sv, MAGIC*)
{
    STRLEN len;
    const char* text = SvPV(sv, len);
    SV* targ = LvTARG(sv);
    STRLEN curlen;
    SvPV(targ, curlen);
    STRLEN off = static_cast<STRLEN>(LvTARGOFF(sv));
    if (LvTARGOFF(sv) < 0 || off > curlen)
        croak("substr outside of string");
    STRLEN span = static_cast<STRLEN>(LvTARGLEN(sv) < 0 ? 0 : LvTARGLEN(sv));
    if (span > curlen - off)
        span = curlen - off;
    sv_insert(targ, off, span, text, len);
    return 0;
}

int magic_setvec(SV* sv, MAGIC*)
{
    do_vecset(sv);
    return 0;
}

// A change to @ISA invalidates every method cache.
int magic_setisa(SV*, MAGIC*)
{
    sub_generation++;
    return 0;
}

int magic_gettaint(SV* sv, MAGIC* mg)
{
    if ((mg->mg_textlen & 1) || ((mg->mg_textlen & 2) && mg->mg_object == sv))
        tainted = true;
    return 0;
}

// local saves (1) and restores (2) the mark by shifting it.
int magic_settaint(SV*, MAGIC* mg)
{
    if (localizing == 1)
        mg->mg_textlen <<= 1;
    else if (localizing == 2)
        mg->mg_textlen >>= 1;
    else
        mg->mg_textlen = (mg->mg_textlen & ~1) | (tainted ? 1 : 0);
    return 0;
}

int magic_getuvar(SV* sv, MAGIC* mg)
{
    ufuncs* uf = reinterpret_cast<ufuncs*>(mg->mg_text);
    if (uf && uf->uf_val)
        uf->uf_val(uf->uf_index, sv);
    return 0;
}

int magic_setuvar(SV* sv, MAGIC* mg)
{
    ufuncs* uf = reinterpret_cast<ufuncs*>(mg->mg_text);
    if (uf && uf->uf_set)
        uf->uf_set(uf->uf_index, sv);
    return 0;
}

MGVTBL vtbl_arylen = {magic_getarylen, magic_setarylen, nullptr, nullptr, nullptr};
MGVTBL vtbl_pos = {magic_getpos, magic_setpos, nullptr, nullptr, nullptr};
MGVTBL vtbl_mglob = {nullptr, magic_setmglob, nullptr, nullptr, nullptr};
MGVTBL vtbl_bm = {nullptr, magic_setbm, nullptr, nullptr, nullptr};
MGVTBL vtbl_substr = {nullptr, magic_setsubstr, nullptr, nullptr, nullptr};
MGVTBL vtbl_vec = {nullptr, magic_setvec, nullptr, nullptr, nullptr};
MGVTBL vtbl_isa = {nullptr, magic_setisa, nullptr, nullptr, nullptr};
MGVTBL vtbl_isaelem = {nullptr, magic_setisa, nullptr, nullptr, nullptr};
MGVTBL vtbl_taint = {magic_gettaint, magic_settaint, nullptr, nullptr, nullptr};
MGVTBL vtbl_uvar = {magic_getuvar, magic_setuvar, nullptr, nullptr, nullptr};

// The tables by type letter.  Types whose hooks belong to the special
// variables, %ENV, %SIG, ties, globs, the debugger and overloading get
// theirs from that code.
MGVTBL* magic_vtbls[256] = {};
static const bool vtbls_installed = [] {
    magic_vtbls[U8('#')] = &vtbl_arylen;
    magic_vtbls[U8('.')] = &vtbl_pos;
    magic_vtbls[U8('g')] = &vtbl_mglob;
    magic_vtbls[U8('B')] = &vtbl_bm;
    magic_vtbls[U8('x')] = &vtbl_substr;
    magic_vtbls[U8('v')] = &vtbl_vec;
    magic_vtbls[U8('I')] = &vtbl_isa;
    magic_vtbls[U8('i')] = &vtbl_isaelem;
    magic_vtbls[U8('t')] = &vtbl_taint;
    magic_vtbls[U8('U')] = &vtbl_uvar;
    return true;
}();

} // namespace zarn
