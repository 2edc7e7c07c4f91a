// Op nodes: allocation, freeing, nulling and threading in execution order.
#include <cctype>
#include <cstdint>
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
// Nodes come from 64 KB slabs, one size class (8-byte steps) per slab, and
// go back to a free list per class: building and freeing trees (string
// eval, folding) does not reach malloc, and a compile abandoned by a fatal
// error leaves its half-built ops in the slabs, still reachable;
// op_free_slabs returns the slabs themselves once every tree is gone
// (destruction).  Slabs are aligned to their size, so a node finds its
// class in the header of the slab that holds it: no per-node header, which
// was an eighth of a program's ops (a statement `$x++;` is four nodes).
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
constexpr size_t SLABS_PER_CHUNK = 32;   // slabs come from malloc 2 MB at a time

struct alignas(16) OpSlab {
    OpSlab* next_chunk;   // in the first slab of a chunk: the chunk before
    size_t cls;           // the size class of every node in this slab
};

OpSlab* chunks;
size_t chunk_slabs_used = SLABS_PER_CHUNK;
char* slab_next[MAX_CLASS + 1];
char* slab_end[MAX_CLASS + 1];
void* free_nodes[MAX_CLASS + 1];

size_t class_of(const void* node) {
    auto slab = reinterpret_cast<const OpSlab*>(reinterpret_cast<uintptr_t>(node) & ~(SLAB_BYTES - 1));
    return slab->cls;
}

} // namespace

void op_free_slabs() {
    while (chunks) {
        OpSlab* next = chunks->next_chunk;
        ZARN_UNPOISON(chunks, SLAB_BYTES * SLABS_PER_CHUNK);
        std::free(chunks);
        chunks = next;
    }
    chunk_slabs_used = SLABS_PER_CHUNK;
    for (size_t c = 0; c <= MAX_CLASS; ++c) {
        slab_next[c] = slab_end[c] = nullptr;
        free_nodes[c] = nullptr;
    }
}

namespace {

void new_slab(size_t cls) {
    if (chunk_slabs_used == SLABS_PER_CHUNK) {
        auto chunk = static_cast<OpSlab*>(std::aligned_alloc(SLAB_BYTES, SLAB_BYTES * SLABS_PER_CHUNK));
        if (!chunk)
            croak("Out of memory for op slabs");
        ZARN_POISON(chunk, SLAB_BYTES * SLABS_PER_CHUNK);
        ZARN_UNPOISON(chunk, sizeof(OpSlab));
        chunk->next_chunk = chunks;
        chunks = chunk;
        chunk_slabs_used = 0;
    }
    auto slab = reinterpret_cast<OpSlab*>(reinterpret_cast<char*>(chunks) + chunk_slabs_used++ * SLAB_BYTES);
    ZARN_UNPOISON(slab, sizeof(OpSlab));
    slab->cls = cls;
    slab_next[cls] = reinterpret_cast<char*>(slab + 1);   // the rest stays poisoned until handed out
    slab_end[cls] = reinterpret_cast<char*>(slab) + SLAB_BYTES;
}

} // namespace

void* op_alloc_zeroed(size_t size) {
    size_t cls = (size + CLASS_STEP - 1) / CLASS_STEP;
    if (cls > MAX_CLASS || cls == 0)
        croak("panic: op_alloc %lu", static_cast<unsigned long>(size));
    size_t bytes = cls * CLASS_STEP;
    void* p = free_nodes[cls];
    if (p) {
        ZARN_UNPOISON(p, bytes);
        free_nodes[cls] = *static_cast<void**>(p);
    } else {
        if (!slab_next[cls] || slab_next[cls] + bytes > slab_end[cls])
            new_slab(cls);
        p = slab_next[cls];
        ZARN_UNPOISON(p, bytes);
        slab_next[cls] += bytes;
    }
    std::memset(p, 0, bytes);
    return p;
}

void op_release(void* node) {
    if (!node)
        return;
    size_t cls = class_of(node);
    *static_cast<void**>(node) = free_nodes[cls];
    free_nodes[cls] = node;
    // A freed op is poisoned past its link word: a use after op_free is caught.
    ZARN_POISON(static_cast<char*>(node) + sizeof(void*), cls * CLASS_STEP - sizeof(void*));
}

size_t op_node_size(const void* node) {
    return class_of(node) * CLASS_STEP;
}

void* op_grow(void* node, size_t size) {
    size_t old = op_node_size(node);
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
        if (o->op_targ && !op_has_trait(o->op_type, OPTRAIT_STATEMENT))   // a statement's is cop_seq
            pad_free(o->op_targ);
        op_release(o);
    }
}

void op_nullify(OP* o) {
    if (o->op_type == OP_null)
        return;
    if (o->op_targ && !op_has_trait(o->op_type, OPTRAIT_STATEMENT))   // a statement's is cop_seq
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
