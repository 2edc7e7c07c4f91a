// Check routines: each opcode's constructor hands the new op to one of
// these, which validates and normalises its arguments and may rebuild it.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "compiler/op_internal.h"
#include "compiler/pad.h"
#include "regex/regcomp.h"
#include "values/gv.h"
#include "values/sv.h"

namespace zarn {

namespace {

// Checks a new op's operands against the descriptors packed in opargs and reshapes the operand
// tree where the operator needs another form. ck_fun is the shared engine: it steps through the
// descriptors and the sibling chain together, and many of the other routines prepare the tree,
// call it, then adjust what comes back. A routine may free the op it was given and return a
// different one, so a caller must go on with the returned pointer and read op_type beforehand if
// it still needs it. Mistakes in the program being compiled mostly go to op_yyerror and checking
// carries on; croak abandons the compile. The current hints are copied into ops here, so the
// moment of the call matters.
inline void retype(OP* o, I32 type) {
    o->op_type = static_cast<U16>(type);
    o->op_ppaddr = ppaddr[type];
}

// Accepts null, so callers can pass on an operand that may be missing, as ck_trunc does after
// stepping to a sibling.
inline bool is_bareword(OP* o) {
    return o && o->op_type == OP_const && (o->op_private & OPPRIV_BAREWORD);
}

// Hands the op back so that a check can report and return in one statement. A message longer than
// 511 characters is cut to fit the buffer.
OP* report(OP* o, const char* fmt, const char* name) {
    char msg[512];
    std::snprintf(msg, sizeof msg, fmt, name);
    op_yyerror(msg);
    return o;
}

OP* too_many_arguments(OP* o, const char* name) {
    return report(o, "Too many arguments for %s", name);
}

OP* too_few_arguments(OP* o, const char* name) {
    return report(o, "Not enough arguments for %s", name);
}

OP* no_fh_allowed(OP* o) {
    return report(o, "Missing comma after first argument to %s function", op_desc[o->op_type]);
}

// Only reports: the caller keeps the offending operand in the tree and goes on with it. n counts
// arguments from 1.
void bad_type(I32 n, const char* t, const char* name, OP* kid) {
    char msg[512];
    std::snprintf(msg, sizeof msg, "Type of arg %d to %s must be %s (not %s)", static_cast<int>(n),
                  name, t, op_desc[kid->op_type]);
    op_yyerror(msg);
}

OP* modkids(OP* o, I32 type) {
    if (o && (o->op_flags & OPFLAG_HAS_CHILDREN))
        for (OP* kid = cUNOP(o)->op_first; kid; kid = kid->op_sibling)
            mod(kid, type);
    return o;
}

inline OP* underscore() { return newSVREF(newGVOP(OP_gv, 0, defgv_glob())); }

// A sub's full name for messages ("main::f").
std::string cv_name(CV* cv) {
    if (!cv || !CvGV(cv))
        return "__ANON__";
    // The text belongs to a mortal value; returning a std::string copies it, so the name stays
    // usable whatever happens to that value.
    SV* sv = sv_newmortal();
    gv_efullname(sv, CvGV(cv));
    return SvPV_nolen(sv);
}

// The constant's string, made writable for an in-place rewrite.
inline void make_writable(SV* sv) { SvFLAGS(sv) &= ~SVF_READONLY; }

// An array or hash operand of a built-in.
struct AggregateOperand {
    const char* kind;        // in the warning: "Array"
    char sigil;
    const char* type_name;   // in the error: "array"
    U32 sv_type;
    // Builds the dereference for a bareword. An operand that is not a bareword must already be of
    // type deref_op, or of pad_op for a lexical.
    OP* (*deref)(OP*);
    I32 deref_op;
    I32 pad_op;
};

const AggregateOperand array_operand = {"Array", '@', "array", SVt_PVAV, newAVREF, OP_rv2av, OP_padav};
const AggregateOperand hash_operand = {"Hash", '%', "hash", SVt_PVHV, newHVREF, OP_rv2hv, OP_padhv};

// A bareword names the package variable (with a warning); anything else
// must be one already. Returns the operand now in kid's place.
OP* aggregate_operand(const AggregateOperand& a, OP* kid, OP** tokid, I32 numargs, I32 type) {
    if (is_bareword(kid)) {
        OP* sibl = kid->op_sibling;
        const char* name = SvPV_nolen(cSVOP(kid)->op_sv);
        OP* newop = a.deref(newGVOP(OP_gv, 0, gv_fetchpv(name, GV_ADD, a.sv_type)));
        if (dowarn)
            warn("%s %c%s missing the %c in argument %d of %s()", a.kind, a.sigil, name, a.sigil,
                 static_cast<int>(numargs), op_desc[type]);
        // Freed only now because name points into this constant's string, which both the lookup
        // and the warning read. The sibling link was saved above for the same reason.
        op_free(kid);
        kid = newop;
        kid->op_sibling = sibl;
        *tokid = kid;
    } else if (kid->op_type != a.deref_op && kid->op_type != a.pad_op) {
        bad_type(numargs, a.type_name, op_desc[type], kid);
    }
    mod(kid, type);
    return kid;
}

} // namespace

OP* ck_null(OP* o) { return o; }

OP* ck_fun(OP* o) {
    I32 type = o->op_type;
    // Descriptors are four bits each, the first operand's in the lowest bits. Shifting right by 4
    // moves on to the next operand, and zero means no more are accepted.
    U32 oa = opargs[type] >> ARGFLAG_SHIFT;
    I32 numargs = 0;

    if (o->op_flags & OPFLAG_STACKED_OPERAND) {
        // A filehandle or block without a comma: the first operand must be
        // optional and a required one must follow.
        if ((oa & ARGKIND_OPTIONAL) && (oa >> 4) && !((oa >> 4) & ARGKIND_OPTIONAL))
            oa &= ~ARGKIND_OPTIONAL;
        else
            return no_fh_allowed(o);
    }

    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        // tokid is the address of the link that leads to kid, either the parent's op_first or the
        // previous op's op_sibling. A replacement stored through it joins the chain without a
        // search for the predecessor.
        OP** tokid = &cLISTOP(o)->op_first;
        OP* kid = cLISTOP(o)->op_first;
        if (kid->op_type == OP_pushmark || (kid->op_type == OP_null && kid->op_targ == OP_pushmark)) {
            tokid = &kid->op_sibling;
            kid = kid->op_sibling;
        }
        if (!kid && (opargs[type] & ARGFLAG_DEFAULT_UNDERSCORE))
            *tokid = kid = underscore();

        while (oa && kid) {
            numargs++;
            OP* sibl = kid->op_sibling;
            switch (oa & ARGKIND_MASK) {
            case ARGKIND_SCALAR:
                scalar(kid);
                break;
            case ARGKIND_LIST:
                // Below 16 no further descriptor follows. Clearing kid ends the loop while oa
                // keeps the list descriptor, which the shortage test at the end lets through. With
                // a scalar and then a list descriptor, three operands leave numargs at 2, since
                // the whole list counts once.
                if (oa < 16) {
                    kid = nullptr;   // the last descriptor takes all that is left
                    continue;
                }
                list(kid);
                break;
            case ARGKIND_ARRAY:
                kid = aggregate_operand(array_operand, kid, tokid, numargs, type);
                break;
            case ARGKIND_HASH:
                kid = aggregate_operand(hash_operand, kid, tokid, numargs, type);
                break;
            case ARGKIND_CODE: {
                // A block passed as code runs its own thread.
                kid->op_sibling = nullptr;
                // The operand was cut from its siblings first, so the wrapper adopts it alone.
                // ck_grep depends on this OP_null layer and looks for the block beneath it.
                OP* newop = newUNOP(OP_null, 0, kid);
                linklist(kid);
                newop->op_next = newop;
                kid = newop;
                kid->op_sibling = sibl;
                *tokid = kid;
                break;
            }
            case ARGKIND_FILEHANDLE:
                // A gv operand is ready as it stands. A bareword is looked up now and becomes one;
                // any other expression gets an rv2gv around it, to be resolved when the program
                // runs.
                if (kid->op_type != OP_gv) {
                    if (is_bareword(kid)) {
                        OP* newop = newGVOP(OP_gv, 0, gv_fetchpv(SvPV_nolen(cSVOP(kid)->op_sv),
                                                                 GV_ADD, SVt_PVIO));
                        op_free(kid);
                        kid = newop;
                    } else {
                        kid->op_sibling = nullptr;
                        kid = newUNOP(OP_rv2gv, 0, scalar(kid));
                    }
                    kid->op_sibling = sibl;
                    *tokid = kid;
                }
                scalar(kid);
                break;
            case ARGKIND_SCALARREF:
                mod(scalar(kid), type);
                break;
            }
            oa >>= 4;
            // Taken from kid after any replacement, so the link lies in the op that is now in the
            // tree and not in one that was freed.
            tokid = &kid->op_sibling;
            kid = kid->op_sibling;
        }
        o->op_private |= static_cast<U8>(numargs);
        if (kid)
            return too_many_arguments(o, op_desc[type]);
        listkids(o);
    } else if (opargs[type] & ARGFLAG_DEFAULT_UNDERSCORE) {
        // type was read on entry because o is gone after this; the default operand goes into a new
        // unary op.
        op_free(o);
        return newUNOP(type, 0, underscore());
    }

