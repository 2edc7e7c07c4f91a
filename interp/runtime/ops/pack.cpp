// pack and unpack: binary strings driven by a template of one-letter
// codes with counts.  Integers are 32-bit in the host's (little-endian)
// order unless the letter names one; addresses (p, P) are native width.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/ops/string.h"
#include "runtime/pp.h"
#include "support/diag.h"

namespace zarn {

namespace {

// Letters that take part in a template; anything else is skipped.
inline bool pack_code(char c)
{
    return c && std::strchr("aAbBhHcCsSnviIlLNVfFdDpPuxX@%", c);
}

// The strings whose addresses pack p/P handed out.  unpack reads only
// from those (still holding the same buffer): any other address is
// refused rather than read.  The last few are kept, each with a count.
constexpr int PACKED_ADDRESSES = 64;
SV* packed_sv[PACKED_ADDRESSES];
int packed_next;

void remember_address(SV* sv)
{
    SV* old = packed_sv[packed_next];
    packed_sv[packed_next] = SvREFCNT_inc(sv);
    packed_next = (packed_next + 1) % PACKED_ADDRESSES;
    if (old)
        SvREFCNT_dec(old);
}

// The string at addr, if pack produced it: its text and the bytes it owns.
const SV* known_address(const char* addr)
{
    for (SV* sv : packed_sv)
        if (sv && SvTYPE(sv) >= SVt_PV && SvPVX(sv) == addr)
            return sv;
    return nullptr;
}

template <class T>
void append_raw(SV* targ, T value)
{
    sv_catpvn(targ, reinterpret_cast<const char*>(&value), sizeof value);
}

inline void append_be16(SV* targ, U32 v)
{
    char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
    sv_catpvn(targ, b, 2);
}

inline void append_le16(SV* targ, U32 v)
{
    char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    sv_catpvn(targ, b, 2);
}

inline void append_be32(SV* targ, U32 v)
{
    char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                 static_cast<char>(v)};
    sv_catpvn(targ, b, 4);
}

inline void append_le32(SV* targ, U32 v)
{
    char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 24)};
    sv_catpvn(targ, b, 4);
}

// n copies of one byte, in one growth.
void append_fill(SV* targ, char byte, int64_t n)
{
    if (n <= 0)
        return;
    STRLEN cur = SvCUR(targ);
    char* p = sv_grow(targ, cur + static_cast<STRLEN>(n) + 1);
    std::memset(p + cur, byte, static_cast<size_t>(n));
    SvCUR_set(targ, cur + static_cast<STRLEN>(n));
    p[SvCUR(targ)] = '\0';
}

inline int hex_nybble(unsigned char c) { return std::isalpha(c) ? ((c & 15) + 9) & 15 : c & 15; }

// uuencodes one line of len bytes.
void uu_line(SV* targ, const unsigned char* s, STRLEN len)
{
    STRLEN start = SvCUR(targ);
    char c = static_cast<char>(len + 32);
    sv_catpvn(targ, &c, 1);
    for (STRLEN i = 0; i < len; i += 3) {
        unsigned b0 = s[i];
        unsigned b1 = i + 1 < len ? s[i + 1] : 0;
        unsigned b2 = i + 2 < len ? s[i + 2] : 0;
        char out[4] = {static_cast<char>((b0 >> 2) + 32),
                       static_cast<char>((((b0 << 4) & 060) | ((b1 >> 4) & 017)) + 32),
                       static_cast<char>((((b1 << 2) & 074) | ((b2 >> 6) & 03)) + 32),
                       static_cast<char>((b2 & 077) + 32)};
        sv_catpvn(targ, out, 4);
    }
    char* p = SvPVX(targ);
    for (STRLEN i = start; i < SvCUR(targ); ++i)
        if (p[i] == ' ')
            p[i] = '`';
    sv_catpvn(targ, "\n", 1);
}

// Bits set in each byte value, for b/B checksums.
U8 bitcount_table[256];
bool bitcount_ready;

unsigned bits_set(unsigned char c)
{
    if (!bitcount_ready) {
        for (int i = 0; i < 256; ++i) {
            int n = 0;
            for (int b = i; b; b >>= 1)
                n += b & 1;
            bitcount_table[i] = static_cast<U8>(n);
        }
        bitcount_ready = true;
    }
    return bitcount_table[c];
}

} // namespace

