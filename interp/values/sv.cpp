// SV heads and bodies: arenas, the small-body block lists, upgrading,
// reference counts with destruction, mortals and the destruction sweeps.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "state/stacks.h"
#include "state/state.h"
#include "support/callflags.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/io.h"
#include "values/mg.h"
#include "values/overload.h"
#include "values/sv.h"
#include "values/tmps.h"

namespace zarn {

// ---- the three constants: static heads, never freed ----
// Their bodies are static too, so they are complete before the interpreter
// is constructed and need no arena.
static char no_text[1] = "";
static char yes_text[2] = "1";
static XPVNV no_body = {no_text, 0, 1, 0, 0.0};
static XPVNV yes_body = {yes_text, 1, 2, 1, 1.0};
constexpr U32 IMMORTAL_COUNT = 0x3fffffff;
constexpr U32 ALL_VALUES = SVF_PUBLIC_VALUES | SVF_PRIVATE_VALUES;

SV sv_undef = {nullptr, IMMORTAL_COUNT, SVt_NULL | SVF_READONLY};
SV sv_no = {&no_body, IMMORTAL_COUNT, SVt_PVNV | SVF_READONLY | ALL_VALUES};
SV sv_yes = {&yes_body, IMMORTAL_COUNT, SVt_PVNV | SVF_READONLY | ALL_VALUES};

static bool is_immortal(const SV* sv)
{
    return sv == &sv_undef || sv == &sv_no || sv == &sv_yes;
}

// ---- arenas of heads ----

void sv_add_arena(char* ptr, U32 size, U32 flags)
{
    std::memset(ptr, 0, size);
    SV* arena = reinterpret_cast<SV*>(ptr);
    U32 n = size / sizeof(SV);
    arena->sv_body = sv_arenaroot;
    arena->sv_refcount = n;
    arena->sv_flags = flags;
    sv_arenaroot = arena;
    if (n < 2) {
        sv_root = nullptr;
        return;
    }
    sv_root = arena + 1;
    for (U32 i = 1; i < n; i++) {
        arena[i].sv_body = i + 1 < n ? &arena[i + 1] : nullptr;
        arena[i].sv_flags = SVt_FREE;
    }
}

static SV* more_heads()
{
    if (nice_chunk) {
        char* chunk = nice_chunk;
        nice_chunk = nullptr;
        sv_add_arena(chunk, nice_chunk_size, 0);
    } else {
        constexpr U32 size = SV_ARENA_HEADS * sizeof(SV);
        sv_add_arena(static_cast<char*>(safemalloc(size)), size, 0);
    }
    return sv_root;
}

static inline SV* new_head()
{
    SV* sv = sv_root;
    if (!sv)
        sv = more_heads();
    sv_root = static_cast<SV*>(sv->sv_body);
    ++sv_count;
    sv->sv_body = nullptr;
    sv->sv_refcount = 1;
    sv->sv_flags = 0;
    return sv;
}

static inline void del_head(SV* sv)
{
    sv->sv_body = sv_root;
    sv_root = sv;
    --sv_count;
}

// ---- block lists of the small bodies ----
// A block is a link word (the list of blocks) followed by its cells; a free
// cell's first word links to the next free cell.  Cells are pointer-sized at
// least so that the link fits on every host.

// Under AddressSanitizer a free cell is poisoned, so that any use of a
// released body is reported where it happens.
#if defined(__SANITIZE_ADDRESS__)
static inline void poison_cell(void* c, size_t cell) { ASAN_POISON_MEMORY_REGION(c, cell); }
static inline void unpoison_cell(void* c, size_t cell) { ASAN_UNPOISON_MEMORY_REGION(c, cell); }
#else
static inline void poison_cell(void*, size_t) {}
static inline void unpoison_cell(void*, size_t) {}
#endif

static void* more_cells(void*& root, void*& blocks, size_t cell, int count)
{
    char* block = static_cast<char*>(safemalloc(sizeof(void*) + cell * count));
    *reinterpret_cast<void**>(block) = blocks;
    blocks = block;
    char* first = block + sizeof(void*);
    for (int i = 0; i < count; i++) {
        char* c = first + i * cell;
        *reinterpret_cast<void**>(c) = i + 1 < count ? c + cell : nullptr;
        poison_cell(c, cell);
    }
    root = first;
    return root;
}

static inline void* pop_cell(void*& root, void*& blocks, size_t cell, int count)
{
    void* c = root;
    if (!c)
        c = more_cells(root, blocks, cell, count);
    unpoison_cell(c, cell);
    root = *static_cast<void**>(c);
    return c;
}

static inline void push_cell(void*& root, void* c, size_t cell)
{
    *static_cast<void**>(c) = root;
    root = c;
    poison_cell(c, cell);
}

constexpr size_t XIV_CELL = sizeof(void*) > sizeof(IV) ? sizeof(void*) : sizeof(IV);
constexpr size_t XNV_CELL = sizeof(void*) > sizeof(NV) ? sizeof(void*) : sizeof(NV);
constexpr size_t XRV_CELL = sizeof(void*);
constexpr size_t XPV_CELL = sizeof(XPV);

// The integer and double bodies point before their cell so that the iv and
// nv fields of the shared prefix fall on it.
static inline void* body_for_cell(void* cell, size_t field_offset)
{
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(cell) - field_offset);
}
static inline void* cell_of_body(void* body, size_t field_offset)
{
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(body) + field_offset);
}