    if (oa) {
        // Unused optional descriptors are passed over. A descriptor still left is a required
        // operand that was not given, except a final list, which may be empty.
        while (oa & ARGKIND_OPTIONAL)
            oa >>= 4;
        if (oa && oa != ARGKIND_LIST)
            return too_few_arguments(o, op_desc[type]);
    }
    return o;
}

OP* ck_formline(OP* o) { return ck_fun(o); }
OP* ck_lengthconst(OP* o) { return ck_fun(o); }

OP* ck_concat(OP* o) {
    // In a . b . c the outer op finds the inner concat as its left operand.
    if (cUNOP(o)->op_first->op_type == OP_concat)
        o->op_flags |= OPFLAG_STACKED_OPERAND;   // append to the inner result in place
    return o;
}

OP* ck_delete(OP* o) {
    o = ck_fun(o);
    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        OP* kid = cUNOP(o)->op_first;
        if (kid->op_type != OP_helem) {
            I32 type = o->op_type;
            op_free(o);   // the compile ends here: do not lose the tree
            croak("%s argument is not a HASH element", op_desc[type]);
        }
        op_nullify(kid);   // the operator does the lookup itself
    }
    return o;
}

OP* ck_eof(OP* o) {
    // Three shapes arrive here: no operand at all, which is returned untouched; empty parentheses,
    // seen as an OP_stub child; and an explicit handle, which ck_fun checks.
    I32 type = o->op_type;
    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        if (cLISTOP(o)->op_first->op_type == OP_stub) {
            // eof(): the end of the whole ARGV stream
            op_free(o);
            o = newUNOP(type, OPFLAG_SPECIAL_FORM,
                        newGVOP(OP_gv, 0, gv_fetchpv("main'ARGV", GV_ADD, SVt_PVAV)));
        }
        return ck_fun(o);
    }
    return o;
}

