// The peephole pass: walks a finished execution thread once, numbering
// the ops, skipping the ones that do nothing and fusing common sequences.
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

} // namespace

void peep(OP* o) {
    if (!o || o->op_seq)
        return;
    push_scope();
    save_sptr(reinterpret_cast<SV**>(&op));
    save_sptr(reinterpret_cast<SV**>(&curcop));

    OP* oldop = nullptr;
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
            number(o);
            break;

        case OP_grepwhile:
        case OP_mapwhile:
        case OP_and:
        case OP_or:
            number(o);
            peep(cLOGOP(o)->op_other);
            break;

        case OP_cond_expr:
            number(o);
            peep(cCONDOP(o)->op_true);
            peep(cCONDOP(o)->op_false);
            break;

        case OP_enterloop:
            number(o);
            peep(cLOOP(o)->op_redoop);
            peep(cLOOP(o)->op_nextop);
            peep(cLOOP(o)->op_lastop);
            break;

        case OP_match:
        case OP_subst:
            number(o);
            peep(cPMOP(o)->op_pmreplstart);
            break;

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
    pop_scope();
}

} // namespace zarn
