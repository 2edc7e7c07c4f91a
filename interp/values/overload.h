// Operator overloading: the per-class method tables built from %OVERLOAD
// and the dispatcher the operators and conversions ask first.
#pragma once

#include "compiler/op.h"
#include "runtime/stack.h"
#include "support/pending.h"
#include "values/sv.h"

namespace zarn {

// Operator numbers (index into AMG_names); an assignment form is always
// its operator + 1.
enum : int {
    AMG_FALLBACK = 0, AMG_ABS = 1, AMG_NOMETHOD = 3, AMG_ADD = 6, AMG_ADD_ASSIGN = 7,
    AMG_SUBTRACT = 8, AMG_SUBTRACT_ASSIGN = 9, AMG_MULTIPLY = 10, AMG_DIVIDE = 12,
    AMG_MODULO = 14, AMG_POW = 16, AMG_LEFT_SHIFT = 18, AMG_RIGHT_SHIFT = 20,
    AMG_BIT_AND = 22, AMG_BIT_OR = 24, AMG_BIT_XOR = 26, AMG_LT = 28, AMG_LE = 29,
    AMG_GT = 30, AMG_GE = 31, AMG_EQ = 32, AMG_NE = 33, AMG_NCMP = 34, AMG_SCMP = 35,
    AMG_SLT = 36, AMG_SLE = 37, AMG_SGT = 38, AMG_SGE = 39, AMG_SEQ = 40, AMG_SNE = 41,
    AMG_NOT = 42, AMG_COMPLEMENT = 43, AMG_ATAN2 = 46, AMG_COS = 47, AMG_SIN = 48,
    AMG_EXP = 49, AMG_LOG = 50, AMG_SQRT = 51, AMG_REPEAT = 52, AMG_REPEAT_ASSIGN = 53,
    AMG_CONCAT = 54, AMG_CONCAT_ASSIGN = 55, AMG_COPY = 56, AMG_NEG = 57, AMG_COUNT = 58,
};

constexpr int AMGf_noright = 1;
constexpr int AMGf_noleft = 2;
constexpr int AMGf_assign = 4;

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
