// Basic types shared by every interpreter subsystem.
//
// The language's integers are those of a 32-bit host on every machine:
// IV and UV are 32 bits wide whatever the pointer size is.
#pragma once

#include <cstddef>
#include <cstdint>

// Exported names: inside the interpreter a function or global carries its
// short name (sv_setiv); the linker sees the prefixed one (Zarn_sv_setiv).
// Declare each exported symbol once, in namespace zarn, as
//     SV* newSViv(IV i) ZARN_EXPORT(newSViv);
//     extern SV** stack_sp ZARN_EXPORT(stack_sp);
// Life-cycle and call-in functions use the lower-case prefix:
//     int zarn_run(Interpreter*) ZARN_PUBLIC_EXPORT_LC(run);
//
// The library is built with hidden visibility: only the names of the public
// interface (the rows of include/zarn/api_*.def and the public rows of
// state/*.def) are declared with ZARN_PUBLIC_EXPORT and reach the
// executables' dynamic symbol tables; the rest keep their prefixed names
// for debuggers and the kit but stay inside the executable.
#define ZARN_EXPORT(name) __asm__("Zarn_" #name)
#define ZARN_PUBLIC_EXPORT(name) __asm__("Zarn_" #name) __attribute__((visibility("default")))
#define ZARN_PUBLIC_EXPORT_LC(name) __asm__("zarn_" #name) __attribute__((visibility("default")))

namespace zarn {

using IV = int32_t;
using UV = uint32_t;
using NV = double;
using I32 = int32_t;
using U32 = uint32_t;
using I16 = int16_t;
using U16 = uint16_t;
using I8 = int8_t;
using U8 = uint8_t;
using STRLEN = uint32_t;   // string lengths are 32-bit, as in the described layouts

// Value model (values/)
struct SV;
struct AV;
struct HV;
struct GV;
struct GP;
struct CV;
struct IO;
struct MAGIC;
struct MGVTBL;
struct HE;
struct HEK;

// Compiler (compiler/)
struct OP;
struct UNOP;
struct BINOP;
struct LOGOP;
struct CONDOP;
struct LISTOP;
struct PMOP;
struct SVOP;
struct GVOP;
struct PVOP;
struct LOOP;
struct COP;

// Patterns (regex/)
struct regexp;

} // namespace zarn