static inline void* new_xiv()
{
    return body_for_cell(pop_cell(xiv_root, xiv_arenaroot, XIV_CELL, XIV_CELLS), offsetof(XPVMG, iv));
}
static inline void del_xiv(void* body) { push_cell(xiv_root, cell_of_body(body, offsetof(XPVMG, iv)), XIV_CELL); }
static inline void* new_xnv()
{
    return body_for_cell(pop_cell(xnv_root, xnv_arenaroot, XNV_CELL, XNV_CELLS), offsetof(XPVMG, nv));
}
static inline void del_xnv(void* body) { push_cell(xnv_root, cell_of_body(body, offsetof(XPVMG, nv)), XNV_CELL); }
static inline void* new_xrv() { return pop_cell(xrv_root, xrv_arenaroot, XRV_CELL, XRV_CELLS); }
static inline void del_xrv(void* body) { push_cell(xrv_root, body, XRV_CELL); }
static inline void* new_xpv() { return pop_cell(xpv_root, xpv_arenaroot, XPV_CELL, XPV_CELLS); }
static inline void del_xpv(void* body) { push_cell(xpv_root, body, XPV_CELL); }

// The larger bodies (SVt_PVIV and up) come from one cell list per kind,
// so that a copy or a fresh container costs no call to malloc.  Blocks hold
// about 4 KB; like the small cells they are reused, never returned.
struct BodyList {
    void* root;
    void* blocks;
};
static BodyList body_lists[SVt_PVIO + 1];

static constexpr size_t body_size(U32 type)
{
    switch (type) {
    case SVt_PVIV: return sizeof(XPVIV);
    case SVt_PVNV: return sizeof(XPVNV);
    case SVt_PVMG: return sizeof(XPVMG);
    case SVt_PVBM: return sizeof(XPVBM);
    case SVt_PVLV: return sizeof(XPVLV);
    case SVt_PVAV: return sizeof(XPVAV);
    case SVt_PVHV: return sizeof(XPVHV);
    case SVt_PVGV: return sizeof(XPVGV);
    case SVt_PVIO: return sizeof(XPVIO);
    default: return sizeof(XPVCV);   // SVt_PVCV, SVt_PVFM
    }
}

static constexpr int body_cells(size_t size)
{
    return static_cast<int>((4096 - sizeof(void*)) / size);
}

template <typename Body>
static inline Body* new_body(U32 type)
{
    static_assert(sizeof(Body) >= sizeof(void*));
    BodyList& list = body_lists[type];
    constexpr size_t size = sizeof(Body);
    return static_cast<Body*>(std::memset(pop_cell(list.root, list.blocks, size, body_cells(size)), 0, size));
}

// A body goes back to the list of the kind it was made for.  A glob turned
// back into a plain scalar (sv_unglob) keeps its larger cell under the
// smaller kind, which is wasteful but sound.
static inline void del_body(U32 type, void* body)
{
    push_cell(body_lists[type].root, body, body_size(type));
}

// ---- upgrading ----

