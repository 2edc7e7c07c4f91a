// Compile-time evaluation: constant folding, constant lists, the choice of
// integer operators, and the attachment of patterns to match ops.
#include <cmath>
#include <cstring>
#include <vector>

#include "compiler/op_internal.h"
#include "compiler/pad.h"
#include "regex/regcomp.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "values/av.h"
#include "values/sv.h"

namespace zarn {

namespace {

inline OP* thread_start(OP* o) { return o->op_next ? o->op_next : linklist(o); }

// Ops that may precede a foldable op in its thread: values known now.
bool constant_input(I32 type) {
    return type == OP_const || type == OP_list || type == OP_scalar || type == OP_null ||
           type == OP_pushmark;
}

// Runs a thread now, from `start` until the op whose op_next is null.
void run_now(OP* start) {
    OP* saved = op;
    op = start;
    runops();
    op = saved;
}

// May an operand of an integer-twin op be treated as an integer?
// Returns false when the floating-point op must stay.
bool integer_operands(OP* o) {
    I32 type = o->op_type;
    int vars = 0;
    for (OP* kid = cUNOP(o)->op_first; kid; kid = kid->op_sibling) {
        if (kid->op_type == OP_const) {
            SV* sv = cSVOP(kid)->op_sv;
            if (!SvIOK(sv))
                return false;
            if (SvIVX(sv) <= 0 && vars++)
                return false;
            continue;
        }
        if (opargs[kid->op_type] & ARGFLAG_INTEGER_RESULT)
            continue;
        if (kid->op_type == OP_padsv || kid->op_type == OP_rv2sv) {
            if (vars++)
                return false;
            if (((type == OP_lt || type == OP_ge) && kid == cBINOP(o)->op_first) ||
                ((type == OP_gt || type == OP_le) && kid == cBINOP(o)->op_last))
                continue;
        }
        return false;
    }
    return true;
}

// Are all the ops below o values known now?  The walk looks at each op
// before its operands and descends only through known values, so that an
// op above a deep non-constant operand (100,000 nested `[`) answers at
// once instead of walking the whole nest again at every level.
bool constant_operands(OP* o) {
    std::vector<OP*> todo;
    for (OP* kid = first_kid(o); kid; kid = kid->op_sibling)
        todo.push_back(kid);
    size_t seen = 0;
    while (!todo.empty()) {
        OP* cur = todo.back();
        todo.pop_back();
        if (!constant_input(cur->op_type) || ++seen > 100000)
            return false;
        for (OP* kid = first_kid(cur); kid; kid = kid->op_sibling)
            todo.push_back(kid);
    }
    return true;
}

} // namespace

OP* fold_constants(OP* o) {
    I32 type = o->op_type;
    U32 args = opargs[type];

    if (args & ARGFLAG_SCALAR_RESULT)
        scalar(o);
    if ((args & ARGFLAG_NEEDS_TARGET) && !o->op_targ)   // a rebuilt op may have one already
        o->op_targ = pad_alloc(type, SVF_PAD_TEMP);
    if ((args & ARGFLAG_INTEGER_TWIN) && (hints & HINT_INTEGER)) {
        o->op_type = static_cast<U16>(type + 1);
        o->op_ppaddr = ppaddr[type + 1];
    }

    if ((args & ARGFLAG_FOLDABLE) && !error_count) {
        thread_start(o);   // the op is threaded whether or not it folds
        if (constant_operands(o)) {
            OP* start = thread_start(o);
            o->op_next = nullptr;
            // Offsets, not pointers: running may move the stack.
            ptrdiff_t base = stack_sp - stack_base;
            run_now(start);
            SV* sv = stack_sp - stack_base > base ? *stack_sp : &sv_undef;
            stack_sp = stack_base + base;
            if (o->op_targ && sv == pad_sv(o->op_targ)) {
                pad_swipe(o->op_targ);   // the target becomes the constant
                SvFLAGS(sv) &= ~(SVF_PAD_BUSY | SVF_PAD_TEMP);
            } else if (SvTEMP(sv)) {
                sv_newref(sv);
                SvFLAGS(sv) &= ~SVF_TEMP;
            } else {
                sv = newSVsv(sv);   // an immortal or a value owned elsewhere
            }
            op_free(o);
            if (type == OP_rv2gv) {
                OP* g = newGVOP(OP_gv, 0, static_cast<GV*>(sv));
                sv_free(sv);
                return g;
            }
            // An integral number becomes an integer only when it fits
            // exactly: 2**31, 65536*65536 and ~0 stay numbers.
            IV iv;
            if ((SvFLAGS(sv) & (SVF_INT_OK | SVF_NUM_OK | SVF_STR_OK)) == SVF_NUM_OK &&
                nv_fits_iv(SvNVX(sv), &iv)) {
                sv_free(sv);
                sv = newSViv(iv);
            }
            return newSVOP(OP_const, 0, sv);
        }
    }

    // The integer version of a comparison or arithmetic op, where it gives
    // the same result: integer constants and integer-valued operands.
    if (!(args & ARGFLAG_INTEGER_TWIN) || (hints & HINT_INTEGER))
        return o;
    if (type == OP_divide || !(o->op_flags & OPFLAG_HAS_CHILDREN))
        return o;
    if (!integer_operands(o))
        return o;
    o->op_type = static_cast<U16>(type + 1);
    o->op_ppaddr = ppaddr[type + 1];
    // A variable may still hold a fraction or a value beyond 32 bits: the
    // operator checks and falls back to the floating-point comparison.
    o->op_private |= OPPRIV_EXACT_INTEGER;
    return o;
}

OP* gen_constant_list(OP* o) {
    I32 oldtmps_floor = tmps_floor;
    list(o);
    if (error_count)
        return o;

    OP* start = thread_start(o);
    o->op_next = nullptr;
    ptrdiff_t base = stack_sp - stack_base;   // running may move the stack
    run_now(start);

    // The values become the elements of a constant array.
    I32 n = static_cast<I32>(stack_sp - stack_base - base);
    AV* av = av_make(n, stack_base + base + 1);
    stack_sp = stack_base + base;
    tmps_floor = oldtmps_floor;
    FREE_TEMPS();

    o->op_type = OP_rv2av;
    o->op_ppaddr = ppaddr[OP_rv2av];
    OP* old = cUNOP(o)->op_first;
    SV* rv = newRV(av);
    sv_free(av);
    cUNOP(o)->op_first = newSVOP(OP_const, 0, rv);
    op_free(old);
    linklist(o);
    return list(o);
}

// ---- patterns ----

// tr/// and y///: the 256-entry table do_trans reads (replacement byte,
// -1 not translated, -2 deleted), built from the two constant lists.
static OP* pmtrans(OP* o, OP* expr, OP* repl) {
    STRLEN slen = 0, rlen = 0;
    const unsigned char* search =
        reinterpret_cast<const unsigned char*>(SvPV(cSVOP(expr)->op_sv, slen));
    const unsigned char* r =
        reinterpret_cast<const unsigned char*>(SvPV(cSVOP(repl)->op_sv, rlen));
    bool complement = o->op_private & OPPRIV_TRANS_COMPLEMENT;
    bool del = o->op_private & OPPRIV_TRANS_DELETE;
    I16* tbl = static_cast<I16*>(safemalloc(256 * sizeof(I16)));

    if (complement) {
        for (int i = 0; i < 256; ++i)
            tbl[i] = 0;
        for (STRLEN k = 0; k < slen; ++k)
            tbl[search[k]] = -1;
        STRLEN next = 0;
        for (int i = 0; i < 256; ++i) {
            if (tbl[i] != 0)
                continue;
            if (next < rlen)
                tbl[i] = r[next++];
            else if (del)
                tbl[i] = -2;
            else if (rlen)
                tbl[i] = r[rlen - 1];
            else
                tbl[i] = static_cast<I16>(i);
        }
        // Bytes of the search list are left alone.
    } else {
        if (!rlen && !del) {
            r = search;   // only counting
            rlen = slen;
        }
        for (int i = 0; i < 256; ++i)
            tbl[i] = -1;
        for (STRLEN k = 0; k < slen; ++k) {
            unsigned char c = search[k];
            if (k >= rlen) {
                if (del) {
                    if (tbl[c] == -1)
                        tbl[c] = -2;
                    continue;
                }
                if (tbl[c] == -1)
                    tbl[c] = rlen ? r[rlen - 1] : c;
                continue;
            }
            if (tbl[c] == -1)
                tbl[c] = r[k];
        }
    }
    safefree(cPVOP(o)->op_pv);
    cPVOP(o)->op_pv = reinterpret_cast<char*>(tbl);
    op_free(expr);
    op_free(repl);
    return o;
}

OP* pmruntime(OP* o, OP* expr, OP* repl) {
    if (o->op_type == OP_trans)
        return pmtrans(o, expr, repl);

    PMOP* pm = cPMOP(o);
    if (expr->op_type == OP_const) {
        SV* pat = cSVOP(expr)->op_sv;
        STRLEN plen;
        char* p = SvPV(pat, plen);
        if ((o->op_flags & OPFLAG_SPECIAL_FORM) && plen == 1 && *p == ' ') {
            // split ' ': white space, leading white space skipped
            SvFLAGS(pat) &= ~SVF_READONLY;
            sv_setpvn(pat, "\\s+", 3);
            p = SvPV(pat, plen);
            pm->op_pmflags |= PATFLAG_SKIP_LEADING_SPACE;
        }
        pm->op_pmregexp = pregcomp(p, p + plen, pm);
        if (pm->op_pmregexp && pm->op_pmregexp->pattern_text &&
            !std::strcmp(pm->op_pmregexp->pattern_text, "\\s+"))
            pm->op_pmflags |= PATFLAG_SPLIT_ON_SPACE;
        if (pm->op_pmregexp)
            hoistmust(pm);
        op_free(expr);
    } else {
        bool once = pm->op_pmflags & PATFLAG_COMPILE_ONCE;
        if (once)
            expr = newUNOP(OP_regcmaybe, 0, expr);
        LOGOP* rcop = op_new<LOGOP>(OP_regcomp);
        rcop->op_first = scalar(expr);
        rcop->op_flags |= OPFLAG_HAS_CHILDREN;
        rcop->op_private = 1;
        rcop->op_other = o;
        if (once) {
            // regcomp runs first and jumps into the regcmaybe's operand,
            // so a compiled pattern is not compiled again.
            linklist(expr);
            rcop->op_next = expr;
            cUNOP(expr)->op_first->op_next = rcop;
        } else {
            rcop->op_next = thread_start(expr);
            expr->op_next = rcop;
        }
        prepend_elem(o->op_type, scalar(rcop), o);
    }

    if (repl) {
        OP* curop = nullptr;
        if (pm->op_pmflags & PATFLAG_EVAL_REPLACEMENT) {
            curop = nullptr;
        } else if (repl->op_type == OP_const) {
            curop = repl;
        } else {
            // Constant unless it reads something a match changes.
            OP* lastop = nullptr;
            for (curop = thread_start(repl); curop && curop != repl; curop = thread_start(curop)) {
                if (opargs[curop->op_type] & ARGFLAG_SIDE_EFFECTS) {
                    if (curop->op_type == OP_gv || curop->op_type == OP_gvsv) {   // gvsv: fused early
                        GV* gv = cGVOP(curop)->op_gv;
                        const char* name = GvNAME(GvEGVx(gv));
                        if (name && std::strchr("&`'123456789+", *name))
                            break;
                    } else if (curop->op_type == OP_rv2cv) {
                        break;
                    } else if (curop->op_type == OP_rv2sv || curop->op_type == OP_rv2av ||
                               curop->op_type == OP_rv2hv || curop->op_type == OP_rv2gv) {
                        if (lastop && lastop->op_type != OP_gv)
                            break;   // a computed dereference
                    } else if (curop->op_type == OP_padsv || curop->op_type == OP_padav ||
                               curop->op_type == OP_padhv || curop->op_type == OP_padany) {
                        // lexicals are fine
                    } else {
                        break;
                    }
                }
                lastop = curop;
            }
        }
        if (curop == repl) {
            pm->op_pmflags |= PATFLAG_CONSTANT_REPLACEMENT;
            pm->op_pmpermflags |= PATFLAG_CONSTANT_REPLACEMENT;
            prepend_elem(o->op_type, scalar(repl), o);
        } else {
            LOGOP* rcop = op_new<LOGOP>(OP_substcont);
            rcop->op_first = scalar(repl);
            rcop->op_flags |= OPFLAG_HAS_CHILDREN;
            rcop->op_private = 1;
            rcop->op_other = o;
            rcop->op_next = thread_start(repl);
            repl->op_next = rcop;
            pm->op_pmreplroot = scalar(rcop);
            pm->op_pmreplstart = thread_start(rcop);
            rcop->op_next = nullptr;
        }
    }
    return o;
}

void hoistmust(PMOP* pm) {
    regexp* rx = pm->op_pmregexp;
    if (!rx)
        return;
    bool anchored = rx->anchor_flags & ANCHOR_START;
    if (!pm->op_pmshort && rx->start_string && (!rx->must_string || anchored)) {
        if (!anchored)
            pm->op_pmflags |= PATFLAG_PRESCAN;
        else if (pm->op_pmflags & PATFLAG_IGNORE_CASE)
            return;
        pm->op_pmshort = sv_newref(rx->start_string);
        pm->op_pmslen = static_cast<I8>(SvCUR(pm->op_pmshort) > 127 ? 127 : SvCUR(pm->op_pmshort));
    } else if (rx->must_string) {
        if (pm->op_pmshort && sv_eq(pm->op_pmshort, rx->must_string)) {
            if (pm->op_pmflags & PATFLAG_PRESCAN) {
                sv_free(pm->op_pmshort);
                pm->op_pmshort = nullptr;
            } else {
                sv_free(rx->must_string);
                rx->must_string = nullptr;
                return;
            }
        }
        if (!pm->op_pmshort || ((pm->op_pmflags & PATFLAG_PRESCAN) &&
                                SvCUR(pm->op_pmshort) < SvCUR(rx->must_string))) {
            // The longer must-string is the better pre-check.
            sv_free(pm->op_pmshort);
            pm->op_pmshort = rx->must_string;
            pm->op_pmslen =
                static_cast<I8>(SvCUR(pm->op_pmshort) > 127 ? 127 : SvCUR(pm->op_pmshort));
            rx->must_string = nullptr;
            pm->op_pmflags |= PATFLAG_PRESCAN;
        }
    }
}

} // namespace zarn
