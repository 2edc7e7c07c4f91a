// Conversions between the integer, number and string forms of a scalar,
// the plain setters, the numeric-string test and the ++/-- operators.
// Every conversion caches its result in the SV with the flags set.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "state/ops.h"
#include "state/stacks.h"
#include "state/state.h"
#include "support/callflags.h"
#include "values/overload.h"
#include "values/sv.h"
#include "values/sv_internal.h"
#include "values/tmps.h"

namespace zarn {

// ---- helpers shared by the conversion files ----

static char empty_text[1] = "";

// Every caller shares this one byte, so it can only ever stand for the empty string; a caller must
// not append to it.
char* sv_empty_text()
{
    empty_text[0] = '\0';   // callers may have been handed it writable
    return empty_text;
}

// Null when no operation is running; both reporting functions below then leave out the "in ..."
// part of their message.
const char* sv_current_op_name()
{
    return op ? op_name[op->op_type] : nullptr;
}

bool sv_is_immortal(const SV* sv)
{
    return sv == &sv_undef || sv == &sv_no || sv == &sv_yes;
}

// The three constants are never modified, not even while compiling.
void sv_check_modifiable(SV* sv)
{
    // While compiling, a read-only scalar may still be written.
    if (SvREADONLY(sv) && (curcop != &compiling || sv_is_immortal(sv)))
        croak("%s", no_modify);
    // The reference is dropped before the setters look at the type, so they store into a plain
    // scalar and the old target is not left held.
    if (SvROK(sv))
        sv_unref(sv);
}

[[noreturn]] void sv_croak_coerce(SV* sv, const char* what)
{
    const char* name = sv_current_op_name();
    if (name)
        croak("Can't coerce %s to %s in %s", sv_reftype(sv, 0), what, name);
    croak("Can't coerce %s to %s", sv_reftype(sv, 0), what);
}

// Writes v in decimal, as "%ld" would, without the formatter: hash keys
// and interpolation turn numbers into text all the time.  -1 when it does
// not fit with its terminator.
static int format_decimal(char* out, size_t size, int64_t v)
{
    // The two digits of n start at index 2 * n: 42 gives index 84, where '4' and '2' stand.
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // Filled from the end backwards. The longest 64-bit value needs nineteen digits and a sign, so
    // 24 bytes are enough.
    char digits[24];
    char* p = digits + sizeof digits;
    // The magnitude is taken in unsigned arithmetic, since negating INT64_MIN as a signed value
    // would overflow.
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    // 12345 writes "45", then "23", and leaves 1 for the single-digit branch below. Zero skips the
    // loop and takes that branch too, giving "0".
    while (u >= 100) {   // two digits a step
        unsigned pair = static_cast<unsigned>(u % 100) * 2;
        u /= 100;
        *--p = pairs[pair + 1];
        *--p = pairs[pair];
    }
    if (u >= 10) {
        *--p = pairs[u * 2 + 1];
        *--p = pairs[u * 2];
    } else {
        *--p = static_cast<char>('0' + u);
    }
    if (v < 0)
        *--p = '-';
    size_t len = static_cast<size_t>(digits + sizeof digits - p);
    // The terminator counts: "-2147483648" is eleven characters and fits a buffer of exactly
    // twelve.
    if (len + 1 > size)
        return -1;
    std::memcpy(out, p, len);
    out[len] = '\0';
    return static_cast<int>(len);
}

int sv_format_iv(char* out, size_t size, IV i)
{
    int n = format_decimal(out, size, i);
    if (n >= 0)
        return n;
    // Reached only when the text does not fit. snprintf then truncates and returns the full
    // length, so a result of size or more means the text was cut. errno is restored so that
    // formatting leaves no trace in it.
    int saved = errno;
    n = std::snprintf(out, size, "%ld", static_cast<long>(i));
    errno = saved;
    return n;
}

// The range tests come before the cast to int64_t, which would be undefined for a value out of
// range; NaN fails them and goes to the formatter. 999999999999999 takes the integer path, while
// 1e15 is formatted as "1e+15".
int sv_format_nv(char* out, size_t size, NV n)
{
    // A whole number of at most fifteen digits prints as its integer
    // ("%.15g" gives the same digits); -0 keeps its sign through the
    // formatter.
    if (n > -1e15 && n < 1e15 && n == static_cast<NV>(static_cast<int64_t>(n)) && (n != 0.0 || !std::signbit(n))) {
        int len = format_decimal(out, size, static_cast<int64_t>(n));
        if (len >= 0)
            return len;
    }
    int saved = errno;
    // Fifteen significant digits hide binary rounding: the sum of 0.1 and 0.2 prints as "0.3".
    int len = std::snprintf(out, size, "%.*g", 15, n);
    errno = saved;
    return len;
}

IV sv_nv_to_iv(NV n)
{
    // Negative values saturate at the bottom, unlike positive ones, which wrap: -3e9 gives
    // -2147483648, but 3e9 gives -1294967296. Fractions are cut towards zero, so -1.9 gives -1.
    if (n < 0.0)
        return n < -2147483648.0 ? INT32_MIN : static_cast<IV>(n);
    // Truncated to 64 bits, the low 32 kept: 2^31 gives -2^31, 2^32 gives 0.
    if (!(n < 18446744073709551616.0))
        return 0;   // NaN and values beyond 64 bits
    return static_cast<IV>(static_cast<U32>(static_cast<uint64_t>(n)));
}

// atol of a 32-bit host: leading space, a sign, decimal digits; saturates.
IV sv_text_to_iv(const char* s)
{
    while (std::isspace(static_cast<unsigned char>(*s)))
        s++;
    bool neg = false;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    int64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
        v = v * 10 + (*s++ - '0');
        // Clamping after each digit keeps v * 10 far from overflow however long the text is. The
        // limit is 2^31, not 2^31 - 1, so that "-2147483648" comes out exactly; the positive case
        // is lowered after the sign is applied.
        if (v > int64_t(INT32_MAX) + 1)
            v = int64_t(INT32_MAX) + 1;
    }
    if (neg)
        v = -v;
    if (v > INT32_MAX)
        return INT32_MAX;
    return static_cast<IV>(v);
}

