// The peephole pass: walks a finished execution thread once, marking the
// ops, skipping the ones that do nothing and fusing common sequences; and
// the same fusion of scalar variables done early, statement by statement.
#include <initializer_list>
#include <vector>

#include "compiler/fusion.h"
#include "compiler/op_internal.h"
#include "runtime/scope.h"
#include "values/gv.h"
#include "values/sv.h"

namespace zarn {

namespace {

inline void number(OP* o) {
    o->op_seq = 1;   // visited: a thread that loops back stops here
}

inline bool deref_private(const OP* o) {
    return o->op_private & (OPPRIV_VIVIFY_ARRAY | OPPRIV_VIVIFY_HASH);
}

// gv rv2sv      -> gvsv
// gv rv2av const aelem -> aelemfast, for constant subscripts 0..255
void fuse_gv(OP* o) {
    OP* next = o->op_next;
    if (!next)
        return;
    if (next->op_type == OP_rv2sv) {
        if (deref_private(next))
            return;
        op_nullify(next);
        o->op_private |= next->op_private & OPPRIV_INTRODUCE;
        o->op_next = next->op_next;
        o->op_type = OP_gvsv;
        o->op_ppaddr = ppaddr[OP_gvsv];
        return;
    }
    if (next->op_type != OP_rv2av)
        return;
    OP* pop = next->op_next;
    if (!pop || pop->op_type != OP_const)
        return;
    OP* elem = pop->op_next;
    if (!elem || elem->op_type != OP_aelem ||
        (elem->op_private & (OPPRIV_VIVIFY_ARRAY | OPPRIV_VIVIFY_HASH | OPPRIV_INTRODUCE)))
        return;
    // Compared before subtracting: the subscript may be near IV_MIN and $[ negative.
    IV subscript = SvIV(cSVOP(pop)->op_sv);
    IV base = compiling.cop_arybase;
    if (subscript < base || subscript > base + 255)
        return;
    IV i = subscript - base;
    sv_free(cSVOP(pop)->op_sv);
    cSVOP(pop)->op_sv = nullptr;
    op_nullify(next);
    op_nullify(elem);
    op_nullify(pop);
    o->op_flags |= elem->op_flags & OPFLAG_MODIFIED;
    o->op_next = elem->op_next;
    o->op_type = OP_aelemfast;
    o->op_ppaddr = ppaddr[OP_aelemfast];
    o->op_private = static_cast<U8>(i);
    GvAVn(cGVOP(o)->op_gv);
}

// ---- fused operators (compiler/fusion.h) ----

// The op after o once the ops that do nothing are skipped, as the walk
// below skips them; the thread is relinked past them now, so that a fused
// head finds its sequence right behind it.  (A nulled statement is kept:
// the walk reads it.)
OP* next_doing(OP* o) {
    OP* next = o->op_next;
    while (next && next->op_next &&
           (next->op_type == OP_scalar || next->op_type == OP_lineseq || next->op_type == OP_scope ||
            (next->op_type == OP_null && !op_has_trait(next->op_targ, OPTRAIT_STATEMENT))))
        next = next->op_next;
    o->op_next = next;
    return next;
}

// A padsv that only pushes its variable.
bool plain_padsv(const OP* o) {
    return o && o->op_type == OP_padsv && !(o->op_flags & OPFLAG_MODIFIED) && !o->op_private;
}

// The fused type of a lexical followed by a constant or a lexical and this
// operator, or OP_null.  The integer comparisons count only where the
// compiler chose them (exact integers, else the floating-point result):
// on plain numbers they agree with the floating-point ones.
I32 fused_pad_type(const OP* binop) {
    if (!binop || (binop->op_flags & OPFLAG_STACKED_OPERAND))
        return OP_null;
    bool exact = binop->op_private & OPPRIV_EXACT_INTEGER;
    switch (binop->op_type) {
    case OP_add: return OP_padsv_add;
    case OP_subtract: return OP_padsv_subtract;
    case OP_multiply: return OP_padsv_multiply;
    case OP_lt: return OP_padsv_lt;
    case OP_gt: return OP_padsv_gt;
    case OP_le: return OP_padsv_le;
    case OP_ge: return OP_padsv_ge;
    case OP_eq: return OP_padsv_eq;
    case OP_ne: return OP_padsv_ne;
    case OP_i_lt: return exact ? OP_padsv_lt : OP_null;
    case OP_i_gt: return exact ? OP_padsv_gt : OP_null;
    case OP_i_le: return exact ? OP_padsv_le : OP_null;
    case OP_i_ge: return exact ? OP_padsv_ge : OP_null;
    case OP_i_eq: return exact ? OP_padsv_eq : OP_null;
    case OP_i_ne: return exact ? OP_padsv_ne : OP_null;
    default: return OP_null;
    }
}

// padsv (const | padsv) op [and | or | cond_expr] -> padsv_<op> at the head
void fuse_pad_operands(OP* o) {
    if (!plain_padsv(o))
        return;
    OP* second = next_doing(o);
    if (!second || (second->op_type != OP_const && !plain_padsv(second)))
        return;
    OP* binop = next_doing(second);
    I32 type = fused_pad_type(binop);
    if (type == OP_null)
        return;
    U8 bits = second->op_type == OP_const ? FUSED_CONST_OPERAND : 0;
    if (type >= OP_padsv_lt && type <= OP_padsv_ne && next_doing(binop)) {
        switch (binop->op_next->op_type) {
        case OP_and: bits |= FUSED_STEERS_AND; break;
        case OP_or: bits |= FUSED_STEERS_OR; break;
        case OP_cond_expr: bits |= FUSED_STEERS_COND; break;
        default: break;
        }
    }
    o->op_type = static_cast<U16>(type);
    o->op_ppaddr = ppaddr[type];
    o->op_private = bits;
}

// gv rv2av shift padsv(my) sassign -> shift_my at the head: `my $x = shift;`
void fuse_shift_my(OP* o) {
    OP* array = next_doing(o);
    if (!array || array->op_type != OP_rv2av || !(array->op_flags & OPFLAG_AS_CONTAINER) ||
        (array->op_private & OPPRIV_INTRODUCE))
        return;
    OP* shift = next_doing(array);
    if (!shift || shift->op_type != OP_shift || (shift->op_flags & OPFLAG_STACKED_OPERAND))
        return;
    OP* pad = next_doing(shift);
    if (!pad || pad->op_type != OP_padsv || !(pad->op_flags & OPFLAG_MODIFIED) ||
        pad->op_private != OPPRIV_INTRODUCE)
        return;
    OP* assign = next_doing(pad);
    if (!assign || assign->op_type != OP_sassign || (assign->op_private & OPPRIV_SWAPPED_OPERANDS))
        return;
    o->op_type = OP_shift_my;
    o->op_ppaddr = ppaddr[OP_shift_my];
}

// pushmark gv rv2av pushmark padsv(my)... aassign -> my_list_assign at the
// head: `my ($x, $y) = @_;`.  The head records how many lexicals there are.
void fuse_my_list_assign(OP* o) {
    if (o->op_private)
        return;
    OP* gv = next_doing(o);
    if (!gv || gv->op_type != OP_gv)
        return;
    OP* array = next_doing(gv);
    if (!array || array->op_type != OP_rv2av || op_want(array) != WANT_LIST ||
        (array->op_flags & OPFLAG_AS_CONTAINER) || (array->op_private & OPPRIV_INTRODUCE))
        return;
    OP* mark = next_doing(array);
    if (!mark || mark->op_type != OP_pushmark)
        return;
    int count = 0;
    OP* pad = next_doing(mark);
    for (; pad && pad->op_type == OP_padsv; pad = next_doing(pad), ++count)
        if (!(pad->op_flags & OPFLAG_MODIFIED) || pad->op_private != OPPRIV_INTRODUCE || count == 255)
            return;
    if (!count || !pad || pad->op_type != OP_aassign)
        return;
    o->op_type = OP_my_list_assign;
    o->op_ppaddr = ppaddr[OP_my_list_assign];
    o->op_private = static_cast<U8>(count);
}

// ---- fusing finished statements ----
// A statement that another follows in its sequence is finished: the
// enclosing constructs only ever give a value to the last one, so from here
// on only the void pass and peep look at it.  Its `$x` operands become gvsv
// now, as peep would make them, so that the rv2sv node goes back to the
// slabs (and is reused) while the rest of the program is compiled.  Left to
// peep: an rv2sv the void pass still looks at (it warns about a useless
// variable), one that dereferences (vivifying), and those of the last
// statement of a sequence that no finished statement encloses (a sub's,
// the program's).

bool only_child(OP* o, I32 type) {
    OP* kid = first_kid(o);
    return kid && kid->op_type == type && !kid->op_sibling;
}

bool block_op(const OP* o) {
    I32 type = o->op_type == OP_null ? static_cast<I32>(o->op_targ) : o->op_type;
    return op_has_trait(type, OPTRAIT_SEQUENCE) || type == OP_leaveloop;
}

// The gvsv that is to take the place of kid, or null.  A foldable op
// threads its operands when it is built: then the gv runs into the rv2sv,
// which runs into its successor, or back to the gv while the rv2sv is the
// top of a thread not yet joined to its parent; a lone leaf points at
// itself.  Nothing else leads to an rv2sv, which never starts a thread.
OP* fuse_operand(OP* parent, OP* kid) {
    if (kid->op_type != OP_rv2sv || deref_private(kid) || kid->op_targ || kid->op_seq ||
        !only_child(kid, OP_gv) || void_context_descends(parent))
        return nullptr;
    OP* gv = cUNOP(kid)->op_first;
    OP* next;
    if (gv->op_next == kid)
        next = kid->op_next == gv ? nullptr : kid->op_next;
    else if (!kid->op_next && (!gv->op_next || gv->op_next == gv))
        next = nullptr;
    else
        return nullptr;
    gv->op_type = OP_gvsv;
    gv->op_ppaddr = ppaddr[OP_gvsv];
    gv->op_private |= kid->op_private & OPPRIV_INTRODUCE;
    gv->op_next = next;
    return gv;
}

// Puts `with` where `kid` is among parent's children.  Every node of a
// BINOP's size or more holds, where op_last is, either its last child
// (BINOP, LISTOP and the classes built on it) or the entry of a branch
// (LOGOP's op_other, CONDOP's op_true), which is never a node with children.
void replace_kid(OP* parent, OP* prev, OP* kid, OP* with) {
    with->op_sibling = kid->op_sibling;
    if (prev)
        prev->op_sibling = with;
    else
        cUNOP(parent)->op_first = with;
    if (!kid->op_sibling && op_node_size(parent) >= sizeof(BINOP) && cBINOP(parent)->op_last == kid)
        cBINOP(parent)->op_last = with;
}

} // namespace

// Iterative, one cursor per level: a statement may nest 100,000 deep.
void fuse_finished_statement(OP* seq) {
    if (!seq)
        return;
    OP* stmt = seq->op_type != OP_lineseq ? seq
               : (seq->op_flags & OPFLAG_HAS_CHILDREN) ? cLISTOP(seq)->op_last : nullptr;
    if (!stmt || block_op(stmt) || !first_kid(stmt))
        return;
    struct Cursor {
        OP* parent;
        OP* prev;   // the kid before `kid`
        OP* kid;    // the next kid to look at
    };
    // Kept from one statement to the next (nothing here parses or runs
    // code): most statements are a few ops, and a fresh vector each time
    // cost more than the walk.
    static std::vector<Cursor> path;
    path.clear();
    path.push_back({stmt, nullptr, first_kid(stmt)});
    while (!path.empty()) {
        Cursor& c = path.back();
        OP* kid = c.kid;
        if (!kid) {
            path.pop_back();
            continue;
        }
        if (OP* gvsv = fuse_operand(c.parent, kid)) {
            replace_kid(c.parent, c.prev, kid, gvsv);
            op_release(kid);
            kid = gvsv;
        }
        c.prev = kid;
        c.kid = kid->op_sibling;
        // A nested block had its other statements fused as they were
        // finished; its last one is finished with this statement, which
        // has given it whatever context it gets.  Walking only that one
        // keeps this linear: a statement is walked once, either when the
        // next one arrives or as the last of its block.  (The blocks of
        // loops and the nulled ones of sort are left to peep.)
        if (!first_kid(kid))
            continue;
        if (!block_op(kid))
            path.push_back({kid, nullptr, first_kid(kid)});   // c is not used after this
        else if (kid->op_type != OP_null && op_has_trait(kid->op_type, OPTRAIT_SEQUENCE))
            path.push_back({kid, nullptr, cLISTOP(kid)->op_last});   // never replaced: a block passes
                                                                     // the void context through
    }
    if (path.capacity() > 4096)
        std::vector<Cursor>().swap(path);   // a deeply nested statement's cursors are not kept
}

namespace {

// A thread still to walk: from `entry` (a branch, walked afresh), or on
// past `after` (the rest of a thread whose branches go first).
struct PeepTask {
    OP* entry;
    OP* after;
    COP* cop;   // the statement in force there, for warnings
};

// Walks the branches of o before the rest of its thread, in order.
void walk_branches_first(std::vector<PeepTask>& tasks, OP* o, std::initializer_list<OP*> entries) {
    tasks.push_back({nullptr, o, curcop});
    for (auto e = entries.end(); e != entries.begin();)
        tasks.push_back({*--e, nullptr, curcop});
}

// One thread from o (oldop: the op before it, or null at an entry), until
// it reaches an op already walked or a branching op, whose branches and
// rest it leaves in tasks.
void walk_thread(OP* o, OP* oldop, std::vector<PeepTask>& tasks) {
    for (; o; o = o->op_next) {
        if (o->op_seq)
            break;
        op = o;
        switch (o->op_type) {
        case OP_nextstate:
        case OP_dbstate:
            curcop = cCOP(o);   // for warnings
            number(o);
            break;

        case OP_stub:
            if ((o->op_flags & (OPFLAG_WANT_KNOWN | OPFLAG_WANT_LIST)) !=
                (OPFLAG_WANT_KNOWN | OPFLAG_WANT_LIST)) {
                number(o);   // a scalar stub must produce undef
                break;
            }
            goto nothing;
        case OP_null:
            if (op_has_trait(o->op_targ, OPTRAIT_STATEMENT))
                curcop = cCOP(o);
            goto nothing;
        case OP_scalar:
        case OP_lineseq:
        case OP_scope:
        nothing:
            if (oldop && o->op_next) {
                oldop->op_next = o->op_next;   // skip it
                continue;
            }
            number(o);
            break;

        case OP_gv:
            fuse_gv(o);
            if (o->op_type == OP_gv)
                fuse_shift_my(o);
            number(o);
            break;

        case OP_pushmark:
            fuse_my_list_assign(o);
            number(o);
            break;

        case OP_padsv:
            fuse_pad_operands(o);
            number(o);
            break;

        case OP_grepwhile:
        case OP_mapwhile:
        case OP_and:
        case OP_or:
            number(o);
            walk_branches_first(tasks, o, {cLOGOP(o)->op_other});
            return;

        case OP_cond_expr:
            number(o);
            walk_branches_first(tasks, o, {cCONDOP(o)->op_true, cCONDOP(o)->op_false});
            return;

        case OP_enterloop:
            number(o);
            walk_branches_first(tasks, o, {cLOOP(o)->op_redoop, cLOOP(o)->op_nextop, cLOOP(o)->op_lastop});
            return;

        case OP_match:
        case OP_subst:
            number(o);
            walk_branches_first(tasks, o, {cPMOP(o)->op_pmreplstart});
            return;

        case OP_exec:
            number(o);
            if (dowarn && o->op_next && o->op_next->op_type == OP_nextstate &&
                o->op_next->op_sibling && o->op_next->op_sibling->op_type != OP_die) {
                line_t oldline = curcop->cop_line;
                curcop->cop_line = cCOP(o->op_next)->cop_line;
                warn("Statement unlikely to be reached");
                warn("(Maybe you meant system() when you said exec()?)\n");
                curcop->cop_line = oldline;
            }
            break;

        default:
            if (op_has_trait(o->op_type, OPTRAIT_STRING_RESULT) && o->op_next &&
                o->op_next->op_type == OP_stringify)
                op_nullify(o->op_next);   // the string is there already
            number(o);
            break;
        }
        oldop = o;
    }
}

} // namespace

// The order is a recursive walk's, the stack is not the C stack: each
// branch of an `if` runs on into the statements after it, so a program of
// 200,000 of them nests that deep.
void peep(OP* o) {
    if (!o || o->op_seq)
        return;
    push_scope();
    save_sptr(reinterpret_cast<SV**>(&op));
    save_sptr(reinterpret_cast<SV**>(&curcop));
    std::vector<PeepTask> tasks{{o, nullptr, curcop}};
    while (!tasks.empty()) {
        PeepTask t = tasks.back();
        tasks.pop_back();
        curcop = t.cop;
        if (t.after)
            walk_thread(t.after->op_next, t.after, tasks);
        else
            walk_thread(t.entry, nullptr, tasks);
    }
    pop_scope();
}

} // namespace zarn