OP* ck_eval(OP* o) {
    hints |= HINT_BLOCK_SCOPE;
    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        OP* kid = cUNOP(o)->op_first;
        if (!kid) {
            o->op_flags &= static_cast<U8>(~OPFLAG_HAS_CHILDREN);
            op_nullify(o);
        } else if (kid->op_type == OP_lineseq) {
            // eval BLOCK: entertry ... leavetry
            kid->op_next = o->op_next;
            // The block must be detached before the old op is freed, or op_free would take the
            // block along with it.
            cUNOP(o)->op_first = nullptr;
            o->op_flags &= static_cast<U8>(~OPFLAG_HAS_CHILDREN);
            op_free(o);
            LOGOP* enter = op_new<LOGOP>(OP_entertry);
            enter->op_private = 0;
            enter->op_next = enter;
            o = prepend_elem(OP_lineseq, enter, kid);
            retype(o, OP_leavetry);
            // Set after prepend_elem, since the link has to name the op it returned, now a
            // leavetry, and not the bare block.
            enter->op_other = o;
            return o;
        }
    } else {
        op_free(o);
        o = newUNOP(OP_entereval, 0, underscore());
    }
    o->op_targ = hints;   // the string compiles under the hints in force here
    return o;
}

OP* ck_exec(OP* o) {
    if (o->op_flags & OPFLAG_STACKED_OPERAND) {
        o = ck_fun(o);
        // The operand after the pushmark. Nullifying its rv2gv leaves the child in place but drops
        // the dereference.
        OP* kid = cUNOP(o)->op_first->op_sibling;
        if (kid && kid->op_type == OP_rv2gv)
            op_nullify(kid);
        return o;
    }
    return listkids(o);
}

