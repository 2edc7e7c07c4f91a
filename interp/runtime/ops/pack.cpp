// The pack room: pack and unpack, binary strings driven by a template of
// one-letter codes with counts.  Integers are 32-bit in the host's
// (little-endian) order unless the letter names one; addresses (p, P) are
// native width.  Each letter is a pair of small functions (its packing and
// its unpacking) in one table; the two operators share the template reader.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/ops/string.h"
#include "runtime/pp.h"
#include "support/diag.h"

namespace zarn {

namespace {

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
    if (n >= int64_t(INT32_MAX) - int64_t(cur))
        croak("Out of memory during pack()");   // the length would wrap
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

inline void append_byte(SV* targ, unsigned byte)
{
    char c = static_cast<char>(byte);
    sv_catpvn(targ, &c, 1);
}

// ---- the template: one letter with its count ----

struct TemplateItem {
    char code;
    bool star;       // the count is *
    bool counted;    // the count is digits
    int64_t count;   // their value (at most 2**31 - 1)
};

bool is_letter(char code);

// Reads the next letter of the template with its count, skipping what
// takes no part; false at the end.
bool next_item(const char*& pat, const char* patend, TemplateItem& item)
{
    while (pat < patend) {
        char code = *pat++;
        if (!is_letter(code))
            continue;
        item = {code, false, false, 0};
        if (pat < patend && *pat == '*') {
            item.star = true;
            ++pat;
        } else if (pat < patend && std::isdigit(static_cast<unsigned char>(*pat))) {
            item.counted = true;
            // Every digit counts; a count no string could hold is an error.
            while (pat < patend && std::isdigit(static_cast<unsigned char>(*pat))) {
                if (item.count <= INT32_MAX)
                    item.count = item.count * 10 + (*pat - '0');
                ++pat;
            }
            if (item.count > INT32_MAX)
                croak("Repeat count in pack template overflows");
        }
        return true;
    }
    return false;
}

// ---- packing: each letter appends to the target ----

struct Packing {
    SV* targ;
    SV** arg;    // the next value
    SV** last;   // the last value

