// The core room: the operators that run most often (variable access,
// statement boundaries, the short-circuit operators, scalar and list
// assignment, element access with autovivification, blocks and foreach
// stepping); defined and undef; references and objects (ref, bless,
// anonymous subs, prototypes, the $#array scalar).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "driver/driver.h"
#include "runtime/ops/numeric.h"
#include "runtime/ops/string.h"
#include "runtime/pp.h"
#include "support/diag.h"
#include "values/callout.h"

namespace zarn {

// ---- helpers shared with the control-flow operators ----

SV** block_results(SV** base, SV** sp, I32 want, bool pad_temps_ok, bool is_void)
{
    // A copy may FETCH (a tied value) and move the stack: slots by offset.
    const ptrdiff_t first = base - stack_base;
    const ptrdiff_t last = sp - stack_base;
    if (want == WANT_LIST) {
        ptrdiff_t dst = first;
        for (ptrdiff_t p = first + 1; p <= last; ++p) {
            SV* sv = stack_base[p];
            if (!sv)
                sv = &sv_undef;
            else if (!(SvTEMP(sv) || (pad_temps_ok && SvPADTMP(sv))))
                sv = sv_mortalcopy(sv);
            stack_base[++dst] = sv;
        }
        return stack_base + dst;
    }
    if (is_void)
        return base;
    SV* result = &sv_undef;
    if (sp > base && *sp) {
        SV* top = *sp;
        result = (SvTEMP(top) || (pad_temps_ok && SvPADTMP(top))) ? top : sv_mortalcopy(top);
        base = stack_base + first;
        sp = stack_base + last;
    }
    if (sp <= base) {
        sp = base;
        EXTEND(sp, 1);
        base = sp;
    }
    base[1] = result;
    return base + 1;
}

// The stack top the innermost block resets to (substitution blocks carry
// no header: the block below them decides).
static inline I32 innermost_base()
{
    for (I32 ix = cxstack_ix; ix >= 0; --ix)
        if (cxstack[ix].cx_type != CXt_SUBST)
            return cxstack[ix].blk.saved_sp;
    return 0;
}

// The context of a block op: its own when known, else the innermost block's.
static inline I32 block_want()
{
    I32 w = op_want(op);
    if (w >= 0)
        return w;
    for (I32 ix = cxstack_ix; ix >= 0; --ix)
        if (cxstack[ix].cx_type != CXt_SUBST)
            return cxstack[ix].blk.want;
    return WANT_SCALAR;
}

void provide_ref(OP* o, SV* sv)
{
    get_magic(sv);
    if (SvOK(sv))
        return;
    if (SvREADONLY(sv))
        croak("%s", no_modify);
    if (SvTYPE(sv) < SVt_RV)
        sv_upgrade(sv, SVt_RV);
    SV* target = (o->op_private & OPPRIV_VIVIFY_HASH) ? static_cast<SV*>(newHV())
                                                       : static_cast<SV*>(newAV());
    SvRV(sv) = target;
    SvFLAGS_on(sv, SVF_REF);
    pp_set_magic(sv);
}

// ---- constants and variables ----

OP* pp_gv()
{
    SV** sp = stack_sp;
    return pp_push(sp, cGVOP(op)->op_gv);
}

// `local $x`: a tied scalar is fetched, which may call out and move the
// stack, so the stack is read afterwards.
[[gnu::noinline]] static OP* gvsv_localized()
{
    SV* sv = save_scalar(cGVOP(op)->op_gv);
    return pp_push(stack_sp, sv);
}

OP* pp_gvsv()
{
    if (op->op_private & OPPRIV_INTRODUCE)
        return gvsv_localized();
    return pp_push(stack_sp, GvSV(cGVOP(op)->op_gv));
}

// A padsv that is assigned to: its value pushed, then the scope's clearing
// of a `my`, or the reference an element access makes.
[[gnu::noinline]] static OP* padsv_modified()
{
    SV* sv = curpad[op->op_targ];
    pp_push(stack_sp, sv);
    if (op->op_private & OPPRIV_INTRODUCE)
        SAVE_CLEARSV(&curpad[op->op_targ]);
    else if (op->op_private & (OPPRIV_VIVIFY_ARRAY | OPPRIV_VIVIFY_HASH))
        provide_ref(op, sv);
    return op->op_next;
}

OP* pp_padsv()
{
    if (op->op_flags & OPFLAG_MODIFIED)
        return padsv_modified();
    return pp_push(stack_sp, curpad[op->op_targ]);
}

OP* pp_gelem()
{
    SV** sp = stack_sp;
    SV* namesv = *sp--;
    SV* gvsv = *sp;
    SV* result = nullptr;
    if (gvsv && SvTYPE(gvsv) == SVt_PVGV) {
        GV* gv = static_cast<GV*>(gvsv);
        STRLEN len;
        const char* name = SvPV(namesv, len);
        SV* slot = nullptr;
        if (!std::strcmp(name, "SCALAR"))
            slot = GvSV(gv);
        else if (!std::strcmp(name, "ARRAY"))
            slot = GvAV(gv);
        else if (!std::strcmp(name, "HASH"))
            slot = GvHV(gv);
        else if (!std::strcmp(name, "CODE"))
            slot = GvCV(gv);
        else if (!std::strcmp(name, "FILEHANDLE"))
            slot = GvIOp(gv);
        else if (!std::strcmp(name, "GLOB"))
            slot = gv;
        if (slot)
            result = newRV(slot);
        else if (!std::strcmp(name, "NAME"))
            result = newSVpv(GvNAME(gv), GvNAMELEN(gv));
        else if (!std::strcmp(name, "PACKAGE") && GvSTASH(gv) && HvNAME(GvSTASH(gv)))
            result = newSVpv(HvNAME(GvSTASH(gv)), 0);
    }
    return pp_result(sp, result ? sv_2mortal(result) : &sv_undef);
}

// An element that is missing, magical or to be made.
[[gnu::noinline]] static OP* aelemfast_general()
{
    SV** sp = stack_sp;
    EXTEND(sp, 1);
    bool lval = op->op_flags & OPFLAG_MODIFIED;
    GV* gv = cGVOP(op)->op_gv;
    AV* av = lval ? GvAVn(gv) : GvAV(gv);
    SV** svp = av ? av_fetch(av, op->op_private, lval) : nullptr;
    *++sp = svp && *svp ? *svp : &sv_undef;
    return pp_next(sp);
}

OP* pp_aelemfast()
{
    // An element that is there ($_[0] in a call) needs no fetch.
    AV* av = GvAV(cGVOP(op)->op_gv);
    if (av && !SvRMAGICAL(av) && op->op_private <= AvFILLp(av)) {
        SV* elem = AvARRAY(av)[op->op_private];
        if (elem && elem != &sv_undef)
            return pp_push(stack_sp, elem);
    }
    return aelemfast_general();
}

// What aelem and helem do with an element fetched for modification.
static inline SV* element_lvalue(SV** svp)
{
    if (op->op_private & OPPRIV_INTRODUCE)
        return save_svref(svp);
    if (op->op_private & (OPPRIV_VIVIFY_ARRAY | OPPRIV_VIVIFY_HASH))
        provide_ref(op, *svp);
    return *svp;
}

OP* pp_aelem()
{
    SV* elemsv = stack_sp[0];
    SV* avsv = stack_sp[-1];
    int64_t index = elemsv ? SvIV(elemsv) : 0;
    if (index > 0)
        index -= curcop->cop_arybase;
    // A number beyond 32 bits names no element (its low bits must not).
    bool beyond = (elemsv && SvNOK(elemsv) && !(SvNVX(elemsv) > -2147483649.0 && SvNVX(elemsv) < 2147483648.0)) ||
                  index < INT32_MIN || index > INT32_MAX;
    I32 elem = beyond ? 0 : static_cast<I32>(index);
    if (!avsv || SvTYPE(avsv) != SVt_PVAV) {
        return result_at(1, &sv_undef);
    }
    AV* av = static_cast<AV*>(avsv);
    bool lval = op->op_flags & OPFLAG_MODIFIED;
    // The conversion above and a tied FETCH may call out and move the
    // stack: the result's slot is found by offset.
    SV** svp = beyond ? nullptr : av_fetch(av, elem, lval);
    SV* result;
    if (lval) {
        if (!svp || *svp == &sv_undef) {
            stack_sp -= 1;
            return die(no_aelem, static_cast<int>(elem));
        }
        result = element_lvalue(svp);
    } else {
        result = svp && *svp ? *svp : &sv_undef;
    }
    return result_at(1, result);
}

OP* pp_helem()
{
    SV* keysv = stack_sp[0];
    SV* hvsv = stack_sp[-1];
    if (!hvsv || SvTYPE(hvsv) != SVt_PVHV) {
        return result_at(1, &sv_undef);
    }
    HV* hv = static_cast<HV*>(hvsv);
    STRLEN klen = 0;
    // The key's conversion and a tied FETCH may call out and move the
    // stack: the result's slot is found by offset.
    const char* key = keysv ? SvPV(keysv, klen) : "";
    bool lval = op->op_flags & OPFLAG_MODIFIED;
    SV** svp = hv_fetch(hv, key, static_cast<I32>(klen), lval);
    SV* result;
    if (lval) {
        if (!svp || *svp == &sv_undef) {
            stack_sp -= 1;
            return die(no_helem, key);
        }
        result = element_lvalue(svp);
    } else {
        result = svp && *svp ? *svp : &sv_undef;
    }
    return result_at(1, result);
}

// Pushes the keys and values of hv above sp (list-context %hash).
// A tied hash's FIRSTKEY, NEXTKEY and FETCH may move the stack: the top is
// kept as an offset and each pair pushed after its call-outs.
static SV** push_hash_pairs(SV** sp, HV* hv)
{
    ptrdiff_t top = sp - stack_base;
    hv_iterinit(hv);
    while (HE* he = hv_iternext(hv)) {
        I32 klen;
        char* key = hv_iterkey(he, &klen);
        SV* keysv = sv_2mortal(newSVpv(key, static_cast<STRLEN>(klen)));
        SV* val = hv_iterval(hv, he);
        sp = stack_base + top;
        EXTEND(sp, 2);
        *++sp = keysv;
        *++sp = val ? val : &sv_undef;
        top = sp - stack_base;
    }
    return stack_base + top;
}

// What a symbolic reference (sv, its magic run) stands for: the glob of
// that name, made with a slot of type `type`, or undefined; refused (strict refs, or undef where a container is wanted) means
// the die ran and next is where to resume.
struct SymbolGlob {
    GV* gv;
    bool undefined;
    bool refused;
    OP* next;
};

static SymbolGlob symbol_glob(SV* sv, const char* what, I32 type)
{
    bool strict = op->op_private & OPPRIV_STRICT_REFS;
    if (!SvOK(sv)) {
        if (strict || (op->op_flags & OPFLAG_AS_CONTAINER))
            return {nullptr, false, true, die(no_usym, what)};
        return {nullptr, true, false, nullptr};
    }
    STRLEN len;
    const char* name = SvPV(sv, len);
    if (strict)
        return {nullptr, false, true, die(no_symref, name, what)};
    return {gv_fetchpv(name, GV_ADD, type), false, false, nullptr};
}

// Pushes the elements of av above sp (list-context @array).
static SV** push_array_elements(SV** sp, AV* av)
{
    I32 n = AvFILL(av) + 1;
    EXTEND(sp, n);
    if (SvRMAGICAL(av)) {
        for (I32 i = 0; i < n; ++i) {
            SV** svp = av_fetch(av, i, 0);
            sp[i + 1] = svp && *svp ? *svp : &sv_undef;
        }
    } else {
        SV** elems = AvARRAY(av);
        for (I32 i = 0; i < n; ++i)
            sp[i + 1] = elems[i] ? elems[i] : &sv_undef;
    }
    return sp + n;
}

// rv2av and rv2hv: the top value designates an array (hash).
static OP* deref_container(bool is_hash)
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    U32 want_type = is_hash ? SVt_PVHV : SVt_PVAV;
    const char* what = is_hash ? "a HASH" : "an ARRAY";
    SV* container = nullptr;