OP* ck_ftst(OP* o) {
    I32 type = o->op_type;
    // The flag marks the handle form built below, which has no child op. Without this test such an
    // op, if checked again, would be taken for one lacking an operand and be replaced by the
    // default.
    if (o->op_flags & OPFLAG_AS_CONTAINER)
        return o;
    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        OP* kid = cUNOP(o)->op_first;
        if (is_bareword(kid)) {
            // -f FH: a filehandle test
            OP* newop = newGVOP(type, OPFLAG_AS_CONTAINER,
                                gv_fetchpv(SvPV_nolen(cSVOP(kid)->op_sv), GV_ADD, SVt_PVIO));
            op_free(o);
            return newop;
        }
        return o;
    }
    op_free(o);
    if (type == OP_fttty)
        return newGVOP(type, OPFLAG_AS_CONTAINER, gv_fetchpv("main'STDIN", GV_ADD, SVt_PVIO));
    return newUNOP(type, 0, underscore());
}

OP* ck_glob(OP* o) {
    // Each glob op gets a generated gv of its own, added as a last operand before ck_fun counts
    // and checks the operands.
    GV* gv = newGVgen("main");
    gv_IOadd(gv);
    append_elem(OP_glob, o, newGVOP(OP_gv, 0, gv));
    scalarkids(o);
    return ck_fun(o);
}

// Turns a leading block into a thread that can be run by itself. Without a block, for instance
// when a comparison sub is named, the op is returned as it came. ck_grep calls this for its own
// block too, hence the tests on OP_sort.
OP* ck_sort(OP* o) {
    if (!(o->op_flags & OPFLAG_STACKED_OPERAND))
        return o;
    OP* kid = cLISTOP(o)->op_first->op_sibling;   // past the pushmark
    if (!kid || !(kid->op_flags & OPFLAG_HAS_CHILDREN))
        return o;
    kid = cUNOP(kid)->op_first;   // past the rv2gv
    if (kid->op_type != OP_scope && kid->op_type != OP_leave)
        return o;

    OP* k;
    // The block is threaded first because both branches below read or cut op_next links.
    linklist(kid);
    if (kid->op_type == OP_scope) {
        k = kid->op_next;
        kid->op_next = nullptr;
    } else {
        if (o->op_type == OP_sort) {
            // The comparison ends where the block would leave.
            op_nullify(kid);
            kid->op_next = kid;
            // Each op that would continue to the leave op gets a null op_next, which ends the run
            // there. Cutting the link of the op being visited also ends this loop.
            for (k = cLISTOP(kid)->op_first->op_next; k; k = k->op_next)
                if (k->op_next == kid)
                    k->op_next = nullptr;
        } else {
            kid->op_next = nullptr;
        }
        k = cLISTOP(kid)->op_first;
    }
    peep(k);

    kid = cLISTOP(o)->op_first->op_sibling;
    op_nullify(kid);   // the rv2gv
    // For grep and map this leads to the first op of the block, and ck_grep follows it to find the
    // block's end. For sort it points at itself.
    kid->op_next = o->op_type == OP_sort ? kid : k;
    o->op_flags |= OPFLAG_SPECIAL_FORM;
    return o;
}

OP* ck_grep(OP* o) {
    I32 type = o->op_type == OP_grepstart ? OP_grepwhile : OP_mapwhile;
    // Map and grep share one starting operator; they differ in the iterator chosen above and in
    // the context given to the block.
    o->op_ppaddr = ppaddr[OP_grepstart];
    LOGOP* gwop = op_new<LOGOP>(type);

    if (o->op_flags & OPFLAG_STACKED_OPERAND) {
        o = ck_sort(o);
        OP* kid = cLISTOP(o)->op_first->op_sibling;
        int guard = 0;
        for (OP* k = kid->op_next; k && guard < 1000000; k = k->op_next, ++guard)
            kid = k;
        kid->op_next = gwop;   // the block continues to the iterator
        // ck_fun reads this flag as a first argument without a comma and could reject the call, so
        // it is cleared once ck_sort has used it.
        o->op_flags &= static_cast<U8>(~OPFLAG_STACKED_OPERAND);
    }
    OP* kid = cLISTOP(o)->op_first->op_sibling;
    if (type == OP_mapwhile)
        list(kid);
    else
        scalar(kid);
    o = ck_fun(o);
    if (error_count) {
        op_release(gwop);
        return o;
    }
    kid = cLISTOP(o)->op_first->op_sibling;
    // Past this point the block is expected beneath an OP_null layer, which ck_fun makes for a
    // code operand.
    if (kid->op_type != OP_null)
        croak("panic: ck_grep");
    kid = cUNOP(kid)->op_first;

    gwop->op_first = listkids(o);
    gwop->op_flags |= OPFLAG_HAS_CHILDREN;
    gwop->op_private = 1;
    // Must be read before kid->op_next is overwritten two lines down. Afterwards op_other is where
    // the body begins, and the body's own op_next returns to the iterator.
    gwop->op_other = kid->op_next ? kid->op_next : linklist(kid);
    gwop->op_targ = pad_alloc(type, SVF_PAD_TEMP);
    kid->op_next = gwop;

    // The children are the pushmark, the block and then the elements, so a block without a sibling
    // means no list was given.
    kid = cLISTOP(o)->op_first->op_sibling;
    if (!kid || !kid->op_sibling)
        return too_few_arguments(gwop, op_desc[o->op_type]);
    for (kid = kid->op_sibling; kid; kid = kid->op_sibling)
        mod(kid, OP_grepstart);   // the elements are aliased
    return gwop;
}