    // The next value, or "" when they ran out.
    SV* next_value()
    {
        SV* v = arg <= last ? *arg++ : &sv_no;
        return v ? v : &sv_no;
    }
};

// A letter's packing or unpacking; returns the message to die with, or
// null.
using PackFn = const char* (*)(Packing&, char code, bool star, int64_t len);

// Packs len values, each by put(target, value).
template <class F>
const char* pack_each(Packing& p, int64_t len, F put)
{
    while (len-- > 0)
        put(p.targ, p.next_value());
    return nullptr;
}

const char* pack_percent(Packing&, char, bool, int64_t)
{
    return "% may only be used in unpack";
}

const char* pack_at(Packing& p, char, bool, int64_t len)
{
    int64_t cur = static_cast<int64_t>(SvCUR(p.targ));
    if (len < cur) {
        SvCUR_set(p.targ, static_cast<STRLEN>(len));
        *SvEND(p.targ) = '\0';
    } else {
        append_fill(p.targ, '\0', len - cur);
    }
    return nullptr;
}

const char* pack_back(Packing& p, char, bool, int64_t len)
{
    if (len > static_cast<int64_t>(SvCUR(p.targ)))
        return "X outside of string";
    SvCUR_set(p.targ, SvCUR(p.targ) - static_cast<STRLEN>(len));
    *SvEND(p.targ) = '\0';
    return nullptr;
}

const char* pack_null(Packing& p, char, bool, int64_t len)
{
    append_fill(p.targ, '\0', len);
    return nullptr;
}

// a A: the string cut or padded (A with spaces) to the count.
const char* pack_string(Packing& p, char code, bool star, int64_t len)
{
    STRLEN slen;
    const char* s = SvPV(p.next_value(), slen);
    if (star)
        len = static_cast<int64_t>(slen);
    if (static_cast<int64_t>(slen) >= len) {
        sv_catpvn(p.targ, s, static_cast<STRLEN>(len));
    } else {
        sv_catpvn(p.targ, s, slen);
        append_fill(p.targ, code == 'A' ? ' ' : '\0', len - static_cast<int64_t>(slen));
    }
    return nullptr;
}

// b B h H: a string of digits, per_byte of them to a byte; place gives
// digit i its bits within the byte.
template <class F>
const char* pack_digits(Packing& p, bool star, int64_t len, int per_byte, F place)
{
    STRLEN slen;
    const char* s = SvPV(p.next_value(), slen);
    if (star || len > static_cast<int64_t>(slen))
        len = static_cast<int64_t>(slen);
    unsigned byte = 0;
    for (int64_t i = 0; i < len; ++i) {
        byte |= place(i, static_cast<unsigned char>(s[i]));
        if (i % per_byte == per_byte - 1) {
            append_byte(p.targ, byte);
            byte = 0;
        }
    }
    if (len % per_byte)
        append_byte(p.targ, byte);
    return nullptr;
}

// b B: bits, ascending or descending within each byte.
const char* pack_bits(Packing& p, char code, bool star, int64_t len)
{
    return pack_digits(p, star, len, 8, [code](int64_t i, unsigned char c) {
        unsigned bit = c & 1;
        return code == 'B' ? bit << (7 - i % 8) : bit << (i % 8);
    });
}

// h H: hex digits, low or high nybble first.
const char* pack_hex(Packing& p, char code, bool star, int64_t len)
{
    return pack_digits(p, star, len, 2, [code](int64_t i, unsigned char c) {
        unsigned n = static_cast<unsigned>(hex_nybble(c));
        bool first = i % 2 == 0;
        return code == 'H' ? (first ? n << 4 : n) : (first ? n : n << 4);
    });
}

const char* pack_char(Packing& p, char, bool, int64_t len)
{
    return pack_each(p, len, [](SV* t, SV* v) { append_byte(t, static_cast<unsigned>(SvIV(v) & 0xff)); });
}

const char* pack_short(Packing& p, char, bool, int64_t len)
{
    return pack_each(p, len, [](SV* t, SV* v) { append_raw(t, static_cast<I16>(SvIV(v))); });
}

const char* pack_be16(Packing& p, char, bool, int64_t len)
{
    return pack_each(p, len, [](SV* t, SV* v) { append_be16(t, static_cast<U32>(SvIV(v))); });
}

const char* pack_le16(Packing& p, char, bool, int64_t len)
{
    return pack_each(p, len, [](SV* t, SV* v) { append_le16(t, static_cast<U32>(SvIV(v))); });
}

const char* pack_long(Packing& p, char, bool, int64_t len)
{
    return pack_each(p, len, [](SV* t, SV* v) { append_raw(t, static_cast<I32>(SvIV(v))); });
}

const char* pack_ulong(Packing& p, char, bool, int64_t len)
{
    return pack_each(p, len, [](SV* t, SV* v) { append_raw(t, num_to_u32(SvNV(v))); });
}

const char* pack_be32(Packing& p, char, bool, int64_t len)
{
    return pack_each(p, len, [](SV* t, SV* v) { append_be32(t, num_to_u32(SvNV(v))); });
}

const char* pack_le32(Packing& p, char, bool, int64_t len)
{
    return pack_each(p, len, [](SV* t, SV* v) { append_le32(t, num_to_u32(SvNV(v))); });
}

const char* pack_float(Packing& p, char, bool, int64_t len)
{
    return pack_each(p, len, [](SV* t, SV* v) { append_raw(t, static_cast<float>(SvNV(v))); });
}

const char* pack_double(Packing& p, char, bool, int64_t len)
{
    return pack_each(p, len, [](SV* t, SV* v) { append_raw(t, static_cast<double>(SvNV(v))); });
}

// p P: the address of each string, remembered so that unpack may read it.
const char* pack_address(Packing& p, char code, bool, int64_t len)
{
    if (code == 'P')
        len = 1;   // one address; the count belongs to unpack
    return pack_each(p, len, [](SV* t, SV* v) {
        const char* addr = nullptr;
        if (SvOK(v) || SvGMAGICAL(v)) {
            STRLEN n;
            // A string already (a constant too) is used as it is.
            addr = v == &sv_no ? nullptr : SvPOK(v) ? SvPVX(v) : SvPV_force(v, n);
            if (addr)
                remember_address(v);
        }
        append_raw(t, addr);
    });
}

const char* pack_uu(Packing& p, char, bool, int64_t len)
{
    STRLEN slen;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(SvPV(p.next_value(), slen));
    // Whole groups of three per line; a count that rounds down to no
    // group (2) would never advance, so it means the default too.
    STRLEN line = len > 1 ? static_cast<STRLEN>(len / 3 * 3) : 45;
    if (line == 0)
        line = 45;
    else if (line > 63)
        line = 63;   // the count character holds at most 63
    for (STRLEN at = 0; at < slen; at += line)
        uu_line(p.targ, s + at, slen - at < line ? slen - at : line);
    return nullptr;
}

// ---- unpacking: each letter reads from the string and pushes ----

struct Unpacking {
    const char* strbeg;
    const char* s;   // the read position
    const char* strend;
    SV** sp;
    I32 checksum;    // bits of the checksum the values go to, 0 for none
    U32 culong;      // its sum, for narrow integers
    NV cdouble;      // its sum, for floats and wide checksums

