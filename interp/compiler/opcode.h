// The opcode enum and the five parallel opcode tables, expanded from
// opcode.def, plus the declarations of every operator function (pp_*) and
// check routine (ck_*).
//
// Opcodes are spelled OP_<name> with the op name in lower case, exactly as
// in opcode.def: OP_null, OP_const, OP_nextstate, OP_and ...
#pragma once

#include "compiler/op.h"
#include "state/state.h"

namespace zarn {

enum opcode : U16 {
#define OPCODE(name, desc, pp, ck, flags, operands) OP_##name,
#include "compiler/opcode.def"
#undef OPCODE
    OP_max
};

constexpr int maxo = OP_max;
static_assert(maxo == 343, "the opcode table has 343 rows");

// Operator functions. i_preinc, i_predec, i_postinc and i_postdec share the
// functions of their floating-point forms, so a name may appear twice here.
#define OPCODE(name, desc, pp, ck, flags, operands) OP* pp() ZARN_EXPORT(pp);
#include "compiler/opcode.def"
#undef OPCODE

// Check routines (one declaration per row; repeats are harmless).
#define OPCODE(name, desc, pp, ck, flags, operands) OP* ck(OP* o) ZARN_EXPORT(ck);
#include "compiler/opcode.def"
#undef OPCODE
// Present for extensions; no opcode uses them.
OP* ck_gvconst(OP* o) ZARN_EXPORT(ck_gvconst);
OP* ck_retarget(OP* o) ZARN_EXPORT(ck_retarget);

// ---- the five tables, indexed by opcode ----
extern const char* const op_name[] ZARN_EXPORT(op_name);
extern const char* const op_desc[] ZARN_EXPORT(op_desc);
extern PPADDR ppaddr[] ZARN_EXPORT(ppaddr);
extern CHECKADDR check[] ZARN_EXPORT(check);
extern const U32 opargs[] ZARN_EXPORT(opargs);

// ---- building an opargs word from the table's letters ----
constexpr U32 opargs_flag_bits(const char* s) {
    U32 bits = 0;
    for (; *s; ++s) {
        switch (*s) {
        case 'm': bits |= ARGFLAG_NEEDS_MARK; break;
        case 'f': bits |= ARGFLAG_FOLDABLE; break;
        case 's': bits |= ARGFLAG_SCALAR_RESULT; break;
        case 'T': bits |= ARGFLAG_NEEDS_TARGET; break;
        case 'I': bits |= ARGFLAG_INTEGER_RESULT; break;
        case 'i': bits |= ARGFLAG_INTEGER_TWIN; break;
        case 'd': bits |= ARGFLAG_SIDE_EFFECTS; break;
        case 'u': bits |= ARGFLAG_DEFAULT_UNDERSCORE; break;
        default: break;   // '-'
        }
    }
    return bits;
}

constexpr U32 opargs_operand_bits(const char* s) {
    U32 bits = 0;
    U32 shift = ARGFLAG_SHIFT;
    for (; *s; ++s) {
        U32 kind = 0;
        switch (*s) {
        case 'S': kind = ARGKIND_SCALAR; break;
        case 'L': kind = ARGKIND_LIST; break;
        case 'A': kind = ARGKIND_ARRAY; break;
        case 'H': kind = ARGKIND_HASH; break;
        case 'C': kind = ARGKIND_CODE; break;
        case 'F': kind = ARGKIND_FILEHANDLE; break;
        case 'R': kind = ARGKIND_SCALARREF; break;
        case '?': bits |= ARGKIND_OPTIONAL << (shift - ARGKIND_SHIFT); continue;
        default: continue;   // blanks and '-'
        }
        bits |= kind << shift;
        shift += ARGKIND_SHIFT;
    }
    return bits;
}

constexpr U32 opargs_word(const char* flags, const char* operands) {
    return opargs_flag_bits(flags) | opargs_operand_bits(operands);
}

// Operand descriptor number n (0 = first) of an opargs word; 0 when none.
constexpr U32 opargs_operand(U32 word, int n) {
    return (word >> (ARGFLAG_SHIFT + ARGKIND_SHIFT * n)) & 0xf;
}

} // namespace zarn