OP* ck_index(OP* o) {
    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        OP* kid = cLISTOP(o)->op_first->op_sibling;   // past the pushmark
        if (kid)
            kid = kid->op_sibling;                     // past the string searched
        // Only a plain string gets a search table: a number or a reference
        // is searched for as its text, made at run time.
        SV* sv = kid && kid->op_type == OP_const ? cSVOP(kid)->op_sv : nullptr;
        if (sv && SvPOK(sv) && !SvROK(sv) && !(SvFLAGS(sv) & (SVF_INT_OK | SVF_NUM_OK)))
            fbm_compile(sv, 0);
    }
    return ck_fun(o);
}

OP* ck_lfun(OP* o) {
    // Read before ck_fun, which may free this op and return another.
    I32 type = o->op_type;
    return modkids(ck_fun(o), type);
}

OP* ck_rfun(OP* o) {
    I32 type = o->op_type;
    return refkids(ck_fun(o), type);
}

// Finds the first value to print, past the pushmark and any handle, and supplies $_ if there is
// none. A lone bareword counts as the handle, so print FH; writes $_ to FH.
OP* ck_listiob(OP* o) {
    OP* kid = cLISTOP(o)->op_first;
    if (!kid) {
        o = force_list(o);
        kid = cLISTOP(o)->op_first;
    }
    if (kid->op_type == OP_pushmark)
        kid = kid->op_sibling;
    if (kid && (o->op_flags & OPFLAG_STACKED_OPERAND)) {
        kid = kid->op_sibling;   // the filehandle
    } else if (kid && !kid->op_sibling && is_bareword(kid)) {
        // print FH;
        o->op_flags |= OPFLAG_STACKED_OPERAND;
        kid = newUNOP(OP_rv2gv, OPFLAG_AS_CONTAINER, scalar(kid));
        cLISTOP(o)->op_first->op_sibling = kid;
        // The bareword was the last child as well, so op_last has to move to its wrapper before
        // anything is appended.
        cLISTOP(o)->op_last = kid;
        kid = kid->op_sibling;
    }
    if (!kid)
        append_elem(o->op_type, o, underscore());
    return listkids(o);
}

OP* ck_match(OP* o) {
    cPMOP(o)->op_pmflags |= PATFLAG_RUNTIME_PATTERN;
    cPMOP(o)->op_pmpermflags |= PATFLAG_RUNTIME_PATTERN;
    return o;
}

OP* ck_repeat(OP* o) {
    OP* left = cBINOP(o)->op_first;
    if (left->op_flags & OPFLAG_PARENTHESISED) {
        // (list) x n
        o->op_private |= OPPRIV_LIST_REPEAT;
        OP* right = left->op_sibling;
        // Unlinked first so that force_list wraps only the left side. In (1, 2) x 3 the count
        // would otherwise be drawn into the list.
        left->op_sibling = nullptr;
        left = force_list(left);
        left->op_sibling = right;
        cBINOP(o)->op_first = left;
    } else {
        scalar(o);
    }
    return o;
}

OP* ck_require(OP* o) {
    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        OP* kid = cUNOP(o)->op_first;
        if (is_bareword(kid)) {
            // require A::B loads A/B.zu
            SV* sv = cSVOP(kid)->op_sv;
            make_writable(sv);
            // Makes sure a string form exists before SvPVX reads the buffer directly.
            SvPV_nolen(sv);
            for (char* s = SvPVX(sv); *s; ++s) {
                if (s[0] == ':' && s[1] == ':') {
                    *s = '/';
                    // Moves the rest of the name, with its terminating zero, one place left and
                    // shortens the recorded length to match. A::B::C goes from 7 characters to 6
                    // and then 5, giving A/B/C, and the suffix makes it A/B/C.zu.
                    std::memmove(s + 1, s + 2, std::strlen(s + 2) + 1);
                    --SvCUR(sv);
                }
            }
            sv_catpvn(sv, ".zu", 3);
            SvFLAGS(sv) |= SVF_READONLY;
        }
    }
    return ck_fun(o);
}

