// Globs and stashes: a glob's slot record (GP, shareable between globs),
// name resolution with package qualification, and the special names that
// live in main whatever the current package.
#pragma once

#include "values/sv.h"

namespace zarn {

struct GP {
    SV* gp_scalar;               // always present after creation
    U32 gp_refcount;             // globs sharing this record
    IO* gp_handle;
    CV* gp_format;
    AV* gp_array;
    HV* gp_hash;                 // of a package entry: the nested stash
    GV* gp_effective;            // the glob this record was made for
    CV* gp_code;
    U32 gp_code_generation;      // 0: owned sub; else cached method of that generation
    U16 gp_first_line;           // where the name was first seen
    GV* gp_first_file;
};

// gv_fetchpv `add` bits.
constexpr I32 GV_ADD = 1;
constexpr I32 GV_ADDMULTI = 2;
constexpr I32 GV_ADDWARN = 4;

#include "zarn/export_cxx.h"
#include "zarn/api_gv.def"
#include "zarn/export_end.h"

inline SV*& GvSV(const GV* gv) { return GvGP(gv)->gp_scalar; }
inline U32& GvREFCNT(const GV* gv) { return GvGP(gv)->gp_refcount; }
inline IO*& GvIOp(const GV* gv) { return GvGP(gv)->gp_handle; }
inline CV*& GvFORM(const GV* gv) { return GvGP(gv)->gp_format; }
inline AV*& GvAV(const GV* gv) { return GvGP(gv)->gp_array; }
inline HV*& GvHV(const GV* gv) { return GvGP(gv)->gp_hash; }
inline GV*& GvEGV(const GV* gv) { return GvGP(gv)->gp_effective; }
inline CV*& GvCV(const GV* gv) { return GvGP(gv)->gp_code; }
inline U32& GvCVGEN(const GV* gv) { return GvGP(gv)->gp_code_generation; }
inline U16& GvLINE(const GV* gv) { return GvGP(gv)->gp_first_line; }
inline GV*& GvFILEGV(const GV* gv) { return GvGP(gv)->gp_first_file; }

inline bool GvMULTI(const GV* gv) { return GvFLAGS(gv) & GV_MULTI; }
inline void GvMULTI_on(GV* gv) { GvFLAGS(gv) |= GV_MULTI; }

// The slot, created when missing.
inline AV* GvAVn(GV* gv) { return GvAV(gv) ? GvAV(gv) : GvAV(gv_AVadd(gv)); }
inline HV* GvHVn(GV* gv) { return GvHV(gv) ? GvHV(gv) : GvHV(gv_HVadd(gv)); }
inline IO* GvIOn(GV* gv) { return GvIOp(gv) ? GvIOp(gv) : GvIOp(gv_IOadd(gv)); }

// The effective glob: the one the record was made for, else gv itself.
inline GV* GvEGVx(GV* gv) { return GvEGV(gv) ? GvEGV(gv) : gv; }

// Declares "sub NAME;" under a glob's full name, taking the name (defined
// by the compiler, which owns sub declarations).
void declare_sub(SV* name) ZARN_EXPORT(declare_sub);

} // namespace zarn
