// Hashes: chained buckets whose count doubles when a new key lands in an
// empty bucket and the key count passes max; entries come from a free list
// and hold their key when it is short.
#pragma once

#include "values/sv.h"

namespace zarn {

// Room for a key inside its entry: most keys are short, and one
// allocation less per entry keeps the key beside what leads to it.
constexpr int HE_SHORT_KEY = 24;

struct HE {
    HE* next;            // next entry of the same bucket
    char* key;           // NUL-terminated after klen bytes: short_key, or an owned copy
    SV* val;             // one count owned
    U32 hash;
    I32 klen;            // -1: deleted while it was the iterator's entry
    char short_key[HE_SHORT_KEY];
};

// hv_delete flag: return nothing (the value of CALL_DISCARD).
constexpr I32 HV_DELETE_DISCARD = 2;

#include "zarn/export_cxx.h"
#include "zarn/api_hv.def"
#include "zarn/export_end.h"

// h = h * 33 + c over the key's bytes taken as signed chars, wrapping.
inline U32 hv_hash(const char* key, I32 klen)
{
    U32 h = 0;
    const signed char* s = reinterpret_cast<const signed char*>(key);
    while (klen-- > 0)
        h = h * 33 + static_cast<U32>(static_cast<I32>(*s++));
    return h;
}

// Byte size of a bucket array of n heads: the smallest 2^k - 16 (k >= 4)
// that holds them, the allocator's size classes.
size_t hv_bucket_bytes(I32 n);

} // namespace zarn
