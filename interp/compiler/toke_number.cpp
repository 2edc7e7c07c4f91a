// Numeric literals and pattern modifiers.
#include <cmath>
#include <cstdlib>
#include <string>

#include "compiler/toke_internal.h"

namespace zarn {

// Turns the text of a numeric literal into a constant op, and single pattern modifier letters into
// flag bits. scan_num picks hexadecimal, octal or decimal from the leading characters, leaves the
// op in yylval.opval and returns the first character it did not take. pmflag works apart from it:
// the pattern scanners call it once per letter after the closing delimiter.
char* scan_num(char* start)
{
    char* s = start;
    SV* sv;
    switch (*s) {
    case '0':
        if (s[1] != '.') {
            // Hexadecimal after "0x", octal otherwise; bits beyond 32 are lost.
            U32 u = 0;
            int shift = 3;
            s++;
            if (*s == 'x') {
                shift = 4;
                s++;
            }
            for (;; s++) {
                U32 digit;
                if (*s == '_')
                    continue;
                if (*s >= '0' && *s <= '7') {
                    digit = *s - '0';
                } else if (*s == '8' || *s == '9') {
                    if (shift == 3)
                        yyerror("Illegal octal digit");
                    digit = *s - '0';
                } else if (shift == 4 && std::isxdigit(static_cast<unsigned char>(*s))) {
                    // The low three bits of a hex letter count from 1 in either case: 'a' (0x61)
                    // gives 1 + 9 = 10, 'F' (0x46) gives 6 + 9 = 15.
                    digit = (*s & 7) + 9;
                } else {
                    break;
                }
                u = (u << shift) | digit;
            }
            sv = newSV(0);
            // Above 2147483647 the value is stored as a floating number, so 0xffffffff stays
            // 4294967295 and does not turn negative.
            if (u > 0x7fffffffU)
                sv_setnv(sv, static_cast<NV>(u));
            else
                sv_setiv(sv, static_cast<IV>(u));
            break;
        }
        [[fallthrough]];
    case '1': case '2': case '3': case '4': case '5':
    case '6': case '7': case '8': case '9': case '.': {
        std::string text;
        bool floating = false;
        char* last_underscore = nullptr;
        while (is_digit(*s) || *s == '_') {
            if (*s == '_') {
                // Groups after the first underscore must hold three digits: 1_000_000 passes,
                // 1_00_000 warns because its underscores are 3 apart. The last group is checked
                // after the loop.
                if (dowarn && last_underscore && s - last_underscore != 4)
                    warn("Misplaced _ in number");
                last_underscore = s++;
            } else {
                text += *s++;
            }
        }
        if (dowarn && last_underscore && s - last_underscore != 4)
            warn("Misplaced _ in number");
        // Two dots are the range operator: for 1..5 this stops after the 1.
        if (*s == '.' && s[1] != '.') {
            floating = true;
            text += *s++;
            while (is_digit(*s) || *s == '_') {
                if (*s == '_')
                    s++;
                else
                    text += *s++;
            }
        }
        // strchr also matches the terminating NUL, hence the extra test of s[1].
        if ((*s == 'e' || *s == 'E') && std::strchr("+-0123456789", s[1]) && s[1]) {
            floating = true;
            text += 'e';
            s++;
            if (*s == '+' || *s == '-')
                text += *s++;
            while (is_digit(*s))
                text += *s++;
        }
        NV value = std::strtod(text.c_str(), nullptr);
        sv = newSV(0);
        // Only a literal without point or exponent becomes an integer; 1e3 and 3000000000 are both
        // stored as floating numbers.
        if (!floating && value >= -2147483648.0 && value <= 2147483647.0 && value == std::floor(value))
            sv_setiv(sv, static_cast<IV>(value));
        else
            sv_setnv(sv, value);
        break;
    }
    default:
        croak("panic: scan_num");
    }
    yylval.opval = newSVOP(OP_const, 0, sv);
    return s;
}

// Adds one flag to those already set, so repeated letters do no harm; other letters are ignored.
// The 'e' of a substitution never gets here, because scan_substitution takes it itself.
void pmflag(U16* pmfl, int modifier)
{
    switch (modifier) {
    case 'g': *pmfl |= PATFLAG_GLOBAL_MATCH; break;
    case 'i': sawi = true; *pmfl |= PATFLAG_IGNORE_CASE; break;
    case 'm': *pmfl |= PATFLAG_MULTI_LINE; break;
    case 'o': *pmfl |= PATFLAG_COMPILE_ONCE; break;
    case 's': *pmfl |= PATFLAG_DOT_MATCHES_NEWLINE; break;
    case 'x': *pmfl |= PATFLAG_EXTENDED_SYNTAX; break;
    default: break;
    }
}

} // namespace zarn
