// Locale start-up: the character-type locale and the case-folding table.
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "support/diag.h"

namespace zarn {

// Sets the character-type locale from the environment, then refills the shared fold table from it
// so that ibcmp follows that locale's letters. The table is built last, because isupper, islower
// and their converters answer for the locale in force.
int zarn_init_i18nl14n(int printwarn)
{
    const char* lang = std::getenv("LANG");
    const char* lc_all = std::getenv("LC_ALL");
    const char* lc_ctype = std::getenv("LC_CTYPE");
    int ok = 1;
    if (!std::setlocale(LC_CTYPE, "") && (lang || lc_all || lc_ctype)) {
        if (printwarn) {
            std::fputs("warning: setlocale(LC_CTYPE, \"\") failed.\n", stderr);
            std::fprintf(stderr, "warning: LC_ALL = \"%s\", LC_CTYPE = \"%s\", LANG = \"%s\",\n",
                         lc_all ? lc_all : "(null)", lc_ctype ? lc_ctype : "(null)", lang ? lang : "(null)");
            std::fputs("warning: falling back to the \"C\" locale.\n", stderr);
        }
        // The result is 1 normally, 0 after falling back to "C", and -1 if even that is refused.
        ok = std::setlocale(LC_CTYPE, "C") ? 0 : -1;
    }
    for (int c = 0; c < 256; c++) {
        if (std::isupper(c))
            fold[c] = static_cast<U8>(std::tolower(c));
        else if (std::islower(c))
            fold[c] = static_cast<U8>(std::toupper(c));
        else
            fold[c] = static_cast<U8>(c);
    }
    return ok;
}

} // namespace zarn