    int64_t left() const { return strend - s; }

    void push(SV* sv)
    {
        EXTEND(sp, 1);
        *++sp = sv;
    }

    // An integer value: summed into the checksum, else pushed.
    void take_iv(IV v)
    {
        if (checksum)
            culong += static_cast<U32>(v);
        else
            push(sv_2mortal(newSViv(v)));
    }
};

using UnpackFn = const char* (*)(Unpacking&, char code, bool star, int64_t len);

// The count, cut to the whole values of size bytes that are left.
inline int64_t whole_values(const Unpacking& u, int64_t len, int64_t size)
{
    return len > u.left() / size ? u.left() / size : len;
}

// A new mortal string of len bytes, for the caller to fill.
char* mortal_digits(int64_t len, SV** out)
{
    SV* sv = sv_2mortal(newSV(static_cast<STRLEN>(len) + 1));
    sv_setpvn(sv, "", 0);
    char* text = sv_grow(sv, static_cast<STRLEN>(len) + 1);
    text[len] = '\0';
    SvCUR_set(sv, static_cast<STRLEN>(len));
    *out = sv;
    return text;
}

// Bit i of the bytes, ascending (b) or descending (B) within each byte.
inline unsigned bit_at(const unsigned char* u, int64_t i, char code)
{
    return code == 'B' ? (u[i / 8] >> (7 - i % 8)) & 1 : (u[i / 8] >> (i % 8)) & 1;
}

const char* unpack_percent(Unpacking& u, char, bool, int64_t len)
{
    u.checksum = static_cast<I32>(len);
    u.culong = 0;
    u.cdouble = 0.0;
    return nullptr;
}

const char* unpack_at(Unpacking& u, char, bool, int64_t len)
{
    if (len > static_cast<int64_t>(u.strend - u.strbeg))
        return "@ outside of string";
    u.s = u.strbeg + len;
    return nullptr;
}

const char* unpack_back(Unpacking& u, char, bool, int64_t len)
{
    if (len > u.s - u.strbeg)
        return "X outside of string";
    u.s -= len;
    return nullptr;
}

const char* unpack_null(Unpacking& u, char, bool, int64_t len)
{
    if (len > u.left())
        return "x outside of string";
    u.s += len;
    return nullptr;
}

// a A: the bytes (A without trailing spaces and NULs).
const char* unpack_string(Unpacking& u, char code, bool, int64_t len)
{
    len = whole_values(u, len, 1);
    const char* s = u.s;
    if (u.checksum) {
        for (int64_t i = 0; i < len; ++i)
            u.culong += static_cast<unsigned char>(s[i]);
    } else {
        int64_t n = len;
        if (code == 'A')
            while (n > 0 && (s[n - 1] == '\0' || std::isspace(static_cast<unsigned char>(s[n - 1]))))
                --n;
        u.push(sv_2mortal(newSVpv(n ? s : "", static_cast<STRLEN>(n))));
    }
    u.s += len;
    return nullptr;
}

const char* unpack_bits(Unpacking& u, char code, bool star, int64_t len)
{
    if (star || len > u.left() * 8)
        len = u.left() * 8;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(u.s);
    if (u.checksum) {
        int64_t i = 0;
        for (; i + 8 <= len; i += 8)
            u.culong += bits_set(bytes[i / 8]);
        for (; i < len; ++i)
            u.culong += bit_at(bytes, i, code);
    } else {
        SV* sv;
        char* out = mortal_digits(len, &sv);
        for (int64_t i = 0; i < len; ++i)
            out[i] = bit_at(bytes, i, code) ? '1' : '0';
        u.push(sv);
    }
    u.s += (len + 7) / 8;
    return nullptr;
}

const char* unpack_hex(Unpacking& u, char code, bool star, int64_t len)
{
    if (star || len > u.left() * 2)
        len = u.left() * 2;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(u.s);
    SV* sv;
    char* out = mortal_digits(len, &sv);
    for (int64_t i = 0; i < len; ++i) {
        unsigned byte = bytes[i / 2];
        bool first = i % 2 == 0;
        unsigned n = code == 'H' ? (first ? byte >> 4 : byte & 15) : (first ? byte & 15 : byte >> 4);
        out[i] = "0123456789abcdef"[n];
    }
    u.push(sv);
    u.s += (len + 1) / 2;
    return nullptr;
}

const char* unpack_char(Unpacking& u, char code, bool, int64_t len)
{
    len = whole_values(u, len, 1);
    for (int64_t i = 0; i < len; ++i)
        u.take_iv(code == 'c' ? static_cast<signed char>(u.s[i]) : static_cast<unsigned char>(u.s[i]));
    u.s += len;
    return nullptr;
}

// s S n v: 16-bit integers, native signed or unsigned, big- or
// little-endian unsigned.
const char* unpack_short(Unpacking& u, char code, bool, int64_t len)
{
    len = whole_values(u, len, 2);
    for (int64_t i = 0; i < len; ++i, u.s += 2) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(u.s);
        IV v;
        if (code == 's') {
            I16 x;
            std::memcpy(&x, u.s, 2);
            v = x;
        } else if (code == 'S') {
            U16 x;
            std::memcpy(&x, u.s, 2);
            v = x;
        } else if (code == 'n') {
            v = (b[0] << 8) | b[1];
        } else {
            v = b[0] | (b[1] << 8);
        }
        u.take_iv(v);
    }
    return nullptr;
}

// i I l L N V: 32-bit integers; the unsigned ones beyond 2^31 as numbers.
const char* unpack_long(Unpacking& u, char code, bool, int64_t len)
{
    len = whole_values(u, len, 4);
    bool is_signed = code == 'i' || code == 'l';
    for (int64_t i = 0; i < len; ++i, u.s += 4) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(u.s);
        U32 x;
        if (code == 'N')
            x = (U32(b[0]) << 24) | (U32(b[1]) << 16) | (U32(b[2]) << 8) | b[3];
        else if (code == 'V')
            x = b[0] | (U32(b[1]) << 8) | (U32(b[2]) << 16) | (U32(b[3]) << 24);
        else
            std::memcpy(&x, u.s, 4);
        if (u.checksum) {
            if (u.checksum > 32)
                u.cdouble += is_signed ? static_cast<NV>(static_cast<I32>(x)) : static_cast<NV>(x);
            else
                u.culong += x;
        } else if (is_signed || code == 'I') {
            u.push(sv_2mortal(newSViv(static_cast<IV>(x))));
        } else {
            u.push(sv_2mortal(newSVnv(static_cast<NV>(x))));
        }
    }
    return nullptr;
}