    for (int round = 0; round < 2 && !container; ++round) {
        if (SvROK(sv)) {
            SV* target = SvRV(sv);
            if (SvTYPE(target) != want_type)
                return die(is_hash ? "Not a HASH reference" : "Not an ARRAY reference");
            container = target;
            break;
        }
        if (SvTYPE(sv) == want_type) {
            container = sv;
            break;
        }
        GV* gv;
        if (SvTYPE(sv) != SVt_PVGV) {
            if (SvGMAGICAL(sv)) {
                mg_get(sv);
                if (SvROK(sv))
                    continue;
            }
            SymbolGlob found = symbol_glob(sv, what, static_cast<I32>(want_type));
            sp = stack_sp;   // the fetch and the name's text may call out and move the stack
            if (found.refused)
                return found.next;
            if (found.undefined) {
                if (want_context() == WANT_LIST)
                    --sp;
                else
                    *sp = &sv_undef;
                return pp_next(sp);
            }
            gv = found.gv;
        } else {
            gv = static_cast<GV*>(sv);
        }
        if (op->op_private & OPPRIV_INTRODUCE)
            container = is_hash ? static_cast<SV*>(save_hash(gv)) : static_cast<SV*>(save_ary(gv));
        else
            container = is_hash ? static_cast<SV*>(GvHVn(gv)) : static_cast<SV*>(GvAVn(gv));
    }
    sp = stack_sp;

