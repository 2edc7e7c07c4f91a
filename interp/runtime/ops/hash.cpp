// The hash room: keys, values, each, delete and exists.
#include <cstdio>

#include "runtime/ops/string.h"
#include "runtime/pp.h"
#include "support/diag.h"
#include "values/callout.h"

namespace zarn {

OP* pp_keys() { return do_kv(); }

// A lexical hash: itself, its pairs, or "used buckets/buckets" (0 when
// empty) in scalar context.
OP* pp_padhv()
{
    if (op->op_private & OPPRIV_INTRODUCE)
        SAVE_CLEARSV(&curpad[op->op_targ]);
    HV* hv = static_cast<HV*>(curpad[op->op_targ]);
    SV** sp = stack_sp;
    XPUSHs(sp, hv);
    stack_sp = sp;
    if (op->op_flags & OPFLAG_AS_CONTAINER)
        return op->op_next;
    if (want_context() == WANT_LIST)
        return do_kv();
    if (HvFILL(hv)) {
        char text[32];
        std::snprintf(text, sizeof text, "%d/%d", static_cast<int>(HvFILL(hv)), static_cast<int>(HvMAX(hv) + 1));
        *sp = sv_2mortal(newSVpv(text, 0));
    } else {
        *sp = sv_2mortal(newSViv(0));
    }
    return op->op_next;
}
OP* pp_values() { return do_kv(); }

OP* pp_each()
{
    // A tied hash's NEXTKEY and FETCH may move the stack: its top is kept
    // as an offset.
    HV* hv = static_cast<HV*>(*stack_sp);
    ptrdiff_t top = stack_sp - stack_base - 1;
    HE* entry = hv && SvTYPE(hv) == SVt_PVHV ? hv_iternext(hv) : nullptr;
    bool list = want_context() == WANT_LIST;
    if (entry) {
        I32 klen;
        char* key = hv_iterkey(entry, &klen);
        SV* keysv = sv_2mortal(klen > 0 ? newSVpv(key, static_cast<STRLEN>(klen)) : newSVpv("", 0));
        SV* targ = nullptr;
        if (list) {
            targ = pp_targ();
            SV* val = hv_iterval(hv, entry);
            sv_setsv(targ, val ? val : &sv_undef);
        }
        SV** sp = stack_base + top;
        EXTEND(sp, 2);
        *++sp = keysv;
        if (targ)
            *++sp = targ;
        return pp_next(sp);
    }
    SV** sp = stack_base + top;
    if (!list) {
        EXTEND(sp, 1);
        *++sp = &sv_undef;
    }
    return pp_next(sp);
}

namespace {

// The hash and key operands of delete and exists, the hash popped to the top.
struct HashKey {
    HV* hv;
    const char* key;
    I32 klen;
};

// False, with the stack pointer stored for the die, when the hash operand
// is not a hash.  The result goes one below the top, found by offset: the
// key's conversion and the tied methods may call out and move the stack.
bool hash_key_operands(HashKey& k)
{
    SV* keysv = stack_sp[0];
    HV* hv = static_cast<HV*>(stack_sp[-1]);
    if (!hv || SvTYPE(hv) != SVt_PVHV) {
        stack_sp -= 1;
        return false;
    }
    STRLEN klen;
    k.hv = hv;
    k.key = SvPV(keysv, klen);
    k.klen = static_cast<I32>(klen);
    return true;
}

} // namespace

OP* pp_delete()
{
    HashKey k;
    if (!hash_key_operands(k))
        return die("Not a HASH reference");
    I32 flags = (op->op_private & OPPRIV_VOID_CONTEXT) ? HV_DELETE_DISCARD : 0;
    SV* sv = hv_delete(k.hv, k.key, k.klen, flags);
    return result_at(1, sv ? sv : &sv_undef);
}

OP* pp_exists()
{
    HashKey k;
    if (!hash_key_operands(k))
        return die("Not a HASH reference");
    bool found = hv_exists(k.hv, k.key, k.klen);
    return result_at(1, pp_bool(found));
}

} // namespace zarn
