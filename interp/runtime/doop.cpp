// String engines shared by several operators: tr///, join, vec assignment,
// chop and chomp, the bitwise string operators and the key/value walk.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "compiler/opcode.h"
#include "runtime/doop.h"
#include "runtime/pp.h"
#include "support/diag.h"

namespace zarn {

// Goes through a 64-bit integer and keeps its low 32 bits, so -1 gives 0xFFFFFFFF and 4294967301
// gives 5. Values beyond the 64-bit range are pinned first, since casting them directly would be
// undefined: huge ones end as 0xFFFFFFFF, hugely negative ones as 0.
U32 num_to_u32(NV n)
{
    if (std::isnan(n))
        return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits, hence >=
    // rather than >.
    if (n >= 9223372036854775807.0)
        return static_cast<U32>(INT64_MAX);
    if (n <= -9223372036854775808.0)
        return static_cast<U32>(INT64_MIN);
    return static_cast<U32>(static_cast<int64_t>(n));
}

// ---- tr/// ----

I32 do_trans(SV* sv)
{
    // Tested before the length, so a read-only value is refused even when it is empty or no byte
    // would change.
    if (SvREADONLY(sv))
        croak("%s", no_modify);
    STRLEN len;
    char* s = SvPV(sv, len);
    if (!len)
        return 0;   // an empty value stays what it was
    // A value that is only a number so far needs a string buffer of its own, because the bytes are
    // edited in place.
    if (!SvPOKp(sv))
        s = SvPV_force(sv, len);
    SvPOK_only(sv);
    // The table is indexed by byte value: zero or more is the replacement, -1 leaves the byte
    // alone and -2 drops it.
    const I16* tbl = reinterpret_cast<const I16*>(cPVOP(op)->op_pv);
    if (!tbl || !s)
        croak("panic: do_trans");

    unsigned char* p = reinterpret_cast<unsigned char*>(s);
    unsigned char* send = p + len;
    I32 matches = 0;
    U8 flags = op->op_private & (OPPRIV_TRANS_SQUEEZE | OPPRIV_TRANS_DELETE | OPPRIV_TRANS_COMPLEMENT);
    // Without flags each byte maps to at most one byte, so the length stays put and no separate
    // write position is needed. Any negative entry simply keeps the byte here.
    if (!flags) {
        for (; p < send; ++p) {
            I16 ch = tbl[*p];
            if (ch >= 0) {
                *p = static_cast<unsigned char>(ch);
                ++matches;
            }
        }
    } else {
        bool squash = op->op_private & OPPRIV_TRANS_SQUEEZE;
        // The write position d never overtakes the read position p, which makes compacting within
        // the same buffer possible.
        unsigned char* d = p;
        unsigned char* last = nullptr;   // last replacement written
        for (; p < send; ++p) {
            I16 ch = tbl[*p];
            if (ch >= 0) {
                *d = static_cast<unsigned char>(ch);
                // A replacement is squeezed only when it directly follows an equal replacement; a
                // byte kept through -1 breaks the run. With a mapped to b, "aab" becomes "bb": the
                // second a is squeezed, the original b is kept, and the final adjustment brings
                // the count to 2.
                if (matches++ && squash && last == d - 1 && *last == *d)
                    --matches;   // squeezed: neither written nor counted here
                else
                    last = d++;
            } else if (ch == -1) {
                *d++ = *p;
            }
            // -2: deleted
        }
        matches += static_cast<I32>(send - d);   // deleted and squeezed bytes count too
        *d = '\0';
        SvCUR_set(sv, static_cast<STRLEN>(d - reinterpret_cast<unsigned char*>(SvPVX(sv))));
    }
    set_magic(sv);
    return matches;
}

// ---- join ----

void do_join(SV* target, SV* del, SV** mark, SV** sp)
{
    STRLEN dlen;
    const char* d = SvPV(del, dlen);
    // The target may also be the separator or one of the values: build
    // aside when it is.  Only values already strings count towards the
    // first growth (asking the others for their length would run their
    // get-magic twice).
    bool aliased = target == del;
    STRLEN total = 0;
    // The values lie in mark + 1 through sp. A null entry contributes no text but still gets its
    // separator.
    I32 items = static_cast<I32>(sp - mark);
    for (SV** p = mark + 1; p <= sp; ++p) {
        if (*p == target)
            aliased = true;
        if (*p && SvPOK(*p))
            total += SvCUR(*p);
    }
    // The guard matters for an empty list, where items - 1 would turn into an enormous unsigned
    // length. For "ab", "c", "de" joined by ", " the total is 5 + 2 * 2 = 9.
    if (items > 1)
        total += dlen * static_cast<STRLEN>(items - 1);

    if (aliased) {
        std::string sep(d, dlen);
        std::string out;
        out.reserve(total);
        for (SV** p = mark + 1; p <= sp; ++p) {
            if (p > mark + 1)
                out += sep;
            if (*p) {
                STRLEN len;
                const char* s = SvPV(*p, len);
                out.append(s, len);
            }
        }
        // The target is written only once all values have been read, as one of them or the
        // separator may live in its buffer.
        sv_setpvn(target, out.data(), out.size());
        set_magic(target);
        return;
    }

    if (SvTYPE(target) < SVt_PV)
        sv_upgrade(target, SVt_PV);
    if (SvLEN(target) < total + 1)
        sv_grow(target, total + 1);
    sv_setpvn(target, "", 0);
    for (SV** p = mark + 1; p <= sp; ++p) {
        if (p > mark + 1 && dlen)
            sv_catpvn(target, d, dlen);
        if (*p)
            sv_catsv(target, *p);
    }
    set_magic(target);
}

// ---- vec ----

void do_vecset(SV* lv)
{
    SV* targ = LvTARG(lv);
    if (!targ)
        return;
    I32 offset = LvTARGOFF(lv);
    I32 size = LvTARGLEN(lv);
    if (offset < 0 || size < 1 || size > 32)
        return;   // nothing addressable (or a width no store changes): the reading side gives 0 too
    STRLEN len;
    SvPV_force(targ, len);
    U32 value = num_to_u32(SvNV(lv));
    // The offset counts bits, and the sum is rounded up to whole bytes: offset 12 with size 4
    // needs (12 + 4 + 7) / 8 = 2 bytes.
    STRLEN needed = (static_cast<STRLEN>(offset) + static_cast<STRLEN>(size) + 7) / 8;
    if (len < needed) {
        char* s = sv_grow(targ, needed + 1);
        // Clears the gap between the old end and the new one, plus the terminating NUL, so bits
        // never stored read as 0.
        std::memset(s + len, 0, needed + 1 - len);
        SvCUR_set(targ, needed);
    }
    unsigned char* s = reinterpret_cast<unsigned char*>(SvPVX(targ)) + offset / 8;
    if (size < 8) {
        // Fields narrower than a byte count from the low bit. Storing 5 at offset 12, size 4,
        // gives bit 4 and mask 15, so the high half of byte 1 becomes 5 and the low half is
        // preserved.
        U32 bit = static_cast<U32>(offset) % 8;
        U32 mask = (1u << size) - 1;
        value &= mask;
        *s = static_cast<unsigned char>((*s & ~(mask << bit)) | (value << bit));
    } else if (size == 8) {
        s[0] = static_cast<unsigned char>(value);
    } else if (size == 16) {
        // Wider fields are stored high byte first, whatever the machine's order: 0x1234 becomes
        // 0x12, 0x34.
        s[0] = static_cast<unsigned char>(value >> 8);
        s[1] = static_cast<unsigned char>(value);
    } else if (size == 32) {
        s[0] = static_cast<unsigned char>(value >> 24);
        s[1] = static_cast<unsigned char>(value >> 16);
        s[2] = static_cast<unsigned char>(value >> 8);
        s[3] = static_cast<unsigned char>(value);
    }
    SvPOK_only(targ);
    set_magic(targ);
}

// ---- chop and chomp ----

void do_chop(SV* target, SV* sv)
{
    // Containers are handled by recursion. Each element overwrites target, so chopping "ab" and
    // "cd" leaves "d" there.
    if (SvTYPE(sv) == SVt_PVAV) {
        AV* av = static_cast<AV*>(sv);
        I32 max = AvFILL(av);
        for (I32 i = 0; i <= max; ++i) {
            SV** svp = av_fetch(av, i, 0);
            if (svp && *svp && *svp != &sv_undef)
                do_chop(target, *svp);
        }
        return;
    }
    if (SvTYPE(sv) == SVt_PVHV) {
        HV* hv = static_cast<HV*>(sv);
        hv_iterinit(hv);
        while (HE* he = hv_iternext(hv))
            do_chop(target, hv_iterval(hv, he));
        return;
    }
    STRLEN len;
    char* s = SvPV(sv, len);
    if (len && !SvPOKp(sv))
        s = SvPV_force(sv, len);
    if (s && len) {
        if (SvREADONLY(sv))
            croak("%s", no_modify);
        // The last byte must be copied out before the NUL replaces it.
        sv_setpvn(target, s + len - 1, 1);
        s[len - 1] = '\0';
        SvCUR_set(sv, len - 1);
        // The cached number no longer matches the text: chopping 123 leaves "12", which must not
        // still read as 123.
        SvFLAGS_off(sv, SVF_INT_OK | SVF_NUM_OK | SVF_PRIV_INT | SVF_PRIV_NUM);
    } else {
        sv_setpvn(target, "", 0);
    }
    set_magic(sv);
}

// Returns the number of bytes removed, summed over all elements for an array or hash. An undefined
// rs removes nothing.
I32 do_chomp(SV* sv)
{
    if (!rs || !SvOK(rs))
        return 0;
    I32 count = 0;
    if (SvTYPE(sv) == SVt_PVAV) {
        AV* av = static_cast<AV*>(sv);
        I32 max = AvFILL(av);
        for (I32 i = 0; i <= max; ++i) {
            SV** svp = av_fetch(av, i, 0);
            if (svp && *svp && *svp != &sv_undef && SvOK(*svp))
                count += do_chomp(*svp);
        }
        return count;
    }
    if (SvTYPE(sv) == SVt_PVHV) {
        HV* hv = static_cast<HV*>(sv);
        hv_iterinit(hv);
        while (HE* he = hv_iternext(hv))
            count += do_chomp(hv_iterval(hv, he));
        return count;
    }
    STRLEN len;
    char* s = SvPV(sv, len);
    if (len && !SvPOKp(sv))
        s = SvPV_force(sv, len);
    if (s && len) {
        STRLEN rslen;
        const char* rsp = SvPV(rs, rslen);
        // The separator's length picks the mode. An empty one strips "a\n\n\n" to "a" and returns
        // 3; any other is removed at most once, and only when the value ends with it entirely.
        STRLEN cut = 0;
        if (rslen == 0) {
            while (cut < len && s[len - 1 - cut] == '\n')
                ++cut;   // paragraph mode: every trailing newline
        } else if (rslen == 1) {
            if (s[len - 1] == *rsp)
                cut = 1;
        } else if (len >= rslen && std::memcmp(s + len - rslen, rsp, rslen) == 0) {
            cut = rslen;
        }
        // Read-only values are refused only when there is something to remove.
        if (cut) {
            if (SvREADONLY(sv))
                croak("%s", no_modify);
            s[len - cut] = '\0';
            SvCUR_set(sv, len - cut);
            SvFLAGS_off(sv, SVF_INT_OK | SVF_NUM_OK | SVF_PRIV_INT | SVF_PRIV_NUM);
            count = static_cast<I32>(cut);
        }
    }
    set_magic(sv);
    return count;
}

// ---- bitwise string operators ----

void do_vop(I32 optype, SV* target, SV* left, SV* right)
{
    STRLEN llen, rlen;
    const char* l = SvPV(left, llen);
    const char* r = SvPV(right, rlen);
    // The target is often one operand (`$a |= $b`): keep what the operands
    // say before the target's buffer changes.
    std::string lcopy, rcopy;
    if (target == left || target == right) {
        lcopy.assign(l, llen);
        rcopy.assign(r, rlen);
        l = lcopy.data();
        r = rcopy.data();
    }
    // The operators work over the common length only. "AB" | "a" combines the first bytes into "a"
    // and then appends the tail, giving "aB", while "AB" & "a" stops at "A".
    STRLEN len = llen < rlen ? llen : rlen;
    STRLEN tlen;
    // An undefined target becomes an empty string before it is forced to one.
    if (SvTYPE(target) < SVt_PV || !SvOK(target))
        sv_setpvn(target, "", 0);
    SvPV_force(target, tlen);
    if (tlen < len) {
        char* t = sv_grow(target, len + 1);
        std::memset(t + tlen, 0, len + 1 - tlen);
    }
    SvCUR_set(target, len);
    SvPOK_only(target);
    unsigned char* t = reinterpret_cast<unsigned char*>(SvPVX(target));
    const unsigned char* a = reinterpret_cast<const unsigned char*>(l);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(r);
    switch (optype) {
    case OP_bit_and:
        for (STRLEN i = 0; i < len; ++i)
            t[i] = a[i] & b[i];
        break;
    case OP_bit_xor:
        for (STRLEN i = 0; i < len; ++i)
            t[i] = a[i] ^ b[i];
        break;
    default:
        for (STRLEN i = 0; i < len; ++i)
            t[i] = a[i] | b[i];
        break;
    }
    t[len] = '\0';
    if (optype != OP_bit_and) {
        // The longer operand's tail is kept as it is.
        if (llen > len)
            sv_catpvn(target, l + len, llen - len);
        else if (rlen > len)
            sv_catpvn(target, r + len, rlen - len);
    }
}

// ---- keys, values and hashes in list context ----

OP* do_kv()
{
    // Works on a local stack pointer, so every exit has to store it back in stack_sp. A null or
    // non-hash operand is popped and nothing is pushed.
    SV** sp = stack_sp;
    HV* hv = static_cast<HV*>(*sp--);
    if (!hv || SvTYPE(hv) != SVt_PVHV) {
        stack_sp = sp;
        return op->op_next;
    }
    // Restarts the hash's iterator, even when only the count is wanted.
    hv_iterinit(hv);
    // An op that is neither keys nor values gets both, pushed as key then value.
    bool want_keys = op->op_type != OP_values;
    bool want_values = op->op_type != OP_keys;

    if (want_context() != WANT_LIST) {
        SV* targ = pp_target();
        IV n = 0;
        // With 'P' magic the entries are counted by walking them instead of relying on HvKEYS.
        if (SvRMAGICAL(hv) && mg_find(hv, 'P')) {
            while (hv_iternext(hv))
                ++n;
        } else {
            n = HvKEYS(hv);
        }
        sv_setiv(targ, n);
        set_magic(targ);
        *++sp = targ;
        stack_sp = sp;
        return op->op_next;
    }

    I32 per = (want_keys ? 1 : 0) + (want_values ? 1 : 0);
    EXTEND(sp, HvKEYS(hv) * per);
    while (HE* he = hv_iternext(hv)) {
        if (want_keys) {
            I32 klen;
            char* key = hv_iterkey(he, &klen);
            // Room is requested again for each push, so the walk may yield more entries than
            // HvKEYS announced.
            EXTEND(sp, 1);
            *++sp = sv_2mortal(klen > 0 ? newSVpv(key, static_cast<STRLEN>(klen)) : newSVpv("", 0));
        }
        if (want_values) {
            // The value is pushed as a temporary copy, so changing the result leaves the hash
            // alone.
            SV* val = hv_iterval(hv, he);
            EXTEND(sp, 1);
            *++sp = sv_mortalcopy(val ? val : &sv_undef);
        }
    }
    stack_sp = sp;
    return op->op_next;
}

} // namespace zarn