OP* ck_select(OP* o) {
    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        OP* kid = cLISTOP(o)->op_first->op_sibling;   // past the pushmark
        if (kid && kid->op_sibling) {
            // Changed before ck_fun so that the operands are checked against the descriptors of
            // the four-argument operator. Two operands are enough to choose this form.
            retype(o, OP_sselect);   // the four-argument form
            o = ck_fun(o);
            return fold_constants(o);
        }
    }
    o = ck_fun(o);
    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        OP* kid = cLISTOP(o)->op_first->op_sibling;
        if (kid && kid->op_type == OP_rv2gv)
            kid->op_private &= static_cast<U8>(~HINT_STRICT_REFS);   // select("NAME") is allowed
    }
    return o;
}

OP* ck_shift(OP* o) {
    I32 type = o->op_type;
    if (!(o->op_flags & OPFLAG_HAS_CHILDREN)) {
        // shift: @_ inside a sub, @ARGV outside
        op_free(o);
        GV* gv = gv_fetchpv(subline ? "_" : "ARGV", GV_ADD, SVt_PVAV);
        return newUNOP(type, 0, scalar(newUNOP(OP_rv2av, 0, scalar(newGVOP(OP_gv, 0, gv)))));
    }
    return scalar(modkids(ck_fun(o), type));
}

// Picks between the list form of an operator and its single-operand twin. \$x has one scalar
// operand, so the pushmark is dropped and the twin is used; \@a and \($x, $y) keep the list form.
OP* ck_spair(OP* o) {
    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        I32 type = o->op_type;
        o = modkids(ck_fun(o), type);
        OP* kid = cUNOP(o)->op_first;
        OP* newop = cUNOP(kid)->op_first->op_sibling;
        if (newop && (newop->op_sibling || !(opargs[newop->op_type] & ARGFLAG_SCALAR_RESULT) ||
                      newop->op_type == OP_padav || newop->op_type == OP_padhv ||
                      newop->op_type == OP_rv2av || newop->op_type == OP_rv2hv))
            return o;   // a list or an aggregate: the list form stays
        OP* pushmark = cUNOP(kid)->op_first;
        // Cut loose so that freeing the pushmark does not involve the operand that follows it.
        pushmark->op_sibling = nullptr;
        op_free(pushmark);
        cUNOP(kid)->op_first = newop;
        if (!newop)
            kid->op_flags &= static_cast<U8>(~OPFLAG_HAS_CHILDREN);
    }
    // Relies on the opcode numbering: the single-operand twin must come directly after its list
    // form.
    retype(o, o->op_type + 1);   // srefgen, schop, schomp
    return ck_fun(o);
}

// Brings the operands to exactly pattern, string and limit. The pushmark is removed so that the
// pattern becomes the first child, and missing operands are filled in from the left: a single
// space, $_ and 0.
OP* ck_split(OP* o) {
    if (o->op_flags & OPFLAG_STACKED_OPERAND)
        return no_fh_allowed(o);

    OP* kid = cLISTOP(o)->op_first;
    if (kid->op_type != OP_null)
        croak("panic: ck_split");
    kid = kid->op_sibling;
    cLISTOP(o)->op_first->op_sibling = nullptr;
    op_free(cLISTOP(o)->op_first);
    cLISTOP(o)->op_first = kid;
    if (!kid) {
        cLISTOP(o)->op_first = kid = newSVOP(OP_const, 0, newSVpv(" ", 1));
        cLISTOP(o)->op_last = kid;
    }

    if (kid->op_type != OP_match) {
        OP* sibl = kid->op_sibling;
        kid->op_sibling = nullptr;
        // OPFLAG_SPECIAL_FORM tells pmruntime that this pattern belongs to split, so that a
        // constant single space becomes \s+ with leading white space skipped.
        kid = pmruntime(newPMOP(OP_match, OPFLAG_SPECIAL_FORM), kid, nullptr);
        // Compared before op_first changes; if the pattern was the only child, both ends must move
        // to the new op.
        if (cLISTOP(o)->op_first == cLISTOP(o)->op_last)
            cLISTOP(o)->op_last = kid;
        cLISTOP(o)->op_first = kid;
        kid->op_sibling = sibl;
    }
    PMOP* pm = cPMOP(kid);
    if (pm->op_pmshort && !(pm->op_pmflags & PATFLAG_LITERAL_ONLY)) {
        sv_free(pm->op_pmshort);   // a partial literal cannot help split
        pm->op_pmshort = nullptr;
    }
    retype(kid, OP_pushre);
    scalar(kid);

    if (!kid->op_sibling)
        append_elem(OP_split, o, underscore());
    kid = kid->op_sibling;
    scalar(kid);

    if (!kid->op_sibling)
        append_elem(OP_split, o, newSVOP(OP_const, 0, newSViv(0)));
    kid = kid->op_sibling;
    scalar(kid);

    if (kid->op_sibling)
        return too_many_arguments(o, op_desc[o->op_type]);
    return o;
}

