// String functions: substr, vec, index and rindex, sprintf, crypt, chop
// and chomp, tr/// and pos.
#include <crypt.h>

#include <cstdint>
#include <cstring>

#include "runtime/doop.h"
#include "regex/regcomp.h"
#include "runtime/pp.h"
#include "support/diag.h"

namespace zarn {

namespace {

// Number of operands a function with optional ones was given.
inline I32 max_arg() { return op->op_private & 15; }

// Makes targ an lvalue proxy of kind `kind` with magic `how` for src.
void make_proxy(SV* targ, int how, char kind, SV* src)
{
    // A fresh target grows to SVt_PVLV and gets its magic at once. One that served as a proxy on
    // an earlier run already has the type, so magic is added only when none of kind `how` is
    // there, or repeated runs would pile up entries.
    if (SvTYPE(targ) < SVt_PVLV) {
        sv_upgrade(targ, SVt_PVLV);
        sv_magic(targ, nullptr, how, nullptr, 0);
    } else if (!mg_find(targ, how)) {
        sv_magic(targ, nullptr, how, nullptr, 0);
    }
    LvTYPE(targ) = kind;
    LvTARG(targ) = src;
}

} // namespace

// ---- substr ----

OP* pp_substr()
{
    // Operands come off from the top: the length if given, then the position; the string's own
    // slot takes the result.
    SV** sp = stack_sp;
    SV* targ = pp_target();
    bool lvalue = op->op_flags & OPFLAG_MODIFIED;
    I32 arybase = curcop->cop_arybase;
    bool has_len = max_arg() >= 3;
    int64_t len = has_len ? SvIV(*sp--) : 0;
    int64_t pos_arg = SvIV(*sp--);
    SV* sv = *sp;
    STRLEN curlen;
    const char* s = SvPV(sv, curlen);

    int64_t pos = pos_arg - arybase;
    if (pos < 0)
        pos = pos_arg + static_cast<int64_t>(curlen);   // from the end, base not applied
    // A position equal to the length still counts as inside and gives an empty string. With base 0
    // and "hello", 5 gives "" and 6 gives undef.
    if (pos < 0 || pos > static_cast<int64_t>(curlen)) {
        if (dowarn || lvalue)
            warn("substr outside of string");
        *sp = &sv_undef;
        stack_sp = sp;
        return op->op_next;
    }
    // A negative length leaves that many characters off the end. For "hello" at position 1 with
    // length -1, rest is 4 and len becomes 3, giving "ell"; a length of -9 is held at 0.
    int64_t rest = static_cast<int64_t>(curlen) - pos;
    if (!has_len || len > rest)
        len = rest;
    else if (len < 0)
        len = rest + len < 0 ? 0 : rest + len;

    if (lvalue) {
        // The source has to hold a real string before offsets into it are recorded. Forcing may
        // give another buffer, so s is fetched again for the copy below.
        if (!SvGMAGICAL(sv)) {
            STRLEN n;
            s = SvPV_force(sv, n);
            SvPOK_only(sv);
        }
        make_proxy(targ, 'x', 's', sv);
        LvTARGOFF(targ) = static_cast<I32>(pos);
        LvTARGLEN(targ) = static_cast<I32>(len);
    }
    sv_setpvn(targ, s + pos, static_cast<STRLEN>(len));
    *sp = targ;
    stack_sp = sp;
    return op->op_next;
}

// ---- vec ----

// The value of the `bits`-wide unit at bit `offset` of the string.
static U32 vec_read(const unsigned char* s, STRLEN len, int64_t offset, I32 bits)
{
    if (offset < 0 || bits < 1)
        return 0;
    // The unit's end rounded up to whole bytes: 16 bits at offset 8 end at bit 24, so three bytes
    // must exist.
    int64_t needed = (offset + bits + 7) / 8;
    int64_t at = offset / 8;
    if (needed <= static_cast<int64_t>(len)) {
        // Units under a byte count from the low bits up: in the byte 0x41 the 4-bit unit at bit 0
        // is 1 and the one at bit 4 is 4. Wider units are read high byte first, so 0x41 0x42 gives
        // 0x4142.
        if (bits < 8)
            return (s[at] >> (offset % 8)) & ((1u << bits) - 1);
        if (bits == 8)
            return s[at];
        if (bits == 16)
            return (U32(s[at]) << 8) | s[at + 1];
        if (bits == 32)
            return (U32(s[at]) << 24) | (U32(s[at + 1]) << 16) | (U32(s[at + 2]) << 8) | s[at + 3];
        return 0;
    }
    // Partly beyond the end: the bytes that exist, in their places.
    if (bits == 16)
        return at < static_cast<int64_t>(len) ? U32(s[at]) << 8 : 0;
    // Missing bytes count as zero: with only 0x41 0x42 left, the result is 0x41420000.
    if (bits == 32) {
        U32 v = 0;
        for (int k = 0; k < 4; ++k)
            if (at + k < static_cast<int64_t>(len))
                v |= U32(s[at + k]) << (24 - 8 * k);
        return v;
    }
    return 0;
}

OP* pp_vec()
{
    SV** sp = stack_sp;
    SV* targ = pp_target();
    I32 bits = SvIV(*sp--);
    I32 offset = SvIV(*sp--);
    SV* src = *sp;
    STRLEN len;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(SvPV(src, len));
    // Multiplied in 64 bits, since an offset of 100000000 with 32-bit units already exceeds an
    // I32.
    int64_t bitoff = int64_t(offset) * bits;
    U32 value = vec_read(s, len, bitoff, bits);

    if (op->op_flags & OPFLAG_MODIFIED) {
        make_proxy(targ, 'v', 'v', src);
        // Offsets past what the proxy can hold address nothing.
        LvTARGOFF(targ) = bitoff >= 0 && bitoff <= INT32_MAX - 64 ? static_cast<I32>(bitoff) : -1;
        LvTARGLEN(targ) = bits;
    }
    // A 32-bit unit with its top bit set is stored as an NV, so 0x80000000 stays positive.
    if (value <= 0x7fffffffu)
        sv_setiv(targ, static_cast<IV>(value));
    else
        sv_setnv(targ, static_cast<NV>(value));
    *sp = targ;
    stack_sp = sp;
    return op->op_next;
}

// ---- index and rindex ----

OP* pp_index()
{
    SV** sp = stack_sp;
    SV* targ = pp_target();
    I32 arybase = curcop->cop_arybase;
    int64_t offset = 0;
    if (max_arg() >= 3)
        offset = int64_t(SvIV(*sp--)) - arybase;
    SV* little = *sp--;
    SV* big = *sp;
    STRLEN biglen;
    char* b = SvPV(big, biglen);
    // A start outside the string is moved to the nearer end, not refused, which keeps the searched
    // range within the buffer.
    if (offset < 0)
        offset = 0;
    else if (offset > static_cast<int64_t>(biglen))
        offset = static_cast<int64_t>(biglen);
    char* found = fbm_instr(reinterpret_cast<unsigned char*>(b + offset),
                            reinterpret_cast<unsigned char*>(b + biglen), little);
    // No match gives one less than the array base, so -1 when the base is 0.
    sv_setiv(targ, found ? static_cast<IV>(found - b) + arybase : arybase - 1);
    *sp = targ;
    stack_sp = sp;
    return op->op_next;
}

OP* pp_rindex()
{
    SV** sp = stack_sp;
    SV* targ = pp_target();
    I32 arybase = curcop->cop_arybase;
    bool has_pos = max_arg() >= 3;
    int64_t pos = has_pos ? SvIV(*sp--) : 0;
    SV* little = *sp--;
    SV* big = *sp;
    STRLEN biglen, llen;
    char* b = SvPV(big, biglen);
    char* l = SvPV(little, llen);
    // The position limits where a match may start, but rninstr wants the end of the range, hence
    // the added length. Seeking "c" in "abcabc" from 4 gives a limit of 5, which shuts out the
    // last "c" and finds the one at 2.
    int64_t limit = has_pos ? pos + static_cast<int64_t>(llen) - arybase : static_cast<int64_t>(biglen);
    if (limit < 0)
        limit = 0;
    else if (limit > static_cast<int64_t>(biglen))
        limit = static_cast<int64_t>(biglen);
    char* found = rninstr(b, b + limit, l, l + llen);
    sv_setiv(targ, found ? static_cast<IV>(found - b) + arybase : arybase - 1);
    *sp = targ;
    stack_sp = sp;
    return op->op_next;
}

// ---- sprintf and crypt ----

OP* pp_sprintf()
{
    SV** sp = stack_sp;
    // Marks are offsets from stack_base. The operands, format first, lie above the mark, and the
    // result replaces them all.
    SV** mark = stack_base + POPMARK();
    SV* targ = pp_target();
    do_sprintf(targ, static_cast<I32>(sp - mark), mark + 1);
    sp = mark;
    XPUSHs(sp, targ);
    stack_sp = sp;
    return op->op_next;
}

OP* pp_crypt()
{
    SV** sp = stack_sp;
    SV* targ = pp_target();
    // Both texts go to the system library, which stops at a NUL.
    const char* salt = SvPV_nolen(*sp--);
    const char* key = SvPV_nolen(*sp);
    const char* hashed = crypt(key, salt);
    if (hashed)
        sv_setpv(targ, hashed);
    else
        sv_setsv(targ, &sv_undef);
    *sp = targ;
    stack_sp = sp;
    return op->op_next;
}

// ---- chop and chomp ----

OP* pp_schop()
{
    SV* targ = pp_target();
    do_chop(targ, *stack_sp);
    *stack_sp = targ;
    return op->op_next;
}

OP* pp_chop()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    SV* targ = pp_target();
    // Emptied first, so that an empty list does not return the value of an earlier run.
    sv_setpvn(targ, "", 0);
    // Last to first: the target ends with what came off the first value.
    for (SV** p = sp; p > mark; --p)
        if (*p)
            do_chop(targ, *p);
    set_magic(targ);
    sp = mark;
    XPUSHs(sp, targ);
    stack_sp = sp;
    return op->op_next;
}