bool sv_upgrade(SV* sv, U32 mt)
{
    U32 old = SvTYPE(sv);
    if (old == mt)
        return true;
    if (old == SVt_NULL) {
        // A fresh head has nothing to carry over: straight to its cell.
        switch (mt) {
        case SVt_IV: sv->sv_body = new_xiv(); SvIVX(sv) = 0; break;
        case SVt_NV: sv->sv_body = new_xnv(); SvNVX(sv) = 0.0; break;
        case SVt_RV: sv->sv_body = new_xrv(); SvRV(sv) = nullptr; break;
        case SVt_PV: sv->sv_body = std::memset(new_xpv(), 0, sizeof(XPV)); break;
        case SVt_PVIV:
            sv->sv_body = new_body<XPVIV>(SVt_PVIV);
            SvFLAGS_off(sv, SVF_NUM_OK | SVF_PRIV_NUM);
            break;
        case SVt_PVNV: sv->sv_body = new_body<XPVNV>(SVt_PVNV); break;
        case SVt_PVAV: {
            XPVAV* x = new_body<XPVAV>(SVt_PVAV);
            x->fill = -1;
            x->max = -1;
            sv->sv_body = x;
            SvOK_off_flags(sv);
            break;
        }
        case SVt_PVHV:
            sv->sv_body = new_body<XPVHV>(SVt_PVHV);
            SvOK_off_flags(sv);
            break;
        default:
            goto general;   // the other kinds, and the refusals
        }
        sv->sv_flags = (sv->sv_flags & ~SVTYPEMASK) | mt;
        return true;
    }
general:
    if (mt < SVt_PVIV && SvOOK(sv))
        sv_backoff(sv);

    // The target as the old type widens it; both checked before the old
    // body is taken apart, so a refusal leaves the SV intact.
    switch (old) {
    case SVt_NULL:
        break;
    case SVt_IV:
        if (mt == SVt_NV)
            mt = SVt_PVNV;
        else if (mt < SVt_PVIV)
            mt = SVt_PVIV;
        break;
    case SVt_NV:
        if (mt < SVt_PVNV)
            mt = SVt_PVNV;
        break;
    case SVt_RV:
        break;
    case SVt_PV:
        if (mt <= SVt_IV)
            mt = SVt_PVIV;
        else if (mt == SVt_NV)
            mt = SVt_PVNV;
        break;
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG:
        break;
    default:
        croak("Can't upgrade that kind of scalar");
    }
    if (mt == SVt_NULL)
        croak("Can't upgrade to undef");
    if (mt > SVt_PVIO)
        croak("Can't upgrade that kind of scalar");
    if (mt == old)
        return true;

    char* pv = nullptr;
    STRLEN cur = 0, len = 0;
    IV iv = 0;
    NV nv = 0.0;
    MAGIC* magic = nullptr;
    HV* stash = nullptr;
    void* body = sv->sv_body;

    switch (old) {
    case SVt_NULL:
        break;
    case SVt_IV:
        iv = SvIVX(sv);
        nv = iv;
        del_xiv(body);
        break;
    case SVt_NV:
        nv = SvNVX(sv);
        iv = sv_nv_to_iv(nv);
        del_xnv(body);
        break;
    case SVt_RV:
        pv = reinterpret_cast<char*>(SvRV(sv));
        iv = static_cast<IV>(reinterpret_cast<uintptr_t>(pv));
        nv = static_cast<NV>(reinterpret_cast<uintptr_t>(pv));
        del_xrv(body);
        break;
    case SVt_PV: {
        XPV* x = static_cast<XPV*>(body);
        pv = x->pv;
        cur = x->cur;
        len = x->len;
        del_xpv(body);
        break;
    }
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG: {
        XPVMG* x = static_cast<XPVMG*>(body);
        pv = x->pv;
        cur = x->cur;
        len = x->len;
        iv = x->iv;
        if (old >= SVt_PVNV)
            nv = x->nv;
        if (old == SVt_PVMG) {
            magic = x->magic;
            stash = x->stash;
        }
        del_body(old, body);
        break;
    }
    default:
        break;
    }

    // A string buffer has no place in the one-value cells or in an array or
    // hash body: release it rather than lose it.
    auto drop_buffer = [&] {
        if (!pv)
            return;
        if (SvROK(sv)) {
            SvFLAGS_off(sv, SVF_REF | SVF_OVERLOAD);
            sv_free(reinterpret_cast<SV*>(pv));
        } else if (len) {
            safefree(SvOOK(sv) ? pv - iv : pv);
        }
        SvFLAGS_off(sv, SVF_OFFSET | SVF_STR_OK | SVF_PRIV_STR);
        pv = nullptr;
        cur = len = 0;
    };

    switch (mt) {
    case SVt_IV:
        drop_buffer();
        sv->sv_body = new_xiv();
        SvIVX(sv) = iv;
        break;
    case SVt_NV:
        drop_buffer();
        sv->sv_body = new_xnv();
        SvNVX(sv) = nv;
        break;
    case SVt_RV:
        if (!SvROK(sv))
            drop_buffer();
        sv->sv_body = new_xrv();
        SvRV(sv) = reinterpret_cast<SV*>(pv);
        break;
    case SVt_PV: {
        XPV* x = static_cast<XPV*>(new_xpv());
        x->pv = pv;
        x->cur = cur;
        x->len = len;
        sv->sv_body = x;
        break;
    }
    case SVt_PVIV: {
        XPVIV* x = new_body<XPVIV>(SVt_PVIV);
        x->pv = pv;
        x->cur = cur;
        x->len = len;
        x->iv = iv;
        sv->sv_body = x;
        if (sv->sv_flags & (SVF_INT_OK | SVF_NUM_OK)) {
            if (SvOOK(sv))
                sv_backoff(sv);
            SvFLAGS_on(sv, SVF_INT_OK | SVF_PRIV_INT);
        }
        SvFLAGS_off(sv, SVF_NUM_OK | SVF_PRIV_NUM);
        break;
    }
    case SVt_PVNV:
    case SVt_PVMG:
    case SVt_PVBM:
    case SVt_PVLV:
    case SVt_PVGV:
    case SVt_PVCV:
    case SVt_PVFM:
    case SVt_PVIO: {
        XPVMG* x;
        switch (mt) {
        case SVt_PVNV: x = reinterpret_cast<XPVMG*>(new_body<XPVNV>(SVt_PVNV)); break;
        case SVt_PVMG: x = new_body<XPVMG>(SVt_PVMG); break;
        case SVt_PVBM: x = reinterpret_cast<XPVMG*>(new_body<XPVBM>(SVt_PVBM)); break;
        case SVt_PVLV: x = reinterpret_cast<XPVMG*>(new_body<XPVLV>(SVt_PVLV)); break;
        case SVt_PVGV: x = reinterpret_cast<XPVMG*>(new_body<XPVGV>(SVt_PVGV)); break;
        case SVt_PVIO: x = reinterpret_cast<XPVMG*>(new_body<XPVIO>(SVt_PVIO)); break;
        default: x = reinterpret_cast<XPVMG*>(new_body<XPVCV>(mt)); break;
        }
        x->pv = pv;
        x->cur = cur;
        x->len = len;
        x->iv = iv;
        x->nv = nv;
        if (mt != SVt_PVNV) {
            x->magic = magic;
            x->stash = stash;
        }
        if (mt == SVt_PVIO)
            reinterpret_cast<XPVIO*>(x)->page_len = 60;
        sv->sv_body = x;
        break;
    }
    case SVt_PVAV: {
        drop_buffer();
        XPVAV* x = new_body<XPVAV>(SVt_PVAV);
        x->fill = -1;
        x->max = -1;
        x->magic = magic;
        x->stash = stash;
        sv->sv_body = x;
        SvOK_off_flags(sv);
        break;
    }
    case SVt_PVHV: {
        drop_buffer();
        XPVHV* x = new_body<XPVHV>(SVt_PVHV);
        x->magic = magic;
        x->stash = stash;
        sv->sv_body = x;
        SvOK_off_flags(sv);
        break;
    }
    default:
        break;
    }
    sv->sv_flags = (sv->sv_flags & ~SVTYPEMASK) | mt;
    return true;
}

