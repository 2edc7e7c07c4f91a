// Number scanners and byte helpers.
#include <cstring>

#include "support/diag.h"

namespace zarn {

// Reads octal and hex numbers, and repeats, compares and copies byte runs. The scanners stop at
// the first unusable byte and report the bytes consumed through retlen; values wrap at 32 bits.
U32 scan_oct(const char* start, I32 len, I32* retlen)
{
    const char* s = start;
    U32 value = 0;
    while (len-- > 0 && *s >= '0' && *s <= '7')
        value = value * 8 + U32(*s++ - '0');
    // A len of -1 means the input ran out, so *s is not read. For "78" with len 2 the loop stops
    // at '8' with len 0: it warns, returns 7 and sets *retlen to 1.
    if (len >= 0 && (*s == '8' || *s == '9') && dowarn)
        warn("Illegal octal digit ignored");
    *retlen = static_cast<I32>(s - start);
    return value;
}

// x counts as the digit 0, which lets a leading "0x" pass.
U32 scan_hex(const char* start, I32 len, I32* retlen)
{
    const char* s = start;
    U32 value = 0;
    const char* p;
    while (len-- > 0 && *s && (p = std::strchr(hexdigit, *s))) {
        value = value * 16 + U32((p - hexdigit) & 15);
        s++;
    }
    *retlen = static_cast<I32>(s - start);
    return value;
}

void repeatcpy(char* to, const char* from, I32 len, I32 count)
{
    if (count <= 0 || len <= 0)
        return;
    if (len == 1) {
        std::memset(to, *from, size_t(count));
        return;
    }
    while (count-- > 0) {
        std::memcpy(to, from, size_t(len));
        to += len;
    }
}

I32 ibcmp(const char* a, const char* b, I32 len)
{
    const U8* s1 = reinterpret_cast<const U8*>(a);
    const U8* s2 = reinterpret_cast<const U8*>(b);
    while (len-- > 0) {
        // Only a's byte is folded, so fold must pair the two cases in both directions.
        if (*s1 != *s2 && fold[*s1] != *s2)
            return 1;
        s1++;
        s2++;
    }
    return 0;
}

char* cpytill(char* to, char* from, char* fromend, int delim, I32* retlen)
{
    char* origto = to;
    for (; from < fromend; from++, to++) {
        // A backslash is dropped only before delim or another backslash; before other bytes it is
        // copied.
        if (*from == '\\' && from + 1 < fromend) {
            if (from[1] == delim || from[1] == '\\')
                from++;
        } else if (*from == delim) {
            break;
        }
        *to = *from;
    }
    *to = '\0';
    *retlen = static_cast<I32>(to - origto);
    return from;
}

} // namespace zarn
