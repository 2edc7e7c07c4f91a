// Op nodes: allocation, freeing, nulling and threading in execution order.
#include <cctype>
#include <cstring>

#include "compiler/op_build.h"
#include "compiler/op_internal.h"
#include "compiler/pad.h"
#include "regex/regcomp.h"
#include "values/sv.h"

namespace zarn {

COP compiling;
COP* curcop = &compiling;
line_t copline = COPLINE_NONE;
U32 hints;
OP* main_root;
OP* main_start;
CV* main_cv;
OP* eval_root;
OP* eval_start;
AV* beginav;
AV* endav;
line_t subline;
U16 op_seqmax;

void* op_alloc_zeroed(size_t size) {
    void* p = safemalloc(size);
    std::memset(p, 0, size);
    return p;
}

void op_free(OP* o) {
    if (!o)
        return;
    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        OP* kid = cUNOP(o)->op_first;
        while (kid) {
            OP* next = kid->op_sibling;
            op_free(kid);
            kid = next;
        }
    }
    switch (o->op_type) {
    case OP_null:
        if (o->op_targ == OP_nextstate || o->op_targ == OP_dbstate) {
            sv_free(cCOP(o)->cop_filegv);   // a statement nulled by scope()
            safefree(cCOP(o)->cop_label);
        }
        o->op_targ = 0;   // an old type or the hints, not a pad slot
        break;
    case OP_entereval:
        o->op_targ = 0;
        break;
    case OP_const:
    case OP_anoncode:   // the anonymous sub would be lost otherwise
        sv_free(cSVOP(o)->op_sv);
        break;
    case OP_gvsv:
    case OP_gv:
        sv_free(cGVOP(o)->op_gv);
        break;
    case OP_subst:
    case OP_pushre:
    case OP_match: {
        PMOP* pm = cPMOP(o);
        if (o->op_type == OP_subst)
            op_free(pm->op_pmreplroot);   // the substcont and its replacement
        else if (o->op_type == OP_pushre && (pm->op_pmflags & PATFLAG_MATCH_ONCE))
            sv_free(reinterpret_cast<SV*>(pm->op_pmreplroot));   // @a = split: the glob of @a
        pmop_unlink(pm);
        pregfree(pm->op_pmregexp);
        sv_free(pm->op_pmshort);
        break;
    }
    case OP_nextstate:
    case OP_dbstate:
        sv_free(cCOP(o)->cop_filegv);
        safefree(cCOP(o)->cop_label);
        break;
    case OP_last:
    case OP_next:
    case OP_redo:
    case OP_goto:
    case OP_dump:
        if (!(o->op_flags & (OPFLAG_SPECIAL_FORM | OPFLAG_STACKED_OPERAND | OPFLAG_HAS_CHILDREN)))
            safefree(cPVOP(o)->op_pv);
        break;
    case OP_trans:
        safefree(cPVOP(o)->op_pv);
        break;
    default:
        // -f FH, stat FH: a file test built on a filehandle holds its glob.
        if (check[o->op_type] == ck_ftst && (o->op_flags & OPFLAG_AS_CONTAINER) &&
            !(o->op_flags & OPFLAG_HAS_CHILDREN))
            sv_free(cGVOP(o)->op_gv);
        break;
    }
    if (o->op_targ)
        pad_free(o->op_targ);
    safefree(o);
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