// ---- counts and destruction ----

SV* sv_newref(SV* sv)
{
    if (sv)
        ++sv->sv_refcount;
    return sv;
}

static bool call_destructor(SV* sv);
static bool can_destroy();
static void clear_value(SV* sv, bool run_destroy);

// Releasing a value releases what it holds (a referent, the elements of an
// array), which nests on the native stack.  Past FREE_NESTING_MAX levels
// the values whose count reached 0 wait on a list that the outermost
// release works through, so a chain of references of any length is freed
// in a loop.
constexpr int FREE_NESTING_MAX = 500;
static int free_nesting;
static SV** frees_waiting;
static I32 frees_waiting_count;
static I32 frees_waiting_max;

static void release_value(SV* sv)
{
    // A DESTROY that stores a reference to its object keeps it alive.
    if (SvOBJECT(sv) && can_destroy() && call_destructor(sv))
        return;
    clear_value(sv, false);
    del_head(sv);
}

// What releases nothing else and runs no code: no reference, magic,
// blessing or offset.
constexpr U32 HOLDS_MORE = SVF_REF | SVF_OBJECT | SVF_OFFSET | SVF_MAGIC_MASK;

// The head of a released value back on its list.
[[gnu::always_inline]] static inline void free_head(SV* sv, U32 flags)
{
    sv->sv_refcount = 0;
    sv->sv_flags = (flags & SVF_BREAK) | SVt_FREE;
    del_head(sv);
}

