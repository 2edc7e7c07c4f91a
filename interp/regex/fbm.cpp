// Substring searches shared by the matcher and the string operators: plain
// searches, Boyer-Moore over strings prepared once, and the search in a
// string indexed by study.
#include <cstring>

#include "compiler/opcode.h"
#include "compiler/toke.h"
#include "regex/regcomp.h"
#include "runtime/stack.h"
#include "support/alloc.h"
#include "support/diag.h"
#include "values/mg.h"
#include "values/sv.h"

namespace zarn {

// How common each byte is in program and text files (higher = more common);
// only used to pick the rarest byte of a search string.
const U8 freq[256] = {
      1,   2,  38,  37,  36,  35,  34,  33,  32, 223, 250,   3,  28, 159,  26,  25,
     24,  23,  22,  21,  20,  19,  18,  17,  16,  15,  14,  13,  12,  11,  40,  39,
    255, 185, 226, 202, 237, 195, 172, 203, 235, 234, 190, 193, 232, 218, 231, 201,
    222, 221, 200, 192, 184, 183, 176, 175, 178, 180, 196, 238, 186, 227, 211, 160,
    199, 214, 188, 207, 206, 217, 191, 174, 189, 212, 164, 165, 205, 194, 209, 208,
    204, 163, 210, 216, 215, 181, 173, 179, 166, 170, 162, 198, 182, 197, 169, 230,
    161, 248, 233, 243, 244, 255, 239, 236, 245, 252, 187, 224, 246, 241, 251, 253,
    240, 168, 247, 249, 254, 242, 225, 228, 213, 229, 177, 220, 171, 219, 167,   4,
      5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,
     21,  22,  23,  24,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,  16,
     17,  18,  19,  20,  21,  22,  23,  24,   5,   6,   7,   8,   9,  10,  11,  12,
     13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,   5,   6,   7,   8,
      9,  10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,
      5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,
     21,  22,  23,  24,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,  16,
     17,  18,  19,  20,  21,  22,  23,  24,   5,   6,   7,   8,   9,  10,  11,  12,
};

// ---- plain searches ----

char* instr(char* big, char* little)
{
    // An empty search string matches at the very start, so the caller gets big back and not null.
    if (!little || !*little)
        return big;
    char first = *little++;
    for (; *big; big++) {
        if (*big != first)
            continue;
        char* s = big + 1;
        char* x = little;
        // No end pointer for big is needed: its terminator differs from whatever non-zero byte of
        // little is due next, so the comparison stops there.
        while (*x && *s == *x) {
            s++;
            x++;
        }
        if (!*x)
            return big;
    }
    return nullptr;
}

// Both strings are bounded by end pointers, so zero bytes are ordinary text here, unlike in instr.
char* ninstr(char* big, char* bigend, char* little, char* lend)
{
    if (little >= lend)
        return big;
    ptrdiff_t len = lend - little;
    // Without this test bigend - len would point before big and the loop bound below would be
    // meaningless.
    if (bigend - big < len)
        return nullptr;
    char first = *little;
    for (char* last = bigend - len; big <= last; big++) {
        if (*big != first)
            continue;
        if (len == 1 || std::memcmp(big + 1, little + 1, len - 1) == 0)
            return big;
    }
    return nullptr;
}

// Searches from the right: the first candidate is bigend - len, and an empty little matches at
// bigend, the rightmost place there is.
char* rninstr(char* big, char* bigend, char* little, char* lend)
{
    if (little >= lend)
        return bigend;
    ptrdiff_t len = lend - little;
    if (bigend - big < len)
        return nullptr;
    char first = *little;
    for (char* s = bigend - len; s >= big; s--) {
        if (*s != first)
            continue;
        if (len == 1 || std::memcmp(s + 1, little + 1, len - 1) == 0)
            return s;
    }
    return nullptr;
}

// ---- Boyer-Moore ----

void fbm_compile(SV* sv, I32 iflag)
{
    STRLEN len;
    SvPV(sv, len);
    if (len == 0 || len > 255) {
        // Too long for the byte-wide skip table: ninstr serves. The body is
        // still a Boyer-Moore one, since callers keep their counts in it.
        sv_upgrade(sv, SVt_PVBM);
        return;
    }
    // The skip table lives in the string's own buffer: len bytes of text, one byte after them,
    // then 256 entries, len + 257 bytes in all. Growing may move the buffer, so s is taken
    // afterwards.
    sv_grow(sv, len + 258);
    U8* s = reinterpret_cast<U8*>(SvPVX(sv));
    U8* table = s + len + 1;
    std::memset(table, static_cast<int>(len), 256);
    // Walking from the last byte to the first, the distance nearest the end is stored and later
    // repeats are ignored. For "abc" the table holds 0 for c, 1 for b, 2 for a and 3 for the other
    // bytes. A zero entry means that a match may end on this byte.
    for (STRLEN d = 0; d < len; d++) {
        U8 c = s[len - 1 - d];
        if (table[c] == len) {
            table[c] = static_cast<U8>(d);
            if (iflag)
                table[fold[c]] = static_cast<U8>(d);
        }
    }
    sv_upgrade(sv, SVt_PVBM);
    if (!mg_find(sv, 'B'))
        sv_magic(sv, nullptr, 'B', nullptr, 0);
    SvFLAGS_on(sv, SVF_BM_VALID);
    if (iflag)
        SvFLAGS_on(sv, SVF_BM_FOLD);

    // The start value 256 is above every entry of freq, so rarest is set from a real byte. With
    // folding a byte counts as being as common as the commoner of its two case forms, since either
    // may stand in the text.
    STRLEN rarest = 0;
    U32 frequency = 256;
    for (STRLEN i = 0; i < len; i++) {
        U8 c = s[i];
        if (!iflag) {
            if (freq[c] < frequency) {
                rarest = i;
                frequency = freq[c];
            }
        } else if (freq[c] < frequency && freq[fold[c]] < frequency) {
            rarest = i;
            frequency = freq[c] > freq[fold[c]] ? freq[c] : freq[fold[c]];
        }
    }
    BmRARE(sv) = s[rarest];
    BmPREVIOUS(sv) = static_cast<U16>(rarest);
}

char* fbm_instr(unsigned char* big, unsigned char* bigend, SV* littlestr)
{
    // The type alone does not prove that a table exists: fbm_compile also gives it to strings that
    // are empty or longer than 255 bytes. Those lack SVF_BM_VALID and go to ninstr.
    if (SvTYPE(littlestr) != SVt_PVBM || !(SvFLAGS(littlestr) & SVF_BM_VALID)) {
        STRLEN llen;
        char* little = SvPV(littlestr, llen);
        if (!llen)
            return reinterpret_cast<char*>(big);
        return ninstr(reinterpret_cast<char*>(big), reinterpret_cast<char*>(bigend), little, little + llen);
    }

    ptrdiff_t littlelen = SvCUR(littlestr);
    U8* little = reinterpret_cast<U8*>(SvPVX(littlestr));
    bool folding = SvFLAGS(littlestr) & SVF_BM_FOLD;
    if ((SvFLAGS(littlestr) & SVF_BM_TAIL) && !multiline) {
        // Only at the end of the text, or just before a final newline.
        if (littlelen > bigend - big)
            return nullptr;
        // For "foo" in "foo\n" the first try would compare "oo\n"; the second starts one byte
        // earlier and matches. A search string that itself ends in a newline gets no second try.
        bool before_nl = bigend > big && bigend[-1] == '\n' && little[littlelen - 1] != '\n';
        if (folding) {
            // memcmp cannot compare with folding, so only the start is moved up, and the scan
            // below tests the one or two places that are left.
            unsigned char* start = bigend - littlelen;
            if (before_nl && start > big)
                start--;
            big = start;
        } else {
            U8* s = bigend - littlelen;
            if (*s == *little && std::memcmp(s, little, littlelen) == 0)
                return reinterpret_cast<char*>(s);
            if (before_nl && s > big) {
                s--;
                if (*s == *little && std::memcmp(s, little, littlelen) == 0)
                    return reinterpret_cast<char*>(s);
            }
            return nullptr;
        }
    }

    if (littlelen - 1 >= bigend - big)
        return nullptr;
    const U8* table = little + littlelen + 1;
    // s is the text byte under the last byte of little. For "abc" in "xxabc" it starts at index 2,
    // where 'a' skips 2; index 4 is 'c' with skip 0, the bytes before it agree, and index 2 is
    // returned.
    U8* s = big + littlelen - 1;
    while (s < bigend) {
        U8 k = table[*s];
        if (k) {
            s += k;
            continue;
        }
        U8* p = s;
        U8* q = little + littlelen - 1;
        bool same = true;
        while (q > little) {
            --p;
            --q;
            if (*p != *q && !(folding && fold[*p] == *q)) {
                same = false;
                break;
            }
        }
        if (same)
            return reinterpret_cast<char*>(s - (littlelen - 1));
        // The table entry was zero and gives no distance, so the window moves by one byte.
        s++;
    }
    return nullptr;
}

// ---- the study index ----

char* screaminstr(SV* bigstr, SV* littlestr)
{
    // Visits just the places where the rarest byte of littlestr occurs. bigstr must be the string
    // do_study indexed last, and littlestr must have been through fbm_compile, which records that
    // byte and its offset.
    I32 pos = screamfirst[BmRARE(littlestr)];
    if (pos < 0)
        return nullptr;
    I32 previous = BmPREVIOUS(littlestr);
    U8* little = reinterpret_cast<U8*>(SvPVX(littlestr));
    U8* littleend = little + SvCUR(littlestr);
    U8 first = *little;
    U8* big = reinterpret_cast<U8*>(SvPVX(bigstr));
    U8* bigend = big + SvCUR(bigstr);
    bool folding = SvFLAGS(littlestr) & SVF_BM_FOLD;

    // An occurrence closer to the start than the byte's offset in littlestr would put the match
    // before the text. The last link of a chain leads to 0, which ends the search.
    while (pos < previous) {
        pos += screamnext[pos];
        if (pos == 0)
            return nullptr;
    }
    do {
        U8* s = big + (pos - previous);
        if (*s == first || (folding && fold[*s] == first)) {
            U8* b = s + 1;
            U8* x = little + 1;
            for (; x < littleend; b++, x++) {
                // The text ran out while the bytes still agreed. Later candidates start further
                // right and have even less room, so the whole search is over.
                if (b >= bigend)
                    return nullptr;
                if (*b != *x && !(folding && fold[*b] == *x))
                    break;
            }
            if (x >= littleend)
                return reinterpret_cast<char*>(s);
        }
        pos += screamnext[pos];
    } while (pos);
    return nullptr;
}

// Indexes every byte of sv's string for screaminstr (the work of study).
// Returns false for an empty string, which builds nothing.
bool do_study(SV* sv)
{
    STRLEN len;
    U8* s = reinterpret_cast<U8*>(SvPV(sv, len));

    // There is one index at a time, and lastscream holds a counted reference to the string it
    // describes. Studying the same string again keeps that reference; another string first
    // releases the old one.
    if (sv == lastscream) {
        SvFLAGS_off(sv, SVF_STUDIED);
    } else {
        if (lastscream) {
            SvFLAGS_off(lastscream, SVF_STUDIED);
            sv_free(lastscream);
        }
        lastscream = SvREFCNT_inc(sv);
    }
    if (len == 0)
        return false;

    // maxscream is negative until the first allocation. Only screamnext depends on the length; it
    // grows with a quarter to spare, so 1000 bytes get 1250 entries.
    I32 pos = static_cast<I32>(len);
    if (pos > maxscream) {
        if (maxscream < 0) {
            maxscream = pos + 80;
            screamfirst = New<I32>(256);
            screamnext = New<I32>(static_cast<size_t>(maxscream));
        } else {
            maxscream = pos + pos / 4;
            screamnext = Renew<I32>(screamnext, static_cast<size_t>(maxscream));
        }
    }
    if (!screamfirst || !screamnext)
        croak("do_study: out of memory");

    for (int i = 0; i < 256; i++)
        screamfirst[i] = -1;
    // Running backwards leaves the first occurrence in screamfirst and the distance to the next
    // one in screamnext. For "abca" the a at 3 gets -3 and the a at 0 gets 3, so a reader goes 0,
    // 3, then 0 again, which means the end.
    while (--pos >= 0) {
        U8 c = s[pos];
        screamnext[pos] = screamfirst[c] >= 0 ? screamfirst[c] - pos : -pos;
        screamfirst[c] = pos;
        // With sawi both cases of a letter share one chain, so a folding search meets either form.
        if (sawi)
            screamfirst[fold[c]] = pos;
    }
    SvFLAGS_on(sv, SVF_STUDIED);
    if (!mg_find(sv, 'g'))
        sv_magic(sv, nullptr, 'g', nullptr, 0);
    return true;
}

// study EXPR: the scalar on the stack is replaced by true or false.
OP* pp_study()
{
    *stack_sp = do_study(*stack_sp) ? &sv_yes : &sv_no;
    return op->op_next;
}

} // namespace zarn