OP* ck_subr(OP* o) {
    OP* first = cUNOP(o)->op_first;
    // The arguments hang either directly under the call or under one enclosing list op, recognised
    // by its having no sibling. prev stays one op behind arg so that a wrapped argument can be
    // linked back in.
    OP* prev = first->op_sibling ? first : cUNOP(first)->op_first;
    OP* arg = prev->op_sibling;
    OP* cvop = arg;
    if (!cvop)
        return o;
    // The last sibling is the code being called, not an argument; it ends the loop below.
    while (cvop->op_sibling)
        cvop = cvop->op_sibling;

    const char* proto = nullptr;
    CV* cv = nullptr;
    bool optional = false;
    I32 argn = 0;

    if (cvop->op_type == OP_rv2cv) {
        o->op_private |= cvop->op_private & OPPRIV_AMPERSAND_CALL;
        op_nullify(cvop);
        OP* tmpop = cUNOP(cvop)->op_first;
        if (tmpop->op_type == OP_gv && GvGP(cGVOP(tmpop)->op_gv)) {
            cv = GvCV(cGVOP(tmpop)->op_gv);
            // A call written with & ignores the prototype, so its arguments take the plain list
            // path.
            if (cv && SvPOK(cv) && !(o->op_private & OPPRIV_AMPERSAND_CALL))
                proto = SvPVX(cv);
        }
    }
    o->op_private |= static_cast<U8>(hints & HINT_STRICT_REFS);
    if (zarndb && curstash != debstash)
        o->op_private |= OPPRIV_VIA_DEBUGGER;

    // One pass handles one argument, except that ';' and ' ' advance only the prototype and come
    // back to the same argument. For \@$ called as f(@a, 1), the first pass wraps @a in a refgen
    // and the second puts 1 in scalar context. A third argument would meet the end of the
    // prototype and be reported.
    while (arg != cvop) {
        if (proto) {
            switch (*proto) {
            case '\0':
                return too_many_arguments(o, cv_name(cv).c_str());
            case ';':
                optional = true;
                proto++;
                continue;
            case ' ':
                proto++;
                continue;
            case '$':
                proto++;
                argn++;
                scalar(arg);
                break;
            case '%':
            case '@':
                list(arg);   // takes all that is left; the position stays
                argn++;
                break;
            case '&':
                proto++;
                argn++;
                if (arg->op_type != OP_refgen && arg->op_type != OP_undef)
                    bad_type(argn, "block", cv_name(cv).c_str(), arg);
                break;
            case '*':
                proto++;
                argn++;
                if (arg->op_type != OP_rv2gv) {
                    OP* kid = arg;
                    arg = newUNOP(OP_rv2gv, 0, kid);
                    arg->op_sibling = kid->op_sibling;
                    kid->op_sibling = nullptr;
                    prev->op_sibling = arg;
                }
                goto wrapref;
            case '\\': {
                proto++;
                argn++;
                const char* want = nullptr;
                bool ok = false;
                // Consumes the character after the backslash. A prototype that ends in a backslash
                // reaches the default case and croaks, so proto is not read past its end.
                switch (*proto++) {
                case '*': want = "symbol"; ok = arg->op_type == OP_rv2gv; break;
                case '&': want = "sub"; ok = arg->op_type == OP_rv2cv; break;
                case '$':
                    want = "scalar";
                    ok = arg->op_type == OP_rv2sv || arg->op_type == OP_padsv;
                    break;
                case '@':
                    want = "array";
                    ok = arg->op_type == OP_rv2av || arg->op_type == OP_padav;
                    break;
                case '%':
                    want = "hash";
                    ok = arg->op_type == OP_rv2hv || arg->op_type == OP_padhv;
                    break;
                default:
                    croak("Malformed prototype for %s: %s", cv_name(cv).c_str(), SvPVX(cv));
                }
                if (!ok)
                    bad_type(argn, want, cv_name(cv).c_str(), arg);
                goto wrapref;
            }
            wrapref: {
                // passed by reference
                OP* kid = arg;
                OP* sibl = kid->op_sibling;
                kid->op_sibling = nullptr;
                arg = newUNOP(OP_refgen, 0, kid);
                arg->op_sibling = sibl;
                prev->op_sibling = arg;
                break;
            }
            default:
                croak("Malformed prototype for %s: %s", cv_name(cv).c_str(), SvPVX(cv));
            }
        } else {
            list(arg);
        }
        // The callee sees its arguments as aliases in @_, so they are marked as possibly modified.
        mod(arg, OP_entersub);
        prev = arg;
        arg = arg->op_sibling;
    }
    // A '$' still pending before any ';' is a missing argument. With $$;$ and one argument proto
    // rests on the second '$' and the call is reported; with two it rests on ';' and passes.
    if (proto && !optional && *proto == '$')
        return too_few_arguments(o, cv_name(cv).c_str());
    return o;
}

