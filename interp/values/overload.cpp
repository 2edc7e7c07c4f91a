// Operator overloading: building a class's method table from %OVERLOAD
// when an object is blessed, and running an overloaded operator with the
// fallbacks that derive missing operators from others.
#include "values/overload.h"

#include <cstring>
#include <string>

#include "state/ops.h"
#include "state/state.h"
#include "support/callflags.h"
#include "support/diag.h"
#include "values/av.h"
#include "values/callout.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"

namespace zarn {

// Each row of overload.def is cut down to its key string here, so the order of the rows decides
// which method number a string belongs to. The strings are used as keys into %OVERLOAD, in the
// croak messages and as the operator name handed to a nomethod sub.
const char* const AMG_names[AMG_COUNT] = {
#define AMG_ROW(name, key) key,
#include "values/overload.def"
#undef AMG_ROW
};

namespace {

// The table's counts go when the stash drops the magic (rebuild or
// destruction); the text itself is freed by the magic code.
int amt_free(SV*, MAGIC* mg)
{
    // Each filled entry owns one count, taken in Gv_AMupdate. It is cleared before sv_free, so
    // that code run by the release finds null and not a pointer to a freed sub.
    if (AMT* amt = reinterpret_cast<AMT*>(mg->mg_text)) {
        for (int i = 1; i < AMG_COUNT; ++i) {
            CV* cv = amt->table[i];
            amt->table[i] = nullptr;
            if (cv)
                sv_free(reinterpret_cast<SV*>(cv));
        }
    }
    return 0;
}

MGVTBL vtbl_amt = {nullptr, nullptr, nullptr, nullptr, amt_free};

// The generations are not compared here: a table that has gone stale stays in use until
// Gv_AMupdate is called for the stash again.
AMT* stash_table(HV* stash)
{
    MAGIC* mg = mg_find(reinterpret_cast<SV*>(stash), 'c');
    return mg ? reinterpret_cast<AMT*>(mg->mg_text) : nullptr;
}

// The table of the class of sv's referent, when sv carries the flag.
AMT* table_of(SV* sv)
{
    if (!sv || !SvAMAGIC(sv) || !SvROK(sv))
        return nullptr;
    SV* ref = SvRV(sv);
    if (!ref || !SvOBJECT(ref) || !SvSTASH(ref))
        return nullptr;
    return stash_table(SvSTASH(ref));
}

// Reads SvRV without a check, so sv must already be known to be a reference. A referent without a
// named class gives an empty string, which "%s" can print.
const char* class_name(SV* sv)
{
    SV* ref = SvRV(sv);
    return ref && SvOBJECT(ref) && SvSTASH(ref) && HvNAME(SvSTASH(ref)) ? HvNAME(SvSTASH(ref)) : "";
}

[[noreturn]] void not_a_sub() { croak("Not a subroutine reference in %%OVERLOAD"); }

// One %OVERLOAD value as a subroutine (null: no entry).
CV* overload_cv(HV* stash, SV* sv, int i)
{
    // Only a missing slot or the shared sv_undef counts as no entry. Any other value must lead to
    // a sub or the function croaks. The CV returned is borrowed; the caller takes its own count.
    if (!sv || sv == &sv_undef)
        return nullptr;
    CV* cv = nullptr;
    switch (SvTYPE(sv)) {
    case SVt_PVAV:
    case SVt_PVHV:
        not_a_sub();
    case SVt_PVCV:
        cv = reinterpret_cast<CV*>(sv);
        break;
    case SVt_PVGV: {
        GV* gv = reinterpret_cast<GV*>(sv);
        cv = GvGP(gv) ? GvCV(gv) : nullptr;
        if (!cv) {
            HV* st;
            GV* found;
            cv = sv_2cv(sv, &st, &found, 0);
        }
        break;
    }
    default:
        if (SvROK(sv)) {
            SV* ref = SvRV(sv);
            if (!ref || SvTYPE(ref) != SVt_PVCV)
                not_a_sub();
            cv = reinterpret_cast<CV*>(ref);
        } else if (SvOK(sv)) {
            // A plain string is a method name, looked up starting from the class being blessed.
            // The lookup can answer with &sv_yes, which is not a glob and must not be read as one.
            GV* gv = gv_fetchmethod(stash, SvPV_nolen(sv));
            if (gv && reinterpret_cast<SV*>(gv) != &sv_yes && GvGP(gv))
                cv = GvCV(gv);
        }
        break;
    }
    if (!cv)
        croak("Method for operation %s not found in package %.256s during blessing\n", AMG_names[i],
              HvNAME(stash) ? HvNAME(stash) : "");
    return cv;
}

// Runs cv in scalar context on the operands; the result is mortal.
SV* call_overload(CV* cv, SV* first, SV* second, SV* third, const char* opname)
{
    SV* args[4] = {first, second, third, opname ? sv_2mortal(newSVpv(opname, 0)) : nullptr};
    Callout call;
    call.code = reinterpret_cast<SV*>(cv);
    call.args = args;
    call.nargs = opname ? 4 : 3;
    call.result = sv_newmortal();
    run_callout(call);
    return call.result;
}

// Both range tests depend on the row order in overload.def: an operator placed between the end
// points would be treated as a comparison and have its result turned into yes or no.
bool is_numeric_compare(int m) { return m >= AMG_LT && m <= AMG_NE; }
bool is_string_compare(int m) { return m >= AMG_SLT && m <= AMG_SNE; }

// r from "<=>" or "cmp" as the answer of the comparison asked for.
SV* compare_answer(int method, NV r)
{
    bool b;
    // A "<" answered by a "<=>" that returned -1 takes r < 0 and gives sv_yes. A NaN fails each
    // test except the default one, so only "not equal" is then true.
    switch (method) {
    case AMG_LT: case AMG_SLT: b = r < 0; break;
    case AMG_LE: case AMG_SLE: b = r <= 0; break;
    case AMG_GT: case AMG_SGT: b = r > 0; break;
    case AMG_GE: case AMG_SGE: b = r >= 0; break;
    case AMG_EQ: case AMG_SEQ: b = r == 0; break;
    default: b = r != 0; break;
    }
    return b ? &sv_yes : &sv_no;
}

} // namespace

// Returns whether the class has any overload sub. A table built under the current two generations
// is reused; otherwise it is dropped and rebuilt from %OVERLOAD. A table is attached even when it
// is empty, so that the negative answer is remembered too.
bool Gv_AMupdate(HV* stash)
{
    SV* st = reinterpret_cast<SV*>(stash);
    if (MAGIC* mg = mg_find(st, 'c')) {
        AMT* old = reinterpret_cast<AMT*>(mg->mg_text);
        if (old && old->amagic_generation_seen == amagic_generation && old->sub_generation_seen == sub_generation)
            return SvFLAGS(st) & AMT_HAS_METHODS;
        // The old record has to go before a new one is attached, or mg_find could still meet it.
        // Removing it runs amt_free, which gives back the counts on its subs.
        sv_unmagic(st, 'c');
    }
    SvFLAGS(st) &= ~AMT_HAS_METHODS;
    SV** gvp = hv_fetch(stash, "OVERLOAD", 8, 0);
    if (!gvp || !*gvp || SvTYPE(*gvp) != SVt_PVGV || !GvGP(reinterpret_cast<GV*>(*gvp)))
        return false;
    HV* hv = GvHV(reinterpret_cast<GV*>(*gvp));
    if (!hv)
        return false;

    // Zeroing matters: null is how the lookups, the cleanup below and amt_free recognise an
    // operator with no sub.
    AMT amt{};
    amt.sub_generation_seen = sub_generation;
    amt.amagic_generation_seen = amagic_generation;
    SV** fb = hv_fetch(hv, "fallback", 8, 0);
    // 3 is a true value, 1 a defined but false one, 2 a missing or undefined one. In amagic_call,
    // above 1 allows an operator to be derived from others, and 3 also lets the ordinary operation
    // run when nothing is found; with 1 neither happens.
    amt.fallback = fb && *fb && SvTRUE(*fb) ? 3 : fb && *fb && SvOK(*fb) ? 1 : 2;
    bool any = false;
    for (int i = 1; i < AMG_COUNT; ++i) {
        SV** svp = hv_fetch(hv, AMG_names[i], static_cast<I32>(std::strlen(AMG_names[i])), 0);
        CV* cv;
        // A die here must not leave counts behind in the local table.
        try {
            cv = overload_cv(stash, svp ? *svp : nullptr, i);
        } catch (...) {
            for (int j = 1; j < i; ++j)
                if (amt.table[j])
                    sv_free(reinterpret_cast<SV*>(amt.table[j]));
            throw;
        }
        if (cv) {
            amt.table[i] = reinterpret_cast<CV*>(sv_newref(reinterpret_cast<SV*>(cv)));
            any = true;
        }
    }
    // sv_magic copies the bytes of amt, so the counts taken above now belong to the copy and must
    // not be released here. The hook table is then set by hand, because amt_free is what returns
    // those counts.
    sv_magic(st, nullptr, 'c', reinterpret_cast<const char*>(&amt), static_cast<I32>(sizeof amt));
    if (MAGIC* mg = mg_find(st, 'c'))
        mg->mg_vtbl = &vtbl_amt;
    if (any)
        SvFLAGS(st) |= AMT_HAS_METHODS;
    return any;
}

SV* amagic_call(SV* left, SV* right, int method, int flags)
{
    if (method <= 0 || method >= AMG_COUNT)
        return nullptr;
    const bool assign = flags & AMGf_assign;
    const int assignshift = assign ? 1 : 0;
    AMT* ltab = (flags & AMGf_noleft) ? nullptr : table_of(left);
    AMT* rtab = nullptr;
    AMT* last = ltab;          // the table consulted last
    CV* cv = nullptr;
    // The number of the method actually chosen. Where it differs from method, the steps after the
    // call know that the result must be converted or stored.
    int off = method;
    bool swapped = false;      // the operands go to the method right first
    bool third_undef = assign; // the assignment form gets undef as third argument
    bool store_left = false;   // ++/-- through + or -: the result goes into left
    bool nomethod = false;
    bool inplace = assign || method == AMG_INC || method == AMG_DEC;

    // The assignment form sits one place after its operator: "+=" tries AMG_ADD + 1 first, then
    // AMG_ADD if fallback is above 1. For a plain operator assignshift is 0 and there is just one
    // lookup.
    if (ltab && ((cv = ltab->table[off = method + assignshift]) ||
                 (assign && ltab->fallback > 1 && (cv = ltab->table[off = method])))) {
        // the left operand's own method
    } else if (ltab && ltab->fallback > 1 && (flags & AMGf_unary)) {
        CV** t = ltab->table;
        switch (method) {
        case AMG_INC:
        case AMG_DEC: {
            // With only "+" defined, ++ becomes a call with (left, 1, undef), sv_yes standing for
            // the 1. The result is copied into left after the call.
            int base = method == AMG_INC ? AMG_ADD : AMG_SUBTRACT;
            if ((cv = t[off = base + 1])) {
                third_undef = true;
            } else if ((cv = t[off = base])) {
                third_undef = true;
                store_left = true;
            }
            right = &sv_yes;
            break;
        }
        case AMG_BOOL:
            (cv = t[off = AMG_NUMBER]) || (cv = t[off = AMG_STRING]);
            break;
        case AMG_STRING:
            (cv = t[off = AMG_NUMBER]) || (cv = t[off = AMG_BOOL]);
            break;
        case AMG_NUMBER:
            (cv = t[off = AMG_STRING]) || (cv = t[off = AMG_BOOL]);
            break;
        case AMG_COPY: {
            SV* ref = SvRV(left);
            if (ref && !SvROK(ref) && SvTYPE(ref) <= SVt_PVMG) {
                // the default copy of a plain scalar object
                SV* copy = newSVsv(ref);
                // sv_bless works through a reference, hence the temporary one. It holds the only
                // count once copy is released; the extra sv_newref keeps the copy alive when tmp
                // goes, so the caller receives exactly one count.
                SV* tmp = newRV(copy);
                sv_free(copy);
                sv_bless(tmp, SvSTASH(ref));
                sv_newref(copy);
                sv_free(tmp);
                return copy;
            }
            break;
        }
        case AMG_ABS: {
            // Needs a way to test the sign and a way to negate. For an object worth -5, "less than
            // 0" is true and 0 - (-5) gives 5; for one worth 5, left itself is returned.
            int cmp = t[AMG_LT] ? AMG_LT : t[AMG_NCMP] ? AMG_NCMP : 0;
            if (cmp && ((cv = t[off = AMG_NEG]) || (cv = t[off = AMG_SUBTRACT]))) {
                SV* zero = sv_2mortal(newSViv(0));
                SV* less = amagic_call(left, zero, cmp, AMGf_noright);
                bool negative = less && (cmp == AMG_LT ? SvTRUE(less) : SvNV(less) < 0);
                if (!negative)
                    return left;
                if (off == AMG_SUBTRACT) {
                    // 0 - left: the object first, flagged as swapped
                    right = zero;
                    swapped = true;
                }
            }
            break;
        }
        case AMG_NEG:
            if ((cv = t[off = AMG_SUBTRACT])) {
                right = sv_2mortal(newSViv(0));
                swapped = true;
            }
            break;
        default:
            break;
        }
        if (!cv)
            goto not_found;
    } else if (!(flags & AMGf_noright) && (rtab = table_of(right)) && (last = rtab) &&
               (cv = rtab->table[off = method])) {
        // the right operand's method gets (right, left)
        SV* t = left;
        left = right;
        right = t;
        swapped = true;
        // The plain operator is used here even for an assignment: $n += $obj calls the object's
        // "+" with ($obj, $n, yes), and amagic_binary stores the result in $n.
        third_undef = false;
    } else if (((ltab && ltab->fallback > 1) || (rtab && rtab->fallback > 1)) && !(flags & AMGf_unary)) {
        AMT* tab = ltab && ltab->fallback > 1 ? ltab : rtab;
        swapped = tab != ltab;
        last = tab;
        switch (method) {
        case AMG_REPEAT:
        case AMG_REPEAT_ASSIGN:
        case AMG_CONCAT:
        case AMG_CONCAT_ASSIGN:
            return nullptr;
        default:
            // Comparisons can be derived from "<=>" or "cmp"; -1 means there is nothing to derive
            // from. When the right operand's table is used the operands are exchanged and the
            // result is not negated, so the sub must heed its third argument.
            off = is_numeric_compare(method) ? AMG_NCMP : is_string_compare(method) ? AMG_SCMP : -1;
            break;
        }
        if (off != -1)
            cv = tab->table[off];
        if (!cv)
            goto not_found;
        if (swapped) {
            SV* t = left;
            left = right;
            right = t;
        }
    } else {
        goto not_found;
    }
    goto call;

// The jumps here happen before any exchange of operands, so left and right still stand in source
// order and are exchanged below only if the right operand's class supplies the nomethod sub.
not_found:
    if (ltab && ltab->table[AMG_NOMETHOD]) {
        cv = ltab->table[AMG_NOMETHOD];
        swapped = false;
    } else if (last && last->table[AMG_NOMETHOD]) {
        cv = last->table[AMG_NOMETHOD];
        swapped = last != ltab;
        if (swapped) {
            SV* t = left;
            left = right;
            right = t;
        }
    } else {
        // An object whose class no longer has a table, and the conversions
        // (and !, which is defined through them): the ordinary operation.
        if (!ltab && !last && !(rtab = table_of(right)))
            return nullptr;
        if (method == AMG_BOOL || method == AMG_STRING || method == AMG_NUMBER || method == AMG_NOT)
            return nullptr;
        if (!last)
            last = rtab;
        // Only a true fallback reaches the ordinary operation from here; 1 and 2 both end in the
        // croak.
        if (last && last->fallback >= 3)
            return nullptr;
        bool lobj = left && SvAMAGIC(left) && SvROK(left);
        bool robj = right && SvAMAGIC(right) && SvROK(right);
        const char* lpre = lobj ? "in overloaded package " : "has no overloaded magic";
        const char* rpre = robj ? "in overloaded package " : "has no overloaded magic";
        croak("Operation `%s': no method found,\n\tleft argument %s%.256s,\n\tright argument %s%.256s",
              AMG_names[method + assignshift], lpre, lobj ? class_name(left) : "", rpre,
              robj ? class_name(right) : "");
    }
    nomethod = true;
    inplace = false;

call:
    // After $b = $a the two share a referent with count 2, so $b += 1 would change $a as well. The
    // nested call returns the new referent with a count that left takes over; on null, left goes
    // on sharing. Excluding AMG_COPY keeps the copy from asking for another copy.
    if (inplace && !swapped && left && SvROK(left) && SvRV(left) && SvREFCNT(SvRV(left)) > 1 && method != AMG_COPY) {
        // The method changes left in place: give it its own referent first.
        SV* copy = amagic_call(left, &sv_undef, AMG_COPY, AMGf_noright | AMGf_unary);
        if (copy) {
            SV* old = SvRV(left);
            SvRV(left) = copy;
            sv_free(old);
        }
    }
    SV* third = third_undef && !swapped ? &sv_undef : swapped ? &sv_yes : &sv_no;
    SV* result = call_overload(cv, left, right ? right : &sv_undef, third,
                               nomethod ? AMG_names[method + assignshift] : nullptr);
    if (nomethod)
        return nullptr;
    if (off == AMG_NCMP && is_numeric_compare(method))
        return compare_answer(method, SvNV(result));
    if (off == AMG_SCMP && is_string_compare(method))
        return compare_answer(method, SvNV(result));
    if (store_left || ((method == AMG_INC || method == AMG_DEC) && off != method)) {
        if (result != left)
            sv_setsv(left, result);
        return left;
    }
    if (method == AMG_COPY) {
        if (!SvROK(result))
            croak("Copy method did not return a reference");
        // The copy is returned as the bare referent with its own count, because result is mortal
        // and may take its reference away later.
        return sv_newref(SvRV(result));
    }
    return result;
}

bool amagic_binary(int method)
{
    SV** sp = stack_sp;
    SV* left = sp[-1];
    // Read before the call, so that the answer does not depend on what op points to once a method
    // has run.
    bool assign = op->op_flags & OPFLAG_STACKED_OPERAND;
    SV* result = amagic_call(left, sp[0], method, assign ? AMGf_assign : 0);
    if (!result)
        return false;
    // The method may have caused the stack to be reallocated, so the earlier sp cannot be used. On
    // the null return above both operands are still in place for the ordinary operation.
    sp = stack_sp;
    if (assign) {
        // The variable itself has to end up on the stack, so the result is copied into it first,
        // unless the method returned that same SV, and its set magic is run.
        if (result != left)
            sv_setsv(left, result);
        if (SvSMAGICAL(left))
            mg_set(left);
        result = left;
    }
    sp[-1] = result;
    stack_sp = sp - 1;
    return true;
}

bool amagic_unary(int method)
{
    // The result replaces the operand in its slot, so the stack depth does not change; on null the
    // slot is left for the ordinary operation.
    SV* result = amagic_call(*stack_sp, &sv_undef, method, AMGf_noright | AMGf_unary);
    if (!result)
        return false;
    *stack_sp = result;
    return true;
}

} // namespace zarn