    // Most uses want the container itself (shift, push, an element):
    // the context is looked up only for the others.
    if (op->op_flags & OPFLAG_AS_CONTAINER) {
        return pp_result(sp, container);
    }
    I32 want = want_context();
    if (want == WANT_LIST) {
        --sp;
        if (is_hash) {
            sp = push_hash_pairs(sp, static_cast<HV*>(container));
        } else {
            sp = push_array_elements(sp, static_cast<AV*>(container));
        }
        return pp_next(sp);
    }
    SV* targ = pp_targ();
    if (is_hash) {
        HV* hv = static_cast<HV*>(container);
        if (HvFILL(hv)) {
            char text[32];
            std::snprintf(text, sizeof text, "%ld/%ld", static_cast<long>(HvFILL(hv)),
                          static_cast<long>(HvMAX(hv) + 1));
            sv_setpv(targ, text);
        } else {
            sv_setiv(targ, 0);
        }
    } else {
        sv_setiv(targ, AvFILL(static_cast<AV*>(container)) + 1);
    }
    return pp_set_targ(sp, targ);
}

// The commonest uses, a container through a reference of its kind or a
// named one (shift of @_, push, an element), without the general walk.
static inline SV* container_at_once(SV* sv, U32 want_type)
{
    if (!(op->op_flags & OPFLAG_AS_CONTAINER))
        return nullptr;
    if (SvROK(sv))
        return SvTYPE(SvRV(sv)) == want_type ? SvRV(sv) : nullptr;
    if (SvTYPE(sv) != SVt_PVGV || (op->op_private & OPPRIV_INTRODUCE))
        return nullptr;
    GV* gv = static_cast<GV*>(sv);
    return want_type == SVt_PVAV ? static_cast<SV*>(GvAVn(gv)) : static_cast<SV*>(GvHVn(gv));
}