OP* ck_svconst(OP* o) {
    // Guards a literal in the tree against being changed by the running program. ck_require lifts
    // the flag briefly to rewrite a module name.
    SvFLAGS(cSVOP(o)->op_sv) |= SVF_READONLY;
    return o;
}

OP* ck_trunc(OP* o) {
    if (o->op_flags & OPFLAG_HAS_CHILDREN) {
        OP* kid = cUNOP(o)->op_first;
        if (kid->op_type == OP_null)
            kid = kid->op_sibling;
        if (is_bareword(kid))
            o->op_flags |= OPFLAG_SPECIAL_FORM;   // truncate FH
    }
    return ck_fun(o);
}

// Resolves a constant name while compiling: the constant child is turned in place into a gv op, so
// no lookup by name is left for run time. Any other child is left for the operator, with the
// strict-refs hint recorded in op_private.
OP* ck_rvconst(OP* o) {
    OP* kid = cUNOP(o)->op_first;
    o->op_private |= static_cast<U8>(hints & HINT_STRICT_REFS);
    if (kid->op_type != OP_const)
        return o;

    I32 want;
    switch (o->op_type) {
    case OP_rv2sv: want = SVt_PV; break;
    case OP_rv2av: want = SVt_PVAV; break;
    case OP_rv2hv: want = SVt_PVHV; break;
    case OP_rv2cv: want = SVt_PVCV; break;
    default: want = SVt_PVGV; break;
    }
    I32 iscv = o->op_type == OP_rv2cv ? GV_ADDMULTI : 0;
    const char* name = SvPV_nolen(cSVOP(kid)->op_sv);
    GV* gv = nullptr;
    // Look it up; if that finds nothing, retry creating it as a code symbol.
    for (int tries = 0; !gv && tries < 4; ++tries, ++iscv) {
        // If iscv starts at 0, the first pass asks for the kind this operator wants; later passes
        // have it at 1 to 3, which adds to the flags and asks for SVt_PVCV instead. A name already
        // marked as entered is looked up without GV_ADD.
        I32 add = iscv | ((kid->op_private & OPPRIV_NAME_ENTERED) ? 0 : GV_ADD);
        gv = gv_fetchpv(name, add, iscv ? static_cast<I32>(SVt_PVCV) : want);
    }
    if (!gv)
        gv = gv_fetchpv(name, GV_ADD | GV_ADDMULTI, want);
    retype(kid, OP_gv);
    kid->op_private = 0;   // the constant's bits mean nothing on a gv
    // Released only after the last lookup, because name points into this value. The op then takes
    // a counted reference of its own to the gv.
    sv_free(cSVOP(kid)->op_sv);
    cGVOP(kid)->op_gv = static_cast<GV*>(sv_newref(gv));
    return o;
}

OP* ck_gvconst(OP* o) {
    o = fold_constants(o);
    if (o->op_type == OP_const)
        retype(o, OP_gv);
    return o;
}

OP* ck_retarget(OP*) {
    croak("NOT IMPL LINE %d", 3712);
}

} // namespace zarn