OP* pp_pack()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    SV* targ = pp_targ();
    STRLEN tlen;
    const char* pat = SvPV(mark[1], tlen);
    const char* patend = pat + tlen;
    SV** arg = mark + 2;
    auto next_value = [&]() -> SV* {
        SV* v = arg <= sp ? *arg++ : &sv_no;
        return v ? v : &sv_no;
    };
    sv_setpvn(targ, "", 0);

    while (pat < patend) {
        char code = *pat++;
        if (!pack_code(code))
            continue;
        bool star = false;
        int64_t len = 1;
        if (pat < patend && *pat == '*') {
            star = true;
            ++pat;
            len = std::strchr("@Xxu", code) ? 0 : sp - arg + 1;
            if (len < 0)
                len = 0;
        } else if (pat < patend && std::isdigit(static_cast<unsigned char>(*pat))) {
            len = 0;
            while (pat < patend && std::isdigit(static_cast<unsigned char>(*pat))) {
                if (len < 100000000)
                    len = len * 10 + (*pat - '0');
                ++pat;
            }
        }

        switch (code) {
        case '%':
            stack_sp = mark;
            return die("%% may only be used in unpack");
        case '@': {
            int64_t cur = static_cast<int64_t>(SvCUR(targ));
            if (len < cur) {
                SvCUR_set(targ, static_cast<STRLEN>(len));
                *SvEND(targ) = '\0';
            } else {
                append_fill(targ, '\0', len - cur);
            }
            break;
        }
        case 'X':
            if (len > static_cast<int64_t>(SvCUR(targ))) {
                stack_sp = mark;
                return die("X outside of string");
            }
            SvCUR_set(targ, SvCUR(targ) - static_cast<STRLEN>(len));
            *SvEND(targ) = '\0';
            break;
        case 'x':
            append_fill(targ, '\0', len);
            break;
        case 'a':
        case 'A': {
            STRLEN slen;
            const char* s = SvPV(next_value(), slen);
            if (star)
                len = static_cast<int64_t>(slen);
            if (static_cast<int64_t>(slen) >= len) {
                sv_catpvn(targ, s, static_cast<STRLEN>(len));
            } else {
                sv_catpvn(targ, s, slen);
                append_fill(targ, code == 'A' ? ' ' : '\0', len - static_cast<int64_t>(slen));
            }
            break;
        }
        case 'b':
        case 'B': {
            STRLEN slen;
            const char* s = SvPV(next_value(), slen);
            if (star || len > static_cast<int64_t>(slen))
                len = static_cast<int64_t>(slen);
            unsigned byte = 0;
            for (int64_t i = 0; i < len; ++i) {
                unsigned bit = s[i] & 1;
                byte |= code == 'B' ? bit << (7 - i % 8) : bit << (i % 8);
                if (i % 8 == 7) {
                    char c = static_cast<char>(byte);
                    sv_catpvn(targ, &c, 1);
                    byte = 0;
                }
            }
            if (len % 8) {
                char c = static_cast<char>(byte);
                sv_catpvn(targ, &c, 1);
            }
            break;
        }
        case 'h':
        case 'H': {
            STRLEN slen;
            const char* s = SvPV(next_value(), slen);
            if (star || len > static_cast<int64_t>(slen))
                len = static_cast<int64_t>(slen);
            unsigned byte = 0;
            for (int64_t i = 0; i < len; ++i) {
                unsigned n = static_cast<unsigned>(hex_nybble(static_cast<unsigned char>(s[i])));
                bool first = i % 2 == 0;
                byte |= code == 'H' ? (first ? n << 4 : n) : (first ? n : n << 4);
                if (!first) {
                    char c = static_cast<char>(byte);
                    sv_catpvn(targ, &c, 1);
                    byte = 0;
                }
            }
            if (len % 2) {
                char c = static_cast<char>(byte);
                sv_catpvn(targ, &c, 1);
            }
            break;
        }
        case 'c':
        case 'C':
            while (len-- > 0) {
                char c = static_cast<char>(SvIV(next_value()) & 0xff);
                sv_catpvn(targ, &c, 1);
            }
            break;
        case 's':
        case 'S':
            while (len-- > 0)
                append_raw(targ, static_cast<I16>(SvIV(next_value())));
            break;
        case 'n':
            while (len-- > 0)
                append_be16(targ, static_cast<U32>(SvIV(next_value())));
            break;
        case 'v':
            while (len-- > 0)
                append_le16(targ, static_cast<U32>(SvIV(next_value())));
            break;
        case 'i':
        case 'l':
            while (len-- > 0)
                append_raw(targ, static_cast<I32>(SvIV(next_value())));
            break;
        case 'I':
        case 'L':
            while (len-- > 0)
                append_raw(targ, num_to_u32(SvNV(next_value())));
            break;
        case 'N':
            while (len-- > 0)
                append_be32(targ, num_to_u32(SvNV(next_value())));
            break;
        case 'V':
            while (len-- > 0)
                append_le32(targ, num_to_u32(SvNV(next_value())));
            break;
        case 'f':
        case 'F':
            while (len-- > 0)
                append_raw(targ, static_cast<float>(SvNV(next_value())));
            break;
        case 'd':
        case 'D':
            while (len-- > 0)
                append_raw(targ, static_cast<double>(SvNV(next_value())));
            break;
        case 'p':
        case 'P': {
            if (code == 'P')
                len = 1;   // one address; the count belongs to unpack
            while (len-- > 0) {
                SV* v = next_value();
                const char* addr = nullptr;
                if (SvOK(v) || SvGMAGICAL(v)) {
                    STRLEN n;
                    // A string already (a constant too) is used as it is.
                    addr = v == &sv_no ? nullptr : SvPOK(v) ? SvPVX(v) : SvPV_force(v, n);
                    if (addr)
                        remember_address(v);
                }
                append_raw(targ, addr);
            }
            break;
        }
        case 'u': {
            STRLEN slen;
            const unsigned char* s = reinterpret_cast<const unsigned char*>(SvPV(next_value(), slen));
            // Whole groups of three per line; a count that rounds down to no
            // group (2) would never advance, so it means the default too.
            STRLEN line = len > 1 ? static_cast<STRLEN>(len / 3 * 3) : 45;
            if (line == 0)
                line = 45;
            else if (line > 63)
                line = 63;   // the count character holds at most 63
            for (STRLEN at = 0; at < slen; at += line)
                uu_line(targ, s + at, slen - at < line ? slen - at : line);
            break;
        }
        }
    }
    pp_set_magic(targ);
    sp = mark;
    return pp_push(sp, targ);
}