// atof restricted to decimal notation: the longest prefix of the form
// [space][sign]digits[.digits][e[sign]digits].  Hexadecimal, "inf" and "nan"
// are not numbers in this language (they would be for the C library).
NV sv_text_to_nv(const char* s)
{
    const char* p = s;
    while (std::isspace(static_cast<unsigned char>(*p)))
        p++;
    const char* start = p;
    if (*p == '+' || *p == '-')
        p++;
    // The scan first finds where the number ends; p marks the end of the accepted prefix
    // throughout, and conversion starts only once that is settled.
    const char* digits = p;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        p++;
    bool any = p > digits;
    // A whole number of at most fifteen digits is exact as a double: no
    // need of the C library's conversion (fields read as numbers mostly
    // are these).
    if (any && p - digits <= 15 && *p != '.' && *p != 'e' && *p != 'E') {
        int64_t v = 0;
        for (const char* d = digits; d < p; ++d)
            v = v * 10 + (*d - '0');
        // The sign is applied to the double, not to the integer, so "-0" yields a negative zero.
        return *start == '-' ? -static_cast<NV>(v) : static_cast<NV>(v);
    }
    if (*p == '.') {
        const char* frac = ++p;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            p++;
        // Digits on either side of the point suffice: "5." and ".5" are numbers, while "." alone
        // gives 0.
        any = any || p > frac;
    }
    if (!any)
        return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-')
            e++;
        // An exponent is taken only when it has a digit, so "1.5e+" converts as 1.5 and p stays
        // before the 'e'.
        if (std::isdigit(static_cast<unsigned char>(*e))) {
            while (std::isdigit(static_cast<unsigned char>(*e)))
                e++;
            p = e;
        }
    }
    // strtod gets a terminated copy of the accepted prefix alone, so nothing after p can influence
    // the result. Up to 63 characters fit on the stack; longer ones take a heap copy that is freed
    // before returning.
    char small[64];
    size_t n = size_t(p - start);
    if (n < sizeof small) {
        std::memcpy(small, start, n);
        small[n] = '\0';
        return std::strtod(small, nullptr);
    }
    char* copy = savepvn(start, static_cast<STRLEN>(n));
    NV v = std::strtod(copy, nullptr);
    safefree(copy);
    return v;
}

