// The save stack's entry kinds, their undoing in leave_scope, and the
// release of temporaries.  Each entry is its words with the kind on top.
#include "runtime/scope.h"

#include <cstring>

#include "compiler/op_build.h"
#include "compiler/pad.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"

namespace zarn {

// Keeps the undo log behind `local`, lexicals and other scoped changes. Each save_* function
// checks for room, pushes the words needed to undo one change and puts the kind on top; several
// also install a fresh value and return it. leave_scope pops entries newest first, reading each
// one's words in the reverse of the order they were pushed, so both sides must change together.
// Values with magic go through localize_magic on the way in and hand_back_magic on the way out,
// and the global localizing tells hooks which of the two is happening.
static inline void ss_ptr(void* p) { savestack[savestack_ix++].any_ptr = p; }
static inline void ss_word(intptr_t w) { savestack[savestack_ix++].any_word = w; }
static inline void ss_kind(I32 kind) { savestack[savestack_ix++].any_i32 = kind; }
static inline void* ss_pop_ptr() { return savestack[--savestack_ix].any_ptr; }
static inline intptr_t ss_pop_word() { return savestack[--savestack_ix].any_word; }

// ---- saving ----

void save_item(SV* item)
{
    // The stack gets the scalar, then a copy of its value. The scalar stays where it is and keeps
    // its address; only its contents come back, through sv_replace.
    SSCHECK(3);
    ss_ptr(item);
    SV* copy = newSV(0);
    sv_setsv(copy, item);
    ss_ptr(copy);
    ss_kind(SAVE_KIND_ITEM);
}

// Saves sarg[1] to sarg[maxsarg]; sarg[0] is not touched. Each scalar gets an ordinary ITEM entry,
// so a list of 4 takes 12 slots, checked once up front, and is undone from the last element back.
void save_list(SV** sarg, I32 maxsarg)
{
    SSCHECK(3 * maxsarg);
    for (I32 i = 1; i <= maxsarg; i++) {
        ss_ptr(sarg[i]);
        SV* copy = newSV(0);
        sv_setsv(copy, sarg[i]);
        ss_ptr(copy);
        ss_kind(SAVE_KIND_ITEM);
    }
}

// The new scalar of a localised magical one takes over its magic for the
// scope, so that assigning to it still reaches the hooks.
static void localize_magic(SV* old, SV* sv)
{
    // Types up to SVt_PVNV are passed over, as are globs and scalars with an empty magic chain;
    // the new scalar then stays plain.
    if (SvTYPE(old) <= SVt_PVNV || !SvMAGIC(old) || SvTYPE(old) == SVt_PVGV)
        return;
    sv_upgrade(sv, SvTYPE(old));
    if (SvGMAGICAL(old)) {
        // mg_get may set tainted as a side effect, so the flag is put back below and localising
        // alone does not taint the expression.
        bool oldtainted = tainted;
        mg_get(old);
        if (tainting && tainted) {
            if (MAGIC* mg = mg_find(old, 't')) {
                // This pushes an entry of its own, so callers must have finished theirs, kind
                // included, before calling here. It is undone before theirs.
                save_sptr(&mg->mg_object);
                mg->mg_object = old;
            }
        }
        SvFLAGS_on(old, (SvFLAGS(old) & SVF_PRIVATE_VALUES) >> 8);
        tainted = oldtainted;
    }
    // From here both scalars point to one magic chain. hand_back_magic ends the sharing before the
    // new scalar is freed.
    SvMAGIC(sv) = SvMAGIC(old);
    SvFLAGS_on(sv, SvFLAGS(old) & SVF_MAGIC_MASK);
    // 1 marks the start of a localisation for set hooks; restore_set_magic uses 2 for the end.
    localizing = 1;
    if (SvSMAGICAL(sv))
        mg_set(sv);
    localizing = 0;
}

SV* save_scalar(GV* gv)
{
    SSCHECK(3);
    // The old scalar moves from the glob to the entry with no change of reference count, and
    // leave_scope moves it back.
    SV* old = GvSV(gv);
    ss_ptr(gv);
    ss_ptr(old);
    ss_kind(SAVE_KIND_SCALAR);
    SV* sv = GvSV(gv) = newSV(0);
    localize_magic(old, sv);
    return sv;
}

// `local` of a tied element: the element fetched is a temporary standing
// for its key, in a slot the next fetch reuses, so the entry holds the
// element itself and leaving the scope stores the old value back through it.
static SV* save_tied_element(SV** sptr)
{
    SSCHECK(3);
    // The extra reference keeps the element alive after its slot is reused; leave_scope drops it
    // once the old value has been stored.
    SV* old = SvREFCNT_inc(*sptr);
    ss_ptr(old);
    SV* sv = *sptr = newSV(0);
    ss_ptr(sv);
    ss_kind(SAVE_KIND_TIED_ELEMENT);
    localize_magic(old, sv);
    return sv;
}

// Localises the scalar in a slot, such as an aggregate's element. The entry keeps the slot's
// address, so the slot must stay where it is until the scope is left. Elements with 'p' magic take
// the tied path, which does not rely on the slot.
SV* save_svref(SV** sptr)
{
    if (SvRMAGICAL(*sptr) && mg_find(*sptr, 'p'))
        return save_tied_element(sptr);
    SSCHECK(3);
    SV* old = *sptr;
    ss_ptr(old);
    ss_ptr(sptr);
    ss_kind(SAVE_KIND_SVREF);
    SV* sv = *sptr = newSV(0);
    localize_magic(old, sv);
    return sv;
}

AV* save_ary(GV* gv)
{
    SSCHECK(3);
    AV* old = GvAVn(gv);
    ss_ptr(gv);
    ss_ptr(old);
    ss_kind(SAVE_KIND_ARRAY);
    // GvAVn makes an array only when the glob has none, so emptying the slot is what yields a
    // fresh one.
    GvAV(gv) = nullptr;
    AV* av = GvAVn(gv);
    if (SvMAGICAL(old) && mg_find(old, 'I')) {
        // A local @ISA is an @ISA too: its changes must reach the caches.
        sv_magic(av, gv, 'I', nullptr, 0);
        sub_generation++;
    }
    return av;
}

HV* save_hash(GV* gv)
{
    SSCHECK(3);
    ss_ptr(gv);
    ss_ptr(GvHVn(gv));
    ss_kind(SAVE_KIND_HASH);
    GvHV(gv) = nullptr;
    return GvHVn(gv);
}

// Saves the value first and the address second, so leave_scope pops the address first. The
// variable must outlive the scope. The long, I32 and IV versions differ only in the type
// leave_scope casts back to.
void save_int(int* intp)
{
    SSCHECK(3);
    ss_word(*intp);
    ss_ptr(intp);
    ss_kind(SAVE_KIND_INT);
}

void save_long(long* longp)
{
    SSCHECK(3);
    ss_word(*longp);
    ss_ptr(longp);
    ss_kind(SAVE_KIND_LONG);
}

void save_I32(I32* intp)
{
    SSCHECK(3);
    ss_word(*intp);
    ss_ptr(intp);
    ss_kind(SAVE_KIND_I32);
}

void save_iv(IV* ivp)
{
    SSCHECK(3);
    ss_word(*ivp);
    ss_ptr(ivp);
    ss_kind(SAVE_KIND_IV);
}

// Shared body of the pointer savers below. Only the pointer is recorded: no reference is taken
// here, and none is dropped when it is restored.
template <typename T>
static inline void save_pointer(T** where, I32 kind)
{
    SSCHECK(3);
    ss_ptr(*where);
    ss_ptr(where);
    ss_kind(kind);
}

void save_sptr(SV** sptr) { save_pointer(sptr, SAVE_KIND_SV_POINTER); }
void save_aptr(AV** aptr) { save_pointer(aptr, SAVE_KIND_AV_POINTER); }
void save_hptr(HV** hptr) { save_pointer(hptr, SAVE_KIND_HV_POINTER); }
void save_pptr(char** pptr) { save_pointer(pptr, SAVE_KIND_CHAR_POINTER); }

void save_nogv(GV* gv)
{
    SSCHECK(2);
    ss_ptr(gv);
    ss_kind(SAVE_KIND_NOGV);
}

void save_gp(GV* gv, I32 empty)
{
    SSCHECK(3);
    // The reference keeps the glob itself alive until leave_scope has put its old record back, and
    // is dropped there.
    ss_ptr(sv_newref(gv));
    ss_ptr(GvGP(gv));
    ss_kind(SAVE_KIND_GLOB_BODY);
    if (empty) {
        GP* gp = Newz<GP>(1);
        gp->gp_refcount = 1;
        gp->gp_scalar = newSV(0);
        if (curcop) {
            gp->gp_first_line = curcop->cop_line;
            gp->gp_first_file = curcop->cop_filegv;
        }
        gp->gp_effective = gv;
        GvGP(gv) = gp;
    } else {
        // Kept, shared with the saved entry; a reference assigned next
        // gives the glob a fresh record (GV_INTRO).
        gp_ref(GvGP(gv));
        GvFLAGS(gv) |= GV_INTRO;
    }
}

I32 save_freesv(SV* sv)
{
    SSCHECK(2);
    // The index before the push is returned, so leave_scope on it undoes this entry and anything
    // above it. From index 10 the entry fills 10 and 11, and 10 is returned.
    I32 ix = savestack_ix;
    ss_ptr(sv);
    ss_kind(SAVE_KIND_FREESV);
    return ix;
}

void save_freeop(OP* o)
{
    SSCHECK(2);
    ss_ptr(o);
    ss_kind(SAVE_KIND_FREEOP);
}

I32 save_freepv(char* pv)
{
    SSCHECK(2);
    I32 ix = savestack_ix;
    ss_ptr(pv);
    ss_kind(SAVE_KIND_FREEPV);
    return ix;
}

void save_clearsv(SV** slot) { SAVE_CLEARSV(slot); }

// Arranges for a key to be deleted from hv at scope exit. The key buffer passes to the entry and
// is released with safefree after the delete, so the caller must not free it. The hash gets no
// extra reference.
void save_delete(HV* hv, char* key, I32 klen)
{
    SSCHECK(4);
    ss_word(klen);
    ss_ptr(key);
    ss_ptr(hv);
    ss_kind(SAVE_KIND_DELETE);
}

void save_destructor(void (*fn)(void*), void* arg)
{
    SSCHECK(3);
    savestack[savestack_ix++].any_dptr = fn;
    ss_ptr(arg);
    ss_kind(SAVE_KIND_DESTRUCTOR);
}

// ---- restoring ----

// The localised value gives its magic back to the saved one.
static void hand_back_magic(SV* cur, SV* old)
{
    if (SvTYPE(cur) <= SVt_PVNV || !SvMAGIC(cur) || SvTYPE(cur) == SVt_PVGV)
        return;
    // The old scalar may have a smaller body than the localised one, and needs room for a magic
    // pointer before it can take the chain.
    if (SvTYPE(old) < SvTYPE(cur))
        sv_upgrade(old, SvTYPE(cur));
    SvMAGIC(old) = SvMAGIC(cur);
    SvFLAGS_on(old, SvFLAGS(cur) & SVF_MAGIC_MASK);
    // Without this, freeing cur would also release the chain that old now owns.
    SvMAGIC(cur) = nullptr;
    SvFLAGS_off(cur, SVF_MAGIC_MASK);
}

static void restore_set_magic(SV* sv)
{
    localizing = 2;
    if (SvSMAGICAL(sv))
        mg_set(sv);
    localizing = 0;
}

// A lexical going out of scope: cleared in place for the next entry, or
// replaced when a closure or reference still holds the old one.
void clear_lexical(intptr_t offset)
{
    // The entry holds an offset, not an address, so curpad must be the same pad here as when the
    // lexical was saved.
    SV*& slot = curpad[offset];
    SV* sv = slot;
    if (plain_lexical(sv)) {
        SvOK_off_flags(sv);
        return;
    }
    // Someone else still holds the value, so the pad gets a new, empty one of the same kind and
    // gives up only its own reference. With a count of 2, the other holder keeps the old value at
    // 1.
    if (SvREFCNT(sv) > 1) {
        U32 padflags = SvFLAGS(sv) & (SVF_PAD_BUSY | SVF_PAD_TEMP | SVF_PAD_MY);
        U32 type = SvTYPE(sv);
        SV* fresh;
        if (type == SVt_PVAV)
            fresh = newAV();
        else if (type == SVt_PVHV)
            fresh = newHV();
        else
            fresh = newSV(0);
        // The pad flags describe the slot's role rather than the value, so the replacement must
        // carry them too.
        SvFLAGS_on(fresh, padflags);
        slot = fresh;
        sv_free(sv);
        return;
    }
    if (SvREADONLY(sv))
        croak("panic: leave_scope clearsv");
    if (SvROK(sv))
        sv_unref(sv);
    if (SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv)) {
        mg_free(sv);
        SvFLAGS_off(sv, SVF_MAGIC_MASK);
    }
    switch (SvTYPE(sv)) {
    case SVt_NULL:
        break;
    case SVt_PVAV:
        av_clear(static_cast<AV*>(sv));
        break;
    case SVt_PVHV:
        hv_clear(static_cast<HV*>(sv));
        break;
    case SVt_PVCV:
        // Undefining the sub can make cached method lookups stale.
        sub_generation++;
        cv_undef(static_cast<CV*>(sv));
        break;
    default:
        if (SvOOK(sv))
            sv_backoff(sv);
        SvOK_off_flags(sv);   // the string buffer stays for the next entry
        break;
    }
}