// An array's elements, or anything but the container itself.
[[gnu::noinline]] static OP* rv2av_general(SV* sv)
{
    // A named array's elements in a known list context (my (...) = @_).
    if (SvTYPE(sv) == SVt_PVGV && op_want(op) == WANT_LIST && !(op->op_private & OPPRIV_INTRODUCE))
        return pp_next(push_array_elements(stack_sp - 1, GvAVn(static_cast<GV*>(sv))));
    return deref_container(false);
}

OP* pp_rv2av()
{
    SV* sv = *stack_sp;
    if (SV* container = container_at_once(sv, SVt_PVAV)) {
        *stack_sp = container;
        return op->op_next;
    }
    return rv2av_general(sv);
}

OP* pp_rv2hv()
{
    if (SV* container = container_at_once(*stack_sp, SVt_PVHV)) {
        *stack_sp = container;
        return op->op_next;
    }
    return deref_container(true);
}

// ---- statement boundaries ----

// The rest of a statement boundary inside a substitution's block, or with
// temporaries to free.
[[gnu::noinline]] static OP* nextstate_general()
{
    stack_sp = stack_base + innermost_base();
    FREE_TEMPS();
    return op->op_next;
}

OP* pp_nextstate()
{
    curcop = cCOP(op);
    tainted = false;
    // The usual boundary: the stack back to the block's base, nothing to free.
    I32 ix = cxstack_ix;
    if (ix >= 0 && cxstack[ix].cx_type != CXt_SUBST && tmps_ix <= tmps_floor) [[likely]] {
        stack_sp = stack_base + cxstack[ix].blk.saved_sp;
        return op->op_next;
    }
    return nextstate_general();
}

OP* pp_unstack()
{
    tainted = false;
    stack_sp = stack_base + innermost_base();
    FREE_TEMPS();
    UNWIND_SAVES(scopestack[scopestack_ix - 1]);
    return op->op_next;
}

OP* pp_lineseq() { return op->op_next; }
OP* pp_scope() { return op->op_next; }
OP* pp_regcmaybe() { return op->op_next; }

// ---- short-circuit operators ----

OP* pp_and()
{
    if (!slot_true(*stack_sp))
        return op->op_next;
    --stack_sp;
    return cLOGOP(op)->op_other;
}

OP* pp_or()
{
    if (slot_true(*stack_sp))
        return op->op_next;
    --stack_sp;
    return cLOGOP(op)->op_other;
}

OP* pp_cond_expr()
{
    SV* cond = *stack_sp--;
    return slot_true(cond) ? cCONDOP(op)->op_true : cCONDOP(op)->op_false;
}

// ---- assignment ----

// Any other scalar assignment: taint weighed, the general copy, set magic.
[[gnu::noinline]] static OP* sassign_general(SV* targ, SV* value)
{
    if (tainting && tainted) {
        MAGIC* mg;
        if (!(value && SvGMAGICAL(value) && SvSMAGICAL(value) && (mg = mg_find(value, 't')) &&
              (mg->mg_textlen & 1)))
            tainted = false;
    }
    if (targ != value && !(value && assign_plain_number(targ, value)))
        sv_setsv(targ, value ? value : &sv_undef);   // may FETCH and move the stack
    return pp_set_targ(stack_sp - 1, targ);
}

OP* pp_sassign()
{
    SV** sp = stack_sp;
    SV* targ = sp[0];
    SV* value = sp[-1];
    if (op->op_private & OPPRIV_SWAPPED_OPERANDS) {
        SV* t = targ;
        targ = value;
        value = t;
    }
    // A plain number into a plain scalar: no taint to weigh, no set magic.
    if (!tainting && value && targ != value && assign_plain_number(targ, value)) [[likely]] {
        sp[-1] = targ;
        return pp_next(sp - 1);
    }
    return sassign_general(targ, value);
}

// Applies the id changes a list assignment recorded (delaymagic bits).
static void apply_delayed_ids()
{
    if (delaymagic & 0x3) {
        (void)setreuid(uid, euid);
        uid = static_cast<int>(getuid());
        euid = static_cast<int>(geteuid());
    }
    if (delaymagic & 0x30) {
        (void)setregid(gid, egid);
        gid = static_cast<int>(getgid());
        egid = static_cast<int>(getegid());
    }
    tainting |= !(uid == 0 || (uid == euid && gid == egid));
}

// Where a list assignment stands: both sides by offset (stores and set
// magic may call out, a tied STORE, %ENV, a signal, and move the stack),
// and the next target and value to assign.
struct ListAssignment {
    ptrdiff_t firstrelem, lastrelem, firstlelem, lastlelem;
    ptrdiff_t relem, lelem;
};

static inline SV*& assign_slot(ptrdiff_t i) { return stack_base[i]; }