// A plain value that owns no string buffer (undefined, or a number in any
// body up to both number slots): body and head go straight back, with no
// call that would need a frame.  False for anything else.
[[gnu::always_inline]] static inline bool release_unbuffered(SV* sv)
{
    U32 f = sv->sv_flags;
    U32 type = f & SVTYPEMASK;
    if ((f & HOLDS_MORE) || type > SVt_PVNV || type == SVt_RV)
        return false;
    void* body = sv->sv_body;
    if (type == SVt_IV) {
        del_xiv(body);
    } else if (type == SVt_NV) {
        del_xnv(body);
    } else if (type != SVt_NULL) {
        if (SvPVX(sv) && SvLEN(sv))
            return false;
        if (type == SVt_PV)
            del_xpv(body);
        else
            del_body(type, body);
    }
    free_head(sv, f);
    return true;
}

// A value that holds nothing but a number or its own string releases
// nothing else and runs no code: its body and head go straight back, in
// any nesting.
static inline bool release_plain(SV* sv)
{
    if (release_unbuffered(sv))
        return true;
    U32 f = sv->sv_flags;
    U32 type = f & SVTYPEMASK;
    if ((f & HOLDS_MORE) || type < SVt_PV || type > SVt_PVNV)
        return false;
    safefree(SvPVX(sv));   // the one case release_unbuffered leaves
    if (type == SVt_PV)
        del_xpv(sv->sv_body);
    else
        del_body(type, sv->sv_body);
    free_head(sv, f);
    return true;
}

// The count of sv is 1 or already 0 (the three constants are never freed).
[[gnu::noinline]] static void free_last_count(SV* sv)
{
    if (is_immortal(sv))
        return;
    if (sv->sv_refcount == 0) {
        if (!(sv->sv_flags & SVF_BREAK))
            warn("Attempt to free unreferenced scalar");
        return;
    }
    sv->sv_refcount = 0;
    if (release_plain(sv))
        return;
    if (free_nesting >= FREE_NESTING_MAX) {
        if (frees_waiting_count == frees_waiting_max) {
            frees_waiting_max = frees_waiting_max ? frees_waiting_max * 2 : 256;
            frees_waiting = frees_waiting ? Renew(frees_waiting, size_t(frees_waiting_max))
                                          : New<SV*>(size_t(frees_waiting_max));
        }
        frees_waiting[frees_waiting_count++] = sv;
        return;
    }
    struct Nesting {
        Nesting() { ++free_nesting; }
        ~Nesting() { --free_nesting; }
    } nesting;
    release_value(sv);
    if (free_nesting == 1)
        while (frees_waiting_count > 0)
            release_value(frees_waiting[--frees_waiting_count]);
}

void sv_free(SV* sv)
{
    // Most releases only drop a count: no frame for the rest.  The three
    // constants are counted so high that only the last count asks for them
    // (they are read-only: never plain here).
    if (!sv)
        return;
    if (sv->sv_refcount > 1) [[likely]] {
        --sv->sv_refcount;
        return;
    }
    if (sv->sv_refcount == 1 && !(sv->sv_flags & SVF_READONLY) && release_unbuffered(sv))
        return;
    free_last_count(sv);
}

// DESTROY runs on an argument stack of its own, so that the operator whose
// release of a value started it keeps a stack that does not move.  The
// outermost call reuses one stack; nested calls get a fresh one each.
static AV* destroy_stack;
static int destroy_depth;

static AV* new_call_stack()
{
    AV* av = newAV();
    AvFLAGS(av) &= ~(AV_OWNS | AV_CAN_OWN);
    av_extend(av, 31);
    return av;
}

static void switch_back(void* caller)
{
    switch_stack(stack, static_cast<AV*>(caller));
}

