/* The public interface of the Zarn interpreter for extensions and embedding
 * programs, usable from C and C++.
 *
 * Exported names.  The executables export exactly the names this header
 * declares (the library is built with hidden visibility; a test compares
 * the dynamic symbol table with this header).  Every exported function and
 * global is listed once, as a row of an X-macro list in
 * include/zarn/api_*.def, or, for the public variables, as a ZARN_PUBLIC
 * row of the interpreter's state lists (the .def files of zarn/state/,
 * see below):
 *
 *     ZARN_FN(SV*, newSViv, (IV i))
 *
 * This header expands each row into a C declaration of the exported symbol,
 * `SV* Zarn_newSViv(IV i);` (life-cycle rows, ZARN_FN_LC, become `zarn_...`).
 * The interpreter's own headers expand the same rows, inside namespace zarn,
 * into `SV* newSViv(IV i) __asm__("Zarn_newSViv");` (see export_cxx.h), so
 * each signature is written once and both sides name the same symbol.  Each
 * area of the interpreter adds its own list (api_av.def, api_hv.def, ...)
 * and includes it here.
 *
 * The value layouts below are those of the interpreter (pointers native,
 * integers 32-bit); tests/capi checks that C code reading them through this
 * header sees what the interpreter wrote.
 *
 * Errors raised inside the interpreter leave by a C++ exception: compile C
 * extensions with -fexceptions so that an error raised in a callback passes
 * through their frames.
 */
#ifndef ZARN_ZARN_H
#define ZARN_ZARN_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t IV;
typedef uint32_t UV;
typedef double NV;
typedef int32_t I32;
typedef uint32_t U32;
typedef int16_t I16;
typedef uint16_t U16;
typedef int8_t I8;
typedef uint8_t U8;
typedef uint32_t STRLEN;

typedef struct SV SV;
typedef struct SV AV;
typedef struct SV HV;
typedef struct SV CV;
typedef struct SV GV;
typedef struct SV IO;
typedef struct MAGIC MAGIC;
typedef struct MGVTBL MGVTBL;
typedef struct HE HE;
typedef struct GP GP;
typedef struct OP OP;
typedef struct PMOP PMOP;
typedef struct COP COP;
typedef struct regexp regexp;
typedef struct Interpreter Interpreter;
typedef struct CONTEXT CONTEXT;
typedef void (*reg_hook_fn)(void);

/* One save-stack word (pointer-sized on every host). */
union ANY {
    void* any_ptr;
    SV* any_sv;
    intptr_t any_word;
    I32 any_i32;
    IV any_iv;
    long any_long;
    int any_int;
    void (*any_dptr)(void*);
};

/* ---- the head of every value ---- */
struct SV {
    void* sv_body;
    U32 sv_refcount;
    U32 sv_flags;        /* low byte: the type */
};

enum {
    SVt_NULL, SVt_IV, SVt_NV, SVt_RV, SVt_PV, SVt_PVIV, SVt_PVNV, SVt_PVMG,
    SVt_PVBM, SVt_PVLV, SVt_PVAV, SVt_PVHV, SVt_PVCV, SVt_PVGV, SVt_PVFM, SVt_PVIO
};

#define SVF_PAD_BUSY 0x00000100u
#define SVF_PAD_TEMP 0x00000200u
#define SVF_PAD_MY 0x00000400u
#define SVF_TEMP 0x00000800u
#define SVF_OBJECT 0x00001000u
#define SVF_GET_MAGIC 0x00002000u
#define SVF_SET_MAGIC 0x00004000u
#define SVF_OTHER_MAGIC 0x00008000u
#define SVF_INT_OK 0x00010000u
#define SVF_NUM_OK 0x00020000u
#define SVF_STR_OK 0x00040000u
#define SVF_REF 0x00080000u
#define SVF_FAKE 0x00100000u
#define SVF_OFFSET 0x00200000u
#define SVF_BREAK 0x00400000u
#define SVF_READONLY 0x00800000u
#define SVF_PRIV_INT 0x01000000u
#define SVF_PRIV_NUM 0x02000000u
#define SVF_PRIV_STR 0x04000000u
#define SVF_STUDIED 0x08000000u
#define SVF_OVERLOAD 0x10000000u
#define SVF_DEFINED_MASK 0x070f0000u

/* The prefix shared by every body from SVt_PV up. */
typedef struct XPVMG {
    char* pv;
    STRLEN cur;
    STRLEN len;
    IV iv;
    NV nv;
    MAGIC* magic;
    HV* stash;
} XPVMG;

typedef struct XPVAV {
    SV** array;
    I32 fill;
    I32 max;
    IV iv;
    NV nv;
    MAGIC* magic;
    HV* stash;
    SV** alloc;
    SV* arylen;
    U8 av_flags;
} XPVAV;

typedef int (*MGHOOK)(SV* sv, MAGIC* mg);
typedef U32 (*MGLENHOOK)(SV* sv, MAGIC* mg);

struct MGVTBL {
    MGHOOK svt_get;
    MGHOOK svt_set;
    MGLENHOOK svt_len;
    MGHOOK svt_clear;
    MGHOOK svt_free;
};

struct MAGIC {
    MAGIC* mg_next;
    MGVTBL* mg_vtbl;
    U16 mg_hookdata;
    char mg_type;
    U8 mg_flags;
    SV* mg_object;
    char* mg_text;
    I32 mg_textlen;
};