// The value of a list assignment: in list context the values assigned (or
// the targets), else their count.
[[gnu::always_inline]] static inline OP* list_assignment_result(const ListAssignment& la, bool aggregate)
{
    auto slot = assign_slot;
    I32 nright = static_cast<I32>(la.lastrelem - la.firstrelem + 1);
    I32 ntargets = static_cast<I32>(la.lastlelem - la.firstlelem + 1);
    ptrdiff_t top;
    if (want_context() == WANT_LIST) {
        if (aggregate) {
            top = la.lastrelem;
        } else {
            // Slots past the right-hand values name the targets themselves;
            // reading ahead of the writes keeps the copy safe.
            for (I32 i = nright; i < ntargets; ++i)
                slot(la.firstrelem + i) = slot(la.firstlelem + i);
            top = la.firstrelem + ntargets - 1;
        }
    } else {
        SV* targ = pp_targ();
        if (!sv_setiv_in_place(targ, nright))
            sv_setiv(targ, nright);
        pp_set_magic(targ);
        top = la.firstrelem;
        slot(top) = targ;
    }
    return pp_next(stack_base + top);
}

// Every list assignment but the plain numbers into plain scalars that
// pp_aassign took already: it goes on from la.lelem and la.relem.
[[gnu::noinline]] static OP* list_assignment_general(const ListAssignment& la)
{
    auto slot = assign_slot;
    ptrdiff_t firstrelem = la.firstrelem, lastrelem = la.lastrelem, lastlelem = la.lastlelem;
    delaymagic = 0x100;
    // A value that may also be a target is copied first.  A temporary
    // nothing else holds (a fresh field of split, a function's result) is
    // no target and no element of one: it needs no copy.
    if (op->op_private & OPPRIV_SHARED_VARIABLES)
        for (ptrdiff_t p = firstrelem; p <= lastrelem; ++p) {
            SV* v = slot(p);
            if (!v || !SvTEMP(v) || SvREFCNT(v) != 1 || SvMAGICAL(v))
                slot(p) = sv_mortalcopy(v ? v : &sv_undef);
        }

    ptrdiff_t relem = la.relem;
    ptrdiff_t lelem = la.lelem;
    // Plain numbers into plain scalars (my ($x, $y) = @_) first: nothing
    // there can call out or needs set magic.  The rest as below.
    for (; lelem <= lastlelem && relem <= lastrelem; ++lelem, ++relem) {
        SV* sv = slot(lelem);
        SV* value = slot(relem);
        tainted = false;
        if (!value || !assign_plain_number(sv, value))
            break;
        slot(relem) = sv;
    }
    bool aggregate = false;
    for (; lelem <= lastlelem; ++lelem) {
        SV* sv = slot(lelem);
        tainted = false;
        switch (SvTYPE(sv)) {
        case SVt_PVAV: {
            AV* ary = static_cast<AV*>(sv);
            aggregate = true;
            av_clear(ary);
            I32 i = 0;
            while (relem <= lastrelem) {
                SV* copy = newSVsv(slot(relem) ? slot(relem) : &sv_undef);
                slot(relem++) = copy;
                av_store(ary, i++, copy);
                if (SvMAGICAL(ary))
                    mg_set(copy);
            }
            break;
        }
        case SVt_PVHV: {
            HV* hash = static_cast<HV*>(sv);
            aggregate = true;
            hv_clear(hash);
            while (relem < lastrelem) {
                SV* keysv = slot(relem) ? slot(relem) : &sv_no;
                ++relem;
                SV* copy = newSV(0);
                if (slot(relem))
                    sv_setsv(copy, slot(relem));
                slot(relem++) = copy;
                STRLEN klen;
                const char* key = SvPV(keysv, klen);
                hv_store(hash, key, static_cast<I32>(klen), copy, 0);
                if (SvMAGICAL(hash))
                    mg_set(copy);
            }
            if (relem == lastrelem)
                ++relem;   // an unpaired key is ignored
            break;
        }
        default:
            if (SvREADONLY(sv) && curcop != &compiling) {
                if (sv == &sv_undef || sv == &sv_yes || sv == &sv_no) {
                    if (relem <= lastrelem)
                        ++relem;
                    break;
                }
                delaymagic = 0;
                stack_sp = stack_base + lastlelem;
                return die("%s", no_modify);
            }
            if (SvROK(sv))
                sv_unref(sv);
            if (relem <= lastrelem) {
                SV* value = slot(relem) ? slot(relem) : &sv_undef;
                if (!assign_plain_number(sv, value))
                    sv_setsv(sv, value);
                slot(relem++) = sv;
            } else {
                sv_setsv(sv, &sv_undef);
            }
            pp_set_magic(sv);
            break;
        }
    }
    if (delaymagic & ~0x100)
        apply_delayed_ids();
    delaymagic = 0;
    return list_assignment_result(la, aggregate);
}

