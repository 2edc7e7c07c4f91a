// The op tree: node classes, flag bytes, private bits, operand-kind
// constants and the run-time context of an operator.
//
// Every class starts with the common header so that any op can be handled as
// an OP*; the class-specific fields follow in the documented order. The node
// classes are plain structs: deriving one from the other only reuses the
// header fields, it adds no virtual behaviour.
#pragma once

#include "support/types.h"

namespace zarn {

// Operator function: no arguments, returns the next op to run (null ends a run).
using PPADDR = OP* (*)();
// Check routine: takes the freshly built op, returns the op to use.
using CHECKADDR = OP* (*)(OP*);

using PadOffset = U32;   // offset into a pad; 0 means none

struct OP {
    OP* op_next;        // next op to execute; null ends a run
    OP* op_sibling;     // next child of the same parent
    PPADDR op_ppaddr;   // operator function, ppaddr[op_type] when built
    union {
        PadOffset op_targ;   // target slot; old type of a nulled op; hints of entereval
        U32 cop_seq;         // of a statement (COP): its sequence number, read
                             // only while it is one (nulling it keeps the old type here)
    };
    // The opcode and peep's mark share 16 bits so that the header is four
    // words: every op of a program pays for it (a statement `$x++;` is three).
    U16 op_type : 15;   // opcode
    U16 op_seq : 1;     // set once the peephole pass has visited the op
    U8 op_flags;        // OPFLAG_*
    U8 op_private;      // OPPRIV_* and argument count
};
static_assert(sizeof(OP) == 32, "the op header is four words");

struct UNOP : OP {
    OP* op_first;
};

struct BINOP : UNOP {
    OP* op_last;
};

struct LOGOP : UNOP {
    OP* op_other;       // run when the test does not short-circuit
};

struct CONDOP : UNOP {
    OP* op_true;        // first op of the true branch
    OP* op_false;       // first op of the false branch
};

struct LISTOP : BINOP {
    U32 op_children;
};

struct PMOP : LISTOP {
    OP* op_pmreplroot;
    OP* op_pmreplstart;
    PMOP* op_pmnext;        // next pattern op of the package (for reset)
    regexp* op_pmregexp;
    SV* op_pmshort;         // fast pre-check string
    U16 op_pmflags;         // PATFLAG_*
    U16 op_pmpermflags;     // flags that reset restores
    I8 op_pmslen;           // length of op_pmshort
};

struct SVOP : OP {
    SV* op_sv;          // one reference owned
};

struct GVOP : OP {
    GV* op_gv;          // one reference owned
};

struct PVOP : OP {
    char* op_pv;        // owned buffer
};

struct LOOP : LISTOP {
    OP* op_redoop;
    OP* op_nextop;
    OP* op_lastop;
};

// Its sequence number (cop_seq) sits in the header, where a statement has
// no target slot: a statement is eight words, one per statement of a program.
struct COP : OP {
    char* cop_label;    // statement label or null
    HV* cop_stash;      // package in force
    GV* cop_filegv;     // glob of the source file, one reference owned
    I32 cop_arybase;    // $[ in force
    U16 cop_line;
};
static_assert(sizeof(COP) == 64, "a statement is eight words");

// Class views. The caller knows the class from the opcode.
inline UNOP* cUNOP(OP* o) { return static_cast<UNOP*>(o); }
inline BINOP* cBINOP(OP* o) { return static_cast<BINOP*>(o); }
inline LOGOP* cLOGOP(OP* o) { return static_cast<LOGOP*>(o); }
inline CONDOP* cCONDOP(OP* o) { return static_cast<CONDOP*>(o); }
inline LISTOP* cLISTOP(OP* o) { return static_cast<LISTOP*>(o); }
inline PMOP* cPMOP(OP* o) { return static_cast<PMOP*>(o); }
inline SVOP* cSVOP(OP* o) { return static_cast<SVOP*>(o); }
inline GVOP* cGVOP(OP* o) { return static_cast<GVOP*>(o); }
inline PVOP* cPVOP(OP* o) { return static_cast<PVOP*>(o); }
inline LOOP* cLOOP(OP* o) { return static_cast<LOOP*>(o); }
inline COP* cCOP(OP* o) { return static_cast<COP*>(o); }

// ---- op_flags ----
constexpr U8 OPFLAG_WANT_LIST = 0x01;         // list context (with WANT_KNOWN)
constexpr U8 OPFLAG_WANT_KNOWN = 0x02;        // context fixed at compile time
constexpr U8 OPFLAG_HAS_CHILDREN = 0x04;      // op_first is valid
constexpr U8 OPFLAG_PARENTHESISED = 0x08;     // written in parens; on a sequence: needs a scope
constexpr U8 OPFLAG_AS_CONTAINER = 0x10;      // wanted as a container, not its elements
constexpr U8 OPFLAG_MODIFIED = 0x20;          // lvalue
constexpr U8 OPFLAG_STACKED_OPERAND = 0x40;   // an extra operand arrives on the stack
constexpr U8 OPFLAG_SPECIAL_FORM = 0x80;      // opcode-specific

// ---- op_private ----
constexpr U8 OPPRIV_INTRODUCE = 0x80;         // rv2?v, pad?v, aelem, helem: local/my here
constexpr U8 OPPRIV_STRICT_REFS = 0x02;       // rv2?v, entersub: symbolic references refused
constexpr U8 OPPRIV_LINE_NUMBER = 0x40;       // flip, flop: compare with $.
constexpr U8 OPPRIV_SWAPPED_OPERANDS = 0x40;  // sassign: value on top, target below
constexpr U8 OPPRIV_SHARED_VARIABLES = 0x40;  // aassign: copy before assigning
constexpr U8 OPPRIV_LIST_REPEAT = 0x40;       // repeat: list repetition
constexpr U8 OPPRIV_BAREWORD = 0x40;          // const: was a bare word
constexpr U8 OPPRIV_ARRAY_BASE = 0x20;        // const: stands for $[
constexpr U8 OPPRIV_NAME_ENTERED = 0x10;      // const: lexer already made the glob
constexpr U8 OPPRIV_VIVIFY_ARRAY = 0x20;      // rv2sv, padsv, aelem, helem
constexpr U8 OPPRIV_VIVIFY_HASH = 0x40;
constexpr U8 OPPRIV_VIA_DEBUGGER = 0x10;      // entersub: through DB::sub
constexpr U8 OPPRIV_AMPERSAND_CALL = 0x08;    // entersub, rv2cv: written with &
constexpr U8 OPPRIV_VOID_CONTEXT = 0x40;      // leave, leaveloop, delete
constexpr U8 OPPRIV_EXACT_INTEGER = 0x80;      // i_* op chosen by the compiler, not `use integer`:
                                              // operands that are not exact integers use the
                                              // floating-point operation
constexpr U8 OPPRIV_TRANS_SQUEEZE = 0x10;     // trans: s
constexpr U8 OPPRIV_TRANS_DELETE = 0x20;      // trans: d
constexpr U8 OPPRIV_TRANS_COMPLEMENT = 0x40;  // trans: c

// ---- op_pmflags / op_pmpermflags ----
constexpr U16 PATFLAG_MATCHED = 0x0001;
constexpr U16 PATFLAG_MATCH_ONCE = 0x0002;
constexpr U16 PATFLAG_PRESCAN = 0x0004;
constexpr U16 PATFLAG_LITERAL_ONLY = 0x0008;
constexpr U16 PATFLAG_SKIP_LEADING_SPACE = 0x0010;
constexpr U16 PATFLAG_IGNORE_CASE = 0x0020;
constexpr U16 PATFLAG_CONSTANT_REPLACEMENT = 0x0040;
constexpr U16 PATFLAG_COMPILE_ONCE = 0x0080;
constexpr U16 PATFLAG_GLOBAL_MATCH = 0x0100;
constexpr U16 PATFLAG_RUNTIME_PATTERN = 0x0200;
constexpr U16 PATFLAG_EVAL_REPLACEMENT = 0x0400;
constexpr U16 PATFLAG_SPLIT_ON_SPACE = 0x0800;
constexpr U16 PATFLAG_MULTI_LINE = 0x1000;
constexpr U16 PATFLAG_DOT_MATCHES_NEWLINE = 0x2000;
constexpr U16 PATFLAG_EXTENDED_SYNTAX = 0x8000;

// ---- opargs: flag bits (low byte) ----
constexpr U32 ARGFLAG_NEEDS_MARK = 0x01;          // m
constexpr U32 ARGFLAG_FOLDABLE = 0x02;            // f
constexpr U32 ARGFLAG_SCALAR_RESULT = 0x04;       // s
constexpr U32 ARGFLAG_NEEDS_TARGET = 0x08;        // T
constexpr U32 ARGFLAG_INTEGER_RESULT = 0x10;      // I
constexpr U32 ARGFLAG_INTEGER_TWIN = 0x20;        // i
constexpr U32 ARGFLAG_SIDE_EFFECTS = 0x40;        // d
constexpr U32 ARGFLAG_DEFAULT_UNDERSCORE = 0x80;  // u

// ---- opargs: operand descriptors, 4 bits each from bit 8 up ----
constexpr U32 ARGFLAG_SHIFT = 8;      // first descriptor
constexpr U32 ARGKIND_SHIFT = 4;      // width of one descriptor
constexpr U32 ARGKIND_MASK = 0x7;
constexpr U32 ARGKIND_OPTIONAL = 0x8;
constexpr U32 ARGKIND_SCALAR = 1;     // S
constexpr U32 ARGKIND_LIST = 2;       // L
constexpr U32 ARGKIND_ARRAY = 3;      // A
constexpr U32 ARGKIND_HASH = 4;       // H
constexpr U32 ARGKIND_CODE = 5;       // C
constexpr U32 ARGKIND_FILEHANDLE = 6; // F
constexpr U32 ARGKIND_SCALARREF = 7;  // R

// ---- run-time context ----
constexpr I32 WANT_SCALAR = 0;
constexpr I32 WANT_LIST = 1;

// Context of the running operator as far as the op itself fixes it:
// WANT_LIST, WANT_SCALAR, or -1 when the enclosing block decides
// (the runtime's dowantarray supplies that case).
inline I32 op_want(const OP* o) {
    if (!(o->op_flags & OPFLAG_WANT_KNOWN))
        return -1;
    return (o->op_flags & OPFLAG_WANT_LIST) ? WANT_LIST : WANT_SCALAR;
}

// Hint bits of the compile-time `hints` word.
constexpr U32 HINT_INTEGER = 0x1;
constexpr U32 HINT_STRICT_REFS = 0x2;
constexpr U32 HINT_BLOCK_SCOPE = 0x100;
constexpr U32 HINT_STRICT_SUBS = 0x200;
constexpr U32 HINT_STRICT_VARS = 0x400;   // use strict vars

// Value of start/end in a pad name meaning "not yet".
constexpr I32 PAD_SEQ_NOT_YET = 999999999;

// copline value meaning "no line seen".
constexpr U16 COPLINE_NONE = 65535;

// The name and description columns of the opcode table (compiler/opcode.def),
// declared here because messages at every floor name the running op.
extern const char* const op_name[] ZARN_EXPORT(op_name);
extern const char* const op_desc[] ZARN_EXPORT(op_desc);

} // namespace zarn