/* The record of user magic ('U', mg_text points at it): called with
 * (index, sv) when the value is read and when it is assigned. */
struct ufuncs {
    I32 (*uf_val)(IV index, SV* sv);
    I32 (*uf_set)(IV index, SV* sv);
    IV uf_index;
};

/* Context and flags of zarn_call_sv and friends. */
enum {
    WANT_SCALAR = 0,
    WANT_LIST = 1,
    CALL_DISCARD = 2,
    CALL_EVAL = 4,
    CALL_NOARGS = 8,
    CALL_KEEPERR = 16
};

/* ---- the exported symbols ---- */
#define ZARN_FN(ret, name, args) ret Zarn_##name args;
#define ZARN_FN_FMT(ret, name, args, f) \
    ret Zarn_##name args __attribute__((format(printf, f, f + 1)));
#define ZARN_FN_NORETURN(ret, name, args) ret Zarn_##name args __attribute__((noreturn));
#define ZARN_FN_NORETURN_FMT(ret, name, args, f) \
    ret Zarn_##name args __attribute__((noreturn, format(printf, f, f + 1)));
#define ZARN_FN_LC(ret, name, args) ret zarn_##name args;
#define ZARN_VAR(type, name) extern type Zarn_##name;
#define ZARN_ARRAY(type, name, n) extern type Zarn_##name[n];
#include "zarn/api_support.def"
#include "zarn/api_sv.def"
#include "zarn/api_mg.def"
#if defined(__has_include)
#if __has_include("zarn/api_driver.def")
#include "zarn/api_driver.def"
#endif
#if __has_include("zarn/api_callin.def")
#include "zarn/api_callin.def"
#endif
#if __has_include("zarn/api_scope.def")
#include "zarn/api_scope.def"
#endif
#if __has_include("zarn/api_tmps.def")
#include "zarn/api_tmps.def"
#endif
#if __has_include("zarn/api_regex.def")
#include "zarn/api_regex.def"
#endif
#if __has_include("zarn/api_io.def")
#include "zarn/api_io.def"
#endif
#if __has_include("zarn/api_loader.def")
#include "zarn/api_loader.def"
#endif
#if __has_include("zarn/api_taint.def")
#include "zarn/api_taint.def"
#endif
#if __has_include("zarn/api_av.def")
#include "zarn/api_av.def"
#endif
#if __has_include("zarn/api_hv.def")
#include "zarn/api_hv.def"
#endif
#if __has_include("zarn/api_gv.def")
#include "zarn/api_gv.def"
#endif
#endif
#include "zarn/export_end.h"
/* The public variables: the ZARN_PUBLIC rows of the interpreter's state
 * lists (the .def files of zarn/state/); the other rows are internal and
 * expand to nothing here. */
#define ZARN_STATE(type, name, init)
#define ZARN_STATE_ARRAY(type, name, n, init)
#define ZARN_PUBLIC(type, name, init) extern type Zarn_##name;
#define ZARN_PUBLIC_ARRAY(type, name, n, init) extern type Zarn_##name[n];
#define ZARN_LEX(type, name, init, save)
#define ZARN_LEX_ARRAY(type, name, n, init, save)
#include "zarn/state/all.def"

/* ---- accessors: the fast paths of the interpreter's own code ---- */
static inline U32 SvTYPE(const SV* sv) { return sv->sv_flags & 0xff; }
static inline int SvOK(const SV* sv) { return (sv->sv_flags & SVF_DEFINED_MASK) != 0; }
static inline int SvIOK(const SV* sv) { return (sv->sv_flags & SVF_INT_OK) != 0; }
static inline int SvNOK(const SV* sv) { return (sv->sv_flags & SVF_NUM_OK) != 0; }
static inline int SvPOK(const SV* sv) { return (sv->sv_flags & SVF_STR_OK) != 0; }
static inline int SvROK(const SV* sv) { return (sv->sv_flags & SVF_REF) != 0; }
static inline XPVMG* SvXPVMG(const SV* sv) { return (XPVMG*)sv->sv_body; }
static inline char* SvPVX(const SV* sv) { return SvXPVMG(sv)->pv; }
static inline STRLEN SvCUR(const SV* sv) { return SvXPVMG(sv)->cur; }
static inline IV SvIVX(const SV* sv) { return SvXPVMG(sv)->iv; }
static inline NV SvNVX(const SV* sv) { return SvXPVMG(sv)->nv; }
static inline SV* SvRV(const SV* sv) { return (SV*)SvXPVMG(sv)->pv; }
static inline IV SvIV(SV* sv) { return SvIOK(sv) ? SvIVX(sv) : Zarn_sv_2iv(sv); }
static inline NV SvNV(SV* sv) { return SvNOK(sv) ? SvNVX(sv) : Zarn_sv_2nv(sv); }
static inline char* SvPV(SV* sv, STRLEN* len)
{
    if (SvPOK(sv)) {
        *len = SvCUR(sv);
        return SvPVX(sv);
    }
    return Zarn_sv_2pv(sv, len);
}
static inline SV** AvARRAY(const AV* av) { return ((XPVAV*)av->sv_body)->array; }
static inline I32 AvFILL(const AV* av) { return ((XPVAV*)av->sv_body)->fill; }

#ifdef __cplusplus
}
#endif

#endif /* ZARN_ZARN_H */