// Calls the DESTROY method of the object sv, if its class has one.  Errors
// inside the method are caught and do not touch $@.  True when the method
// kept the object alive (stored a reference to it somewhere).
static bool call_destructor(SV* sv)
{
    HV* stash = SvSTASH(sv);
    GV* destructor = stash ? gv_fetchmethod(stash, "DESTROY") : nullptr;
    CV* code = destructor && destructor != reinterpret_cast<GV*>(&sv_yes) ? GvCV(destructor) : nullptr;
    if (!code)
        return false;
    OPEN_SCOPE();
    save_int(&destroy_depth);
    AV* own;
    if (destroy_depth == 0) {
        if (!destroy_stack)
            destroy_stack = new_call_stack();
        own = destroy_stack;
    } else {
        own = new_call_stack();
        save_freesv(own);   // undone after the switch back below
    }
    destroy_depth++;
    AV* caller = stack;
    AvFILLp(own) = 0;
    switch_stack(caller, own);
    save_destructor(switch_back, caller);
    // The reference lives on the native stack: it must not outlive the call.
    SV ref = {new_xrv(), 1, SVt_RV | SVF_REF};
    SvRV(&ref) = sv;
    U32 saved = sv->sv_refcount;
    ++sv->sv_refcount;
    SV** sp = stack_sp;
    PUSHMARK(sp);
    EXTEND(sp, 1);
    *++sp = &ref;
    stack_sp = sp;
    zarn_call_sv(code, CALL_DISCARD | CALL_EVAL | CALL_KEEPERR);
    del_xrv(ref.sv_body);
    CLOSE_SCOPE();
    --sv->sv_refcount;   // the temporary reference's count
    return sv->sv_refcount > saved;
}

static bool can_destroy()
{
    return defstash && stack_base;
}

// Destroys the contents; run_destroy says whether DESTROY is still to run.
static void clear_value(SV* sv, bool run_destroy)
{
    if (SvOBJECT(sv)) {
        if (run_destroy && can_destroy())
            call_destructor(sv);
        sv_free(SvSTASH(sv));
        SvSTASH(sv) = nullptr;
        SvFLAGS_off(sv, SVF_OBJECT);
        if (SvTYPE(sv) != SVt_PVIO)
            --sv_objcount;
    }
    U32 type = SvTYPE(sv);
    if (type >= SVt_PVMG && SvMAGIC(sv))
        mg_free(sv);

    switch (type) {
    case SVt_PVIO: {
        IO* io = static_cast<IO*>(sv);
        io_close(io);
        if (IoDIRP(io) && !(IoFLAGS(io) & IO_FILTER_FUNCTION))
            closedir(static_cast<DIR*>(IoDIRP(io)));
        safefree(IoTOP_NAME(io));
        safefree(IoFMT_NAME(io));
        safefree(IoBOTTOM_NAME(io));
        goto string;
    }
    case SVt_PVGV:
        gp_free(static_cast<GV*>(sv));
        safefree(GvNAME(static_cast<GV*>(sv)));
        goto string;
    case SVt_PVCV:
    case SVt_PVFM:
        cv_undef(static_cast<CV*>(sv));
        goto string;
    case SVt_PVHV:
        hv_undef(static_cast<HV*>(sv));
        break;
    case SVt_PVAV:
        av_undef(static_cast<AV*>(sv));
        break;
    case SVt_PVBM:
    case SVt_PVLV:
    case SVt_PVMG:
    case SVt_PVNV:
    case SVt_PVIV:
    case SVt_PV:
    case SVt_RV:
    string:
        if (SvOOK(sv))
            sv_backoff(sv);
        if (SvROK(sv))
            sv_free(SvRV(sv));
        else if (type >= SVt_PV && SvPVX(sv) && SvLEN(sv))
            safefree(SvPVX(sv));
        break;
    default:
        break;
    }

    void* body = sv->sv_body;
    switch (type) {
    case SVt_NULL: break;
    case SVt_IV: del_xiv(body); break;
    case SVt_NV: del_xnv(body); break;
    case SVt_RV: del_xrv(body); break;
    case SVt_PV: del_xpv(body); break;
    default: del_body(type, body); break;
    }
    sv->sv_flags = (sv->sv_flags & SVF_BREAK) | SVt_FREE;
}

void sv_clear(SV* sv)
{
    clear_value(sv, true);
}

// sv takes over nsv's body, keeping its own count and identity; nsv's head
// is released.
void sv_replace(SV* sv, SV* nsv)
{
    sv_check_modifiable(sv);
    if (nsv->sv_refcount != 1)
        warn("Reference miscount in sv_replace()");
    if (SvMAGICAL(sv)) {
        if (SvMAGICAL(nsv))
            mg_free(nsv);
        else if (SvTYPE(nsv) < SVt_PVMG)
            sv_upgrade(nsv, SVt_PVMG);
        SvMAGIC(nsv) = SvMAGIC(sv);
        nsv->sv_flags |= sv->sv_flags & SVF_MAGIC_MASK;
        SvMAGIC(sv) = nullptr;
        sv->sv_flags &= ~SVF_MAGIC_MASK;
    }
    U32 refcount = sv->sv_refcount;
    sv->sv_refcount = 0;
    sv_clear(sv);
    sv->sv_body = nsv->sv_body;
    sv->sv_flags = nsv->sv_flags;
    sv->sv_refcount = refcount;
    nsv->sv_body = nullptr;
    nsv->sv_flags = SVt_FREE;
    del_head(nsv);
}

