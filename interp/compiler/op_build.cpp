// The basic op constructors and the list builders.
#include <cstring>
#include <unordered_map>

#include "compiler/op_internal.h"
#include "compiler/pad.h"
#include "values/sv.h"

namespace zarn {

// Builds op tree nodes and joins them into lists. The leaf constructors, newUNOP, newBINOP and
// convert fill in a node and pass it to op_check, which may hand back a different op, so callers
// must carry on with the returned pointer. newUNOP, newBINOP and convert then offer the result to
// fold_constants. newLISTOP and newPMOP return their node without a check. The list builders
// splice into an existing list of the right type where they can and otherwise wrap the pair with
// newLISTOP. Pattern ops are also recorded by package, and pmop_unlink undoes that.
void op_mask_check(OP* o) {
    if (op_mask && op_mask[o->op_type])
        croak("%s trapped by operation mask", op_desc[o->op_type]);
}

namespace {

// With flags 0x0140, op_flags becomes 0x40 and op_private 0x01; the casts drop anything above the
// low 16 bits.
inline void set_flags(OP* o, I32 flags) {
    o->op_flags = static_cast<U8>(flags);
    o->op_private = static_cast<U8>(flags >> 8);
}

// What newOP, newSVOP, newGVOP and newPVOP share after the node is made.
OP* finish_leaf(OP* o) {
    // A leaf is threaded to itself, so its op_next is already non-null when op_check gets it.
    o->op_next = o;
    U32 args = op_args(o);
    if (args & ARGFLAG_SCALAR_RESULT)
        scalar(o);
    if (args & ARGFLAG_NEEDS_TARGET)
        o->op_targ = pad_alloc(o->op_type, SVF_PAD_TEMP);
    return op_check(o);
}

} // namespace

OP* newOP(I32 type, I32 flags) {
    OP* o = op_new<OP>(type);
    set_flags(o, flags);
    return finish_leaf(o);
}

OP* newSVOP(I32 type, I32 flags, SV* sv) {
    SVOP* o = op_new<SVOP>(type);
    set_flags(o, flags);
    o->op_sv = sv;
    return finish_leaf(o);
}

OP* newGVOP(I32 type, I32 flags, GV* gv) {
    GVOP* o = op_new<GVOP>(type);
    set_flags(o, flags);
    // The op holds a reference of its own here, while newSVOP stores the sv exactly as passed.
    o->op_gv = static_cast<GV*>(sv_newref(gv));
    return finish_leaf(o);
}

OP* newPVOP(I32 type, I32 flags, char* pv) {
    PVOP* o = op_new<PVOP>(type);
    set_flags(o, flags);
    o->op_pv = pv;
    return finish_leaf(o);
}

OP* newUNOP(I32 type, I32 flags, OP* first) {
    if (!first)
        first = newOP(OP_stub, 0);
    // The operand becomes a list led by a pushmark, which supplies the mark this op needs.
    if (opargs[type] & ARGFLAG_NEEDS_MARK)
        first = force_list(first);
    UNOP* u = op_new<UNOP>(type);
    u->op_first = first;
    u->op_flags = static_cast<U8>(flags | OPFLAG_HAS_CHILDREN);
    // The low bits of op_private carry the operand count, here 1, combined with the caller's
    // private flags: flags 0x0400 give 5.
    u->op_private = static_cast<U8>(1 | (flags >> 8));
    OP* o = op_check(u);
    // A non-null op_next means the op is already threaded, so it is returned without folding.
    if (o->op_next)
        return o;
    return fold_constants(o);
}

OP* newBINOP(I32 type, I32 flags, OP* first, OP* last) {
    if (!first)
        first = newOP(OP_null, 0);
    BINOP* b = op_new<BINOP>(type);
    b->op_first = first;
    b->op_flags = static_cast<U8>(flags | OPFLAG_HAS_CHILDREN);
    if (last) {
        first->op_sibling = last;
        b->op_private = static_cast<U8>(2 | (flags >> 8));
    } else {
        b->op_private = static_cast<U8>(1 | (flags >> 8));
    }
    OP* o = op_check(b);
    if (o->op_next)
        return o;
    // The check routine may have replaced the operands.
    if (o->op_flags & OPFLAG_HAS_CHILDREN)
        cBINOP(o)->op_last = cBINOP(o)->op_first->op_sibling;
    return fold_constants(o);
}

OP* newLISTOP(I32 type, I32 flags, OP* first, OP* last) {
    LISTOP* l = op_new<LISTOP>(type);
    set_flags(l, flags);
    // Counted before a lone operand is copied to both ends, so one operand gives 1, not 2. The
    // pushmark added below is not counted either.
    l->op_children = (first != nullptr) + (last != nullptr);
    if (!first)
        first = last;
    else if (!last)
        last = first;
    else
        first->op_sibling = last;
    l->op_first = first;
    l->op_last = last;
    if (type == OP_list) {
        OP* pushop = newOP(OP_pushmark, 0);
        pushop->op_sibling = first;
        l->op_first = pushop;
        l->op_flags |= OPFLAG_HAS_CHILDREN;
        // An empty list has its pushmark at both ends; prepend_elem relies on this to recognise
        // one.
        if (!last)
            l->op_last = pushop;
    } else if (first) {
        l->op_flags |= OPFLAG_HAS_CHILDREN;
    }
    return l;
}

namespace {
// The package each pattern op is listed in, so that freeing the op can
// take it off the list that reset walks.
std::unordered_map<PMOP*, HV*>& pmop_stashes() {
    static std::unordered_map<PMOP*, HV*> stashes;
    return stashes;
}
} // namespace

OP* newPMOP(I32 type, I32 flags) {
    PMOP* pm = op_new<PMOP>(type);
    set_flags(pm, flags);
    if (type != OP_trans && curstash) {
        // reset walks the package's pattern ops.
        pm->op_pmnext = HvPMROOT(curstash);
        HvPMROOT(curstash) = pm;
        pmop_stashes()[pm] = curstash;
    }
    return pm;
}

void pmop_unlink(PMOP* pm) {
    auto& stashes = pmop_stashes();
    auto it = stashes.find(pm);
    if (it == stashes.end())
        return;
    HV* stash = it->second;
    // The entry goes even when the package list is left alone below, so the map keeps no key for a
    // freed op.
    stashes.erase(it);
    if (!defstash)
        return;   // global destruction: the packages go too
    // Walking the address of each link lets the head and a middle entry be removed alike: in A, B,
    // C, dropping B rewrites A's op_pmnext.
    for (PMOP** link = &HvPMROOT(stash); *link; link = &(*link)->op_pmnext) {
        if (*link == pm) {
            *link = pm->op_pmnext;
            return;
        }
    }
}

OP* newNULLLIST() {
    return newOP(OP_stub, 0);
}

OP* convert(I32 type, I32 flags, OP* o) {
    // An existing list is reused, minus its old context flags; anything else, null included, is
    // first wrapped in a new one.
    if (!o || o->op_type != OP_list)
        o = newLISTOP(OP_list, 0, o, nullptr);
    else
        o->op_flags &= static_cast<U8>(~(OPFLAG_WANT_LIST | OPFLAG_WANT_KNOWN));

    // The pushmark stays as first child but is nulled, since an op that takes no mark would leave
    // it unused.
    if (!(opargs[type] & ARGFLAG_NEEDS_MARK))
        op_nullify(cLISTOP(o)->op_first);

    o->op_type = static_cast<U16>(type);
    o->op_ppaddr = ppaddr[type];
    o->op_flags |= static_cast<U8>(flags);

    o = op_check(o);
    // op_check turned it into another kind of op, so the list fix-up and folding for the requested
    // type no longer apply.
    if (o->op_type != type)
        return o;

    if (cLISTOP(o)->op_children < 7 && (o->op_flags & OPFLAG_HAS_CHILDREN)) {
        // The check routine may have replaced the last argument.
        OP* last = cLISTOP(o)->op_first;
        while (last->op_sibling)
            last = last->op_sibling;
        cLISTOP(o)->op_last = last;
    }
    return fold_constants(o);
}

// ---- list builders ----

OP* append_elem(I32 type, OP* first, OP* last) {
    if (!first)
        return last;
    if (!last)
        return first;
    // A parenthesised list counts as one element: appending c to (a, b) makes a new list of two,
    // not three.
    if (first->op_type != type || (type == OP_list && (first->op_flags & OPFLAG_PARENTHESISED)))
        return newLISTOP(type, 0, first, last);
    LISTOP* l = cLISTOP(first);
    if (l->op_flags & OPFLAG_HAS_CHILDREN) {
        l->op_last->op_sibling = last;
    } else {
        l->op_flags |= OPFLAG_HAS_CHILDREN;
        l->op_first = last;
    }
    l->op_last = last;
    l->op_children++;
    return first;
}

OP* append_list(I32 type, OP* first, OP* last) {
    if (!first)
        return last;
    if (!last)
        return first;
    if (first->op_type != type)
        return prepend_elem(type, first, last);
    if (last->op_type != type)
        return append_elem(type, first, last);
    LISTOP* f = cLISTOP(first);
    LISTOP* l = cLISTOP(last);
    // The children of last move over as a whole chain, and the counts add up: 2 and 3 give 5.
    if (l->op_flags & OPFLAG_HAS_CHILDREN) {
        if (f->op_flags & OPFLAG_HAS_CHILDREN)
            f->op_last->op_sibling = l->op_first;
        else
            f->op_first = l->op_first;
        f->op_last = l->op_last;
        f->op_children += l->op_children;
    }
    if (f->op_children || f->op_first)
        f->op_flags |= OPFLAG_HAS_CHILDREN;
    // Its children now hang from first, so last must not be used after this call.
    op_release(last);
    return first;
}

OP* prepend_elem(I32 type, OP* first, OP* last) {
    if (!first)
        return last;
    if (!last)
        return first;
    if (last->op_type == type) {
        LISTOP* l = cLISTOP(last);
        if (type == OP_list) {
            // After the leading pushmark.
            first->op_sibling = l->op_first->op_sibling;
            l->op_first->op_sibling = first;
            // Only the pushmark was there, so the new element is also the last one.
            if (l->op_last == l->op_first)
                l->op_last = first;
        } else {
            if (!(l->op_flags & OPFLAG_HAS_CHILDREN)) {
                l->op_last = first;
                l->op_flags |= OPFLAG_HAS_CHILDREN;
            }
            first->op_sibling = l->op_first;
            l->op_first = first;
        }
        l->op_children++;
        return last;
    }
    return newLISTOP(type, 0, first, last);
}

OP* force_list(OP* o) {
    if (!o || o->op_type != OP_list)
        o = newLISTOP(OP_list, 0, o, nullptr);
    // Only the list node is nulled here; the pushmark below it is left for the op that needs the
    // mark.
    op_nullify(o);
    return o;
}

} // namespace zarn