OP* pp_unpack()
{
    SV** sp = stack_sp;
    SV* strsv = *sp--;
    SV* tsv = *sp--;
    I32 base = static_cast<I32>(sp - stack_base);
    STRLEN slen, tlen;
    const char* strbeg = SvPV(strsv, slen);
    const char* pat = SvPV(tsv, tlen);
    const char* patend = pat + tlen;
    const char* s = strbeg;
    const char* strend = strbeg + slen;
    bool list = want_context() == WANT_LIST;

    if (!list) {
        // Only the first code: past what is not a letter (and any x), then
        // the letter with its count for the string codes or a checksum.
        const char* e = pat;
        while (e < patend && (!std::isalpha(static_cast<unsigned char>(*e)) || *e == 'x'))
            ++e;
        if (e < patend) {
            if (std::strchr("aAbBhHP", *e) || *pat == '%') {
                ++e;
                while (e < patend && (std::isdigit(static_cast<unsigned char>(*e)) || *e == '*'))
                    ++e;
            } else {
                ++e;
            }
        }
        patend = e;
    }

    auto push = [&](SV* sv) {
        EXTEND(sp, 1);
        *++sp = sv;
    };
    I32 checksum = 0;
    U32 culong = 0;
    NV cdouble = 0.0;

    while (pat < patend) {
        char code = *pat++;
        if (!pack_code(code))
            continue;
        bool star = false;
        int64_t len = code != '@';
        if (pat < patend && *pat == '*') {
            star = true;
            ++pat;
            len = static_cast<int64_t>(strend - strbeg);
        } else if (pat < patend && std::isdigit(static_cast<unsigned char>(*pat))) {
            len = 0;
            while (pat < patend && std::isdigit(static_cast<unsigned char>(*pat))) {
                if (len < 100000000)
                    len = len * 10 + (*pat - '0');
                ++pat;
            }
        } else if (code == '%') {
            len = 16;
        }
        int64_t left = strend - s;

        switch (code) {
        case '%':
            checksum = static_cast<I32>(len);
            culong = 0;
            cdouble = 0.0;
            continue;
        case '@':
            if (len > static_cast<int64_t>(strend - strbeg)) {
                stack_sp = stack_base + base;
                return die("@ outside of string");
            }
            s = strbeg + len;
            break;
        case 'X':
            if (len > s - strbeg) {
                stack_sp = stack_base + base;
                return die("X outside of string");
            }
            s -= len;
            break;
        case 'x':
            if (len > left) {
                stack_sp = stack_base + base;
                return die("x outside of string");
            }
            s += len;
            break;
        case 'a':
        case 'A':
            if (len > left)
                len = left;
            if (checksum) {
                for (int64_t i = 0; i < len; ++i)
                    culong += static_cast<unsigned char>(s[i]);
            } else {
                int64_t n = len;
                if (code == 'A')
                    while (n > 0 && (s[n - 1] == '\0' || std::isspace(static_cast<unsigned char>(s[n - 1]))))
                        --n;
                push(sv_2mortal(newSVpv(n ? s : "", static_cast<STRLEN>(n))));
            }
            s += len;
            break;
        case 'b':
        case 'B': {
            if (star || len > left * 8)
                len = left * 8;
            const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
            if (checksum) {
                int64_t i = 0;
                for (; i + 8 <= len; i += 8)
                    culong += bits_set(u[i / 8]);
                for (; i < len; ++i) {
                    unsigned bit = code == 'B' ? (u[i / 8] >> (7 - i % 8)) & 1 : (u[i / 8] >> (i % 8)) & 1;
                    culong += bit;
                }
            } else {
                SV* sv = sv_2mortal(newSV(static_cast<STRLEN>(len) + 1));
                sv_setpvn(sv, "", 0);
                char* out = sv_grow(sv, static_cast<STRLEN>(len) + 1);
                for (int64_t i = 0; i < len; ++i) {
                    unsigned bit = code == 'B' ? (u[i / 8] >> (7 - i % 8)) & 1 : (u[i / 8] >> (i % 8)) & 1;
                    out[i] = bit ? '1' : '0';
                }
                out[len] = '\0';
                SvCUR_set(sv, static_cast<STRLEN>(len));
                push(sv);
            }
            s += (len + 7) / 8;
            break;
        }
        case 'h':
        case 'H': {
            if (star || len > left * 2)
                len = left * 2;
            const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
            SV* sv = sv_2mortal(newSV(static_cast<STRLEN>(len) + 1));
            sv_setpvn(sv, "", 0);
            char* out = sv_grow(sv, static_cast<STRLEN>(len) + 1);
            for (int64_t i = 0; i < len; ++i) {
                unsigned byte = u[i / 2];
                bool first = i % 2 == 0;
                unsigned n = code == 'H' ? (first ? byte >> 4 : byte & 15) : (first ? byte & 15 : byte >> 4);
                out[i] = "0123456789abcdef"[n];
            }
            out[len] = '\0';
            SvCUR_set(sv, static_cast<STRLEN>(len));
            push(sv);
            s += (len + 1) / 2;
            break;
        }
        case 'c':
        case 'C':
            if (len > left)
                len = left;
            for (int64_t i = 0; i < len; ++i) {
                IV v = code == 'c' ? static_cast<signed char>(s[i]) : static_cast<unsigned char>(s[i]);
                if (checksum)
                    culong += static_cast<U32>(v);
                else
                    push(sv_2mortal(newSViv(v)));
            }
            s += len;
            break;
        case 's':
        case 'S':
        case 'n':
        case 'v':
            if (len > left / 2)
                len = left / 2;
            for (int64_t i = 0; i < len; ++i, s += 2) {
                const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
                IV v;
                if (code == 's') {
                    I16 x;
                    std::memcpy(&x, s, 2);
                    v = x;
                } else if (code == 'S') {
                    U16 x;
                    std::memcpy(&x, s, 2);
                    v = x;
                } else if (code == 'n') {
                    v = (u[0] << 8) | u[1];
                } else {
                    v = u[0] | (u[1] << 8);
                }
                if (checksum)
                    culong += static_cast<U32>(v);
                else
                    push(sv_2mortal(newSViv(v)));
            }
            break;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'N':
        case 'V':
            if (len > left / 4)
                len = left / 4;
            for (int64_t i = 0; i < len; ++i, s += 4) {
                const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
                U32 x;
                if (code == 'N')
                    x = (U32(u[0]) << 24) | (U32(u[1]) << 16) | (U32(u[2]) << 8) | u[3];
                else if (code == 'V')
                    x = u[0] | (U32(u[1]) << 8) | (U32(u[2]) << 16) | (U32(u[3]) << 24);
                else
                    std::memcpy(&x, s, 4);
                bool is_signed = code == 'i' || code == 'l';
                if (checksum) {
                    if (checksum > 32)
                        cdouble += is_signed ? static_cast<NV>(static_cast<I32>(x)) : static_cast<NV>(x);
                    else
                        culong += x;
                } else if (code == 'i' || code == 'l' || code == 'I') {
                    push(sv_2mortal(newSViv(static_cast<IV>(x))));
                } else {
                    push(sv_2mortal(newSVnv(static_cast<NV>(x))));
                }
            }
            break;
        case 'f':
        case 'F':
        case 'd':
        case 'D': {
            int64_t size = (code == 'f' || code == 'F') ? 4 : 8;
            if (len > left / size)
                len = left / size;
            for (int64_t i = 0; i < len; ++i, s += size) {
                NV v;
                if (size == 4) {
                    float x;
                    std::memcpy(&x, s, 4);
                    v = x;
                } else {
                    std::memcpy(&v, s, 8);
                }
                if (checksum)
                    cdouble += v;
                else
                    push(sv_2mortal(newSVnv(v)));
            }
            break;
        }
        case 'p':
        case 'P': {
            int64_t size = static_cast<int64_t>(sizeof(char*));
            if (code == 'P') {
                if (left < size)
                    break;   // nothing when the address is incomplete
            } else if (len > left / size) {
                len = left / size;
            }
            int64_t times = code == 'P' ? 1 : len;
            for (int64_t i = 0; i < times; ++i, s += size) {
                const char* addr;
                std::memcpy(&addr, s, sizeof addr);
                const SV* known = addr ? known_address(addr) : nullptr;
                if (!known) {
                    push(&sv_undef);
                } else if (code == 'p') {
                    // Up to its NUL byte, and never past the string's own text.
                    STRLEN n = static_cast<STRLEN>(strnlen(addr, SvCUR(known)));
                    push(sv_2mortal(newSVpv(n ? addr : "", n)));
                } else {
                    STRLEN n = static_cast<STRLEN>(len) < SvCUR(known) ? static_cast<STRLEN>(len) : SvCUR(known);
                    push(sv_2mortal(newSVpv(n ? addr : "", n)));
                }
            }
            break;
        }
        case 'u': {
            SV* sv = sv_2mortal(newSVpv("", 0));
            while (s < strend && *s > ' ' && *s < 'a') {
                I32 linelen = (*s++ - ' ') & 077;
                while (linelen > 0) {
                    unsigned char q[4];
                    for (int k = 0; k < 4; ++k) {
                        if (s < strend && static_cast<unsigned char>(*s) >= ' ')
                            q[k] = static_cast<unsigned char>((*s++ - ' ') & 077);
                        else
                            q[k] = 0;
                    }
                    char out[3] = {static_cast<char>(q[0] << 2 | q[1] >> 4),
                                   static_cast<char>(q[1] << 4 | q[2] >> 2),
                                   static_cast<char>(q[2] << 6 | q[3])};
                    sv_catpvn(sv, out, static_cast<STRLEN>(linelen < 3 ? linelen : 3));
                    linelen -= 3;
                }
                if (s < strend && *s == '\n')
                    ++s;
                else if (s + 1 < strend && s[1] == '\n')
                    s += 2;   // a checksum character
            }
            push(sv);
            break;
        }
        }

        if (checksum) {
            if (std::strchr("fFdD", code) || (checksum > 32 && std::strchr("iIlLNV", code))) {
                NV trouble = std::ldexp(1.0, checksum);
                if (std::isfinite(trouble) && std::isfinite(cdouble)) {
                    // The sum modulo 2^width, made non-negative.
                    cdouble = std::fmod(cdouble, trouble);
                    if (cdouble < 0)
                        cdouble += trouble;
                }
                push(sv_2mortal(newSVnv(cdouble)));
            } else {
                if (checksum < 32)
                    culong &= (1u << checksum) - 1;
                push(sv_2mortal(newSVnv(static_cast<NV>(culong))));
            }
            checksum = 0;
        }
    }

    if (!list) {
        // Exactly one value: the first one made, or undef.
        SV** first = stack_base + base + 1;
        SV* result = sp >= first ? *first : &sv_undef;
        sp = stack_base + base;
        push(result);
    }
    return pp_next(sp);
}

} // namespace zarn