// f F d D: native floats and doubles.
const char* unpack_float(Unpacking& u, char code, bool, int64_t len)
{
    int64_t size = (code == 'f' || code == 'F') ? 4 : 8;
    len = whole_values(u, len, size);
    for (int64_t i = 0; i < len; ++i, u.s += size) {
        NV v;
        if (size == 4) {
            float x;
            std::memcpy(&x, u.s, 4);
            v = x;
        } else {
            std::memcpy(&v, u.s, 8);
        }
        if (u.checksum)
            u.cdouble += v;
        else
            u.push(sv_2mortal(newSVnv(v)));
    }
    return nullptr;
}

// p P: the strings behind addresses pack handed out; undef for others.
const char* unpack_address(Unpacking& u, char code, bool, int64_t len)
{
    int64_t size = static_cast<int64_t>(sizeof(char*));
    if (code == 'P') {
        if (u.left() < size)
            return nullptr;   // nothing when the address is incomplete
    } else {
        len = whole_values(u, len, size);
    }
    int64_t times = code == 'P' ? 1 : len;
    for (int64_t i = 0; i < times; ++i, u.s += size) {
        const char* addr;
        std::memcpy(&addr, u.s, sizeof addr);
        const SV* known = addr ? known_address(addr) : nullptr;
        if (!known) {
            u.push(&sv_undef);
        } else if (code == 'p') {
            // Up to its NUL byte, and never past the string's own text.
            STRLEN n = static_cast<STRLEN>(strnlen(addr, SvCUR(known)));
            u.push(sv_2mortal(newSVpv(n ? addr : "", n)));
        } else {
            STRLEN n = static_cast<STRLEN>(len) < SvCUR(known) ? static_cast<STRLEN>(len) : SvCUR(known);
            u.push(sv_2mortal(newSVpv(n ? addr : "", n)));
        }
    }
    return nullptr;
}

