// Hashes.  A hash without a bucket array behaves as empty; the array
// appears on the first store (or lvalue fetch, or iteration) and only
// doubles.  The iterator's current entry may be deleted: it is unlinked at
// once but released only when the iterator moves on.
#include "values/hv.h"

#include <cstring>

#include "state/stacks.h"
#include "state/state.h"
#include "values/gv.h"
#include "values/tmps.h"

namespace zarn {

// ---- entries: a free list carved from blocks of 50 ----

constexpr int HE_PER_BLOCK = 50;

struct HeBlock {
    HeBlock* next;   // blocks are kept (and so stay reachable) for good
    HE entries[HE_PER_BLOCK];
};

static HE* he_root;
static HeBlock* he_blocks;

static HE* new_he()
{
    if (!he_root) {
        HeBlock* block = New<HeBlock>(1);
        block->next = he_blocks;
        he_blocks = block;
        for (int i = 0; i < HE_PER_BLOCK - 1; i++)
            block->entries[i].next = &block->entries[i + 1];
        block->entries[HE_PER_BLOCK - 1].next = nullptr;
        he_root = &block->entries[0];
    }
    HE* he = he_root;
    he_root = he->next;
    return he;
}

static void del_he(HE* he)
{
    he->next = he_root;
    he_root = he;
}

static char* copy_key(const char* key, I32 klen)
{
    char* k = New<char>(static_cast<size_t>(klen) + 1);
    std::memcpy(k, key, klen);
    k[klen] = '\0';
    return k;
}

// A short key is kept in the entry itself.
static void set_key(HE* he, const char* key, I32 klen)
{
    if (klen >= HE_SHORT_KEY) {
        he->key = copy_key(key, klen);
        return;
    }
    std::memcpy(he->short_key, key, klen);
    he->short_key[klen] = '\0';
    he->key = he->short_key;
}

static void release_key(HE* he)
{
    if (he->key != he->short_key)
        safefree(he->key);
}

void he_free(HE* hent)
{
    if (!hent)
        return;
    sv_free(hent->val);
    release_key(hent);
    del_he(hent);
}

void he_delayfree(HE* hent)
{
    if (!hent)
        return;
    sv_2mortal(hent->val);
    release_key(hent);
    del_he(hent);
}

// ---- the table ----

size_t hv_bucket_bytes(I32 n)
{
    size_t need = static_cast<size_t>(n) * sizeof(HE*);
    unsigned k = 4;
    while ((size_t(1) << k) - 16 < need)
        k++;
    return (size_t(1) << k) - 16;
}

static HE** new_buckets(I32 n)
{
    size_t bytes = hv_bucket_bytes(n);
    HE** a = static_cast<HE**>(safemalloc(bytes));
    std::memset(a, 0, bytes);
    return a;
}

static inline bool hv_is_tied(HV* hv)
{
    return SvRMAGICAL(hv) && mg_find(hv, 'P');
}

// The slot hv_fetch hands out for a tied element.
static SV* hv_fetch_sv;

HV* newHV()
{
    HV* hv = static_cast<HV*>(newSV(0));
    sv_upgrade(hv, SVt_PVHV);
    SvFLAGS_off(hv, SVF_STR_OK | SVF_PRIV_STR | SVF_NUM_OK | SVF_PRIV_NUM);
    HvARRAY(hv) = nullptr;
    HvMAX(hv) = 7;
    HvFILL(hv) = 0;
    HvKEYS(hv) = 0;
    HvRITER(hv) = -1;
    HvEITER(hv) = nullptr;
    HvPMROOT(hv) = nullptr;
    HvNAME(hv) = nullptr;
    return hv;
}

static HE* hv_find(HV* hv, const char* key, I32 klen, U32 hash)
{
    for (HE* e = HvARRAY(hv)[hash & HvMAX(hv)]; e; e = e->next) {
        if (e->hash == hash && e->klen == klen && std::memcmp(e->key, key, klen) == 0)
            return e;
    }
    return nullptr;
}

SV** hv_fetch(HV* hv, const char* key, I32 klen, I32 lval)
{
    if (!hv)
        return nullptr;
    if (hv_is_tied(hv)) {
        SV* sv = sv_newmortal();
        mg_copy(hv, sv, key, klen);
        hv_fetch_sv = sv;
        return &hv_fetch_sv;
    }
    if (!HvARRAY(hv)) {
        if (!lval)
            return nullptr;
        HvARRAY(hv) = new_buckets(HvMAX(hv) + 1);
    }
    U32 hash = hv_hash(key, klen);
    if (HE* e = hv_find(hv, key, klen, hash))
        return &e->val;
    if (lval)
        return hv_store(hv, key, klen, newSV(0), hash);
    return nullptr;
}

static void hsplit(HV* hv)
{
    I32 oldsize = HvMAX(hv) + 1;
    I32 newsize = oldsize * 2;
    nomemok = true;
    HE** a = static_cast<HE**>(safemalloc(hv_bucket_bytes(newsize)));
    nomemok = false;
    if (!a)
        return;   // the table keeps its size
    HE** old = HvARRAY(hv);
    std::memcpy(a, old, oldsize * sizeof(HE*));
    if (oldsize >= 64 && !nice_chunk) {
        // A large old array becomes the next SV arena.
        nice_chunk = reinterpret_cast<char*>(old);
        nice_chunk_size = static_cast<U32>(hv_bucket_bytes(oldsize));
    } else {
        safefree(old);
    }
    std::memset(a + oldsize, 0, oldsize * sizeof(HE*));
    HvMAX(hv) = newsize - 1;
    HvARRAY(hv) = a;

    for (I32 i = 0; i < oldsize; i++) {
        if (!a[i])
            continue;
        HE** link = &a[i];
        while (HE* e = *link) {
            if (static_cast<I32>(e->hash & (newsize - 1)) != i) {
                *link = e->next;
                HE** upper = &a[i + oldsize];
                if (!*upper)
                    HvFILL(hv)++;
                e->next = *upper;
                *upper = e;
            } else {
                link = &e->next;
            }
        }
        if (!a[i])
            HvFILL(hv)--;
    }
}

SV** hv_store(HV* hv, const char* key, I32 klen, SV* val, U32 hash)
{
    if (!hv)
        return nullptr;
    if (SvMAGICAL(hv)) {
        mg_copy(hv, val, key, klen);
        MAGIC* mg = SvMAGIC(hv);
        if (!HvARRAY(hv) && (!mg || mg->mg_next || mg->mg_type != 'A'))
            return nullptr;   // a tied hash keeps nothing itself
    }
    if (!hash)
        hash = hv_hash(key, klen);
    if (!HvARRAY(hv))
        HvARRAY(hv) = new_buckets(HvMAX(hv) + 1);

    HE** bucket = &HvARRAY(hv)[hash & HvMAX(hv)];
    for (HE* e = *bucket; e; e = e->next) {
        if (e->hash == hash && e->klen == klen && std::memcmp(e->key, key, klen) == 0) {
            SV* old = e->val;
            e->val = val;
            sv_free(old);
            return &e->val;
        }
    }

    HE* e = new_he();
    e->klen = klen;
    set_key(e, key, klen);
    e->val = val;
    e->hash = hash;
    bool was_empty = !*bucket;
    e->next = *bucket;
    *bucket = e;
    HvKEYS(hv)++;
    if (was_empty) {
        HvFILL(hv)++;
        if (HvKEYS(hv) > HvMAX(hv)) {
            hsplit(hv);
            // The entry may have moved; find its slot again.
            return &hv_find(hv, key, klen, hash)->val;
        }
    }
    return &e->val;
}

SV* hv_delete(HV* hv, const char* key, I32 klen, I32 flags)
{
    if (!hv)
        return nullptr;
    if (SvRMAGICAL(hv)) {
        SV* sv = *hv_fetch(hv, key, klen, 1);
        mg_clear(sv);
        if (SvMAGICAL(sv) && mg_find(sv, 'p')) {
            sv_unmagic(sv, 'p');
            return sv;
        }
    }
    if (!HvARRAY(hv))
        return nullptr;
    U32 hash = hv_hash(key, klen);
    HE** link = &HvARRAY(hv)[hash & HvMAX(hv)];
    bool only = *link && !(*link)->next;
    for (HE* e = *link; e; link = &e->next, e = *link) {
        if (e->hash != hash || e->klen != klen || std::memcmp(e->key, key, klen) != 0)
            continue;
        *link = e->next;
        if (only)
            HvFILL(hv)--;
        SV* result = (flags & HV_DELETE_DISCARD) ? nullptr : sv_mortalcopy(e->val);
        HE* current = HvEITER(hv);
        if (e == current) {
            e->klen = -1;   // the iterator releases it when it moves on
        } else {
            // A deleted current entry still leads the iterator on through
            // its next link: step it past the entry going away.
            if (current && current->klen == -1 && current->next == e)
                current->next = e->next;
            he_free(e);
        }
        HvKEYS(hv)--;
        // A symbol gone from a package may be a method some cache holds.
        if (HvNAME(hv))
            sub_generation++;
        return result;
    }
    return nullptr;
}

bool hv_exists(HV* hv, const char* key, I32 klen)
{
    if (!hv)
        return false;
    if (hv_is_tied(hv)) {
        // The tie's EXISTS answer arrives through the element proxy.
        SV* sv = sv_newmortal();
        mg_copy(hv, sv, key, klen);
        magic_existspack(sv, mg_find(sv, 'p'));
        return SvTRUE(sv);
    }
    if (!HvARRAY(hv))
        return false;
    return hv_find(hv, key, klen, hv_hash(key, klen)) != nullptr;
}

// Resets the iterator, releasing an entry deleted while it was current
// (and a tied hash's private entry, which no bucket holds).
static void hv_reset_iter(HV* hv)
{
    HE* e = HvEITER(hv);
    if (e && (e->klen < 0 || hv_is_tied(hv)))
        he_free(e);
    HvRITER(hv) = -1;
    HvEITER(hv) = nullptr;
}

// Unhooks every entry before releasing any, so that a destructor run by a
// released value finds a consistent (empty) hash.
static void hv_free_entries(HV* hv)
{
    hv_reset_iter(hv);
    HE* all = nullptr;
    if (HE** a = HvARRAY(hv)) {
        for (I32 i = 0; i <= HvMAX(hv); i++) {
            HE* e = a[i];
            a[i] = nullptr;
            while (e) {
                HE* next = e->next;
                e->next = all;
                all = e;
                e = next;
            }
        }
    }
    HvFILL(hv) = 0;
    HvKEYS(hv) = 0;
    while (all) {
        HE* next = all->next;
        he_free(all);
        all = next;
    }
}

void hv_clear(HV* hv)
{
    if (!hv)
        return;
    hv_free_entries(hv);
    if (SvRMAGICAL(hv))
        mg_clear(hv);
}

void hv_undef(HV* hv)
{
    if (!hv)
        return;
    hv_free_entries(hv);
    safefree(HvARRAY(hv));
    HvARRAY(hv) = nullptr;
    safefree(HvNAME(hv));
    HvNAME(hv) = nullptr;
    HvMAX(hv) = 7;
    HvFILL(hv) = 0;
    HvKEYS(hv) = 0;
    if (SvRMAGICAL(hv))
        mg_clear(hv);
}

I32 hv_iterinit(HV* hv)
{
    if (!hv)
        croak("Bad associative array");
    hv_reset_iter(hv);
    return HvFILL(hv);
}

HE* hv_iternext(HV* hv)
{
    if (!hv)
        croak("Bad associative array");
    HE* oldentry = HvEITER(hv);
    HE* entry = oldentry;

    if (SvRMAGICAL(hv)) {
        if (MAGIC* mg = mg_find(hv, 'P')) {
            // One private entry; the tie supplies each next key.
            SV* key = sv_newmortal();
            if (entry) {
                sv_usepvn(key, entry->key, entry->klen);
                entry->key = nullptr;
            } else {
                entry = new_he();
                std::memset(entry, 0, sizeof(HE));
                HvEITER(hv) = entry;
            }
            magic_nextpack(hv, mg, key);
            if (SvOK(key)) {
                STRLEN len;
                char* k = SvPV(key, len);
                entry->key = copy_key(k, static_cast<I32>(len));
                entry->klen = static_cast<I32>(len);
                return entry;
            }
            sv_free(entry->val);
            release_key(entry);
            del_he(entry);
            HvEITER(hv) = nullptr;
            return nullptr;
        }
    }

    if (!HvARRAY(hv))
        HvARRAY(hv) = new_buckets(HvMAX(hv) + 1);
    do {
        if (entry)
            entry = entry->next;
        if (!entry) {
            if (++HvRITER(hv) > HvMAX(hv)) {
                HvRITER(hv) = -1;
                break;
            }
            entry = HvARRAY(hv)[HvRITER(hv)];
        }
    } while (!entry);

    if (oldentry && oldentry->klen < 0)
        he_free(oldentry);
    HvEITER(hv) = entry;
    return entry;
}

char* hv_iterkey(HE* entry, I32* retlen)
{
    *retlen = entry->klen;
    return entry->key;
}

SV* hv_iterval(HV* hv, HE* entry)
{
    if (hv_is_tied(hv)) {
        SV* sv = sv_newmortal();
        mg_copy(hv, sv, entry->key, entry->klen);
        return sv;
    }
    return entry->val;
}

SV* hv_iternextsv(HV* hv, char** key, I32* retlen)
{
    HE* he = hv_iternext(hv);
    if (!he)
        return nullptr;
    *key = hv_iterkey(he, retlen);
    return hv_iterval(hv, he);
}

void hv_magic(HV* hv, GV* gv, int how)
{
    sv_magic(hv, gv, how, nullptr, 0);
}

} // namespace zarn