OP* pp_aassign()
{
    ptrdiff_t lastlelem = stack_sp - stack_base;
    ptrdiff_t lastrelem = POPMARK();
    ptrdiff_t firstrelem = POPMARK() + 1;
    ptrdiff_t firstlelem = lastrelem + 1;
    ptrdiff_t relem = firstrelem, lelem = firstlelem;
    // The usual one, my ($x, $y) = @_ with numbers: plain numbers into as
    // many plain scalars, none of them among the values.  Nothing there
    // calls out, needs set magic or weighs taint.
    if (!(op->op_private & OPPRIV_SHARED_VARIABLES) && !tainting &&
        lastlelem - firstlelem <= lastrelem - firstrelem) [[likely]] {
        SV** base = stack_base;
        for (; lelem <= lastlelem; ++lelem, ++relem) {
            SV* sv = base[lelem];
            SV* value = base[relem];
            if (!value || !assign_plain_number(sv, value))
                break;
            base[relem] = sv;
        }
        if (lelem > lastlelem) {
            tainted = false;
            delaymagic = 0;   // as the general way leaves it
            return list_assignment_result({firstrelem, lastrelem, firstlelem, lastlelem, relem, lelem}, false);
        }
    }
    return list_assignment_general({firstrelem, lastrelem, firstlelem, lastlelem, relem, lelem});
}

// ---- numeric basics ----

OP* pp_preinc()
{
    SV* sv = *stack_sp;
    if ((sv->sv_flags & (SVF_INT_OK | SVF_READONLY | SVF_REF | SVF_OFFSET | SVF_MAGIC_MASK)) ==
        SVF_INT_OK) {
        SvIVX(sv) = static_cast<IV>(static_cast<U32>(SvIVX(sv)) + 1u);
        sv->sv_flags &= ~(SVF_NUM_OK | SVF_STR_OK | SVF_PRIV_NUM | SVF_PRIV_STR);
    } else {
        sv_inc(sv);
    }
    pp_set_magic(sv);
    return op->op_next;
}

OP* pp_join()
{
    SV** sp = stack_sp;
    I32 mark_offset = POPMARK();
    SV** mark = stack_base + mark_offset;
    SV* targ = pp_targ();
    SV* sep = mark + 1 <= sp && mark[1] ? mark[1] : &sv_no;
    // The separator's slot stands for the mark: the values follow it.
    do_join(targ, sep, mark + 1 <= sp ? mark + 1 : sp, sp);
    return pp_push_targ(stack_base + mark_offset, targ);   // the join may have moved the stack
}

// ---- blocks ----

OP* pp_enter()
{
    I32 want = block_want();
    OPEN_SCOPE();
    MARK_TEMPS();
    push_block(CXt_BLOCK, stack_sp, static_cast<U8>(want));
    return op->op_next;
}

OP* pp_leave()
{
    if (op->op_flags & OPFLAG_SPECIAL_FORM)
        cxstack[cxstack_ix].blk.saved_curpm = curpm;
    I32 saved_sp;
    PMOP* newpm;
    pop_block(saved_sp, newpm);
    I32 want = block_want();
    stack_sp = block_results(stack_base + saved_sp, stack_sp, want, true,
                             op->op_private & OPPRIV_VOID_CONTEXT);
    curpm = newpm;
    CLOSE_SCOPE();
    return op->op_next;
}

// The foreach variable's slot holds a counted alias of the element; this
// releases the last one when the loop's scope ends (the saved pointer is
// put back after it).
static void release_alias(void* arg)
{
    SV** slot = static_cast<SV**>(arg);
    SV* sv = *slot;
    *slot = nullptr;
    if (sv)
        SvREFCNT_dec(sv);
}

void save_foreach_slot(SV** slot)
{
    save_sptr(slot);
    *slot = SvREFCNT_inc(&sv_undef);
    save_destructor(release_alias, slot);
}

// The loop variable's own scalar when it can take the next integer: nothing
// else holds it, no magic, a body that has or takes an integer in place.
static inline bool counter_reusable(const SV* cur)
{
    constexpr U32 busy = SVF_READONLY | SVF_MAGIC_MASK | SVF_REF | SVF_OBJECT | SVF_TEMP;
    return cur && cur->sv_refcount == 1 && !(cur->sv_flags & busy) && SvTYPE(cur) <= SVt_PVNV;
}

// A foreach over a numeric range: each turn hands out the next integer,
// in the loop variable's own scalar when nothing else holds it.
static OP* iter_counted(CONTEXT* cx, SV** sp)
{
    BLOCK_LOOP& lp = cx->blk.loop;
    SV** ends = stack_base + lp.result_offset;
    int64_t value = static_cast<int64_t>(SvIVX(ends[1])) + lp.iter_index + 1;
    if (value > SvIVX(ends[2])) {
        *++sp = &sv_no;
        return pp_next(sp);
    }
    ++lp.iter_index;
    SV* cur = *lp.iter_slot;
    if (counter_reusable(cur)) {
        if (!sv_setiv_in_place(cur, static_cast<IV>(value)))
            sv_setiv(cur, static_cast<IV>(value));
    } else {
        *lp.iter_slot = newSViv(static_cast<IV>(value));
        if (cur)
            SvREFCNT_dec(cur);
    }
    *++sp = &sv_yes;
    return pp_next(sp);
}

