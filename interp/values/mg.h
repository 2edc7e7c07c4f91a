// Magic: a chain of records on an SV, each naming a table of five hooks
// that the value operations call at the right moments.
#pragma once

#include "support/types.h"

namespace zarn {

using MGHOOK = int (*)(SV* sv, MAGIC* mg);
using MGLENHOOK = U32 (*)(SV* sv, MAGIC* mg);

// The hook table; any hook may be null.
struct MGVTBL {
    MGHOOK svt_get;
    MGHOOK svt_set;
    MGLENHOOK svt_len;
    MGHOOK svt_clear;
    MGHOOK svt_free;
};

enum : U8 {
    MGf_TAINTEDDIR = 0x01,   // a tainted directory in an %ENV element
    MGf_REFCOUNTED = 0x02,   // mg_object holds a count
    MGf_GSKIP = 0x04,        // the get hook is not to be called again
};

struct MAGIC {
    MAGIC* mg_next;          // newest first
    MGVTBL* mg_vtbl;
    U16 mg_hookdata;         // free for the hook's use
    char mg_type;            // the type letter
    U8 mg_flags;             // MGf_*
    SV* mg_object;           // glob, container, tie object ...
    char* mg_text;           // name or key (owned), or an extension's pointer
    I32 mg_textlen;          // its length, or an integer payload
};

#include "zarn/export_cxx.h"
#include "zarn/api_mg.def"
#include "zarn/export_end.h"

// The record of user magic ('U'): functions called with (index, sv).
struct ufuncs {
    I32 (*uf_val)(IV index, SV* sv);
    I32 (*uf_set)(IV index, SV* sv);
    IV uf_index;
};

// The magic letters sv_magic accepts; any other croaks.
bool mg_type_known(int type);

// Stores the value of a vec lvalue into its target string: the set magic
// of a vec lvalue calls the string engine (runtime/ops/string.cpp).
void do_vecset(SV* lv) ZARN_EXPORT(do_vecset);

} // namespace zarn