// "Argument \"%s\" isn't numeric": the first 50 characters, made visible.
void sv_not_a_number(SV* sv)
{
    // A byte takes at most four characters, as in "M-^A", so fifty of them plus the dots and the
    // terminator need exactly 204 bytes.
    char shown[50 * 4 + 4];
    char* d = shown;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(SvPVX(sv));
    const unsigned char* end = s + SvCUR(sv);
    int count = 0;
    for (; s < end && count < 50; s++, count++) {
        unsigned c = *s;
        // A high byte that the locale cannot print gets "M-" and loses its top bit, then goes
        // through the test below: 0x81 becomes "M-^A".
        if ((c & 0x80) && !std::isprint(static_cast<int>(c))) {
            *d++ = 'M';
            *d++ = '-';
            c &= 0x7f;
        }
        // Flipping bit 64 turns a control code into its caret letter: 1 shows as "^A" and 127 as
        // "^?".
        if (std::isprint(static_cast<int>(c))) {
            *d++ = static_cast<char>(c);
        } else {
            *d++ = '^';
            *d++ = static_cast<char>(c ^ 64);
        }
    }
    // The dots appear only when text was left over, so a value of exactly fifty bytes is shown
    // without them.
    if (s < end) {
        *d++ = '.';
        *d++ = '.';
        *d++ = '.';
    }
    *d = '\0';
    const char* name = sv_current_op_name();
    if (name)
        warn("Argument \"%s\" isn't numeric in %s", shown, name);
    else
        warn("Argument \"%s\" isn't numeric", shown);
}

// Stays quiet while localizing is set and for pad temporaries, even with warnings on.
static void report_uninit(SV* sv)
{
    if (dowarn && !localizing && !SvPADTMP(sv))
        warn("%s", warn_uninit);
}

// Gives back text made for an SV that may not keep it (a reference, a
// read-only value): in a new mortal, so that two such texts can be held at
// once without one overwriting the other.
static char* mortal_text(const char* text, STRLEN len, STRLEN* lp)
{
    SV* tmp = sv_2mortal(newSVpv(text, len ? len : 1));
    SvCUR(tmp) = len;
    SvPVX(tmp)[len] = '\0';
    *lp = len;
    // The pointer lives only as long as the mortal, so the caller must use or copy the text before
    // temporaries are freed.
    return SvPVX(tmp);
}

// The result of an overloaded conversion of the reference sv, or null when
// it is not overloaded (or converts to itself).
static SV* overloaded(SV* sv, int method)
{
    if (!SvAMAGIC(sv))
        return nullptr;
    SV* result = amagic_call(sv, &sv_undef, method, AMGf_unary);
    // A handler may return a reference to the same target. Taking it as a result would make the
    // caller convert it again and call the handler without end, so it counts as not overloaded.
    if (!result || (SvROK(result) && SvRV(result) == SvRV(sv)))
        return nullptr;
    return result;
}

// ---- setters ----

// A number stored into a glob copy turns it back into a plain scalar; a
// real glob or an aggregate cannot hold one.
static void unglob_or_refuse(SV* sv, const char* what)
{
    if (SvTYPE(sv) != SVt_PVGV || !SvFAKE(sv))
        sv_croak_coerce(sv, what);
    sv_unglob(sv);
}

// The slow path of sv_setiv, taken when the in-place store declines. It checks that sv may be
// written, gives it a body with an integer slot, and only then stores.
[[gnu::noinline]] static void set_iv_general(SV* sv, IV i)
{
    sv_check_modifiable(sv);
    // The new body has to keep what the old one holds as well as offer an integer slot, so a
    // number goes to SVt_PVNV and a string or reference type to SVt_PVIV. Types under default
    // already have the slot.
    switch (SvTYPE(sv)) {
    case SVt_NULL:
        sv_upgrade(sv, SVt_IV);
        break;
    case SVt_NV:
        sv_upgrade(sv, SVt_PVNV);
        break;
    case SVt_RV:
    case SVt_PV:
        sv_upgrade(sv, SVt_PVIV);
        break;
    case SVt_PVGV:
    case SVt_PVAV:
    case SVt_PVHV:
    case SVt_PVCV:
    case SVt_PVFM:
    case SVt_PVIO:
        unglob_or_refuse(sv, "integer");
        break;
    default:
        break;
    }
    // The integer becomes the only valid form; a string or number left in the body is no longer
    // believed.
    SvIOK_only(sv);
    SvIVX(sv) = i;
    SvTAINT(sv);
}

void sv_setiv(SV* sv, IV i)
{
    // Small, so that callers take the common target in line.
    if (!sv_setiv_in_place(sv, i)) [[unlikely]]
        set_iv_general(sv, i);
}

