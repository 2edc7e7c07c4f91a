// sprintf: the format is scanned for conversions (a % with its flags, width
// and precision); numbers and most strings are formatted by the system
// library one conversion at a time, into the shared 2048-byte buffer.
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/doop.h"
#include "runtime/pp.h"
#include "support/diag.h"

namespace zarn {

namespace {

// One piece of system-library output, refused (before anything lands
// outside buf) when it would not fit.
template <class... Args>
STRLEN format_piece(const char* spec, Args... args)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(buf, sizeof buf, spec, args...);
#pragma GCC diagnostic pop
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
        std::fputs("panic: sprintf overflow - memory corrupted!\n", stderr);
        my_exit(1);
    }
    return static_cast<STRLEN>(n);
}

// The conversion text with its "l" modifiers dropped and its letter
// replaced: the values passed are always 32-bit ones.
const char* plain_spec(char* out, const char* spec, STRLEN len, char conv)
{
    STRLEN j = 0;
    for (STRLEN i = 0; i + 1 < len; ++i)
        if (spec[i] != 'l')
            out[j++] = spec[i];
    out[j++] = conv;
    out[j] = '\0';
    return out;
}

// Reads a run of digits; saturates instead of overflowing.
STRLEN read_count(const char*& p, const char* end)
{
    STRLEN n = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        if (n < 100000000)
            n = n * 10 + static_cast<STRLEN>(*p - '0');
        ++p;
    }
    return n;
}

// %s with a width handled here: any length, NUL bytes kept.  Returns false
// for the forms left to the system library.
bool pad_string(SV* target, const char* spec, STRLEN speclen, const char* s, STRLEN slen)
{
    const char* p = spec + 1;
    const char* end = spec + speclen - 1;   // the 's'
    bool left = false;
    if (p < end && *p == '-') {
        left = true;
        ++p;
    }
    if (p >= end || *p < '0' || *p > '9')
        return false;
    STRLEN width = read_count(p, end);
    if (p < end && *p == '.') {
        ++p;
        STRLEN prec = read_count(p, end);
        if (prec < slen)
            slen = prec;
    }
    if (p != end)
        return false;   // other flags: the system library's business
    STRLEN pad = width > slen ? width - slen : 0;
    if (!left)
        for (STRLEN i = 0; i < pad; ++i)
            sv_catpvn(target, " ", 1);
    sv_catpvn(target, s, slen);
    if (left)
        for (STRLEN i = 0; i < pad; ++i)
            sv_catpvn(target, " ", 1);
    return true;
}

inline bool spec_char(char c)
{
    return c == ' ' || c == '#' || c == '+' || c == '-' || c == '.' || c == 'l' ||
           (c >= '0' && c <= '9');
}

} // namespace

void do_sprintf(SV* target, I32 count, SV** values)
{
    STRLEN flen;
    const char* f = SvPV(values[0], flen);
    // The target may be an argument: format from a copy of the format and
    // into a fresh scalar when it is.
    bool aliased = false;
    for (I32 i = 0; i < count; ++i)
        if (values[i] == target)
            aliased = true;
    SV* out = aliased ? sv_newmortal() : target;
    if (aliased)
        f = SvPVX(sv_2mortal(newSVpv(f, flen)));
    sv_setpvn(out, "", 0);

    const char* fend = f + flen;
    const char* p = f;
    I32 argix = 1;
    auto next_arg = [&]() -> SV* {
        SV* sv = argix < count ? values[argix] : nullptr;
        ++argix;
        return sv ? sv : &sv_no;
    };
    char spec[64];

    while (p < fend) {
        const char* pct = static_cast<const char*>(std::memchr(p, '%', static_cast<size_t>(fend - p)));
        if (!pct) {
            sv_catpvn(out, p, static_cast<STRLEN>(fend - p));
            break;
        }
        sv_catpvn(out, p, static_cast<STRLEN>(pct - p));
        const char* q = pct + 1;
        bool has_l = false;
        while (q < fend && spec_char(*q)) {
            if (*q == 'l')
                has_l = true;
            ++q;
        }
        if (q >= fend) {
            sv_catpvn(out, pct, static_cast<STRLEN>(fend - pct));   // incomplete: plain text
            break;
        }
        char conv = *q;
        STRLEN speclen = static_cast<STRLEN>(q - pct + 1);
        p = q + 1;
        if (speclen >= sizeof spec - 2) {
            // Longer than any flags make sense for: kept as text.
            sv_catpvn(out, pct, speclen);
            continue;
        }

        switch (conv) {
        case 'c': {
            IV iv = SvIV(next_arg());
            if (speclen == 2) {
                char c = static_cast<char>(iv);
                sv_catpvn(out, &c, 1);
            } else {
                sv_catpvn(out, buf, format_piece(plain_spec(spec, pct, speclen, 'c'), static_cast<int>(iv)));
            }
            break;
        }
        case 'd':
        case 'D': {
            SV* arg = next_arg();
            IV iv = (has_l || conv == 'D') ? sv_nv_to_iv(SvNV(arg)) : SvIV(arg);
            sv_catpvn(out, buf, format_piece(plain_spec(spec, pct, speclen, 'd'), static_cast<int>(iv)));
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'O':
        case 'X': {
            U32 uv = num_to_u32(SvNV(next_arg()));
            char c = conv == 'O' ? 'o' : conv;
            sv_catpvn(out, buf, format_piece(plain_spec(spec, pct, speclen, c), static_cast<unsigned>(uv)));
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
            NV nv = SvNV(next_arg());
            sv_catpvn(out, buf, format_piece(plain_spec(spec, pct, speclen, conv), nv));
            break;
        }
        case 's': {
            STRLEN slen;
            const char* s = SvPV(next_arg(), slen);
            if (speclen == 2) {
                sv_catpvn(out, s, slen);
            } else if (!pad_string(out, pct, speclen, s, slen)) {
                // The system library sees the text up to its first NUL.
                std::string text(s, strnlen(s, slen));
                sv_catpvn(out, buf, format_piece(plain_spec(spec, pct, speclen, 's'), text.c_str()));
            }
            break;
        }
        case 'n':
        case '*':
            croak("Use of %c in printf format not supported", conv);
        case '%':
            sv_catpvn(out, "%", 1);
            break;
        default:
            // A conversion we do not know takes no argument and stands as
            // written (the system library would read an argument that is
            // not there for some of them).
            sv_catpvn(out, pct, speclen);
            break;
        }
    }

    if (aliased)
        sv_setsv(target, out);
    set_magic(target);
}

} // namespace zarn