[[gnu::noinline]] static OP* iter_general()
{
    CONTEXT* cx = &cxstack[cxstack_ix];
    if (cx->cx_type != CXt_LOOP)
        croak("panic: pp_iter");
    BLOCK_LOOP& lp = cx->blk.loop;
    AV* av = lp.iter_array;
    SV** sp = stack_sp;
    EXTEND(sp, 1);
    if (!av)
        return iter_counted(cx, sp);
    I32 end = av == stack ? cx->blk.saved_sp : AvFILL(av);
    if (lp.iter_index >= end) {
        *++sp = &sv_no;
        return pp_next(sp);
    }
    ++lp.iter_index;
    SV* sv;
    if (av != stack && SvRMAGICAL(av)) {
        SV** svp = av_fetch(av, lp.iter_index, 0);
        sv = svp ? *svp : nullptr;
    } else {
        sv = AvARRAY(av)[lp.iter_index];
    }
    if (sv)
        SvFLAGS_off(sv, SVF_TEMP);
    else
        sv = &sv_undef;
    SV* old = *lp.iter_slot;
    *lp.iter_slot = SvREFCNT_inc(sv);
    if (old)
        SvREFCNT_dec(old);
    *++sp = &sv_yes;
    return pp_next(sp);
}

OP* pp_iter()
{
    // The usual turn of a foreach over a range: the next integer into the
    // loop variable's own scalar, with room on the stack for the answer.
    CONTEXT* cx = &cxstack[cxstack_ix];
    SV** sp = stack_sp;
    if (cx->cx_type == CXt_LOOP && !cx->blk.loop.iter_array && stack_max - sp >= 1) [[likely]] {
        BLOCK_LOOP& lp = cx->blk.loop;
        SV** ends = stack_base + lp.result_offset;
        int64_t value = static_cast<int64_t>(SvIVX(ends[1])) + lp.iter_index + 1;
        SV* cur = *lp.iter_slot;
        if (value <= SvIVX(ends[2]) && counter_reusable(cur)) {
            ++lp.iter_index;
            if (!sv_setiv_in_place(cur, static_cast<IV>(value)))
                sv_setiv(cur, static_cast<IV>(value));
            *++sp = &sv_yes;
            return pp_next(sp);
        }
    }
    return iter_general();
}

// defined and undef.

OP* pp_defined()
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    bool ok = false;
    if (sv) {
        switch (SvTYPE(sv)) {
        case SVt_NULL:
            break;
        case SVt_PVAV:
            ok = AvFILL(static_cast<AV*>(sv)) >= 0 || SvRMAGICAL(sv);
            break;
        case SVt_PVHV:
            ok = HvARRAY(static_cast<HV*>(sv)) || SvRMAGICAL(sv);
            break;
        case SVt_PVCV:
            ok = CvROOT(static_cast<CV*>(sv)) || CvXSUB(static_cast<CV*>(sv));
            break;
        default:
            get_magic(sv);
            ok = SvOK(sv);
            break;
        }
    }
    *stack_sp = pp_bool(ok);   // get-magic may have moved the stack
    return op->op_next;
}

OP* pp_undef()
{
    SV** sp = stack_sp;
    if (!(op->op_private & 15)) {
        return pp_push(sp, &sv_undef);
    }
    SV* sv = *sp;
    *sp = &sv_undef;
    if (!sv || SvREADONLY(sv))
        return op->op_next;
    if (SvROK(sv))
        sv_unref(sv);
    switch (SvTYPE(sv)) {
    case SVt_NULL:
        break;
    case SVt_PVAV:
        av_undef(static_cast<AV*>(sv));
        break;
    case SVt_PVHV:
        hv_undef(static_cast<HV*>(sv));
        break;
    case SVt_PVCV:
        cv_undef(static_cast<CV*>(sv));
        ++sub_generation;
        break;
    case SVt_PVGV:
        if (SvFAKE(sv)) {
            sv_setsv(sv, &sv_undef);
            break;
        }
        [[fallthrough]];
    default:
        if (SvOOK(sv))
            sv_backoff(sv);
        if (SvTYPE(sv) >= SVt_PV && SvPVX(sv) && SvLEN(sv)) {
            safefree(SvPVX(sv));
            SvPVX(sv) = nullptr;
            SvLEN(sv) = 0;
            SvCUR(sv) = 0;
        }
        SvOK_off(sv);
        pp_set_magic(sv);
        break;
    }
    return op->op_next;
}

// References and objects: ref, bless, anonymous subs, prototypes and the
// $#array scalar.

// An op's target slot: the temporary flag is recycled statement by
// statement at compile time, the busy flag stays for the slot's life.
static inline bool pad_temporary(const SV* sv)
{
    return SvPADTMP(sv) || (sv->sv_flags & (SVF_PAD_BUSY | SVF_PAD_MY)) == SVF_PAD_BUSY;
}

// A new mortal reference to sv.  A pad temporary is copied first: its slot
// is reused by the next run of the op that made it.
static SV* refto(SV* sv)
{
    if (!sv)
        sv = &sv_undef;
    if (!pad_temporary(sv))
        return sv_2mortal(newRV(sv));
    SV* copy = newSVsv(sv);
    SV* rv = sv_2mortal(newRV(copy));
    SvREFCNT_dec(copy);   // the reference holds the only count
    return rv;
}

OP* pp_srefgen()
{
    *stack_sp = refto(*stack_sp);
    return op->op_next;
}