[[gnu::noinline]] static void set_nv_general(SV* sv, NV num)
{
    sv_check_modifiable(sv);
    // A plain integer body can become a plain number body, as its old value is about to be
    // replaced. Bodies that may own a string buffer go to SVt_PVNV instead, which keeps it.
    switch (SvTYPE(sv)) {
    case SVt_NULL:
    case SVt_IV:
        sv_upgrade(sv, SVt_NV);
        break;
    case SVt_NV:
    case SVt_RV:
    case SVt_PV:
    case SVt_PVIV:
        sv_upgrade(sv, SVt_PVNV);
        break;
    case SVt_PVGV:
    case SVt_PVAV:
    case SVt_PVHV:
    case SVt_PVCV:
    case SVt_PVFM:
    case SVt_PVIO:
        unglob_or_refuse(sv, "number");
        break;
    default:
        break;
    }
    SvNOK_only(sv);
    SvNVX(sv) = num;
    SvTAINT(sv);
}

void sv_setnv(SV* sv, NV num)
{
    // Small, so that callers take the common target in line.
    if (!sv_setnv_in_place(sv, num)) [[unlikely]]
        set_nv_general(sv, num);
}

// ptr may point into sv's own buffer: it is re-pointed if the buffer moves.
void sv_setpvn(SV* sv, const char* ptr, STRLEN len)
{
    sv_check_modifiable(sv);
    // A null pointer makes the scalar undefined, which differs from a zero length, which stores an
    // empty string.
    if (!ptr) {
        SvOK_off(sv);
        return;
    }
    ptrdiff_t own = -1;
    if (SvTYPE(sv) < SVt_PV) {
        sv_upgrade(sv, SVt_PV);
    } else {
        if (SvTYPE(sv) == SVt_PVGV && SvFAKE(sv))
            sv_unglob(sv);
        else if (SvTYPE(sv) == SVt_PVAV || SvTYPE(sv) == SVt_PVHV)
            sv_croak_coerce(sv, "string");   // an aggregate (`@a .= ...`) holds no text
        // The source position is remembered as an offset because growing may move the buffer. With
        // a buffer holding "abcdef" and ptr at "def", own is 3 and ptr is rebuilt from the new
        // address. The end itself counts as inside.
        if (SvPVX(sv) && ptr >= SvPVX(sv) && ptr <= SvPVX(sv) + SvCUR(sv))
            own = ptr - SvPVX(sv);
    }
    sv_grow(sv, len + 1);
    if (own >= 0)
        ptr = SvPVX(sv) + own;
    // Source and destination may overlap when text comes from sv's own buffer, which memcpy does
    // not allow.
    std::memmove(SvPVX(sv), ptr, len);
    SvCUR(sv) = len;
    SvPVX(sv)[len] = '\0';
    SvPOK_only(sv);
    SvTAINT(sv);
}

void sv_setpv(SV* sv, const char* ptr)
{
    // Null is passed on with length 0, so it makes the scalar undefined here too and strlen never
    // sees it.
    sv_setpvn(sv, ptr, ptr ? static_cast<STRLEN>(std::strlen(ptr)) : 0);
}

// Takes over ptr, which must come from the allocator behind saferealloc. The caller must not use
// or free it afterwards, since the resize below may move it.
void sv_usepvn(SV* sv, char* ptr, STRLEN len)
{
    sv_check_modifiable(sv);
    if (SvTYPE(sv) < SVt_PV)
        sv_upgrade(sv, SVt_PV);
    if (!ptr) {
        SvOK_off(sv);
        return;
    }
    // An SvLEN of zero means the buffer is not this scalar's to free. When leading text was
    // chopped off, SvIVX holds the number of bytes skipped, so the allocation really starts that
    // far before SvPVX.
    if (SvPVX(sv) && SvLEN(sv))
        safefree(SvOOK(sv) ? SvPVX(sv) - SvIVX(sv) : SvPVX(sv));
    // Cleared only after the free above has used the offset; the new buffer starts at its own
    // beginning.
    if (SvOOK(sv)) {
        SvIVX(sv) = 0;
        SvFLAGS_off(sv, SVF_OFFSET);
    }
    ptr = static_cast<char*>(saferealloc(ptr, size_t(len) + 1));
    SvPVX(sv) = ptr;
    SvCUR(sv) = len;
    SvLEN(sv) = len + 1;
    ptr[len] = '\0';
    SvPOK_only(sv);
    SvTAINT(sv);
}

// ---- conversions ----

