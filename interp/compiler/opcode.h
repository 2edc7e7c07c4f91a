// The opcode enum, the five parallel opcode tables and the compiler's
// trait table, expanded from opcode.def, plus the declarations of every
// operator function (pp_*) and check routine (ck_*).
//
// Opcodes are spelled OP_<name> with the op name in lower case, exactly as
// in opcode.def: OP_null, OP_const, OP_nextstate, OP_and ...
#pragma once

#include "state/ops.h"
#include "state/state.h"

namespace zarn {

enum opcode : U16 {
#define OPCODE(name, desc, pp, ck, flags, operands) OP_##name,
#include "compiler/opcode.def"
#undef OPCODE
    OP_max
};

constexpr int maxo = OP_max;
static_assert(OP_max <= (1 << 15), "op_type holds 15 bits");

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
// op_name and op_desc: state/ops.h (messages below the compiler name ops).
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

// ---- compiler traits: the flag letters only the compiler reads ----
constexpr U16 OPTRAIT_VALUE_ONLY = 0x001;     // v
constexpr U16 OPTRAIT_ASSIGN_FORM = 0x002;    // a
constexpr U16 OPTRAIT_STRING_RESULT = 0x004;  // p
constexpr U16 OPTRAIT_BRANCH = 0x008;         // b
constexpr U16 OPTRAIT_HAS_OTHER = 0x010;      // o
constexpr U16 OPTRAIT_STATEMENT = 0x020;      // c
constexpr U16 OPTRAIT_HOLDS_GLOB = 0x040;     // g
constexpr U16 OPTRAIT_PAD_VARIABLE = 0x080;   // n
constexpr U16 OPTRAIT_PATTERN = 0x100;        // r
constexpr U16 OPTRAIT_LOOP_EXIT = 0x200;      // x
constexpr U16 OPTRAIT_MODIFIED_WHOLE = 0x400; // w
constexpr U16 OPTRAIT_MODIFIED_ONE = 0x800;   // e
constexpr U16 OPTRAIT_LIST_TARGET = 0x1000;   // l
constexpr U16 OPTRAIT_SEQUENCE = 0x2000;      // q

// The trait of one flag letter; 0 for an opargs letter, ~0 for an unknown one.
constexpr U16 op_trait_of_letter(char c) {
    switch (c) {
    case 'v': return OPTRAIT_VALUE_ONLY;
    case 'a': return OPTRAIT_ASSIGN_FORM;
    case 'p': return OPTRAIT_STRING_RESULT;
    case 'b': return OPTRAIT_BRANCH;
    case 'o': return OPTRAIT_HAS_OTHER;
    case 'c': return OPTRAIT_STATEMENT;
    case 'g': return OPTRAIT_HOLDS_GLOB;
    case 'n': return OPTRAIT_PAD_VARIABLE;
    case 'r': return OPTRAIT_PATTERN;
    case 'x': return OPTRAIT_LOOP_EXIT;
    case 'w': return OPTRAIT_MODIFIED_WHOLE;
    case 'e': return OPTRAIT_MODIFIED_ONE;
    case 'l': return OPTRAIT_LIST_TARGET;
    case 'q': return OPTRAIT_SEQUENCE;
    case 'm': case 'f': case 's': case 'T': case 'I': case 'i': case 'd': case 'u': case '-':
        return 0;
    default: return static_cast<U16>(~0);
    }
}

constexpr U16 op_trait_bits(const char* s) {
    U16 bits = 0;
    for (; *s; ++s)
        bits |= op_trait_of_letter(*s);
    return bits;
}

// The traits of each opcode, indexed by opcode.
inline constexpr U16 op_traits[] = {
#define OPCODE(name, desc, pp, ck, flags, operands) op_trait_bits(flags),
#include "compiler/opcode.def"
#undef OPCODE
};

// Every flag letter of every row is one of the above.
#define OPCODE(name, desc, pp, ck, flags, operands) \
    static_assert(op_trait_bits(flags) != static_cast<U16>(~0), "unknown flag letter for " #name);
#include "compiler/opcode.def"
#undef OPCODE

// type may be any op_targ of a nulled op (an old type or the hints).
constexpr bool op_has_trait(I32 type, U16 trait) {
    return type >= 0 && type < maxo && (op_traits[type] & trait) != 0;
}

// A loop exit with a label keeps it in op_pv; one built on an expression
// (goto &sub, last EXPR) keeps none.
inline bool loop_exit_has_label(const OP* o) {
    return !(o->op_flags & (OPFLAG_SPECIAL_FORM | OPFLAG_STACKED_OPERAND | OPFLAG_HAS_CHILDREN));
}

} // namespace zarn
