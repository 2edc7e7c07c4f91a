// Context propagation (void, scalar, list), lvalue and reference marking,
// lexical declarations and the small wrappers the grammar uses.
#include <cstdio>
#include <cstring>

#include "compiler/op_internal.h"
#include "compiler/pad.h"
#include "runtime/scope.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/mg.h"
#include "values/sv.h"

namespace zarn {

// Scalar targets seen by mod; 10000 or more stands for a whole aggregate.
I32 modify_count;

namespace {

// newASSIGNOP compares modify_count with a literal 10000, so both values must change together.
// Scalars seen after an aggregate push the count past 10000, which still reads as an aggregate.
// For `($x, $y) = split ...` the count is 2, and a constant split limit of 0 becomes 3.
constexpr I32 MODIFY_AGGREGATE = 10000;

// The type and its ppaddr entry must change together, or the op would run as its former kind.
// Flags, children and op_targ stay, so the new type has to fit the same op layout.
inline void retype(OP* o, I32 type) {
    o->op_type = static_cast<U16>(type);
    o->op_ppaddr = ppaddr[type];
}

// Known without list means scalar, and scalarvoid leaves the same two bits. So scalar() leaves an
// op that is already void alone, while scalarvoid still works on one that is already scalar.
inline void want_scalar(OP* o) {
    o->op_flags = static_cast<U8>((o->op_flags & ~OPFLAG_WANT_LIST) | OPFLAG_WANT_KNOWN);
}

// A split still writing to @_ implicitly.
void check_implicit_split(OP* o) {
    // newASSIGNOP fills op_pmreplroot when a split stores straight into a package array, and that
    // keeps such a split from being reported here.
    OP* kid = first_kid(o);
    if (kid && kid->op_type == OP_pushre && !kid->op_targ && !cPMOP(kid)->op_pmreplroot)
        deprecate("implicit split to @_");
}

// The operands after a branch's condition take the context of the branch.
OP* each_branch(OP* o, OP* (*context)(OP*)) {
    // The loop starts after op_first because newLOGOP and newCONDOP have already put the condition
    // in scalar context through scalar_boolean.
    for (OP* kid = cUNOP(o)->op_first->op_sibling; kid; kid = kid->op_sibling)
        context(kid);
    return o;
}

// All children but the last in void context; the caller handles the last.
OP* void_all_but_last(OP* o) {
    OP* kid = first_kid(o);
    for (; kid && kid->op_sibling; kid = kid->op_sibling)
        scalarvoid(kid);
    // Walking a statement op in scalarvoid moves curcop to that statement for the sake of
    // warnings, so it is put back before the last child is handled.
    curcop = &compiling;
    return kid;
}

// A block's statements but the last run in void context; the last gives
// the block's value (leave and leavetry tell their enter op too).
OP* each_statement(OP* o, OP* (*context)(OP*)) {
    // The enter op must get its context before void_all_but_last reaches it. Once scalarvoid has
    // set the known bit, list() would return without doing anything.
    if (o->op_type == OP_leave || o->op_type == OP_leavetry)
        context(cLISTOP(o)->op_first);
    if (o->op_flags & OPFLAG_HAS_CHILDREN)
        context(void_all_but_last(o));
    curcop = &compiling;
    return o;
}

} // namespace

bool compile_errors_seen() { return error_count != 0; }

OP* scalar(OP* o) {
    // The first context wins: an op whose context is known is returned untouched together with its
    // subtree. After a compile error nothing is marked, so callers cannot count on the flags being
    // there.
    if (!o || (o->op_flags & OPFLAG_WANT_KNOWN) || compile_errors_seen())
        return o;
    want_scalar(o);
    if (op_has_trait(o->op_type, OPTRAIT_BRANCH))
        return each_branch(o, scalar);
    if (op_has_trait(o->op_type, OPTRAIT_SEQUENCE))
        return each_statement(o, scalar);
    switch (o->op_type) {
    case OP_repeat:
        if (o->op_private & OPPRIV_LIST_REPEAT)
            op_nullify(cLISTOP(cBINOP(o)->op_first)->op_first);
        scalar(cBINOP(o)->op_first);
        break;
    case OP_list:
        // A list in scalar context acts as the comma operator: for (4, 5, 6) the first two run in
        // void context and 6 gives the value.
        each_statement(o, scalar);
        break;
    case OP_split:
        check_implicit_split(o);
        [[fallthrough]];
    default:
        for (OP* kid = first_kid(o); kid; kid = kid->op_sibling)
            scalar(kid);
        break;
    }
    return o;
}

OP* list(OP* o) {
    if (!o || (o->op_flags & OPFLAG_WANT_KNOWN) || compile_errors_seen())
        return o;
    o->op_flags |= OPFLAG_WANT_KNOWN | OPFLAG_WANT_LIST;
    if (op_has_trait(o->op_type, OPTRAIT_BRANCH))
        return each_branch(o, list);
    if (op_has_trait(o->op_type, OPTRAIT_SEQUENCE))
        return each_statement(o, list);
    switch (o->op_type) {
    case OP_repeat:
    case OP_flop:
        list(cBINOP(o)->op_first);
        break;
    case OP_list:
        listkids(o);
        break;
    default:
        if (!(o->op_flags & OPFLAG_HAS_CHILDREN))
            break;
        // A missing op_next is the sign of a constant range, because newRANGE links every other
        // range before returning it. newFOROP links a constant range itself to keep it from being
        // expanded here, so linking a range earlier changes which path it takes.
        if (!o->op_next && cUNOP(o)->op_first->op_type == OP_flop) {
            // A constant range (1..10): build the list now.
            list(cUNOP(o)->op_first);
            return gen_constant_list(o);
        }
        listkids(o);
        break;
    }
    return o;
}

OP* scalarvoid(OP* o) {
    if (!o || compile_errors_seen())
        return o;
    if (o->op_flags & OPFLAG_WANT_LIST)
        return o;   // list context was asked for
    o->op_flags |= OPFLAG_WANT_KNOWN;
    if (op_has_trait(o->op_type, OPTRAIT_BRANCH))
        return each_branch(o, scalarvoid);

    const char* useless = nullptr;
    I32 type = o->op_type;
    // A block already made void keeps its statements' contexts: walking it
    // again at every enclosing level would cost the square of the nesting
    // and repeat its warnings.
    if ((type == OP_scope || type == OP_leave || type == OP_leavetry || type == OP_leaveloop) &&
        (o->op_private & OPPRIV_VOID_CONTEXT))
        return o;
    switch (type) {
    case OP_rv2gv:
    case OP_rv2sv:
    case OP_rv2av:
    case OP_rv2hv:
        // An op marked as introducing, as `local $x` is, has an effect of its own and is not
        // reported.
        if (!(o->op_private & OPPRIV_INTRODUCE) &&
            (!o->op_sibling || o->op_sibling->op_type != OP_readline))
            useless = "a variable";
        break;
    case OP_nextstate:
    case OP_dbstate:
        curcop = cCOP(o);   // warnings name this statement's line
        break;
    case OP_const: {
        SV* sv = cSVOP(o)->op_sv;
        // Numeric 0 and 1 stay quiet while 5 is reported. The string test looks at two characters
        // only, so "dinner" is quiet as well, but "d" is too short to match and is reported.
        if (dowarn && sv) {
            useless = "a constant";
            if ((SvFLAGS(sv) & (SVF_INT_OK | SVF_NUM_OK)) && (SvNV(sv) == 0.0 || SvNV(sv) == 1.0))
                useless = nullptr;
            else if (SvPOK(sv) && SvCUR(sv) >= 2 &&
                     (!std::strncmp(SvPVX(sv), "di", 2) || !std::strncmp(SvPVX(sv), "ds", 2) ||
                      !std::strncmp(SvPVX(sv), "ig", 2)))
                useless = nullptr;   // the old "di"/"ds"/"ig" idioms
        }
        op_nullify(o);   // a constant in void context is not run
        // The op outlives its constant, so its pointer is cleared before the value is released;
        // otherwise freeing the op later could reach a value already given up.
        cSVOP(o)->op_sv = nullptr;
        sv_free(sv);
        break;
    }
    // Nobody reads the result in void context, so the old value need not be kept and the prefix
    // form does the same work.
    case OP_postinc:
        retype(o, OP_preinc);
        break;
    case OP_postdec:
        retype(o, OP_predec);
        break;
    case OP_repeat:
        scalarvoid(cBINOP(o)->op_first);
        useless = op_desc[type];
        break;
    case OP_null:
        // A nulled op keeps its former type in op_targ, so a nulled statement can still supply the
        // line for warnings.
        if (op_has_trait(o->op_targ, OPTRAIT_STATEMENT))
            curcop = cCOP(o);
        // bind_match wraps a transliteration in a null op with this flag. Stopping here keeps its
        // operand, which is really used, from being reported as useless.
        if (o->op_flags & OPFLAG_STACKED_OPERAND)
            break;
        [[fallthrough]];
    case OP_enter:
    case OP_entertry:
    case OP_scalar:
        if (!(o->op_flags & OPFLAG_HAS_CHILDREN))
            break;
        [[fallthrough]];
    case OP_scope:
    case OP_leave:
    case OP_leavetry:
    case OP_leaveloop:
        // This is the mark tested before the switch, and it makes a second walk over the same
        // block stop at once.
        o->op_private |= OPPRIV_VOID_CONTEXT;
        [[fallthrough]];
    case OP_lineseq:
    case OP_list:
        for (OP* kid = first_kid(o); kid; kid = kid->op_sibling)
            scalarvoid(kid);
        break;
    case OP_delete:
        o->op_private |= OPPRIV_VOID_CONTEXT;
        break;
    case OP_split:
        check_implicit_split(o);
        break;
    default:
        // newASSIGNOP puts the stacked flag on operators such as `$x += 1`, which change their
        // target. Without the flag a foldable operator only computes a value, so `$x + 1` is
        // reported.
        if (op_has_trait(type, OPTRAIT_VALUE_ONLY) ||
            ((opargs[type] & ARGFLAG_FOLDABLE) && !(o->op_flags & OPFLAG_STACKED_OPERAND))) {
            if (!(o->op_private & OPPRIV_INTRODUCE))
                useless = op_desc[type];
        }
        break;
    }
    if (useless && dowarn)
        warn("Useless use of %s in void context", useless);
    return o;
}

// The kinds scalarvoid passes through to their children (a superset is
// harmless: callers only leave such children alone).
bool void_context_descends(const OP* o) {
    // Keep this in step with the switch in scalarvoid: a kind that starts passing void context to
    // its children there has to be added here.
    switch (o->op_type) {
    case OP_null:
    case OP_enter:
    case OP_entertry:
    case OP_scalar:
    case OP_scope:
    case OP_leave:
    case OP_leavetry:
    case OP_leaveloop:
    case OP_lineseq:
    case OP_list:
    case OP_repeat:
        return true;
    default:
        return op_has_trait(o->op_type, OPTRAIT_BRANCH) || op_has_trait(o->op_type, OPTRAIT_SEQUENCE);
    }
}

OP* listkids(OP* o) {
    if (o && (o->op_flags & OPFLAG_HAS_CHILDREN))
        for (OP* kid = cUNOP(o)->op_first; kid; kid = kid->op_sibling)
            list(kid);
    return o;
}

OP* scalarkids(OP* o) {
    if (o && (o->op_flags & OPFLAG_HAS_CHILDREN))
        for (OP* kid = cUNOP(o)->op_first; kid; kid = kid->op_sibling)
            scalar(kid);
    return o;
}

OP* refkids(OP* o, I32 type) {
    if (o && (o->op_flags & OPFLAG_HAS_CHILDREN))
        for (OP* kid = cUNOP(o)->op_first; kid; kid = kid->op_sibling)
            ref(kid, type);
    return o;
}

OP* scalarseq(OP* o) {
    if (!o)
        return newOP(OP_stub, 0);
    if (op_has_trait(o->op_type, OPTRAIT_SEQUENCE)) {
        // The last statement is left without a context, since whoever uses the block decides
        // whether its value is wanted.
        for (OP* kid = first_kid(o); kid; kid = kid->op_sibling)
            if (kid->op_sibling)
                scalarvoid(kid);
        curcop = &compiling;
    }
    // On a sequence the parenthesis bit has a second meaning: scope() reads it to choose between a
    // real enter/leave pair and a plain OP_scope. block_end must call this function before it
    // unwinds the saves, because that restores hints.
    o->op_flags &= static_cast<U8>(~OPFLAG_PARENTHESISED);
    if (hints & HINT_BLOCK_SCOPE)
        o->op_flags |= OPFLAG_PARENTHESISED;   // the sequence needs a run-time scope
    return o;
}

OP* scalar_boolean(OP* o) {
    // A scalar assignment keeps its value as the first child and its target as the second, so `if
    // ($x = 5)` is caught and `if ($x = $y)` is not.
    if (dowarn && o && o->op_type == OP_sassign && cBINOP(o)->op_first->op_type == OP_const) {
        // The warning takes its line from curcop, so the line is swapped for copline during the
        // call and then restored.
        line_t oldline = curcop->cop_line;
        if (copline != COPLINE_NONE)
            curcop->cop_line = copline;
        warn("Found = in conditional, should be ==");
        curcop->cop_line = oldline;
    }
    return scalar(o);
}

// ---- lvalues ----

OP* mod(OP* o, I32 type) {
    if (!o || compile_errors_seen())
        return o;

    // Here type is the op that will write to o, or 0 when localize asks for `local`. Cases that
    // accept the op break out to the flag settings after the switch; an op that cannot be modified
    // returns before them.
    switch (o->op_type) {
    case OP_const:
        if (!(o->op_private & OPPRIV_ARRAY_BASE))
            goto nomod;
        // newASSIGNOP leaves the right side in eval_start before calling mod. Clearing it reports
        // back that the assignment was done here, and newASSIGNOP then frees the tree and returns
        // null. With `$[ = 1`, later statements copy the base 1 through newSTATEOP.
        if (eval_start && eval_start->op_type == OP_const) {
            // $[ = CONST: the array base changes at compile time.
            compiling.cop_arybase = SvIV(cSVOP(eval_start)->op_sv);
            eval_start = nullptr;
        } else if (!type) {
            // For `local $[` the old base is saved first, so it returns when the enclosing block
            // unwinds its saves, and the base is 0 until then.
            save_I32(&compiling.cop_arybase);
            compiling.cop_arybase = 0;
        } else if (type == OP_refgen) {
            goto nomod;
        } else {
            croak("That use of $[ is unsupported");
        }
        break;

    case OP_entersub:
        if ((type == OP_undef || type == OP_refgen) && !(o->op_flags & OPFLAG_STACKED_OPERAND)) {
            // undef &foo, \&foo: name the sub without calling it.
            retype(o, OP_rv2cv);
            op_nullify(cLISTOP(cUNOP(o)->op_first)->op_first);
            break;
        }
        [[fallthrough]];
    default:
        if (op_has_trait(o->op_type, OPTRAIT_MODIFIED_WHOLE)) {
            modify_count = MODIFY_AGGREGATE;
            break;
        }
        if (op_has_trait(o->op_type, OPTRAIT_MODIFIED_ONE) ||
            (op_has_trait(o->op_type, OPTRAIT_ASSIGN_FORM) && (o->op_flags & OPFLAG_STACKED_OPERAND))) {
            modify_count++;   // one scalar target; ($x += 1) is $x
            break;
        }
    nomod:
        // A loop variable, a sub argument or a reference may be anything.
        if (type == OP_grepstart || type == OP_entersub || type == OP_refgen)
            break;
        {
            char msg[256];
            std::snprintf(msg, sizeof msg, "Can't modify %s in %s", op_desc[o->op_type],
                          type ? op_desc[type] : "local");
            op_yyerror(msg);
        }
        return o;

    case OP_cond_expr:
        // Both arms are marked because either may be chosen at run time. Each arm also adds to
        // modify_count, so `$c ? $x : $y` counts as 2 and the count is an upper bound.
        for (OP* kid = cUNOP(o)->op_first->op_sibling; kid; kid = kid->op_sibling)
            mod(kid, type);
        break;

    case OP_rv2av:
    case OP_rv2hv:
        if (type == OP_refgen && (o->op_flags & OPFLAG_PARENTHESISED)) {
            modify_count = MODIFY_AGGREGATE;
            return o;   // \(@foo) is an ordinary list
        }
        [[fallthrough]];
    case OP_rv2gv:
        // The operand is told which dereference is coming, so for `@$x = (1)` ref marks $x to
        // become an array reference if needed.
        ref(cUNOP(o)->op_first, o->op_type);
        modify_count = MODIFY_AGGREGATE;
        break;

    case OP_rv2sv:
        if (!type && cUNOP(o)->op_first->op_type != OP_gv)
            croak("Can't localize a reference");
        ref(cUNOP(o)->op_first, o->op_type);
        modify_count++;
        break;

    case OP_padav:
    case OP_padhv:
        modify_count = MODIFY_AGGREGATE;
        [[fallthrough]];
    case OP_padsv:
        modify_count++;
        if (!type)
            croak("Can't localize lexical variable %s",
                  SvPVX(AvARRAY(comppad_name)[o->op_targ]));
        break;

    case OP_pushmark:
        break;

    case OP_pos:
    case OP_vec:
    case OP_substr: {
        // The target becomes a lexical lvalue proxy bound by magic.
        char mtype = o->op_type == OP_pos ? '.' : o->op_type == OP_vec ? 'v' : 'x';
        pad_free(o->op_targ);
        o->op_targ = pad_alloc(o->op_type, SVF_PAD_MY);
        SV* sv = pad_sv(o->op_targ);
        sv_upgrade(sv, SVt_PVLV);
        sv_magic(sv, nullptr, mtype, nullptr, 0);
        // A write to the proxy ends up in the string operand, so the child after the first is
        // marked as modified too. mod accepts null, so a missing second child does no harm.
        if (o->op_flags & OPFLAG_HAS_CHILDREN)
            mod(cBINOP(o)->op_first->op_sibling, type);
        break;
    }

    case OP_aelem:
    case OP_helem:
        ref(cBINOP(o)->op_first, o->op_type);
        modify_count++;
        break;

    case OP_scope:
    case OP_leave:
    case OP_enter:
        // A block yields its last statement, so that is the one that becomes the target.
        if (o->op_flags & OPFLAG_HAS_CHILDREN)
            mod(cLISTOP(o)->op_last, type);
        break;

    case OP_null:
        if (!(o->op_flags & OPFLAG_HAS_CHILDREN))
            break;
        // op_targ tells a nulled list from other nulled ops. In a former list every child is a
        // target; in a wrapper, such as the one newLOGOP and newCONDOP return, only the first
        // child is.
        if (o->op_targ != OP_list) {
            mod(cBINOP(o)->op_first, type);
            break;
        }
        [[fallthrough]];
    case OP_list:
        for (OP* kid = cLISTOP(o)->op_first; kid; kid = kid->op_sibling)
            mod(kid, type);
        break;
    }

    // Loop lists and sub arguments get just the modified flag, since they may or may not be
    // written. Assignments add both the special form and container flags, `local` marks the op as
    // introducing and clears special form, and other modifiers add the container flag alone.
    o->op_flags |= OPFLAG_MODIFIED;
    if (type == OP_aassign || type == OP_sassign) {
        o->op_flags |= OPFLAG_SPECIAL_FORM | OPFLAG_AS_CONTAINER;
    } else if (!type) {
        o->op_private |= OPPRIV_INTRODUCE;
        o->op_flags &= static_cast<U8>(~OPFLAG_SPECIAL_FORM);
    } else if (type != OP_grepstart && type != OP_entersub) {
        o->op_flags |= OPFLAG_AS_CONTAINER;
    }
    return o;
}

// Here type is the op that will use o as a container or reference. For `$x->[0][1] = 1`, mod hands
// the outer array to ref, which marks the inner element to vivify an array, then goes on down and
// marks $x the same way. The closing scalar() call is there because a reference is a single value.
OP* ref(OP* o, I32 type) {
    if (!o || compile_errors_seen())
        return o;

    switch (o->op_type) {
    case OP_entersub:
        if (type == OP_defined && !(o->op_flags & OPFLAG_STACKED_OPERAND)) {
            // defined &foo
            retype(o, OP_rv2cv);
            op_nullify(cLISTOP(cUNOP(o)->op_first)->op_first);
            o->op_flags |= OPFLAG_SPECIAL_FORM;
        }
        break;

    case OP_cond_expr:
        for (OP* kid = cUNOP(o)->op_first->op_sibling; kid; kid = kid->op_sibling)
            ref(kid, type);
        break;

    case OP_rv2sv:
        ref(cUNOP(o)->op_first, o->op_type);
        [[fallthrough]];
    case OP_padsv:
        // Only an array or hash dereference asks for vivifying; other users of the scalar leave it
        // unmarked.
        if (type == OP_rv2av || type == OP_rv2hv) {
            o->op_private |= type == OP_rv2av ? OPPRIV_VIVIFY_ARRAY : OPPRIV_VIVIFY_HASH;
            o->op_flags |= OPFLAG_MODIFIED;
        }
        break;

    case OP_rv2av:
    case OP_rv2hv:
        o->op_flags |= OPFLAG_AS_CONTAINER;
        [[fallthrough]];
    case OP_rv2gv:
        ref(cUNOP(o)->op_first, o->op_type);
        break;

    case OP_padav:
    case OP_padhv:
        o->op_flags |= OPFLAG_AS_CONTAINER;
        break;

    case OP_scalar:
    case OP_null:
        if (o->op_flags & OPFLAG_HAS_CHILDREN)
            ref(cBINOP(o)->op_first, type);
        break;

    case OP_aelem:
    case OP_helem:
        ref(cBINOP(o)->op_first, o->op_type);
        if (type == OP_rv2av || type == OP_rv2hv) {
            o->op_private |= type == OP_rv2av ? OPPRIV_VIVIFY_ARRAY : OPPRIV_VIVIFY_HASH;
            o->op_flags |= OPFLAG_MODIFIED;
        }
        break;

    case OP_scope:
    case OP_leave:
    case OP_enter:
    case OP_list:
        if (o->op_flags & OPFLAG_HAS_CHILDREN)
            ref(cLISTOP(o)->op_last, type);
        break;

    default:
        break;
    }
    return scalar(o);
}

OP* my(OP* o) {
    if (!o || compile_errors_seen())
        return o;
    I32 type = o->op_type;
    if (type == OP_list) {
        for (OP* kid = first_kid(o); kid; kid = kid->op_sibling)
            my(kid);
    } else if (type != OP_padsv && type != OP_padav && type != OP_padhv && type != OP_pushmark) {
        char msg[256];
        std::snprintf(msg, sizeof msg, "Can't declare %s in my", op_desc[type]);
        op_yyerror(msg);
        return o;
    }
    o->op_flags |= OPFLAG_MODIFIED;
    // A list is marked as well as its variables. newASSIGNOP tests this bit on the whole left
    // side, so `my ($x, $y) = ...` skips the search for shared variables.
    o->op_private |= OPPRIV_INTRODUCE;
    return o;
}

OP* localize(OP* o, I32 is_my) {
    // The parentheses choose the context: `my ($x)` is a list and `my $x` a scalar. This is
    // settled before my or mod runs, because a context once known is not changed by scalar() or
    // list().
    if (o && (o->op_flags & OPFLAG_PARENTHESISED)) {
        list(o);
    } else {
        scalar(o);
        if (dowarn)
            warn_parens_missing(is_my ? "my" : "local");
    }
    in_my = false;
    return is_my ? my(o) : mod(o, 0);
}

OP* sawparens(OP* o) {
    // The bit is what makes `($x) = f()` a list assignment in newASSIGNOP, although `$x` alone is
    // a scalar target.
    if (o)
        o->op_flags |= OPFLAG_PARENTHESISED;
    return o;
}

OP* invert(OP* o) {
    if (!o)
        return o;
    // The special form flag lets newLOGOP drop this op and swap the operator, turning `!a && b`
    // into `a || b`. The negation built by bind_match lacks the flag and stays.
    return newUNOP(OP_not, OPFLAG_SPECIAL_FORM, scalar(o));
}

OP* scope(OP* o) {
    if (!o)
        return o;
    // A full enter/leave pair is built when scalarseq asked for a run-time scope, and also
    // whenever debugging or tainting is on. Prepending the enter op first gives a sequence, which
    // is then retyped as the leave.
    if ((o->op_flags & OPFLAG_PARENTHESISED) || zarndb || tainting) {
        o = prepend_elem(OP_lineseq, newOP(OP_enter, 0), o);
        retype(o, OP_leave);
    } else if (o->op_type == OP_lineseq) {
        retype(o, OP_scope);
        OP* kid = cLISTOP(o)->op_first;
        // The nulled statement keeps its file glob so that warnings still
        // name the file; op_free releases it with the op.
        if (kid && op_has_trait(kid->op_type, OPTRAIT_STATEMENT))
            op_nullify(kid);
    } else {
        o = newLISTOP(OP_scope, 0, o, nullptr);
    }
    return o;
}

OP* jmaybe(OP* o) {
    if (o && o->op_type == OP_list) {
        // $h{1,2}: the keys joined with $;
        OP* sep = newSVREF(newGVOP(OP_gv, 0, gv_fetchpv(";", true, SVt_PV)));
        o = convert(OP_join, 0, prepend_elem(OP_list, sep, o));
    }
    return o;
}

OP* bind_match(I32 type, OP* left, OP* right) {
    if (right->op_type != OP_match && right->op_type != OP_subst && right->op_type != OP_trans)
        right = pmruntime(newPMOP(OP_match, 0), right, nullptr);
    right->op_flags |= OPFLAG_STACKED_OPERAND;
    // Substitution and transliteration write to the left side, so it must be a valid lvalue; a
    // plain match only reads it, and may be bound to any expression.
    if (right->op_type != OP_match)
        left = mod(left, right->op_type);
    OP* o;
    if (right->op_type == OP_trans)
        o = newBINOP(OP_null, OPFLAG_STACKED_OPERAND, scalar(left), right);
    else
        o = prepend_elem(right->op_type, scalar(left), right);
    if (type == OP_not)
        return newUNOP(OP_not, 0, scalar(o));
    return o;
}

OP* assertref(OP* o) {
    I32 type = o->op_type;
    if (type != OP_aelem && type != OP_helem) {
        char msg[256];
        std::snprintf(msg, sizeof msg, "Can't use subscript on %s", op_desc[type]);
        op_yyerror(msg);
        if (type == OP_rv2hv || type == OP_entersub)
            warn("(Did you mean $ or @ instead of %c?)\n", type == OP_rv2hv ? '%' : '&');
    }
    return o;
}

// ---- dereferences ----

OP* newSVREF(OP* o) {
    // A padany op already holds its slot in op_targ, so the sigil only has to settle the type.
    // Anything else computes a reference at run time and therefore runs in scalar context.
    // newAVREF and newHVREF follow the same rule.
    if (o->op_type == OP_padany) {
        retype(o, OP_padsv);
        return o;
    }
    return newUNOP(OP_rv2sv, 0, scalar(o));
}

OP* newAVREF(OP* o) {
    if (o->op_type == OP_padany) {
        retype(o, OP_padav);
        return o;
    }
    return newUNOP(OP_rv2av, 0, scalar(o));
}

OP* newHVREF(OP* o) {
    if (o->op_type == OP_padany) {
        retype(o, OP_padhv);
        return o;
    }
    return newUNOP(OP_rv2hv, 0, scalar(o));
}

OP* newGVREF(I32 type, OP* o) {
    // For map the operand is wrapped in a null op and not treated as a glob, so ref is never
    // applied to it.
    if (type == OP_mapstart)
        return newUNOP(OP_null, 0, o);
    return ref(newUNOP(OP_rv2gv, OPFLAG_AS_CONTAINER, o), type);
}

OP* newCVREF(I32 flags, OP* o) {
    return newUNOP(OP_rv2cv, flags, scalar(o));
}

OP* oopsAV(OP* o) {
    switch (o->op_type) {
    // A lexical comes back under a new dereference op, while a package variable is retyped in
    // place. Callers must therefore carry on with the returned op and not the one they passed in.
    case OP_padsv:
        retype(o, OP_padav);
        return ref(newUNOP(OP_rv2av, 0, scalar(o)), OP_rv2av);
    case OP_rv2sv:
        retype(o, OP_rv2av);
        ref(o, OP_rv2av);
        break;
    default:
        warn("oops: oopsAV");
        break;
    }
    return o;
}

OP* oopsHV(OP* o) {
    switch (o->op_type) {
    // Unlike oopsAV, this also accepts the array forms, so an op already turned into an array can
    // still become a hash.
    case OP_padsv:
    case OP_padav:
        retype(o, OP_padhv);
        return ref(newUNOP(OP_rv2hv, 0, scalar(o)), OP_rv2hv);
    case OP_rv2sv:
    case OP_rv2av:
        retype(o, OP_rv2hv);
        ref(o, OP_rv2hv);
        break;
    default:
        warn("oops: oopsHV");
        break;
    }
    return o;
}

OP* oopsCV(OP*) {
    croak("NOT IMPL LINE %d", 3156);
}

} // namespace zarn