I32 sv_2iv(SV* sv)
{
    if (!sv)
        return 0;
    if (SvIOK(sv))
        return SvIVX(sv);
    // A magical value is fetched anew and converted from the private flags without caching, so the
    // next read asks the magic again. A reference it delivers falls through to the branch below.
    if (SvGMAGICAL(sv)) {
        mg_get(sv);
        if (SvIOKp(sv))
            return SvIVX(sv);
        if (SvNOKp(sv))
            return sv_nv_to_iv(SvNVX(sv));
        if (SvPOKp(sv) && SvLEN(sv))
            return sv_text_to_iv(SvPVX(sv));
        if (!SvROK(sv))
            return 0;
    }
    if (SvROK(sv)) {
        if (SV* result = overloaded(sv, AMG_NUMBER))
            return SvIV(result);
        // A plain reference counts as its target's address, reduced to the width of an IV.
        return static_cast<IV>(reinterpret_cast<uintptr_t>(SvRV(sv)));
    }
    // A read-only scalar is converted on every call: nothing is upgraded, stored or flagged.
    if (SvREADONLY(sv)) {
        if (SvNOKp(sv))
            return sv_nv_to_iv(SvNVX(sv));
        if (SvPOKp(sv) && SvLEN(sv))
            return sv_text_to_iv(SvPVX(sv));
        if (dowarn)
            warn("%s", warn_uninit);
        return 0;
    }
    // The body needs an integer slot before SvIVX is written; each upgrade keeps the string or
    // number being converted.
    switch (SvTYPE(sv)) {
    case SVt_NULL:
        sv_upgrade(sv, SVt_IV);
        break;
    case SVt_PV:
        sv_upgrade(sv, SVt_PVIV);
        break;
    case SVt_NV:
        sv_upgrade(sv, SVt_PVNV);
        break;
    default:
        break;
    }
    if (SvNOKp(sv)) {
        // With chopped text, the integer slot holds the chop offset. That has to be undone first,
        // or storing the integer would lose the start of the buffer.
        if (SvOOK(sv))
            sv_backoff(sv);
        SvIVX(sv) = sv_nv_to_iv(SvNVX(sv));
        // Flags are added, not replaced: after 1.5 is read as an integer the scalar holds both 1
        // and 1.5, and the number is still valid.
        SvFLAGS_on(sv, SVF_INT_OK | SVF_PRIV_INT);
    } else if (SvPOKp(sv) && SvLEN(sv)) {
        // The warning does not stop the conversion: "12abc" warns and gives 12.
        if (dowarn && !looks_like_number(sv))
            sv_not_a_number(sv);
        if (SvOOK(sv))
            sv_backoff(sv);
        SvIVX(sv) = sv_text_to_iv(SvPVX(sv));
        SvFLAGS_on(sv, SVF_INT_OK | SVF_PRIV_INT);
    } else {
        // No flag is set for an undefined value, so it stays undefined and the next use can warn
        // again.
        report_uninit(sv);
        return 0;
    }
    return SvIVX(sv);
}

NV sv_2nv(SV* sv)
{
    if (!sv)
        return 0.0;
    if (SvNOK(sv))
        return SvNVX(sv);
    if (SvGMAGICAL(sv)) {
        mg_get(sv);
        if (SvNOKp(sv))
            return SvNVX(sv);
        // Text goes before the integer here, because an integer cached from "3.7" would have lost
        // the fraction.
        if (SvPOKp(sv) && SvLEN(sv)) {
            if (dowarn && !SvIOKp(sv) && !looks_like_number(sv))
                sv_not_a_number(sv);
            return sv_text_to_nv(SvPVX(sv));
        }
        if (SvIOKp(sv))
            return SvIVX(sv);
        if (!SvROK(sv))
            return 0.0;
    }
    if (SvROK(sv)) {
        if (SV* result = overloaded(sv, AMG_NUMBER))
            return SvNV(result);
        return static_cast<NV>(reinterpret_cast<uintptr_t>(SvRV(sv)));
    }
    if (SvREADONLY(sv)) {
        if (SvPOKp(sv) && SvLEN(sv)) {
            if (dowarn && !SvIOKp(sv) && !looks_like_number(sv))
                sv_not_a_number(sv);
            return sv_text_to_nv(SvPVX(sv));
        }
        if (SvIOKp(sv))
            return SvIVX(sv);
        if (dowarn)
            warn("%s", warn_uninit);
        return 0.0;
    }
    if (SvTYPE(sv) == SVt_NULL) {
        sv_upgrade(sv, SVt_NV);
    } else if (SvTYPE(sv) < SVt_PVNV) {
        sv_upgrade(sv, SVt_PVNV);
    }
    // The integer slot is the cheap source, but text with a point that reads as a number wins over
    // it: "3.7" once used as an integer carries 3, and must still give 3.7.
    if (SvIOKp(sv)
        && (!SvPOKp(sv) || !std::strchr(SvPVX(sv), '.') || !looks_like_number(sv))) {
        SvNVX(sv) = SvIVX(sv);
    } else if (SvPOKp(sv) && SvLEN(sv)) {
        if (dowarn && !looks_like_number(sv))
            sv_not_a_number(sv);
        SvNVX(sv) = sv_text_to_nv(SvPVX(sv));
    } else {
        report_uninit(sv);
        return 0.0;
    }
    // The text or integer stays valid beside the new number, so later reads in any of these forms
    // need no conversion.
    SvFLAGS_on(sv, SVF_NUM_OK | SVF_PRIV_NUM);
    return SvNVX(sv);
}

