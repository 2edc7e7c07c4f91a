// Op nodes: allocation, freeing, nulling and threading in execution order.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/op_build.h"
#include "compiler/op_internal.h"
#include "compiler/pad.h"
#include "regex/regcomp.h"
#include "values/sv.h"

namespace zarn {

// ---- op node memory ----
// Nodes come from large slabs, carved in 8-byte size classes, and go back
// to a free list per class: building and freeing trees (string eval,
// folding) does not reach malloc, and a compile abandoned by a fatal error
// leaves its half-built ops in the slabs, still reachable; op_free_slabs
// returns the slabs themselves once every tree is gone (destruction).
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZARN_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ZARN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ZARN_POISON(p, n) ((void)(p), (void)(n))
#define ZARN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t CLASS_STEP = 8;
constexpr size_t MAX_CLASS = 32;   // nodes up to 256 bytes; the largest op is far smaller
constexpr size_t SLAB_BYTES = 64 * 1024;

struct OpSlab {
    OpSlab* next;
    size_t pad;   // keeps the carved nodes 16-byte aligned
};

// Each node is preceded by its size class.
struct NodeHeader {
    size_t cls;
};

OpSlab* slabs;
char* slab_next;
char* slab_end;
void* free_nodes[MAX_CLASS + 1];

} // namespace

void op_free_slabs() {
    while (slabs) {
        OpSlab* next = slabs->next;
        ZARN_UNPOISON(slabs, SLAB_BYTES);
        safefree(slabs);
        slabs = next;
    }
    slab_next = slab_end = nullptr;
    for (void*& f : free_nodes)
        f = nullptr;
}

namespace {

void new_slab() {
    OpSlab* slab = static_cast<OpSlab*>(safemalloc(SLAB_BYTES));
    slab->next = slabs;
    slabs = slab;
    slab_next = reinterpret_cast<char*>(slab + 1);
    slab_end = reinterpret_cast<char*>(slab) + SLAB_BYTES;
    ZARN_POISON(slab_next, static_cast<size_t>(slab_end - slab_next));   // not handed out yet
}

} // namespace

void* op_alloc_zeroed(size_t size) {
    size_t cls = (size + CLASS_STEP - 1) / CLASS_STEP;
    if (cls > MAX_CLASS)
        croak("panic: op_alloc %lu", static_cast<unsigned long>(size));
    void* p = free_nodes[cls];
    if (p) {
        ZARN_UNPOISON(p, cls * CLASS_STEP);
        free_nodes[cls] = *static_cast<void**>(p);
    } else {
        size_t need = sizeof(NodeHeader) + cls * CLASS_STEP;
        if (!slab_next || slab_next + need > slab_end)
            new_slab();
        ZARN_UNPOISON(slab_next, need);
        NodeHeader* h = reinterpret_cast<NodeHeader*>(slab_next);
        slab_next += need;
        h->cls = cls;
        p = h + 1;
    }
    std::memset(p, 0, cls * CLASS_STEP);
    return p;
}

void op_release(void* node) {
    if (!node)
        return;
    size_t cls = (static_cast<NodeHeader*>(node) - 1)->cls;
    *static_cast<void**>(node) = free_nodes[cls];
    free_nodes[cls] = node;
    // A freed op is poisoned past its link word: a use after op_free is caught.
    ZARN_POISON(static_cast<char*>(node) + sizeof(void*), cls * CLASS_STEP - sizeof(void*));
}

void* op_grow(void* node, size_t size) {
    size_t old = (static_cast<NodeHeader*>(node) - 1)->cls * CLASS_STEP;
    void* p = op_alloc_zeroed(size);
    std::memcpy(p, node, old < size ? old : size);
    op_release(node);
    return p;
}

namespace {

void free_statement(COP* cop) {
    sv_free(cop->cop_filegv);
    safefree(cop->cop_label);
}

// What an op owns besides its children and its target slot.
void free_contents(OP* o) {
    I32 type = o->op_type;
    if (op_has_trait(type, OPTRAIT_HOLDS_GLOB)) {
        sv_free(cGVOP(o)->op_gv);   // aelemfast too: peep's fusion keeps the glob
    } else if (op_has_trait(type, OPTRAIT_PATTERN)) {
        PMOP* pm = cPMOP(o);
        if (type == OP_subst)
            op_free(pm->op_pmreplroot);   // the substcont and its replacement
        else if (type == OP_pushre && (pm->op_pmflags & PATFLAG_MATCH_ONCE))
            sv_free(reinterpret_cast<SV*>(pm->op_pmreplroot));   // @a = split: the glob of @a
        pmop_unlink(pm);
        pregfree(pm->op_pmregexp);
        sv_free(pm->op_pmshort);
    } else if (op_has_trait(type, OPTRAIT_STATEMENT)) {
        free_statement(cCOP(o));
    } else if (op_has_trait(type, OPTRAIT_LOOP_EXIT)) {
        if (loop_exit_has_label(o))
            safefree(cPVOP(o)->op_pv);
    } else if (type == OP_null) {
        if (op_has_trait(o->op_targ, OPTRAIT_STATEMENT))
            free_statement(cCOP(o));   // a statement nulled by scope()
        o->op_targ = 0;   // an old type or the hints, not a pad slot
    } else if (type == OP_entereval) {
        o->op_targ = 0;
    } else if (type == OP_const || type == OP_anoncode) {
        sv_free(cSVOP(o)->op_sv);   // the anonymous sub would be lost otherwise
    } else if (type == OP_trans) {
        safefree(cPVOP(o)->op_pv);
    } else if (check[type] == ck_ftst && (o->op_flags & OPFLAG_AS_CONTAINER) &&
               !(o->op_flags & OPFLAG_HAS_CHILDREN)) {
        // -f FH, stat FH: a file test built on a filehandle holds its glob.
        sv_free(cGVOP(o)->op_gv);
    }
}

} // namespace

// Iterative: a tree may be as deep as the program's nesting (100,000
// nested lists), far deeper than the C stack allows recursion.
void op_free(OP* o) {
    if (!o)
        return;
    std::vector<OP*> todo{o};
    while (!todo.empty()) {
        o = todo.back();
        todo.pop_back();
        for (OP* kid = first_kid(o); kid; kid = kid->op_sibling)
            todo.push_back(kid);   // read before the node is released
        free_contents(o);
        if (o->op_targ)
            pad_free(o->op_targ);
        op_release(o);
    }
}

void op_nullify(OP* o) {
    if (o->op_type == OP_null)
        return;
    if (o->op_targ)
        pad_free(o->op_targ);
    o->op_targ = o->op_type;
    o->op_type = OP_null;
    o->op_ppaddr = ppaddr[OP_null];
}

OP* linklist(OP* o) {
    if (o->op_next)
        return o->op_next;
    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        OP* kid = cUNOP(o)->op_first;
        o->op_next = linklist(kid);
        for (; kid; kid = kid->op_sibling)
            kid->op_next = kid->op_sibling ? linklist(kid->op_sibling) : o;
    } else {
        o->op_next = o;
    }
    return o->op_next;
}

} // namespace zarn
