// The compiler's small links to the parser and the symbol tables.
#include <cctype>
#include <cstring>

#include "compiler/op_internal.h"
#include "values/gv.h"

namespace zarn {

void op_yyerror(const char* msg) {
    yyerror(msg);
}

GV* defgv_glob() {
    if (!defgv)
        defgv = gv_fetchpv("_", GV_ADD | GV_ADDMULTI, SVt_PVAV);
    return defgv;
}

void warn_parens_missing(const char* what) {
    // The token before the current position ends in ',', and from there to
    // ';' or '=' there are only names and sigils: `my $a, $b = ...`.
    if (!oldbufptr || !bufptr || oldbufptr >= bufptr || !bufend)
        return;
    const char* s = bufptr;
    while (s > oldbufptr && std::isspace(static_cast<unsigned char>(s[-1])))
        --s;
    if (s <= oldbufptr || s[-1] != ',')
        return;
    const char* t = bufptr;
    while (t < bufend && *t != ';' && *t != '=') {
        unsigned char c = static_cast<unsigned char>(*t);
        if (!std::isalnum(c) && !std::strchr("_@$%, \t\n", c))
            return;
        ++t;
    }
    if (t >= bufend)
        return;
    warn("Parens missing around \"%s\" list", what);
}

} // namespace zarn