// The type names of a reference's text form.
static const char* ref_type_name(const SV* target)
{
    switch (SvTYPE(target)) {
    case SVt_NULL:
    case SVt_IV:
    case SVt_NV:
    case SVt_RV:
    case SVt_PV:
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG:
    case SVt_PVBM:
        return "SCALAR";
    case SVt_PVLV: return "LVALUE";
    case SVt_PVAV: return "ARRAY";
    case SVt_PVHV: return "HASH";
    case SVt_PVCV: return "CODE";
    case SVt_PVGV: return "GLOB";
    case SVt_PVFM: return "FORMATLINE";
    case SVt_PVIO: return "FILEHANDLE";
    default: return "UNKNOWN";
    }
}

// Formats the private integer or number into tokenbuf; false when neither.
static bool format_private(SV* sv, int& n)
{
    // Both callers copy the result out at once, because tokenbuf is shared and the next formatting
    // overwrites it. n is set only when this returns true.
    if (SvIOKp(sv))
        n = sv_format_iv(tokenbuf, sizeof tokenbuf, SvIVX(sv));
    else if (SvNOKp(sv))
        n = sv_format_nv(tokenbuf, sizeof tokenbuf, SvNVX(sv));
    else
        return false;
    return true;
}

char* sv_2pv(SV* sv, STRLEN* lp)
{
    STRLEN dummy;
    if (!lp)
        lp = &dummy;
    if (!sv) {
        *lp = 0;
        return sv_empty_text();
    }
    // The pointer is the scalar's own buffer, not a copy, so it holds only until the scalar is
    // changed or freed.
    if (SvPOK(sv)) {
        *lp = SvCUR(sv);
        return SvPVX(sv);
    }
    if (SvGMAGICAL(sv)) {
        mg_get(sv);
        if (SvPOKp(sv)) {
            *lp = SvCUR(sv);
            return SvPVX(sv);
        }
        int n = 0;
        if (format_private(sv, n)) {
            if (SvROK(sv))
                return mortal_text(tokenbuf, static_cast<STRLEN>(n), lp);
            // Copied into the SV's own buffer, but not claimed as its string.
            if (SvTYPE(sv) < SVt_PV)
                sv_upgrade(sv, SVt_PV);
            // The string flags stay off so that the next read fetches from the magic instead of
            // returning this text.
            sv_grow(sv, static_cast<STRLEN>(n) + 1);
            std::memcpy(SvPVX(sv), tokenbuf, size_t(n) + 1);
            *lp = static_cast<STRLEN>(n);
            return SvPVX(sv);
        }
        if (!SvROK(sv)) {
            *lp = 0;
            return sv_empty_text();
        }
    }
    if (SvROK(sv)) {
        if (SV* result = overloaded(sv, AMG_STRING))
            return SvPV(result, *lp);
        SV* target = SvRV(sv);
        // A plain reference reads like "HASH(0x1f40)"; a blessed one has its package in front, as
        // in "Pkg=HASH(0x1f40)".
        int n;
        if (!target)
            n = std::snprintf(tokenbuf, sizeof tokenbuf, "NULLREF");
        else if (SvOBJECT(target))
            n = std::snprintf(tokenbuf, sizeof tokenbuf, "%.200s=%s(0x%lx)", HvNAME(SvSTASH(target)),
                              ref_type_name(target), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(target)));
        else
            n = std::snprintf(tokenbuf, sizeof tokenbuf, "%s(0x%lx)", ref_type_name(target),
                              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(target)));
        return mortal_text(tokenbuf, static_cast<STRLEN>(n), lp);
    }
    if (SvREADONLY(sv)) {
        int n = 0;
        if (SvNOKp(sv))
            n = sv_format_nv(tokenbuf, sizeof tokenbuf, SvNVX(sv));
        else if (SvIOKp(sv))
            n = sv_format_iv(tokenbuf, sizeof tokenbuf, SvIVX(sv));
        else {
            if (dowarn)
                warn("%s", warn_uninit);
            *lp = 0;
            return sv_empty_text();
        }
        // The text cannot be stored in a read-only scalar, so each call makes a new mortal.
        return mortal_text(tokenbuf, static_cast<STRLEN>(n), lp);
    }
    if (SvTYPE(sv) < SVt_PV)
        sv_upgrade(sv, SVt_PV);
    int n;
    // The number goes first: a scalar holding 1.5 and its truncated integer 1 must print as "1.5".
    if (SvNOKp(sv)) {
        if (SvTYPE(sv) < SVt_PVNV)
            sv_upgrade(sv, SVt_PVNV);
        // The longest "%.15g" text, such as "-1.23456789012345e-308", has 22 characters, so 28
        // bytes leave room to spare.
        sv_grow(sv, 28);
        n = sv_format_nv(SvPVX(sv), 28, SvNVX(sv));
    } else if (SvIOKp(sv)) {
        if (SvTYPE(sv) < SVt_PVIV)
            sv_upgrade(sv, SVt_PVIV);
        // Exactly enough for "-2147483648" and its terminator.
        sv_grow(sv, 12);
        n = sv_format_iv(SvPVX(sv), 12, SvIVX(sv));
    } else {
        report_uninit(sv);
        *lp = 0;
        return sv_empty_text();
    }
    SvCUR(sv) = static_cast<STRLEN>(n);
    SvFLAGS_on(sv, SVF_STR_OK | SVF_PRIV_STR);
    *lp = SvCUR(sv);
    return SvPVX(sv);
}

