// Op construction, context propagation, checks, folding and the peephole
// pass: everything the lexer and the grammar call to build a program.
//
// Every constructor takes a flags word: its low byte goes to op_flags, the
// next byte to op_private.
#pragma once

#include "compiler/opcode.h"
#include "state/state.h"

namespace zarn {

// ---- freeing, nulling, threading ----
void op_free(OP* o) ZARN_EXPORT(op_free);
void op_nullify(OP* o) ZARN_EXPORT(op_nullify);
inline void op_null(OP* o) { op_nullify(o); }
OP* linklist(OP* o) ZARN_EXPORT(linklist);
// Returns the memory of all op nodes; only once no op tree is left
// (interpreter destruction).
void op_free_slabs() ZARN_EXPORT(op_free_slabs);

// ---- basic constructors ----
OP* newOP(I32 type, I32 flags) ZARN_EXPORT(newOP);
OP* newUNOP(I32 type, I32 flags, OP* first) ZARN_EXPORT(newUNOP);
OP* newBINOP(I32 type, I32 flags, OP* first, OP* last) ZARN_EXPORT(newBINOP);
OP* newLISTOP(I32 type, I32 flags, OP* first, OP* last) ZARN_EXPORT(newLISTOP);
OP* newSVOP(I32 type, I32 flags, SV* sv) ZARN_EXPORT(newSVOP);
OP* newGVOP(I32 type, I32 flags, GV* gv) ZARN_EXPORT(newGVOP);
OP* newPVOP(I32 type, I32 flags, char* pv) ZARN_EXPORT(newPVOP);
OP* newPMOP(I32 type, I32 flags) ZARN_EXPORT(newPMOP);
OP* convert(I32 type, I32 flags, OP* o) ZARN_EXPORT(convert);
OP* newNULLLIST() ZARN_EXPORT(newNULLLIST);

// ---- list builders ----
OP* append_elem(I32 type, OP* first, OP* last) ZARN_EXPORT(append_elem);
OP* append_list(I32 type, OP* first, OP* last) ZARN_EXPORT(append_list);
OP* prepend_elem(I32 type, OP* first, OP* last) ZARN_EXPORT(prepend_elem);
OP* force_list(OP* o) ZARN_EXPORT(force_list);

// ---- context and lvalues ----
OP* scalar(OP* o) ZARN_EXPORT(scalar);
OP* scalarvoid(OP* o) ZARN_EXPORT(scalarvoid);
OP* list(OP* o) ZARN_EXPORT(list);
OP* scalarseq(OP* o) ZARN_EXPORT(scalarseq);
OP* scalarkids(OP* o) ZARN_EXPORT(scalarkids);
OP* listkids(OP* o) ZARN_EXPORT(listkids);
OP* refkids(OP* o, I32 type) ZARN_EXPORT(refkids);
OP* scalar_boolean(OP* o) ZARN_EXPORT(scalar_boolean);
OP* mod(OP* o, I32 type) ZARN_EXPORT(mod);
OP* ref(OP* o, I32 type) ZARN_EXPORT(ref);
OP* my(OP* o) ZARN_EXPORT(my);
OP* localize(OP* o, I32 is_my) ZARN_EXPORT(localize);
OP* sawparens(OP* o) ZARN_EXPORT(sawparens);
OP* invert(OP* o) ZARN_EXPORT(invert);
OP* scope(OP* o) ZARN_EXPORT(scope);
OP* jmaybe(OP* o) ZARN_EXPORT(jmaybe);
OP* bind_match(I32 type, OP* left, OP* right) ZARN_EXPORT(bind_match);
OP* assertref(OP* o) ZARN_EXPORT(assertref);

// ---- control structures ----
OP* newLOGOP(I32 type, I32 flags, OP* first, OP* other) ZARN_EXPORT(newLOGOP);
OP* newCONDOP(I32 flags, OP* first, OP* trueop, OP* falseop) ZARN_EXPORT(newCONDOP);
OP* newRANGE(I32 flags, OP* left, OP* right) ZARN_EXPORT(newRANGE);
OP* newLOOPOP(I32 flags, I32 debuggable, OP* cond, OP* block) ZARN_EXPORT(newLOOPOP);
OP* newWHILEOP(I32 flags, I32 debuggable, LOOP* loop, OP* cond, OP* block, OP* cont)
    ZARN_EXPORT(newWHILEOP);
OP* newFOROP(I32 flags, char* label, line_t forline, OP* var, OP* expr, OP* block, OP* cont)
    ZARN_EXPORT(newFOROP);
OP* newLOOPEX(I32 type, OP* label) ZARN_EXPORT(newLOOPEX);
OP* newASSIGNOP(I32 flags, OP* left, I32 optype, OP* right) ZARN_EXPORT(newASSIGNOP);
OP* newSTATEOP(I32 flags, char* label, OP* o) ZARN_EXPORT(newSTATEOP);
OP* newSLICEOP(I32 flags, OP* subscript, OP* listop) ZARN_EXPORT(newSLICEOP);

// ---- anonymous constructors and dereferences ----
OP* newANONLIST(OP* o) ZARN_EXPORT(newANONLIST);
OP* newANONHASH(OP* o) ZARN_EXPORT(newANONHASH);
OP* newANONSUB(I32 floor, OP* proto, OP* block) ZARN_EXPORT(newANONSUB);
OP* newAVREF(OP* o) ZARN_EXPORT(newAVREF);
OP* newHVREF(OP* o) ZARN_EXPORT(newHVREF);
OP* newSVREF(OP* o) ZARN_EXPORT(newSVREF);
OP* newGVREF(I32 type, OP* o) ZARN_EXPORT(newGVREF);
OP* newCVREF(I32 flags, OP* o) ZARN_EXPORT(newCVREF);
OP* oopsAV(OP* o) ZARN_EXPORT(oopsAV);
OP* oopsHV(OP* o) ZARN_EXPORT(oopsHV);
OP* oopsCV(OP* o) ZARN_EXPORT(oopsCV);

// ---- units and scopes ----
CV* newSUB(I32 floor, OP* name_op, OP* proto_op, OP* block) ZARN_EXPORT(newSUB);
void newFORM(I32 floor, OP* name_op, OP* block) ZARN_EXPORT(newFORM);
void newPROG(OP* o) ZARN_EXPORT(newPROG);
I32 block_start() ZARN_EXPORT(block_start);
OP* block_end(I32 line, I32 mark, OP* seq) ZARN_EXPORT(block_end);
void package(OP* name_op) ZARN_EXPORT(package);
void utilize(I32 is_use, I32 floor, OP* name_op, OP* args) ZARN_EXPORT(utilize);
void cv_undef(CV* cv) ZARN_EXPORT(cv_undef);

// ---- folding, patterns, peephole ----
OP* fold_constants(OP* o) ZARN_EXPORT(fold_constants);
OP* gen_constant_list(OP* o) ZARN_EXPORT(gen_constant_list);
OP* pmruntime(OP* pm, OP* expr, OP* repl) ZARN_EXPORT(pmruntime);
void hoistmust(PMOP* pm) ZARN_EXPORT(hoistmust);
void peep(OP* first) ZARN_EXPORT(peep);
// Before a statement is appended to seq: the one it follows is finished;
// its scalar variables become gvsv at once, as peep would make them.
void fuse_finished_statement(OP* seq) ZARN_EXPORT(fuse_finished_statement);

} // namespace zarn
