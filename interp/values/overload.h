// Operator overloading: the per-class method tables built from %OVERLOAD
// and the dispatcher the operators and conversions ask first.
#pragma once

#include "values/sv.h"

namespace zarn {

// Operator numbers (index into AMG_names), one per row of overload.def.
enum : int {
#define AMG_ROW(name, key) AMG_##name,
#include "values/overload.def"
#undef AMG_ROW
    AMG_COUNT
};

constexpr int AMGf_noright = 1;
constexpr int AMGf_noleft = 2;
constexpr int AMGf_assign = 4;
constexpr int AMGf_unary = 8;

// Stash flag: the class's table has at least one method.
constexpr U32 AMT_HAS_METHODS = 0x40000000;

// The table kept as the text of 'c' magic on a class's stash.
struct AMT {
    U32 sub_generation_seen;
    U32 amagic_generation_seen;
    CV* table[AMG_COUNT];   // entry 0 unused; each entry holds one count
    I32 fallback;           // 1 never, 2 derive or die, 3 derive or do the ordinary thing
};

extern const char* const AMG_names[AMG_COUNT] ZARN_EXPORT(AMG_names);

// Runs the overloading of operator number method (null: not overloaded,
// do the ordinary operation).
SV* amagic_call(SV* left, SV* right, int method, int flags) ZARN_EXPORT(amagic_call);
// Builds a class's overload table; true when it has methods.
bool Gv_AMupdate(HV* stash) ZARN_EXPORT(Gv_AMupdate);

// Either value is a reference to an object of an overloading class.
inline bool amagic_pending(const SV* l, const SV* r) {
    return ((l ? l->sv_flags : 0) | (r ? r->sv_flags : 0)) & SVF_OVERLOAD;
}

// The operator's overloading on the two top values (the assignment form
// for `op=`): true when it answered; the answer then replaces them.
bool amagic_binary(int method);
// The same for the top value of a unary operator.
bool amagic_unary(int method);

} // namespace zarn