// Undoes entries until the index is back at base. An int saved at index 10 fills 10 to 12, leaving
// the index at 13; popping kind, address and value returns it to 10. The index is read again on
// every pass, so entries pushed by an undo step are undone as well.
void leave_scope(I32 base)
{
    if (base < -1)
        croak("panic: corrupt saved stack index");
    while (savestack_ix > base) {
        I32 kind = savestack[--savestack_ix].any_i32;
        switch (kind) {
        case SAVE_KIND_ITEM: {
            SV* copy = static_cast<SV*>(ss_pop_ptr());
            SV* sv = static_cast<SV*>(ss_pop_ptr());
            sv_replace(sv, copy);
            restore_set_magic(sv);
            break;
        }
        case SAVE_KIND_SCALAR: {
            SV* old = static_cast<SV*>(ss_pop_ptr());
            GV* gv = static_cast<GV*>(ss_pop_ptr());
            // The scalar to discard is whatever the glob holds now, which need not be the one
            // save_scalar installed.
            SV* cur = GvSV(gv);
            hand_back_magic(cur, old);
            GvSV(gv) = old;
            sv_free(cur);
            restore_set_magic(old);
            break;
        }
        case SAVE_KIND_SVREF: {
            SV** sptr = static_cast<SV**>(ss_pop_ptr());
            SV* old = static_cast<SV*>(ss_pop_ptr());
            SV* cur = *sptr;
            hand_back_magic(cur, old);
            *sptr = old;
            sv_free(cur);
            restore_set_magic(old);
            break;
        }
        case SAVE_KIND_ARRAY: {
            AV* old = static_cast<AV*>(ss_pop_ptr());
            GV* gv = static_cast<GV*>(ss_pop_ptr());
            AV* cur = GvAV(gv);
            // The old array goes back before the local one is freed, so the glob never points at a
            // freed array.
            GvAV(gv) = old;
            if (SvMAGICAL(old) && mg_find(old, 'I'))
                sub_generation++;   // the saved @ISA is back
            sv_free(cur);
            break;
        }
        case SAVE_KIND_HASH: {
            HV* old = static_cast<HV*>(ss_pop_ptr());
            GV* gv = static_cast<GV*>(ss_pop_ptr());
            HV* cur = GvHV(gv);
            GvHV(gv) = old;
            sv_free(cur);
            break;
        }
        case SAVE_KIND_INT: {
            int* p = static_cast<int*>(ss_pop_ptr());
            *p = static_cast<int>(ss_pop_word());
            break;
        }
        case SAVE_KIND_LONG: {
            long* p = static_cast<long*>(ss_pop_ptr());
            *p = static_cast<long>(ss_pop_word());
            break;
        }
        case SAVE_KIND_I32: {
            I32* p = static_cast<I32*>(ss_pop_ptr());
            *p = static_cast<I32>(ss_pop_word());
            break;
        }
        case SAVE_KIND_IV: {
            IV* p = static_cast<IV*>(ss_pop_ptr());
            *p = static_cast<IV>(ss_pop_word());
            break;
        }
        case SAVE_KIND_SV_POINTER:
        case SAVE_KIND_AV_POINTER:
        case SAVE_KIND_HV_POINTER:
        case SAVE_KIND_CHAR_POINTER: {
            // The slot's own pointer type is gone; copy the bytes back.
            void* where = ss_pop_ptr();
            void* value = ss_pop_ptr();
            std::memcpy(where, &value, sizeof value);
            break;
        }
        case SAVE_KIND_NOGV:
            sv_clear(static_cast<SV*>(ss_pop_ptr()));
            break;
        case SAVE_KIND_GLOB_BODY: {
            GP* old = static_cast<GP*>(ss_pop_ptr());
            GV* gv = static_cast<GV*>(ss_pop_ptr());
            // A sub coming or going changes what cached method lookups found.
            if ((GvGP(gv) && GvGP(gv)->gp_code) || (old && old->gp_code))
                sub_generation++;
            // gp_free works on the glob's current record, so it must run before the old one is put
            // back, and after the gp_code test above has read it.
            gp_free(gv);
            GvGP(gv) = old;
            sv_free(gv);
            break;
        }
        case SAVE_KIND_FREESV:
            sv_free(static_cast<SV*>(ss_pop_ptr()));
            break;
        case SAVE_KIND_FREEOP: {
            OP* o = static_cast<OP*>(ss_pop_ptr());
            if (comppad)
                curpad = AvARRAY(comppad);
            op_free(o);
            break;
        }
        case SAVE_KIND_FREEPV:
            safefree(ss_pop_ptr());
            break;
        case SAVE_KIND_CLEARSV:
            clear_lexical(ss_pop_word());
            break;
        case SAVE_KIND_DELETE: {
            HV* hv = static_cast<HV*>(ss_pop_ptr());
            char* key = static_cast<char*>(ss_pop_ptr());
            I32 klen = static_cast<I32>(ss_pop_word());
            hv_delete(hv, key, klen, HV_DELETE_DISCARD);
            safefree(key);
            break;
        }
        case SAVE_KIND_DESTRUCTOR: {
            void* arg = ss_pop_ptr();
            void (*fn)(void*) = savestack[--savestack_ix].any_dptr;
            fn(arg);
            break;
        }
        // Entries pushed after MARK_CALL_FRAME are undone before this one, so the call's lexicals
        // are cleared while curpad is still its own pad.
        case SAVE_KIND_CALL_FRAME:
            curpad = static_cast<SV**>(ss_pop_ptr());
            tmps_floor = static_cast<I32>(ss_pop_word());
            break;
        case SAVE_KIND_MATCH_STATE: {
            // The matcher leaves its words, then their count, then the kind. They are dropped
            // without restoring anything: a count of 6 removes 8 slots in all.
            I32 n = savestack[--savestack_ix].any_i32;
            savestack_ix -= n;
            break;
        }
        case SAVE_KIND_TIED_ELEMENT: {
            // The localised scalar comes from the entry, not from the slot, which may by now hold
            // another element.
            SV* cur = static_cast<SV*>(ss_pop_ptr());
            SV* old = static_cast<SV*>(ss_pop_ptr());
            hand_back_magic(cur, old);
            sv_free(cur);
            restore_set_magic(old);   // STORE of the old value
            sv_free(old);
            break;
        }
        default:
            croak("panic: leave_scope inconsistency");
        }
    }
}

} // namespace zarn