// ---- new SVs and mortals ----

SV* newSV(STRLEN len)
{
    SV* sv = new_head();
    if (len) {
        sv_upgrade(sv, SVt_PV);
        sv_grow(sv, len + 1);
    }
    return sv;
}

SV* sv_2mortal(SV* sv)
{
    if (!sv)
        return sv;
    if (SvREADONLY(sv) && curcop != &compiling)
        croak("%s", no_modify);
    tmps_push(sv);
    SvFLAGS_on(sv, SVF_TEMP);
    return sv;
}

SV* sv_newmortal()
{
    SV* sv = new_head();
    sv->sv_flags = SVF_TEMP;
    tmps_push(sv);
    return sv;
}

// A fresh head takes a plain number (no string, reference or magic) as
// sv_setsv would give it, without its general dispatch: the same kind of
// body, the same value flags.  False for anything else.
static bool copy_plain_number(SV* sv, const SV* from)
{
    U32 f = from->sv_flags;
    U32 type = f & SVTYPEMASK;
    if ((f & (SVF_REF | SVF_STR_OK | SVF_PRIV_STR)) || (tainting && tainted))
        return false;
    if (f & SVF_PRIV_NUM) {
        if (type == SVt_NV) {
            sv->sv_body = new_xnv();
        } else if (type == SVt_PVNV) {
            sv->sv_body = new_body<XPVNV>(SVt_PVNV);
            if (f & SVF_INT_OK) {
                SvIVX(sv) = SvIVX(from);
                sv->sv_flags = SVF_INT_OK | SVF_PRIV_INT;
            }
        } else {
            return false;
        }
        SvNVX(sv) = SvNVX(from);
        sv->sv_flags |= type | SVF_NUM_OK | SVF_PRIV_NUM;
        return true;
    }
    if (!(f & SVF_PRIV_INT))
        return false;
    if (type == SVt_IV)
        sv->sv_body = new_xiv();
    else if (type == SVt_PVIV)
        sv->sv_body = new_body<XPVIV>(SVt_PVIV);
    else if (type == SVt_PVNV)
        sv->sv_body = new_body<XPVNV>(SVt_PVNV);
    else
        return false;
    SvIVX(sv) = SvIVX(from);
    sv->sv_flags = type | SVF_INT_OK | SVF_PRIV_INT;
    return true;
}

SV* sv_mortalcopy(SV* oldsv)
{
    SV* sv = new_head();
    if (!copy_plain_number(sv, oldsv))
        sv_setsv(sv, oldsv);
    tmps_push(sv);
    SvFLAGS_on(sv, SVF_TEMP);
    return sv;
}

SV* newSVpv(const char* s, STRLEN len)
{
    SV* sv = new_head();
    if (!len && s)
        len = static_cast<STRLEN>(std::strlen(s));
    sv_setpvn(sv, s, len);
    return sv;
}

// A fresh head needs none of the setter's checks: straight to the cell.
SV* newSViv(IV i)
{
    SV* sv = new_head();
    sv->sv_body = new_xiv();
    SvIVX(sv) = i;
    sv->sv_flags = SVt_IV | SVF_INT_OK | SVF_PRIV_INT;
    SvTAINT(sv);
    return sv;
}

SV* newSVnv(NV n)
{
    SV* sv = new_head();
    sv->sv_body = new_xnv();
    SvNVX(sv) = n;
    sv->sv_flags = SVt_NV | SVF_NUM_OK | SVF_PRIV_NUM;
    SvTAINT(sv);
    return sv;
}

SV* newSVsv(SV* old)
{
    if (!old)
        return nullptr;
    if (SvTYPE(old) == SVt_FREE) {
        warn("semi-panic: attempt to dup freed string");
        return nullptr;
    }
    SV* sv = new_head();
    // A temporary's buffer is copied here, not stolen.
    U32 temp = old->sv_flags & SVF_TEMP;
    old->sv_flags &= ~SVF_TEMP;
    sv_setsv(sv, old);
    old->sv_flags |= temp;
    return sv;
}

// ---- references ----

SV* newRV(SV* ref)
{
    SV* sv = new_head();
    sv_upgrade(sv, SVt_RV);
    SvFLAGS_off(ref, SVF_TEMP);
    SvRV(sv) = sv_newref(ref);
    SvFLAGS_on(sv, SVF_REF);
    return sv;
}