const char* unpack_uu(Unpacking& u, char, bool, int64_t)
{
    SV* sv = sv_2mortal(newSVpv("", 0));
    const char*& s = u.s;
    const char* strend = u.strend;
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
    u.push(sv);
    return nullptr;
}

// Pushes the checksum the last letter's values went to, and ends it.
void push_checksum(Unpacking& u, char code)
{
    if (std::strchr("fFdD", code) || (u.checksum > 32 && std::strchr("iIlLNV", code))) {
        NV trouble = std::ldexp(1.0, u.checksum);
        if (std::isfinite(trouble) && std::isfinite(u.cdouble)) {
            // The sum modulo 2^width, made non-negative.
            u.cdouble = std::fmod(u.cdouble, trouble);
            if (u.cdouble < 0)
                u.cdouble += trouble;
        }
        u.push(sv_2mortal(newSVnv(u.cdouble)));
    } else {
        if (u.checksum < 32)
            u.culong &= (1u << u.checksum) - 1;
        u.push(sv_2mortal(newSVnv(static_cast<NV>(u.culong))));
    }
    u.checksum = 0;
}

// ---- the letters ----

struct Letter {
    char code;
    PackFn pack;
    UnpackFn unpack;
};

constexpr Letter letters[] = {
    {'a', pack_string, unpack_string},   {'A', pack_string, unpack_string},
    {'b', pack_bits, unpack_bits},       {'B', pack_bits, unpack_bits},
    {'h', pack_hex, unpack_hex},         {'H', pack_hex, unpack_hex},
    {'c', pack_char, unpack_char},       {'C', pack_char, unpack_char},
    {'s', pack_short, unpack_short},     {'S', pack_short, unpack_short},
    {'n', pack_be16, unpack_short},      {'v', pack_le16, unpack_short},
    {'i', pack_long, unpack_long},       {'l', pack_long, unpack_long},
    {'I', pack_ulong, unpack_long},      {'L', pack_ulong, unpack_long},
    {'N', pack_be32, unpack_long},       {'V', pack_le32, unpack_long},
    {'f', pack_float, unpack_float},     {'F', pack_float, unpack_float},
    {'d', pack_double, unpack_float},    {'D', pack_double, unpack_float},
    {'p', pack_address, unpack_address}, {'P', pack_address, unpack_address},
    {'u', pack_uu, unpack_uu},           {'x', pack_null, unpack_null},
    {'X', pack_back, unpack_back},       {'@', pack_at, unpack_at},
    {'%', pack_percent, unpack_percent},
};