// A reference to each value; scalar context keeps the last.
OP* pp_refgen()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    if (want_context() != WANT_LIST) {
        SV* last = sp > mark ? refto(*sp) : &sv_undef;
        sp = mark;
        return pp_push(sp, last);
    }
    for (SV** p = mark + 1; p <= sp; ++p)
        *p = refto(*p);
    return pp_next(sp);
}

OP* pp_ref()
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    if (!sv || !SvROK(sv)) {
        *sp = &sv_no;
        return op->op_next;
    }
    SV* targ = pp_targ();
    sv_setpv(targ, sv_reftype(SvRV(sv), 1));
    *sp = targ;
    return op->op_next;
}

// bless REF[, CLASS]: the class is the current package without a second
// argument, else the package the argument names (made if needed).
OP* pp_bless()
{
    HV* stash;
    if ((op->op_private & 15) <= 1)
        stash = curcop->cop_stash;
    else
        stash = gv_stashsv(pop_one(), 1);   // the name's conversion may move the stack
    sv_bless(*stack_sp, stash);
    return op->op_next;
}

OP* pp_anoncode()
{
    CV* cv = static_cast<CV*>(cSVOP(op)->op_sv);
    SV* result = cv;
    if (CvFLAGS(cv) & CVFLAG_NEEDS_CLONE)
        result = sv_2mortal(cv_clone(cv));
    SV** sp = stack_sp;
    return pp_push(sp, result);
}

OP* pp_prototype()
{
    SV** sp = stack_sp;
    HV* stash;
    GV* gv;
    CV* cv = sv_2cv(*sp, &stash, &gv, 0);
    if (cv && SvPOK(cv))
        *sp = sv_2mortal(newSVpv(SvPVX(cv), SvCUR(cv)));
    else
        *sp = &sv_undef;
    return op->op_next;
}

// $#array: one scalar per array, made on first use; its value is
// refreshed on every read so that it follows the array.
OP* pp_av2arylen()
{
    SV** sp = stack_sp;
    AV* av = static_cast<AV*>(*sp);
    if (!AvARYLEN(av)) {
        SV* len = newSViv(0);
        sv_magic(len, av, '#', nullptr, 0);
        AvARYLEN(av) = len;
    }
    SV* len = AvARYLEN(av);
    sv_setiv(len, AvFILL(av) + curcop->cop_arybase);
    *sp = len;
    return op->op_next;
}

// *name, *{"name"}, *$ref: the glob; `local *name` saves its slots.
OP* pp_rv2gv()
{
    // The slot is read afresh: the fetch and the name's text may call out
    // and move the stack.
    SV* sv = *stack_sp;
    if (SvROK(sv)) {
        sv = SvRV(sv);
        if (SvTYPE(sv) != SVt_PVGV)
            return die("Not a GLOB reference");
    } else if (SvTYPE(sv) != SVt_PVGV) {
        get_magic(sv);
        SymbolGlob found = symbol_glob(sv, "a symbol", SVt_PVGV);
        if (found.refused)
            return found.next;
        if (found.undefined) {
            *stack_sp = &sv_undef;
            return op->op_next;
        }
        sv = found.gv;
    }
    if (op->op_private & OPPRIV_INTRODUCE)
        save_gp(static_cast<GV*>(sv), !(op->op_flags & OPFLAG_SPECIAL_FORM));
    *stack_sp = sv;
    return op->op_next;
}

// $$ref, ${"name"}: the scalar; `local ${...}` saves it.
OP* pp_rv2sv()
{
    // The slot is read afresh: the fetch and the name's text may call out
    // and move the stack.
    SV* sv = *stack_sp;
    GV* gv;
    if (SvROK(sv)) {
        SV* target = SvRV(sv);
        U32 type = SvTYPE(target);
        if (type == SVt_PVAV || type == SVt_PVHV || type == SVt_PVCV)
            return die("Not a SCALAR reference");
        *stack_sp = target;
        return op->op_next;
    }
    if (SvTYPE(sv) == SVt_PVGV) {
        gv = static_cast<GV*>(sv);
    } else {
        get_magic(sv);
        SymbolGlob found = symbol_glob(sv, "a SCALAR", SVt_PV);
        if (found.refused)
            return found.next;
        if (found.undefined) {
            *stack_sp = &sv_undef;
            return op->op_next;
        }
        gv = found.gv;
    }
    SV* result = GvSV(gv);
    if (op->op_flags & OPFLAG_MODIFIED) {
        if (op->op_private & OPPRIV_INTRODUCE)
            result = save_scalar(gv);
        else if (op->op_private & (OPPRIV_VIVIFY_ARRAY | OPPRIV_VIVIFY_HASH))
            provide_ref(op, result);
    }
    *stack_sp = result;
    return op->op_next;
}

// &$ref, &{"name"}: the subroutine, or sv_undef; a plain call may create
// the name.
OP* pp_rv2cv()
{
    HV* stash;
    GV* gv;
    CV* cv = sv_2cv(*stack_sp, &stash, &gv, !(op->op_flags & OPFLAG_SPECIAL_FORM));
    *stack_sp = cv ? static_cast<SV*>(cv) : &sv_undef;   // the name's text may have moved the stack
    return op->op_next;
}

} // namespace zarn