void sv_unref(SV* sv)
{
    SV* rv = SvRV(sv);
    SvRV(sv) = nullptr;
    SvFLAGS_off(sv, SVF_REF | SVF_OVERLOAD);
    if (rv->sv_refcount != 1 || SvREADONLY(rv))
        sv_free(rv);
    else
        sv_2mortal(rv);
}

// The referent of sv becomes an object of the class stash.  It holds one
// count of its class; a class it had before is released.  Handles are not
// counted among the objects.
SV* sv_bless(SV* sv, HV* stash)
{
    if (!SvROK(sv) || !SvRV(sv))
        croak("Can't bless non-reference value");
    SV* ref = SvRV(sv);
    if (SvREADONLY(ref) && curcop != &compiling)
        croak("%s", no_modify);
    HV* old = nullptr;
    if (SvOBJECT(ref)) {
        old = SvSTASH(ref);
        if (SvTYPE(ref) != SVt_PVIO)
            --sv_objcount;
    }
    if (SvTYPE(ref) < SVt_PVMG)
        sv_upgrade(ref, SVt_PVMG);
    SvFLAGS_on(ref, SVF_OBJECT);
    if (SvTYPE(ref) != SVt_PVIO)
        ++sv_objcount;
    SvSTASH(ref) = static_cast<HV*>(sv_newref(stash));
    sv_free(old);
    SvFLAGS_off(sv, SVF_OVERLOAD);
    if (amagic_generation && Gv_AMupdate(stash))
        SvFLAGS_on(sv, SVF_OVERLOAD);
    return sv;
}

const char* sv_reftype(SV* sv, int ob)
{
    if (ob && SvOBJECT(sv))
        return HvNAME(SvSTASH(sv));
    switch (SvTYPE(sv)) {
    case SVt_NULL:
    case SVt_IV:
    case SVt_NV:
    case SVt_RV:
    case SVt_PV:
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG:
    case SVt_PVBM:
        return SvROK(sv) ? "REF" : "SCALAR";
    case SVt_PVLV: return "LVALUE";
    case SVt_PVAV: return "ARRAY";
    case SVt_PVHV: return "HASH";
    case SVt_PVCV: return "CODE";
    case SVt_PVGV: return "GLOB";
    case SVt_PVFM: return "FORMLINE";
    default: return "UNKNOWN";
    }
}

// ---- sweeps at destruction ----

// Calls f on every live head of every arena.  f may free heads.
template <typename F>
static void visit_live(F f)
{
    for (SV* arena = sv_arenaroot; arena; arena = static_cast<SV*>(arena->sv_body)) {
        SV* end = arena + arena->sv_refcount;
        for (SV* sv = arena + 1; sv < end; sv++)
            if (SvTYPE(sv) != SVt_FREE)
                f(sv);
    }
}

static void detach_object_ref(SV* ref)
{
    SV* target = SvRV(ref);
    SvRV(ref) = nullptr;
    SvFLAGS_off(ref, SVF_REF | SVF_OVERLOAD);
    sv_free(target);
}

static bool refers_to_object(SV* sv)
{
    return SvROK(sv) && SvRV(sv) && SvOBJECT(SvRV(sv));
}

void sv_clean_objs()
{
    visit_live([](SV* sv) {
        if (SvTYPE(sv) != SVt_PVGV || !GvGP(static_cast<GV*>(sv)))
            return;
        SV* scalar = GvSV(static_cast<GV*>(sv));
        if (scalar && refers_to_object(scalar))
            detach_object_ref(scalar);
    });
    if (sv_objcount)
        visit_live([](SV* sv) {
            if (refers_to_object(sv))
                detach_object_ref(sv);
        });
}

void sv_clean_all()
{
    visit_live([](SV* sv) {
        sv->sv_flags |= SVF_BREAK;
        sv_free(sv);
    });
}

void sv_free_arenas()
{
    SV* next;
    for (SV* arena = sv_arenaroot; arena; arena = next) {
        next = static_cast<SV*>(arena->sv_body);
        if (!(arena->sv_flags & SVF_FAKE))
            safefree(arena);
    }
    sv_arenaroot = nullptr;
    sv_root = nullptr;
}

void sv_report_used()
{
    visit_live([](SV* sv) {
        std::fputs("****\n", stderr);
        sv_dump(sv);
    });
}

void sv_dump(SV*) {}

} // namespace zarn
