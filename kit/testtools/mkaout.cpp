// mkaout: writes a small a.out image for the kit's tests, since this host's
// linker makes only ELF. The symbols come from standard input as nm prints
// them ("60000008 T _foo"); the text and data are zero-filled.
//   mkaout [-q] [-s] -e entry -t text -d data [-b bss] image < symbols
#include "verify/aout.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace slotkit;

// Maps an nm letter to the n_type byte that type_letter in aout.cpp turns back into a letter: 'T'
// gives N_TEXT | N_EXT, 4 | 1 = 5. 'U' and 'C' share one code, and the listing tells them apart by
// value, zero for 'U' and nonzero for 'C'. An unknown letter exits before main has opened the
// image, so an existing file stays as it was.
static uint8_t type_code(char t) {
    switch (t) {
    case 'U': return N_UNDF | N_EXT;
    case 'A': return N_ABS | N_EXT;
    case 'a': return N_ABS;
    case 'T': return N_TEXT | N_EXT;
    case 't': return N_TEXT;
    case 'D': return N_DATA | N_EXT;
    case 'd': return N_DATA;
    case 'B': return N_BSS | N_EXT;
    case 'b': return N_BSS;
    case 'C': return N_UNDF | N_EXT;
    }
    fprintf(stderr, "mkaout: unknown symbol type '%c'\n", t);
    exit(2);
}

int main(int argc, char** argv) {
    exec_header h{};
    uint32_t magic = ZMAGIC;
    bool stripped = false;
    int c;
    while ((c = getopt(argc, argv, "qse:t:d:b:")) != -1) {
        switch (c) {
        case 'q': magic = QMAGIC; break;
        case 's': stripped = true; break;
        case 'e': h.a_entry = strtoul(optarg, nullptr, 0); break;
        case 't': h.a_text = strtoul(optarg, nullptr, 0); break;
        case 'd': h.a_data = strtoul(optarg, nullptr, 0); break;
        case 'b': h.a_bss = strtoul(optarg, nullptr, 0); break;
        default:
            fprintf(stderr, "usage: mkaout [-q] [-s] -e entry -t text -d data [-b bss] image\n");
            return 2;
        }
    }
    if (optind + 1 != argc) {
        fprintf(stderr, "usage: mkaout [-q] [-s] -e entry -t text -d data [-b bss] image\n");
        return 2;
    }
    h.a_info = magic | (100u << 16);  // machine type: i386

    std::vector<nlist_entry> syms;
    // The first four bytes are reserved for the table's own size, so no name can have an offset
    // below 4.
    std::string strings(4, '\0');
    char buf[4096];
    while (!stripped && fgets(buf, sizeof buf, stdin)) {
        unsigned value = 0;
        char type, name[4000];
        // A line such as "         U _foo" has no address: %x stops at the U, the second pattern
        // reads the line and value stays 0. Lines that fit neither pattern are skipped.
        if (sscanf(buf, "%x %c %3999s", &value, &type, name) != 3 &&
            sscanf(buf, " %c %3999s", &type, name) != 2)
            continue;
        nlist_entry e{};
        // Taken before the name is appended: "_foo" gets offset 4 and, with its zero byte, puts
        // the next name at 9.
        e.n_strx = strings.size();
        e.n_type = type_code(type);
        e.n_value = value;
        strings += name;
        strings += '\0';
        syms.push_back(e);
    }
    uint32_t strsize = strings.size();
    memcpy(strings.data(), &strsize, 4);
    h.a_syms = syms.size() * sizeof(nlist_entry);

    FILE* f = fopen(argv[optind], "wb");
    if (!f) {
        perror(argv[optind]);
        return 2;
    }
    // Covers everything before the symbol table: -t 0x1000 -d 0x1000 under ZMAGIC gives 1024 +
    // 4096 + 4096 = 9216 bytes. The header is copied in next, so its fields must be final by now.
    std::vector<char> zero(aout_symbol_offset(h), '\0');
    memcpy(zero.data(), &h, sizeof h);
    fwrite(zero.data(), 1, zero.size(), f);
    if (!stripped) {
        fwrite(syms.data(), sizeof(nlist_entry), syms.size(), f);
        fwrite(strings.data(), 1, strings.size(), f);
    }
    return fclose(f) == 0 ? 0 : 2;
}