OP* pp_schomp()
{
    SV* targ = pp_target();
    sv_setiv(targ, do_chomp(*stack_sp));
    *stack_sp = targ;
    return op->op_next;
}

OP* pp_chomp()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    SV* targ = pp_target();
    IV count = 0;
    for (SV** p = mark + 1; p <= sp; ++p)
        if (*p)
            count += do_chomp(*p);
    sv_setiv(targ, count);
    sp = mark;
    XPUSHs(sp, targ);
    stack_sp = sp;
    return op->op_next;
}

// ---- tr/// ----

OP* pp_trans()
{
    SV** sp = stack_sp;
    SV* sv;
    if (op->op_flags & OPFLAG_STACKED_OPERAND)
        sv = *sp--;
    else
        sv = GvSV(defgv);
    I32 count = do_trans(sv);
    // Without a stacked operand nothing was popped, so the count may need a slot the stack does
    // not have yet.
    EXTEND(sp, 1);
    *++sp = sv_2mortal(newSViv(count));
    stack_sp = sp;
    return op->op_next;
}

// ---- pos ----

OP* pp_pos()
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    SV* targ = pp_target();
    if (op->op_flags & OPFLAG_MODIFIED) {
        // The proxy takes the operand's place in the same slot, so stack_sp need not change.
        make_proxy(targ, '.', '<', sv);
        *sp = targ;
        return op->op_next;
    }
    // The type is tested first because smaller types have no magic field to read. A negative
    // mg_textlen means that no position is set, and gives undef just as a missing 'g' entry does.
    MAGIC* mg = SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv) ? mg_find(sv, 'g') : nullptr;
    if (!mg || mg->mg_textlen < 0) {
        *sp = &sv_undef;
        return op->op_next;
    }
    sv_setiv(targ, mg->mg_textlen + curcop->cop_arybase);
    *sp = targ;
    return op->op_next;
}

} // namespace zarn
