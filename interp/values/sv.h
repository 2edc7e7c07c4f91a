// Scalar values: the SV head shared by every value, the sixteen body
// layouts, the flag word, and the inline accessors used on every hot path.
//
// A head is three words: the body pointer, the reference count and the
// flags (low byte: the type).  All bodies of types PV and up begin with the
// same prefix (pv, cur, len, iv, nv, magic, stash) so that an accessor works
// on every type that has the field.  The integer and double bodies are
// single cells: the head's body pointer is set back from the cell by the
// offset of iv (or nv) in the prefix, so the shared accessors still land on
// the cell.  Pointer-sized fields are native width; IV/I32 stay 32-bit.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "support/diag.h"
#include "state/state.h"
#include "support/types.h"
#include "values/mg.h"

namespace zarn {

// ---- types (low byte of sv_flags) ----
constexpr U32 SVt_NULL = 0;
constexpr U32 SVt_IV = 1;
constexpr U32 SVt_NV = 2;
constexpr U32 SVt_RV = 3;
constexpr U32 SVt_PV = 4;
constexpr U32 SVt_PVIV = 5;
constexpr U32 SVt_PVNV = 6;
constexpr U32 SVt_PVMG = 7;
constexpr U32 SVt_PVBM = 8;
constexpr U32 SVt_PVLV = 9;
constexpr U32 SVt_PVAV = 10;
constexpr U32 SVt_PVHV = 11;
constexpr U32 SVt_PVCV = 12;
constexpr U32 SVt_PVGV = 13;
constexpr U32 SVt_PVFM = 14;
constexpr U32 SVt_PVIO = 15;
constexpr U32 SVt_FREE = 255;       // a head on the free list
constexpr U32 SVTYPEMASK = 0xff;

// ---- flags (upper 24 bits of sv_flags) ----
constexpr U32 SVF_PAD_BUSY = 0x00000100;
constexpr U32 SVF_PAD_TEMP = 0x00000200;
constexpr U32 SVF_PAD_MY = 0x00000400;
constexpr U32 SVF_TEMP = 0x00000800;
constexpr U32 SVF_OBJECT = 0x00001000;
constexpr U32 SVF_GET_MAGIC = 0x00002000;
constexpr U32 SVF_SET_MAGIC = 0x00004000;
constexpr U32 SVF_OTHER_MAGIC = 0x00008000;
constexpr U32 SVF_INT_OK = 0x00010000;
constexpr U32 SVF_NUM_OK = 0x00020000;
constexpr U32 SVF_STR_OK = 0x00040000;
constexpr U32 SVF_REF = 0x00080000;
constexpr U32 SVF_FAKE = 0x00100000;
constexpr U32 SVF_OFFSET = 0x00200000;
constexpr U32 SVF_BREAK = 0x00400000;
constexpr U32 SVF_READONLY = 0x00800000;
constexpr U32 SVF_PRIV_INT = 0x01000000;
constexpr U32 SVF_PRIV_NUM = 0x02000000;
constexpr U32 SVF_PRIV_STR = 0x04000000;
constexpr U32 SVF_STUDIED = 0x08000000;
constexpr U32 SVF_OVERLOAD = 0x10000000;
constexpr U32 SVF_BM_TAIL = 0x20000000;
constexpr U32 SVF_BM_FOLD = 0x40000000;
constexpr U32 SVF_BM_VALID = 0x80000000;

constexpr U32 SVF_DEFINED_MASK = 0x070f0000;      // public and private values, reference
constexpr U32 SVF_KEEP_ON_CLEAR = 0xe8f0ffff;     // what survives clearing the value
constexpr U32 SVF_MAGIC_MASK = 0x0000e000;
constexpr U32 SVF_PUBLIC_VALUES = SVF_INT_OK | SVF_NUM_OK | SVF_STR_OK;
constexpr U32 SVF_PRIVATE_VALUES = SVF_PRIV_INT | SVF_PRIV_NUM | SVF_PRIV_STR;

// ---- the head ----
struct SV {
    void* sv_body;       // the body; in a free head, the next free head
    U32 sv_refcount;     // number of owners
    U32 sv_flags;        // type in the low byte, SVF_* above
};

// Heads of the aggregate kinds share the layout; deriving only lets them
// pass where an SV* is expected.
struct AV : SV {};
struct HV : SV {};
struct CV : SV {};
struct GV : SV {};
struct IO : SV {};

// ---- bodies ----
// Every body from SVt_PV up starts with this prefix, field for field.
struct XPV {
    union {
        char* pv;        // string buffer
        SV* rv;          // of a reference: the referent
    };
    STRLEN cur;          // string length
    STRLEN len;          // allocated size of pv
};

struct XPVIV {
    union {
        char* pv;
        SV* rv;
    };
    STRLEN cur;
    STRLEN len;
    IV iv;               // also the offset of the string start under SVF_OFFSET
};

struct XPVNV {
    union {
        char* pv;
        SV* rv;
    };
    STRLEN cur;
    STRLEN len;
    IV iv;
    NV nv;
};

struct XPVMG {
    union {
        char* pv;
        SV* rv;
    };
    STRLEN cur;
    STRLEN len;
    IV iv;
    NV nv;
    MAGIC* magic;        // the magic chain
    HV* stash;           // class of a blessed value
};

struct XPVBM {
    char* pv;
    STRLEN cur;
    STRLEN len;
    IV iv;
    NV nv;
    MAGIC* magic;
    HV* stash;
    I32 useful_count;
    U16 rare_offset;
    U8 rare_char;
};

struct XPVLV {
    char* pv;
    STRLEN cur;
    STRLEN len;
    IV iv;
    NV nv;
    MAGIC* magic;
    HV* stash;
    int64_t lv_offset;   // wide: a vec proxy's bit offset passes 2**31
    I32 lv_length;
    SV* lv_target;
    char lv_type;
};

constexpr U8 AV_OWNS = 1;         // the array holds one count of each element
constexpr U8 AV_CAN_OWN = 2;      // not owning yet, may be converted to owning

struct XPVAV {
    SV** array;          // first element in use
    I32 fill;            // highest index in use, -1 when empty
    I32 max;             // highest index available from array
    IV iv;               // unused
    NV nv;               // unused
    MAGIC* magic;
    HV* stash;
    SV** alloc;          // start of the allocated block
    SV* arylen;          // the $#array scalar, owned, made on demand
    U8 av_flags;
};

struct XPVHV {
    HE** array;          // bucket array of max + 1 chains
    I32 fill;            // non-empty buckets
    I32 max;             // buckets - 1
    I32 keys;            // entries (the integer slot)
    NV nv;               // unused
    MAGIC* magic;
    HV* stash;
    I32 iter_bucket;     // -1 when the iterator is reset
    HE* iter_entry;
    PMOP* match_ops;     // of a stash: its match ops, for reset
    char* name;          // of a stash: the package name, owned
};

constexpr U8 CVFLAG_NEEDS_CLONE = 1;
constexpr U8 CVFLAG_IS_CLONE = 2;
constexpr U8 CVFLAG_ANONYMOUS = 4;
constexpr U8 CVFLAG_OLD_STYLE_NATIVE = 8;

// A native subroutine; the argument is the CV being called.
using XSUBADDR = void (*)(CV*);

union XSUBANY {
    void* any_ptr;
    I32 any_i32;
    intptr_t any_word;
};

struct XPVCV {
    char* pv;            // prototype text, if any
    STRLEN cur;
    STRLEN len;
    IV iv;
    NV nv;
    MAGIC* magic;
    HV* stash;
    HV* cv_stash;
    OP* cv_start;
    OP* cv_root;
    XSUBADDR cv_xsub;
    XSUBANY cv_xsubany;
    GV* cv_gv;           // one reference
    GV* cv_filegv;
    I32 cv_depth;        // 0 = not running
    AV* cv_padlist;
    CV* cv_outside;      // one reference
    union {
        U8 cv_flags;     // a subroutine: CVFLAG_*
        I32 fm_lines;    // a format: its line count, in the same word
    };
};

// A format body is a subroutine body.
using XPVFM = XPVCV;

constexpr U8 GV_INTRO = 0x01;
constexpr U8 GV_MULTI = 0x02;
constexpr U8 GV_CODE_SET = 0x04;
constexpr U8 GV_IMPORTED_SCALAR = 0x10;
constexpr U8 GV_IMPORTED_ARRAY = 0x20;
constexpr U8 GV_IMPORTED_HASH = 0x40;
constexpr U8 GV_IMPORTED_CODE = 0x80;

struct XPVGV {
    char* pv;
    STRLEN cur;
    STRLEN len;
    IV iv;
    NV nv;
    MAGIC* magic;        // the glob's '*' magic
    HV* stash;
    GP* gp;              // slot record, possibly shared
    char* gv_name;       // owned
    I32 gv_namelen;
    HV* gv_stash;        // not counted
    U8 gv_flags;
};

constexpr U8 IO_ARGV_ITER = 1;
constexpr U8 IO_ARGV_START = 2;
constexpr U8 IO_AUTOFLUSH = 4;
constexpr U8 IO_DID_TOP = 8;
// The directory slot holds a source filter's function, not a directory stream.
constexpr U8 IO_FILTER_FUNCTION = 16;

struct XPVIO {
    char* pv;
    STRLEN cur;
    STRLEN len;
    IV iv;
    NV nv;
    MAGIC* magic;
    HV* stash;
    FILE* in_fp;
    FILE* out_fp;
    void* dir_fp;        // a DIR*
    I32 lines;           // $.
    I32 page;            // $%
    I32 page_len;        // $=, 60 when made
    I32 lines_left;      // $-
    char* top_name;
    GV* top_gv;
    char* fmt_name;
    GV* fmt_gv;
    char* bottom_name;
    GV* bottom_gv;
    I16 subprocess;
    char io_type;        // '<' '>' 'a' '+' '|' '-' 's' ' ', 0 never opened
    U8 io_flags;         // IO_*
};

// ---- the exported functions and globals of this file's family ----
#include "zarn/export_cxx.h"
#include "zarn/api_sv.def"
#include "zarn/export_end.h"

// Frees a sub's op tree and pad when its value is freed (defined by the
// compiler, compiler/op_sub.cpp).
void cv_undef(CV* cv) ZARN_EXPORT(cv_undef);


// Body-block geometry: cells per block, the same on every host (the block
// byte size follows from the cell size).
constexpr int SV_ARENA_HEADS = 84;     // head 0 describes the arena
constexpr int XIV_CELLS = 249;
constexpr int XNV_CELLS = 124;
constexpr int XRV_CELLS = 252;
constexpr int XPV_CELLS = 84;

// ---- head accessors ----
inline U32 SvTYPE(const SV* sv) { return sv->sv_flags & SVTYPEMASK; }
inline U32& SvFLAGS(SV* sv) { return sv->sv_flags; }
inline U32& SvREFCNT(SV* sv) { return sv->sv_refcount; }
inline void*& SvANY(SV* sv) { return sv->sv_body; }

inline bool SvOK(const SV* sv) { return sv->sv_flags & SVF_DEFINED_MASK; }
inline bool SvIOK(const SV* sv) { return sv->sv_flags & SVF_INT_OK; }
inline bool SvNOK(const SV* sv) { return sv->sv_flags & SVF_NUM_OK; }
inline bool SvPOK(const SV* sv) { return sv->sv_flags & SVF_STR_OK; }
inline bool SvROK(const SV* sv) { return sv->sv_flags & SVF_REF; }
inline bool SvIOKp(const SV* sv) { return sv->sv_flags & SVF_PRIV_INT; }
inline bool SvNOKp(const SV* sv) { return sv->sv_flags & SVF_PRIV_NUM; }
inline bool SvPOKp(const SV* sv) { return sv->sv_flags & SVF_PRIV_STR; }
inline bool SvNIOK(const SV* sv) { return sv->sv_flags & (SVF_INT_OK | SVF_NUM_OK); }
inline bool SvNIOKp(const SV* sv) { return sv->sv_flags & (SVF_PRIV_INT | SVF_PRIV_NUM); }
inline bool SvOOK(const SV* sv) { return sv->sv_flags & SVF_OFFSET; }
inline bool SvFAKE(const SV* sv) { return sv->sv_flags & SVF_FAKE; }
inline bool SvTEMP(const SV* sv) { return sv->sv_flags & SVF_TEMP; }
inline bool SvOBJECT(const SV* sv) { return sv->sv_flags & SVF_OBJECT; }
inline bool SvREADONLY(const SV* sv) { return sv->sv_flags & SVF_READONLY; }
inline bool SvAMAGIC(const SV* sv) { return sv->sv_flags & SVF_OVERLOAD; }
inline bool SvGMAGICAL(const SV* sv) { return sv->sv_flags & SVF_GET_MAGIC; }
// Whether reading the value's text or number may run program code: its get
// magic (a FETCH), overloading, or the hook of the warning an undefined
// value gives.  Such code may assign to an operand read before.
inline bool sv_read_may_call_out(const SV* sv) { return SvGMAGICAL(sv) || SvAMAGIC(sv) || !SvOK(sv); }
inline bool SvSMAGICAL(const SV* sv) { return sv->sv_flags & SVF_SET_MAGIC; }
inline bool SvRMAGICAL(const SV* sv) { return sv->sv_flags & SVF_OTHER_MAGIC; }
inline bool SvMAGICAL(const SV* sv) { return sv->sv_flags & SVF_MAGIC_MASK; }
inline bool SvPADBUSY(const SV* sv) { return sv->sv_flags & SVF_PAD_BUSY; }
inline bool SvPADTMP(const SV* sv) { return sv->sv_flags & SVF_PAD_TEMP; }
inline bool SvPADMY(const SV* sv) { return sv->sv_flags & SVF_PAD_MY; }

inline void SvFLAGS_on(SV* sv, U32 f) { sv->sv_flags |= f; }
inline void SvFLAGS_off(SV* sv, U32 f) { sv->sv_flags &= ~f; }

// Clears the value flags (and SVF_OVERLOAD); the offset is the caller's.
inline void SvOK_off_flags(SV* sv) { sv->sv_flags &= SVF_KEEP_ON_CLEAR; }

// ---- body accessors (the caller knows the type has the field) ----
inline XPVMG* SvXPVMG(const SV* sv) { return static_cast<XPVMG*>(sv->sv_body); }
inline char*& SvPVX(const SV* sv) { return SvXPVMG(sv)->pv; }
inline STRLEN& SvCUR(const SV* sv) { return SvXPVMG(sv)->cur; }
inline STRLEN& SvLEN(const SV* sv) { return SvXPVMG(sv)->len; }
inline IV& SvIVX(const SV* sv) { return SvXPVMG(sv)->iv; }
inline NV& SvNVX(const SV* sv) { return SvXPVMG(sv)->nv; }
inline MAGIC*& SvMAGIC(const SV* sv) { return SvXPVMG(sv)->magic; }
inline HV*& SvSTASH(const SV* sv) { return SvXPVMG(sv)->stash; }
inline char* SvEND(const SV* sv) { return SvPVX(sv) + SvCUR(sv); }
// The referent of a reference is the body's first word.
inline SV*& SvRV(const SV* sv) { return SvXPVMG(sv)->rv; }

inline void SvCUR_set(SV* sv, STRLEN n) { SvCUR(sv) = n; }

inline XPVBM* SvXPVBM(const SV* sv) { return static_cast<XPVBM*>(sv->sv_body); }
inline XPVLV* SvXPVLV(const SV* sv) { return static_cast<XPVLV*>(sv->sv_body); }
inline I32& BmUSEFUL(const SV* sv) { return SvXPVBM(sv)->useful_count; }
inline U16& BmPREVIOUS(const SV* sv) { return SvXPVBM(sv)->rare_offset; }
inline U8& BmRARE(const SV* sv) { return SvXPVBM(sv)->rare_char; }
inline int64_t& LvTARGOFF(const SV* sv) { return SvXPVLV(sv)->lv_offset; }
inline I32& LvTARGLEN(const SV* sv) { return SvXPVLV(sv)->lv_length; }
inline SV*& LvTARG(const SV* sv) { return SvXPVLV(sv)->lv_target; }
inline char& LvTYPE(const SV* sv) { return SvXPVLV(sv)->lv_type; }

inline XPVAV* AvXPV(const AV* av) { return static_cast<XPVAV*>(av->sv_body); }
inline SV**& AvARRAY(const AV* av) { return AvXPV(av)->array; }
inline I32& AvFILLp(const AV* av) { return AvXPV(av)->fill; }
inline I32& AvMAX(const AV* av) { return AvXPV(av)->max; }
inline SV**& AvALLOC(const AV* av) { return AvXPV(av)->alloc; }
inline SV*& AvARYLEN(const AV* av) { return AvXPV(av)->arylen; }
inline U8& AvFLAGS(const AV* av) { return AvXPV(av)->av_flags; }

inline XPVHV* HvXPV(const HV* hv) { return static_cast<XPVHV*>(hv->sv_body); }
inline HE**& HvARRAY(const HV* hv) { return HvXPV(hv)->array; }
inline I32& HvFILL(const HV* hv) { return HvXPV(hv)->fill; }
inline I32& HvMAX(const HV* hv) { return HvXPV(hv)->max; }
inline I32& HvKEYS(const HV* hv) { return HvXPV(hv)->keys; }
inline I32& HvRITER(const HV* hv) { return HvXPV(hv)->iter_bucket; }
inline HE*& HvEITER(const HV* hv) { return HvXPV(hv)->iter_entry; }
inline PMOP*& HvPMROOT(const HV* hv) { return HvXPV(hv)->match_ops; }
inline char*& HvNAME(const HV* hv) { return HvXPV(hv)->name; }

inline XPVCV* CvXPV(const CV* cv) { return static_cast<XPVCV*>(cv->sv_body); }
inline HV*& CvSTASH(const CV* cv) { return CvXPV(cv)->cv_stash; }
inline OP*& CvSTART(const CV* cv) { return CvXPV(cv)->cv_start; }
inline OP*& CvROOT(const CV* cv) { return CvXPV(cv)->cv_root; }
inline XSUBADDR& CvXSUB(const CV* cv) { return CvXPV(cv)->cv_xsub; }
inline XSUBANY& CvXSUBANY(const CV* cv) { return CvXPV(cv)->cv_xsubany; }
inline GV*& CvGV(const CV* cv) { return CvXPV(cv)->cv_gv; }
inline GV*& CvFILEGV(const CV* cv) { return CvXPV(cv)->cv_filegv; }
inline I32& CvDEPTH(const CV* cv) { return CvXPV(cv)->cv_depth; }
inline AV*& CvPADLIST(const CV* cv) { return CvXPV(cv)->cv_padlist; }
inline CV*& CvOUTSIDE(const CV* cv) { return CvXPV(cv)->cv_outside; }
inline U8& CvFLAGS(const CV* cv) { return CvXPV(cv)->cv_flags; }
inline I32& FmLINES(const CV* cv) { return CvXPV(cv)->fm_lines; }

inline XPVGV* GvXPV(const GV* gv) { return static_cast<XPVGV*>(gv->sv_body); }
inline GP*& GvGP(const GV* gv) { return GvXPV(gv)->gp; }
inline char*& GvNAME(const GV* gv) { return GvXPV(gv)->gv_name; }
inline I32& GvNAMELEN(const GV* gv) { return GvXPV(gv)->gv_namelen; }
inline HV*& GvSTASH(const GV* gv) { return GvXPV(gv)->gv_stash; }
inline U8& GvFLAGS(const GV* gv) { return GvXPV(gv)->gv_flags; }

inline XPVIO* IoXPV(const IO* io) { return static_cast<XPVIO*>(io->sv_body); }
inline FILE*& IoIFP(const IO* io) { return IoXPV(io)->in_fp; }
inline FILE*& IoOFP(const IO* io) { return IoXPV(io)->out_fp; }
inline void*& IoDIRP(const IO* io) { return IoXPV(io)->dir_fp; }
inline I32& IoLINES(const IO* io) { return IoXPV(io)->lines; }
inline I32& IoPAGE(const IO* io) { return IoXPV(io)->page; }
inline I32& IoPAGE_LEN(const IO* io) { return IoXPV(io)->page_len; }
inline I32& IoLINES_LEFT(const IO* io) { return IoXPV(io)->lines_left; }
inline char*& IoTOP_NAME(const IO* io) { return IoXPV(io)->top_name; }
inline GV*& IoTOP_GV(const IO* io) { return IoXPV(io)->top_gv; }
inline char*& IoFMT_NAME(const IO* io) { return IoXPV(io)->fmt_name; }
inline GV*& IoFMT_GV(const IO* io) { return IoXPV(io)->fmt_gv; }
inline char*& IoBOTTOM_NAME(const IO* io) { return IoXPV(io)->bottom_name; }
inline GV*& IoBOTTOM_GV(const IO* io) { return IoXPV(io)->bottom_gv; }
inline I16& IoSUBPROCESS(const IO* io) { return IoXPV(io)->subprocess; }
inline char& IoTYPE(const IO* io) { return IoXPV(io)->io_type; }
inline U8& IoFLAGS(const IO* io) { return IoXPV(io)->io_flags; }

// ---- value idioms: fast path on the public flag, else the conversion ----
inline IV SvIV(SV* sv) { return SvIOK(sv) ? SvIVX(sv) : sv_2iv(sv); }
inline NV SvNV(SV* sv) { return SvNOK(sv) ? SvNVX(sv) : sv_2nv(sv); }
inline char* SvPV(SV* sv, STRLEN& len)
{
    if (SvPOK(sv)) {
        len = SvCUR(sv);
        return SvPVX(sv);
    }
    return sv_2pv(sv, &len);
}
inline char* SvPV_nolen(SV* sv)
{
    STRLEN len;
    return SvPV(sv, len);
}
inline char* SvPV_force(SV* sv, STRLEN& len)
{
    if ((sv->sv_flags & (SVF_STR_OK | SVF_READONLY | SVF_REF)) == SVF_STR_OK) {
        len = SvCUR(sv);
        return SvPVX(sv);
    }
    return sv_pvn_force(sv, &len);
}
inline bool SvTRUE(SV* sv)
{
    if (!sv)
        return false;
    if (SvPOK(sv)) {
        const XPVMG* x = SvXPVMG(sv);
        return x->cur > 1 || (x->cur == 1 && *x->pv != '0');
    }
    if (SvIOK(sv))
        return SvIVX(sv) != 0;
    return sv_2bool(sv);
}

// Only the integer (number, string) is valid from now on.  A string keeps
// its chopped-off start: the text itself is still right.
inline void SvIOK_only(SV* sv)
{
    if (SvOOK(sv))
        sv_backoff(sv);
    sv->sv_flags = (sv->sv_flags & SVF_KEEP_ON_CLEAR) | SVF_INT_OK | SVF_PRIV_INT;
}
inline void SvNOK_only(SV* sv)
{
    if (SvOOK(sv))
        sv_backoff(sv);
    sv->sv_flags = (sv->sv_flags & SVF_KEEP_ON_CLEAR) | SVF_NUM_OK | SVF_PRIV_NUM;
}
inline void SvPOK_only(SV* sv)
{
    sv->sv_flags = (sv->sv_flags & SVF_KEEP_ON_CLEAR) | SVF_STR_OK | SVF_PRIV_STR;
}
// Undefined: value flags cleared, offset undone.
inline void SvOK_off(SV* sv)
{
    if (SvOOK(sv))
        sv_backoff(sv);
    sv->sv_flags &= SVF_KEEP_ON_CLEAR;
}

// Marks sv tainted when taint checks are on and the current expression is
// tainted.
inline void SvTAINT(SV* sv)
{
    if (tainting && tainted)
        sv_magic(sv, nullptr, 't', nullptr, 0);
}

inline SV* SvREFCNT_inc(SV* sv)
{
    if (sv)
        ++sv->sv_refcount;
    return sv;
}
// Dropping a count that is not the last needs no call (see sv_free).
inline void SvREFCNT_dec(SV* sv)
{
    if (sv && sv->sv_refcount > 1) [[likely]]
        --sv->sv_refcount;
    else
        sv_free(sv);
}

// What a setter must give up or refuse before it may just store.
constexpr U32 PLAIN_SETTER_BLOCKERS = SVF_READONLY | SVF_REF | SVF_OFFSET;

// The integer into a scalar that already has its integer slot and nothing
// to give up (no reference, offset or read-only flag, no taint to take):
// all sv_setiv does there, in line.  False, nothing changed, otherwise.
inline bool sv_setiv_in_place(SV* sv, IV i)
{
    constexpr U32 int_slot_types = 1u << SVt_IV | 1u << SVt_PVIV | 1u << SVt_PVNV;
    U32 f = sv->sv_flags;
    if (!(int_slot_types >> (f & 31) & 1) || (f & PLAIN_SETTER_BLOCKERS) || (tainting && tainted))
        return false;
    sv->sv_flags = (f & SVF_KEEP_ON_CLEAR) | SVF_INT_OK | SVF_PRIV_INT;
    SvIVX(sv) = i;
    return true;
}

// As sv_setiv_in_place, the number into a scalar that already holds both
// number slots: all sv_setnv does there.
inline bool sv_setnv_in_place(SV* sv, NV num)
{
    U32 f = sv->sv_flags;
    if ((f & SVTYPEMASK) != SVt_PVNV || (f & PLAIN_SETTER_BLOCKERS) || (tainting && tainted))
        return false;
    sv->sv_flags = (f & SVF_KEEP_ON_CLEAR) | SVF_NUM_OK | SVF_PRIV_NUM;
    SvNVX(sv) = num;
    return true;
}

// The run-time read-only check of every setter (croaks no_modify) and the
// dropping of a held reference.
void sv_check_modifiable(SV* sv);

// The text of a number or integer as the conversions write it.
int sv_format_nv(char* out, size_t size, NV n);
int sv_format_iv(char* out, size_t size, IV i);

// Number to integer, truncating like the language does on every host.
IV sv_nv_to_iv(NV n);

// A position or index as the program sees it ($[ applied, which may take
// it outside the integer range): an integer when it fits, else a number.
inline void sv_set_position(SV* sv, int64_t pos)
{
    if (pos >= INT32_MIN && pos <= INT32_MAX)
        sv_setiv(sv, static_cast<IV>(pos));
    else
        sv_setnv(sv, static_cast<NV>(pos));
}

// An integral number that fits the 32-bit integer exactly (folding and the
// integer operators both ask).
inline bool nv_fits_iv(NV n, IV* out) {
    if (!(n >= -2147483648.0 && n <= 2147483647.0))
        return false;
    IV iv = static_cast<IV>(n);
    if (static_cast<NV>(iv) != n)
        return false;
    *out = iv;
    return true;
}

} // namespace zarn
