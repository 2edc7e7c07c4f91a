// Helpers shared by the compiler's op files; not part of the exported
// interface.
#pragma once

#include <cstddef>

#include "compiler/op_build.h"
#include "compiler/toke.h"
#include "driver/driver.h"
#include "values/gv.h"

namespace zarn {

// A zero-filled node of `size` bytes from the op slabs; op_release gives
// one back; op_grow moves a node into a larger one (a LISTOP becoming a LOOP).
void* op_alloc_zeroed(size_t size);
void op_release(void* node);
void* op_grow(void* node, size_t size);
// The bytes the slabs gave the node (its class's size, at least its layout's).
size_t op_node_size(const void* node);
// Whether scalarvoid, reaching an op of this kind, goes on to its children.
bool void_context_descends(const OP* o);

// A zero-filled node of class T with its type and operator function set.
template <class T>
T* op_new(I32 type) {
    T* o = static_cast<T*>(op_alloc_zeroed(sizeof(T)));
    o->op_type = static_cast<U16>(type);
    o->op_ppaddr = ppaddr[type];
    return o;
}

// Croaks "%s trapped by operation mask" when op_mask forbids the opcode.
void op_mask_check(OP* o);

// Runs the opcode's check routine (after the mask test).
inline OP* op_check(OP* o) {
    op_mask_check(o);
    return check[o->op_type](o);
}

// Takes a pattern op off its package's list before the op is freed.
void pmop_unlink(PMOP* pm);

inline U32 op_args(const OP* o) { return opargs[o->op_type]; }

inline OP* first_kid(OP* o) {
    return (o->op_flags & OPFLAG_HAS_CHILDREN) ? cUNOP(o)->op_first : nullptr;
}

// Last child, by walking (op_last is only valid on BINOP and LISTOP).
inline OP* last_kid(OP* o) {
    OP* k = first_kid(o);
    if (k)
        while (k->op_sibling)
            k = k->op_sibling;
    return k;
}

// The constructors count errors through yyerror; context routines stop
// once one has been counted.
bool compile_errors_seen();

// Reports a compile error through the parser's yyerror (compilation goes on).
void op_yyerror(const char* msg);

// The glob of $_, @_ and the rest of the `_` family.
GV* defgv_glob();

// With warnings: "Parens missing around \"%s\" list" when the text after
// the last comma up to `;` or `=` looks like a list of variables.
void warn_parens_missing(const char* what);

} // namespace zarn