// The letters indexed by their code.
struct LetterTable {
    const Letter* by_code[128];
};

constexpr LetterTable make_letter_table()
{
    LetterTable table{};
    for (const Letter& l : letters)
        table.by_code[static_cast<unsigned char>(l.code)] = &l;
    return table;
}

constexpr LetterTable letter_table = make_letter_table();

inline const Letter* letter_of(char code)
{
    unsigned char c = static_cast<unsigned char>(code);
    return c < 128 ? letter_table.by_code[c] : nullptr;
}

bool is_letter(char code) { return letter_of(code) != nullptr; }

} // namespace

OP* pp_pack()
{
    I32 markix = POPMARK();
    // The values are packed from a copy (the template first): converting
    // one may run a call-out that moves the stack.
    std::vector<SV*> values(stack_base + markix + 1, stack_sp + 1);
    if (values.empty())
        values.push_back(&sv_no);
    SV* targ = pp_targ();
    // The template is read from a copy: a value's conversion may run a hook
    // that assigns to it.
    STRLEN tlen;
    const char* ptext = SvPV(values[0], tlen);
    std::string pattern(ptext, tlen);
    const char* pat = pattern.data();
    const char* patend = pat + tlen;
    Packing p{targ, values.data() + 1, values.data() + values.size() - 1};
    sv_setpvn(targ, "", 0);

    TemplateItem item;
    while (next_item(pat, patend, item)) {
        int64_t len = 1;
        if (item.star) {
            len = std::strchr("@Xxu", item.code) ? 0 : p.last - p.arg + 1;
            if (len < 0)
                len = 0;
        } else if (item.counted) {
            len = item.count;
        }
        if (const char* error = letter_of(item.code)->pack(p, item.code, item.star, len)) {
            stack_sp = stack_base + markix;
            return die("%s", error);
        }
    }
    return pp_push_targ(stack_base + markix, targ);
}

OP* pp_unpack()
{
    SV** sp = stack_sp;
    SV* strsv = *sp--;
    SV* tsv = *sp--;
    I32 base = static_cast<I32>(sp - stack_base);
    // The template first, copied, then the string: a conversion may run a
    // hook that assigns to the other operand.
    STRLEN slen, tlen;
    const char* ptext = SvPV(tsv, tlen);
    std::string pattern(ptext, tlen);
    const char* strbeg = SvPV(strsv, slen);
    const char* pat = pattern.data();
    const char* patend = pat + tlen;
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

    // By offset: the conversions above may have run call-outs that moved the stack.
    Unpacking u{strbeg, strbeg, strbeg + slen, stack_base + base, 0, 0, 0.0};
    TemplateItem item;
    while (next_item(pat, patend, item)) {
        int64_t len = item.code != '@';
        if (item.star)
            len = static_cast<int64_t>(u.strend - u.strbeg);
        else if (item.counted)
            len = item.count;
        else if (item.code == '%')
            len = 16;
        if (const char* error = letter_of(item.code)->unpack(u, item.code, item.star, len)) {
            stack_sp = stack_base + base;
            return die("%s", error);
        }
        if (u.checksum && item.code != '%')
            push_checksum(u, item.code);
    }

    if (!list) {
        // Exactly one value: the first one made, or undef.
        SV** first = stack_base + base + 1;
        SV* result = u.sp >= first ? *first : &sv_undef;
        u.sp = stack_base + base;
        u.push(result);
    }
    return pp_next(u.sp);
}

} // namespace zarn
