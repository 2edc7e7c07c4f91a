// Control structures (logical and conditional operators, ranges, loops and
// loop exits), assignments, statements and blocks.
#include <cstring>
#include <unordered_set>

#include "compiler/op_internal.h"
#include "compiler/pad.h"
#include "runtime/scope.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/sv.h"

namespace zarn {

extern I32 modify_count;

namespace {

// The first op of a subtree's thread, linking it on first use.
inline OP* thread_start(OP* o) { return o->op_next ? o->op_next : linklist(o); }

inline bool is_false_const(OP* o) {
    return o && o->op_type == OP_const && !SvTRUE(cSVOP(o)->op_sv);
}

// $_ as a scalar lvalue.
OP* underscore() { return newSVREF(newGVOP(OP_gv, 0, defgv_glob())); }

// Is the left side of `=` a list (the assignment is a list assignment)?
bool list_assignment(OP* o) {
    if (!o)
        return true;
    if (o->op_type == OP_null && (o->op_flags & OPFLAG_HAS_CHILDREN))
        o = cUNOP(o)->op_first;
    if (o->op_type == OP_cond_expr) {
        OP* t = cCONDOP(o)->op_first->op_sibling;
        bool tl = list_assignment(t);
        bool fl = list_assignment(t->op_sibling);
        if (tl && fl)
            return true;
        if (tl || fl)
            op_yyerror("Assignment to both a list and a scalar");
        return false;
    }
    return op_has_trait(o->op_type, OPTRAIT_LIST_TARGET) || (o->op_flags & OPFLAG_PARENTHESISED);
}

// Might a variable assigned in this list assignment also be read by it?
// Walks the assignment's thread; a glob or lexical met twice, $_ or an
// unusual dereference makes the assignment need copies first.
bool assignment_is_common(OP* o) {
    std::unordered_set<void*> seen;
    OP* lastop = o;
    for (OP* curop = thread_start(o); curop && curop != o; curop = curop->op_next) {
        if (opargs[curop->op_type] & ARGFLAG_SIDE_EFFECTS) {
            if (op_has_trait(curop->op_type, OPTRAIT_PAD_VARIABLE)) {
                if (!seen.insert(AvARRAY(comppad_name)[curop->op_targ]).second)
                    return true;
            } else switch (curop->op_type) {
            case OP_gv:
            case OP_gvsv: {   // a finished statement's $x is fused already
                GV* gv = cGVOP(curop)->op_gv;
                if (gv == defgv_glob() || !seen.insert(gv).second)
                    return true;
                break;
            }
            case OP_rv2gv: case OP_rv2sv: case OP_rv2av: case OP_rv2hv:
                if (lastop->op_type != OP_gv)
                    return true;   // a dereference of something computed
                break;
            default:
                return true;
            }
        }
        lastop = curop;
    }
    return false;
}

} // namespace

OP* newLOGOP(I32 type, I32 flags, OP* first, OP* other) {
    if (type == OP_xor)   // not short-circuit; here for its precedence
        return newBINOP(OP_xor, flags, scalar(first), scalar(other));
    if (!first)
        return other;

    scalar_boolean(first);
    // !a && b  is  a || b;  !a || b  is  a && b
    if (first->op_type == OP_not && (first->op_flags & OPFLAG_SPECIAL_FORM) &&
        (type == OP_and || type == OP_or)) {
        type = type == OP_and ? OP_or : OP_and;
        OP* notop = first;
        first = cUNOP(notop)->op_first;
        if (notop->op_next)
            first->op_next = notop->op_next;
        cUNOP(notop)->op_first = nullptr;
        notop->op_flags &= static_cast<U8>(~OPFLAG_HAS_CHILDREN);
        op_free(notop);
    }
    if (first->op_type == OP_const) {
        if (dowarn && (first->op_private & OPPRIV_BAREWORD))
            warn("Probable precedence problem on %s", op_desc[type]);
        if ((type == OP_and) == SvTRUE(cSVOP(first)->op_sv)) {
            op_free(first);
            return other;
        }
        op_free(other);
        return first;
    }
    if (first->op_type == OP_wantarray) {
        if (type == OP_and)
            list(other);
        else
            scalar(other);
    }
    if (!other)
        return first;
    if (type == OP_andassign || type == OP_orassign)
        other->op_private |= OPPRIV_SWAPPED_OPERANDS;   // other is the sassign

    LOGOP* logop = op_new<LOGOP>(type);
    logop->op_first = first;
    logop->op_flags = static_cast<U8>(flags | OPFLAG_HAS_CHILDREN);
    logop->op_other = thread_start(other);
    logop->op_private = static_cast<U8>(1 | (flags >> 8));

    // postfix order: first, the test, then (maybe) other
    logop->op_next = thread_start(first);
    first->op_next = logop;
    first->op_sibling = other;

    OP* o = newUNOP(OP_null, 0, logop);
    other->op_next = o;
    return o;
}

OP* newCONDOP(I32 flags, OP* first, OP* trueop, OP* falseop) {
    if (!falseop)
        return newLOGOP(OP_and, 0, first, trueop);
    if (!trueop)
        return newLOGOP(OP_or, 0, first, falseop);

    scalar_boolean(first);
    if (first->op_type == OP_const) {
        bool take_true = SvTRUE(cSVOP(first)->op_sv);
        op_free(first);
        if (take_true) {
            op_free(falseop);
            return trueop;
        }
        op_free(trueop);
        return falseop;
    }
    if (first->op_type == OP_wantarray) {
        list(trueop);
        scalar(falseop);
    }
    CONDOP* condop = op_new<CONDOP>(OP_cond_expr);
    condop->op_first = first;
    condop->op_flags = static_cast<U8>(flags | OPFLAG_HAS_CHILDREN);
    condop->op_private = static_cast<U8>(1 | (flags >> 8));
    condop->op_true = thread_start(trueop);
    condop->op_false = thread_start(falseop);

    condop->op_next = thread_start(first);
    first->op_next = condop;
    first->op_sibling = trueop;
    trueop->op_sibling = falseop;

    OP* o = newUNOP(OP_null, 0, condop);
    trueop->op_next = o;
    falseop->op_next = o;
    return o;
}

OP* newRANGE(I32 flags, OP* left, OP* right) {
    CONDOP* range = op_new<CONDOP>(OP_range);
    range->op_first = left;
    range->op_flags = OPFLAG_HAS_CHILDREN;
    range->op_true = thread_start(left);
    range->op_false = thread_start(right);
    range->op_private = static_cast<U8>(1 | (flags >> 8));
    left->op_sibling = right;
    range->op_next = range;

    OP* flip = newUNOP(OP_flip, flags, range);
    OP* flop = newUNOP(OP_flop, 0, flip);
    OP* o = newUNOP(OP_null, 0, flop);
    linklist(flop);

    left->op_next = flip;
    right->op_next = flop;

    // The flip-flop's state lives in two lexical slots.
    range->op_targ = pad_alloc(OP_range, SVF_PAD_MY);
    sv_upgrade(pad_sv(range->op_targ), SVt_PVNV);
    flip->op_targ = pad_alloc(OP_range, SVF_PAD_MY);
    sv_upgrade(pad_sv(flip->op_targ), SVt_PVNV);

    flip->op_private = left->op_type == OP_const ? OPPRIV_LINE_NUMBER : 0;
    flop->op_private = right->op_type == OP_const ? OPPRIV_LINE_NUMBER : 0;

    flip->op_next = o;
    if (!flip->op_private || !flop->op_private)
        linklist(o);   // a constant-only range is left for gen_constant_list
    return o;
}

OP* newLOOPOP(I32 flags, I32 /*debuggable*/, OP* expr, OP* block) {
    bool once = block && (block->op_flags & OPFLAG_SPECIAL_FORM) &&
                (block->op_type == OP_entersub || block->op_type == OP_null);
    if (expr) {
        if (once && is_false_const(expr)) {
            op_free(expr);
            return block;   // do {} while 0 runs once
        }
        if (expr->op_type == OP_readline || expr->op_type == OP_glob)
            expr = newASSIGNOP(0, underscore(), 0, expr);
    }

    OP* listop = append_elem(OP_lineseq, block, newOP(OP_unstack, 0));
    OP* o = newLOGOP(OP_and, 0, expr, listop);
    if (o != listop && o->op_type == OP_const)
        return o;   // `... while 0`: the body never runs and newLOGOP freed it
    cLISTOP(listop)->op_last->op_next = thread_start(o);

    if (once && o != listop)
        o->op_next = cLOGOP(cUNOP(o)->op_first)->op_other;   // the body runs before the first test
    if (o == listop)
        o = newUNOP(OP_null, 0, o);
    o->op_flags |= static_cast<U8>(flags);
    o = scope(o);
    o->op_flags |= OPFLAG_SPECIAL_FORM;   // the leave keeps the pattern state
    return o;
}

OP* newWHILEOP(I32 flags, I32 /*debuggable*/, LOOP* loop, OP* expr, OP* block, OP* cont) {
    OP* next = nullptr;
    if (expr && (expr->op_type == OP_readline || expr->op_type == OP_glob))
        expr = newUNOP(OP_defined, 0, newASSIGNOP(0, underscore(), 0, expr));

    if (!block)
        block = newOP(OP_null, 0);
    if (cont)
        next = thread_start(cont);
    if (expr)
        cont = append_elem(OP_lineseq, cont, newOP(OP_unstack, 0));

    OP* listop = append_list(OP_lineseq, block, cont);
    OP* redo = thread_start(listop);
    OP* o;
    if (expr) {
        o = newLOGOP(OP_and, 0, expr, scalar(listop));
        if (o != listop && o->op_type == OP_const) {
            // while (0), until (1): the condition never lets the body run,
            // and newLOGOP has freed the body (and maybe the condition's not).
            op_free(o);
            op_free(loop);
            return nullptr;
        }
        OP* condop = o == listop ? redo : thread_start(o);
        cLISTOP(listop)->op_last->op_next = condop;
        if (!next)
            next = condop;
    } else {
        o = listop;
    }

    if (!loop) {
        loop = op_new<LOOP>(OP_enterloop);
        loop->op_private = 0;
        loop->op_next = loop;
    }
    o = newBINOP(OP_leaveloop, 0, loop, o);
    loop->op_redoop = redo;
    loop->op_lastop = o;
    loop->op_nextop = next ? next : o;
    o->op_flags |= static_cast<U8>(flags);
    o->op_private |= static_cast<U8>(flags >> 8);
    return o;
}

OP* newFOROP(I32 flags, char* label, line_t forline, OP* sv, OP* expr, OP* block, OP* cont) {
    PadOffset padoff = 0;
    I32 iterflags = 0;
    copline = forline;
    if (sv) {
        if (sv->op_type == OP_rv2sv) {
            // A package variable is aliased through its glob.
            sv->op_type = OP_rv2gv;
            sv->op_ppaddr = ppaddr[OP_rv2gv];
        } else if (sv->op_type == OP_padsv) {
            padoff = sv->op_targ;
            sv->op_targ = 0;   // the slot stays the loop's
            op_free(sv);
            sv = nullptr;
        } else {
            croak("Can't use %s for loop variable", op_desc[sv->op_type]);
        }
    } else {
        sv = newGVOP(OP_gv, 0, defgv_glob());
    }
    if (!expr)
        expr = newNULLLIST();
    if (expr->op_type == OP_null && !expr->op_next && (expr->op_flags & OPFLAG_HAS_CHILDREN) &&
        cUNOP(expr)->op_first->op_type == OP_flop) {
        // A constant range as the whole list stays a range: the loop then
        // counts through it instead of building every value at compile time.
        linklist(expr);
    }
    if (expr->op_type == OP_rv2av) {
        // foreach (@a) iterates the array in place.
        expr = scalar(ref(expr, OP_iter));
        iterflags |= OPFLAG_STACKED_OPERAND;
    }
    OP* iter = list(convert(OP_enteriter, iterflags,
                            append_elem(OP_list, mod(force_list(expr), OP_grepstart), scalar(sv))));
    LOOP* loop = static_cast<LOOP*>(op_grow(iter, sizeof(LOOP)));
    loop->op_redoop = loop->op_nextop = loop->op_lastop = nullptr;
    loop->op_targ = padoff;
    return newSTATEOP(0, label, newWHILEOP(flags, 1, loop, newOP(OP_iter, 0), block, cont));
}

OP* newLOOPEX(I32 type, OP* label) {
    OP* o;
    if (type != OP_goto || !label || label->op_type == OP_const) {
        const char* name = "";
        if (label && label->op_type == OP_const)
            name = SvPV_nolen(cSVOP(label)->op_sv);
        o = newPVOP(type, 0, savepv(name));
        op_free(label);
    } else {
        if (label->op_type == OP_entersub)
            label = newUNOP(OP_refgen, 0, mod(label, OP_refgen));   // goto &sub
        o = newUNOP(type, OPFLAG_STACKED_OPERAND, label);
    }
    hints |= HINT_BLOCK_SCOPE;
    return o;
}

OP* newASSIGNOP(I32 flags, OP* left, I32 optype, OP* right) {
    if (optype) {
        if (optype == OP_andassign || optype == OP_orassign)
            return newLOGOP(optype, 0, mod(scalar(left), optype),
                            newUNOP(OP_sassign, 0, scalar(right)));
        OP* target = mod(scalar(left), optype);
        return newBINOP(optype, OPFLAG_STACKED_OPERAND, target, scalar(right));
    }

    if (list_assignment(left)) {
        modify_count = 0;
        eval_start = right;   // lets mod absorb ($[) = CONST
        left = mod(left, OP_aassign);
        if (!eval_start) {
            op_free(left);
            op_free(right);
            return nullptr;
        }
        eval_start = nullptr;
        OP* rlist = list(force_list(right));
        OP* llist = list(force_list(left));
        OP* o = newBINOP(OP_aassign, flags, rlist, llist);
        o->op_private = static_cast<U8>(flags >> 8);
        if (!(left->op_private & OPPRIV_INTRODUCE) && assignment_is_common(o))
            o->op_private |= OPPRIV_SHARED_VARIABLES;

        if (right && right->op_type == OP_split) {
            OP* tmpop = cLISTOP(right)->op_first;
            if (tmpop && tmpop->op_type == OP_pushre) {
                PMOP* pm = cPMOP(tmpop);
                if (left->op_type == OP_rv2av && !(left->op_private & OPPRIV_INTRODUCE) &&
                    !(o->op_private & OPPRIV_SHARED_VARIABLES)) {
                    tmpop = cUNOP(left)->op_first;
                    if (tmpop->op_type == OP_gv && !pm->op_pmreplroot) {
                        // @a = split ...: split stores straight into @a.
                        pm->op_pmreplroot =
                            reinterpret_cast<OP*>(sv_newref(cGVOP(tmpop)->op_gv));
                        pm->op_pmflags |= PATFLAG_MATCH_ONCE;
                        OP* rl = cUNOP(o)->op_first;        // the right list (nulled)
                        OP* pushmark = cUNOP(rl)->op_first;
                        pushmark->op_sibling = nullptr;     // keep the split
                        right->op_next = pushmark->op_next;
                        op_free(o);
                        right->op_flags &= static_cast<U8>(~(OPFLAG_WANT_KNOWN | OPFLAG_WANT_LIST));
                        return right;
                    }
                } else if (modify_count < 10000) {
                    OP* limit = cLISTOP(right)->op_last;
                    if (limit->op_type == OP_const) {
                        SV* sv = cSVOP(limit)->op_sv;
                        if (SvIV(sv) == 0) {
                            // Split no further than there are targets.
                            U32 ro = SvFLAGS(sv) & SVF_READONLY;
                            SvFLAGS(sv) &= ~SVF_READONLY;
                            sv_setiv(sv, modify_count + 1);
                            SvFLAGS(sv) |= ro;
                        }
                    }
                }
            }
        }
        return o;
    }

    if (!right)
        right = newOP(OP_undef, 0);
    if (right->op_type == OP_readline) {
        // The readline stores into the target itself.
        right->op_flags |= OPFLAG_STACKED_OPERAND;
        OP* target = mod(scalar(left), OP_sassign);
        return newBINOP(OP_null, flags, target, scalar(right));
    }
    eval_start = right;
    OP* value = scalar(right);
    OP* target = mod(scalar(left), OP_sassign);
    OP* o = newBINOP(OP_sassign, flags, value, target);
    if (!eval_start) {
        op_free(o);   // $[ = CONST was absorbed at compile time
        return nullptr;
    }
    eval_start = nullptr;
    return o;
}

OP* newSTATEOP(I32 flags, char* label, OP* o) {
    pad_intro_pending();

    bool debug = zarndb && curcop->cop_line && curstash != debstash;
    COP* cop = op_new<COP>(debug ? OP_dbstate : OP_nextstate);
    cop->op_flags = static_cast<U8>(flags);
    cop->op_private = static_cast<U8>(flags >> 8);
    cop->op_next = cop;

    if (label) {
        cop->cop_label = label;
        hints |= HINT_BLOCK_SCOPE;
    }
    cop->cop_seq = cop_seqmax++;
    cop->cop_arybase = curcop->cop_arybase;
    if (copline == COPLINE_NONE) {
        cop->cop_line = curcop->cop_line;
    } else {
        cop->cop_line = copline;
        copline = COPLINE_NONE;
    }
    cop->cop_filegv = static_cast<GV*>(sv_newref(curcop->cop_filegv));
    cop->cop_stash = curstash;

    if (debug && cop->cop_filegv) {
        // Mark the line breakable for the debugger.
        AV* lines = GvAV(cop->cop_filegv);
        SV** svp = lines ? av_fetch(lines, cop->cop_line, false) : nullptr;
        if (svp && *svp && *svp != &sv_undef && !SvIOK(*svp) && SvTYPE(*svp) >= SVt_PVMG) {
            SvIVX(*svp) = 1;
            SvFLAGS(*svp) |= SVF_INT_OK | SVF_PRIV_INT;
            SvSTASH(*svp) = reinterpret_cast<HV*>(cop);
        }
    }
    return prepend_elem(OP_lineseq, cop, o);
}

OP* newSLICEOP(I32 flags, OP* subscript, OP* listop) {
    OP* s = list(force_list(subscript));
    OP* l = list(force_list(listop));
    return newBINOP(OP_lslice, flags, s, l);
}

// ---- blocks ----

// The passes over a finished op tree recurse once per nested block; this
// bound keeps them well inside the C stack (the sanitizer build's frames
// included) and stops a runaway nest with a message instead of a crash.
constexpr I32 MAX_BLOCK_DEPTH = 10000;

I32 block_start() {
    I32 retval = savestack_ix;
    save_I32(&block_depth);
    if (++block_depth > MAX_BLOCK_DEPTH)
        croak("Blocks nested too deeply (more than %d levels)", static_cast<int>(MAX_BLOCK_DEPTH));
    // Set before saving: leaving the block restores the fill of its start,
    // so a `my` pending outside it (`my @a = grep { ... } ...`) is not
    // taken for one the block failed to introduce.
    comppad_name_fill = AvFILLp(comppad_name);
    save_I32(&comppad_name_fill);
    save_I32(reinterpret_cast<I32*>(&min_intro_pending));
    save_I32(reinterpret_cast<I32*>(&max_intro_pending));
    min_intro_pending = 0;
    save_I32(reinterpret_cast<I32*>(&padix_floor));
    padix_floor = padix;
    pad_reset_pending = false;
    save_I32(reinterpret_cast<I32*>(&hints));
    hints &= ~HINT_BLOCK_SCOPE;
    return retval;
}

OP* block_end(I32 line, I32 floor, OP* seq) {
    bool needblockscope = hints & HINT_BLOCK_SCOPE;
    OP* retval = scalarseq(seq);
    if (line >= 0 && static_cast<I32>(copline) > line)
        copline = static_cast<line_t>(line);
    UNWIND_SAVES(floor);
    pad_reset_pending = false;
    if (needblockscope)
        hints |= HINT_BLOCK_SCOPE;   // propagates outward
    pad_leavemy(comppad_name_fill);
    return retval;
}

} // namespace zarn