bool sv_2bool(SV* sv)
{
    if (!sv)
        return false;
    if (SvGMAGICAL(sv))
        mg_get(sv);
    // Tested after the magic has run, since fetching may be what defines the value.
    if (!SvOK(sv))
        return false;
    if (SvROK(sv)) {
        if (SV* result = overloaded(sv, AMG_BOOL))
            return SvTRUE(result);
        return SvRV(sv) != nullptr;
    }
    // Only "" and "0" are false as text; "00", "0.0" and " " are true. Text is tested before
    // numbers, so "0.0" stays true even when a zero is cached beside it.
    if (SvPOKp(sv)) {
        const XPVMG* x = SvXPVMG(sv);
        return x->cur > 1 || (x->cur == 1 && x->pv[0] != '0');
    }
    if (SvIOKp(sv))
        return SvIVX(sv) != 0;
    if (SvNOKp(sv))
        return SvNVX(sv) != 0.0;
    return false;
}

bool looks_like_number(SV* sv)
{
    // A scalar without text has nothing to misread, so integers, numbers and undefined values
    // pass.
    if (!SvPOK(sv) && !SvPOKp(sv))
        return true;
    const char* start = SvPVX(sv);
    const char* s = start;
    const char* send = s + SvCUR(sv);
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    while (s < send && space(*s))
        s++;
    // Empty and all-blank text is not a number.
    if (s >= send)
        return false;
    if (*s == '+' || *s == '-')
        s++;
    while (s < send && digit(*s))
        s++;
    if (s >= send)
        return true;
    // Nothing has been consumed and there is no point either, so the text starts with something
    // foreign, as "abc" does.
    if (*s == '.')
        s++;
    else if (s == start)
        return false;
    while (s < send && digit(*s))
        s++;
    if (s >= send)
        return true;
    if (*s == 'e' || *s == 'E') {
        s++;
        if (s < send && (*s == '+' || *s == '-'))
            s++;
        while (s < send && digit(*s))
            s++;
    }
    // Trailing space is allowed, so "42\n" passes; anything still left over, as in "12abc", fails.
    while (s < send && space(*s))
        s++;
    return s >= send;
}

// ---- ++ and -- ----

// The integer slot is used only when it is exact: a number such as 1.5 that
// also carries its truncated integer is incremented as a number.
static bool use_integer(const SV* sv)
{
    if (!SvIOKp(sv))
        return false;
    // For 1.5 with a cached 1 the comparison is 1.0 against 1.5, so the number is used and ++
    // gives 2.5 rather than 2.
    return !SvNOKp(sv) || static_cast<NV>(SvIVX(sv)) == SvNVX(sv);
}

// ASCII is classified inline; other bytes as the locale says.
static inline bool is_letter(unsigned char c)
{
    // Setting bit 0x20 folds upper case onto lower, so one range test serves both.
    if (c < 0x80)
        return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return std::isalpha(c);
}
static inline bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Accepts letters followed by digits, either part possibly missing: "az", "Zz9" and "99" pass,
// while "a1b", "1.5" and "-3" do not.
static bool magic_increment_shape(const char* s, const char* end)
{
    while (s < end && is_letter(static_cast<unsigned char>(*s)))
        s++;
    while (s < end && is_digit(static_cast<unsigned char>(*s)))
        s++;
    return s == end;
}

