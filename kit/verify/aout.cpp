/*
 * Recognises a.out images, works out where their symbol table lies and prints the symbols in nm's
 * format. The magic number fixes the start of the text, and from there the header's sizes lead to
 * the symbol table, with the string table directly behind it. An unknown magic gets the
 * plain-header offset, so is_aout has to be asked first. The listing moves the stream's position
 * but leaves closing it to the caller.
 */
#include "verify/aout.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace slotkit {

bool is_aout(const exec_header& h) {
    uint32_t m = aout_magic(h);
    return m == OMAGIC || m == NMAGIC || m == ZMAGIC || m == QMAGIC;
}

uint32_t aout_text_offset(const exec_header& h) {
    switch (aout_magic(h)) {
    case ZMAGIC: return 1024;
    case QMAGIC: return 0;  // the header is the start of the text
    default: return sizeof(exec_header);
    }
}

uint32_t aout_symbol_offset(const exec_header& h) {
    return aout_text_offset(h) + h.a_text + h.a_data + h.a_trsize + h.a_drsize;
}

// An undefined symbol with a nonzero value is a common one, hence 'c'. The set types and N_FN
// return at once, so N_EXT does not change their letter.
static char type_letter(uint8_t type, uint32_t value) {
    char c;
    switch (type & N_TYPE) {
    case N_UNDF: c = value ? 'c' : 'u'; break;
    case N_ABS: c = 'a'; break;
    case N_TEXT: c = 't'; break;
    case N_DATA: c = 'd'; break;
    case N_BSS: c = 'b'; break;
    case N_INDR: c = 'i'; break;
    case N_SETA: return 'A';
    case N_SETT: return 'T';
    case N_SETD: return 'D';
    case N_SETB: return 'B';
    case N_SETV: return 'V';
    case N_FN: return 'f';
    default: c = '?'; break;
    }
    return (type & N_EXT) ? (char)toupper((unsigned char)c) : c;
}

bool list_aout_symbols(FILE* image, const exec_header& h, FILE* out) {
    uint64_t symoff = aout_symbol_offset(h);
    if (fseek(image, 0, SEEK_END) != 0) return false;
    long size = ftell(image);
    // The sum is made in 64 bits so that it cannot wrap, and the check also bounds the size of the
    // vector allocated below.
    if (size < 0 || symoff + h.a_syms > (uint64_t)size) return false;
    uint64_t stroff = symoff + h.a_syms;
    uint32_t strsize = 0;
    if (stroff + 4 <= (uint64_t)size) {
        if (fseek(image, (long)stroff, SEEK_SET) != 0 || fread(&strsize, 4, 1, image) != 1)
            return false;
    }
    // A missing or impossible string table is no error: with strsize 4 each symbol fails the
    // n_strx test below, and the listing is empty.
    if (strsize < 4 || stroff + strsize > (uint64_t)size) strsize = 4;
    // The extra zero byte ends the last name even if the file does not.
    std::vector<char> strings(strsize + 1, '\0');
    if (strsize > 4) {
        if (fseek(image, (long)stroff, SEEK_SET) != 0 ||
            fread(strings.data(), 1, strsize, image) != strsize)
            return false;
    }
    uint32_t count = h.a_syms / sizeof(nlist_entry);
    std::vector<nlist_entry> syms(count);
    if (count && (fseek(image, (long)symoff, SEEK_SET) != 0 ||
                  fread(syms.data(), sizeof(nlist_entry), count, image) != count))
        return false;
    for (const nlist_entry& s : syms) {
        if (s.n_type & N_STAB) continue;  // debugging entries
        if (s.n_strx < 4 || s.n_strx >= strsize) continue;
        const char* name = strings.data() + s.n_strx;
        char t = type_letter(s.n_type, s.n_value);
        if (t == 'U' || t == 'u')
            fprintf(out, "         %c %s\n", t, name);
        else
            fprintf(out, "%08x %c %s\n", s.n_value, t, name);
    }
    return true;
}

}  // namespace slotkit
