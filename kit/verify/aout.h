// The a.out image format, as far as the kit reads it: the header and the
// symbol table. This host's nm reads only ELF, so the kit lists a.out
// symbols itself.
#pragma once

#include <cstdint>
#include <cstdio>

namespace slotkit {

struct exec_header {
    uint32_t a_info;  // magic in the low 16 bits
    uint32_t a_text;
    uint32_t a_data;
    uint32_t a_bss;
    uint32_t a_syms;
    uint32_t a_entry;
    uint32_t a_trsize;
    uint32_t a_drsize;
};
static_assert(sizeof(exec_header) == 32);

enum : uint32_t { OMAGIC = 0407, NMAGIC = 0410, ZMAGIC = 0413, QMAGIC = 0314 };

// One symbol-table entry as stored in the file.
struct nlist_entry {
    uint32_t n_strx;
    uint8_t n_type;
    uint8_t n_other;
    uint16_t n_desc;
    uint32_t n_value;
};
static_assert(sizeof(nlist_entry) == 12);

enum : uint8_t {
    N_UNDF = 0, N_EXT = 1, N_ABS = 2, N_TEXT = 4, N_DATA = 6, N_BSS = 8, N_INDR = 0x0a,
    N_SETA = 0x14, N_SETT = 0x16, N_SETD = 0x18, N_SETB = 0x1a, N_SETV = 0x1c, N_FN = 0x1e,
    N_TYPE = 0x1e, N_STAB = 0xe0
};

inline uint32_t aout_magic(const exec_header& h) { return h.a_info & 0xffff; }
bool is_aout(const exec_header& h);
uint32_t aout_text_offset(const exec_header& h);
uint32_t aout_symbol_offset(const exec_header& h);

// Writes the image's symbols to out the way nm prints them; false when the
// symbol table cannot be read.
bool list_aout_symbols(FILE* image, const exec_header& h, FILE* out);

}  // namespace slotkit