void sv_inc(SV* sv)
{
    if (!sv)
        return;
    if (SvREADONLY(sv) && curcop != &compiling)
        croak("%s", no_modify);
    if (SvROK(sv)) {
        // An overloaded ++ does the whole job through its handler. Without one, the reference is
        // dropped and the plain value left behind is incremented.
        if (SvAMAGIC(sv) && amagic_call(sv, &sv_undef, AMG_INC, AMGf_unary))
            return;
        sv_unref(sv);
    }
    if (SvGMAGICAL(sv))
        mg_get(sv);
    if (use_integer(sv)) {
        IV v = SvIVX(sv);
        SvIOK_only(sv);
        // The addition is unsigned because signed overflow is undefined; 2147483647 wraps to
        // -2147483648.
        SvIVX(sv) = static_cast<IV>(static_cast<U32>(v) + 1u);
        return;
    }
    if (SvNOKp(sv)) {
        NV v = SvNVX(sv);
        SvNOK_only(sv);
        SvNVX(sv) = v + 1.0;
        return;
    }
    if (SvPOKp(sv) && SvCUR(sv)) {
        char* s = SvPVX(sv);
        char* end = s + SvCUR(sv);
        // Text of any other shape counts as a number: "3.7" becomes 4.7 and "12abc" becomes 13.
        if (!magic_increment_shape(s, end)) {
            sv_setnv(sv, sv_text_to_nv(s) + 1.0);
            return;
        }
        // Works from the last character and carries leftwards within each character's own class:
        // "a9" becomes "b0" and "az" becomes "ba". The first character that does not wrap ends the
        // carry. The result stays a string, even for "12".
        for (char* d = end - 1; d >= s; d--) {
            if (*d == '9') {
                *d = '0';
            } else if (*d == 'z') {
                *d = 'a';
            } else if (*d == 'Z') {
                *d = 'A';
            } else {
                ++*d;
                SvPOK_only(sv);
                return;
            }
        }
        // The carry ran off the front: one more character there.
        STRLEN cur = SvCUR(sv);
        // Two more bytes than the text: the new character and the terminator. The buffer may move,
        // so s is read again.
        sv_grow(sv, cur + 2);
        s = SvPVX(sv);
        std::memmove(s + 1, s, size_t(cur) + 1);
        // s[1] is the old first character after wrapping. A digit needs a leading 1, so "99" gives
        // "100"; a letter is repeated, so "Zz" gives "AAa".
        s[0] = is_digit(static_cast<unsigned char>(s[1])) ? '1' : s[1];
        SvCUR(sv) = cur + 1;
        SvPOK_only(sv);
        return;
    }
    // Only undefined values and empty strings are left here, and both become the number 1.
    if (SvTYPE(sv) <= SVt_PVIV)
        sv_upgrade(sv, SVt_NV);
    SvNOK_only(sv);
    SvNVX(sv) = 1.0;
}

void sv_dec(SV* sv)
{
    if (!sv)
        return;
    if (SvREADONLY(sv) && curcop != &compiling)
        croak("%s", no_modify);
    if (SvROK(sv)) {
        if (SvAMAGIC(sv) && amagic_call(sv, &sv_undef, AMG_DEC, AMGf_unary))
            return;
        sv_unref(sv);
    }
    if (SvGMAGICAL(sv))
        mg_get(sv);
    if (use_integer(sv)) {
        IV v = SvIVX(sv);
        SvIOK_only(sv);
        // Wraps in unsigned arithmetic as ++ does: -2147483648 becomes 2147483647.
        SvIVX(sv) = static_cast<IV>(static_cast<U32>(v) - 1u);
        return;
    }
    if (SvNOKp(sv)) {
        NV v = SvNVX(sv);
        SvNOK_only(sv);
        SvNVX(sv) = v - 1.0;
        return;
    }
    // There is no stepping back through letters: text is read as a number, so "ab" becomes -1 and
    // "5x" becomes 4. An empty string counts as 0 and gives -1.
    if (SvPOKp(sv)) {
        sv_setnv(sv, sv_text_to_nv(SvPVX(sv)) - 1.0);
        return;
    }
    // An undefined value counts as zero, so the result is -1.
    if (SvTYPE(sv) <= SVt_PVIV)
        sv_upgrade(sv, SVt_NV);
    SvNOK_only(sv);
    SvNVX(sv) = -1.0;
}

} // namespace zarn
