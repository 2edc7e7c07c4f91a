// shimforge: writes the stub libraries (.sa archives) of a jump-table
// shared image. A stub holds no code, only the absolute addresses of the
// image's jump slots and variables and a record naming the image.
#include "common/utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace slotkit {

// Reads the command line and two symbol tables, then writes one archive per stub name given. main
// settles the addresses and sizes in file-level variables and merges functions and variables into
// one list. write_stub turns that list into assembler text, one member at a time. Every member
// goes through the same temporary file, which is opened, closed, assembled, appended and removed
// before the next is begun. Entries carry state between stubs, because in_library strikes a stub's
// name from an entry once it has been matched.
enum { MAX_UNDEFS = 16 };

// got_size stays 0 unless -g is given, so sums that include it also hold for an image without that
// table.
static unsigned load_addr, data_addr, jump_size = 4096, got_size;
// combined is minor * 100 + patch. It is set once in main, after all options are read.
static int major, minor, patch, combined;
static const char* image;
static std::string libname;  // the image's file name
static std::vector<std::string> undefs;
static bool has_data, has_got;
static const char* const tmpfile_name = "shimforge.tmp";

// The whole text as a C number; false when anything is left over.
static bool parse_number(const char* s, unsigned* v) {
    if (!*s) return false;
    char* end;
    // strtoul reports overflow only through errno, so a stale value has to be cleared first. Base
    // 0 takes decimal, octal and hex alike, so "0x1000" and "4096" give the same size, while
    // "4096k" fails on the leftover text.
    errno = 0;
    unsigned long n = strtoul(s, &end, 0);
    if (*end || errno || s[0] == '-' || n > 0xffffffffUL) return false;
    *v = (unsigned)n;
    return true;
}

// Up to one page any nonzero size will do, and beyond that only whole pages: 8, 4096 and 8192
// pass, 0 and 5000 do not.
static bool table_size_ok(unsigned n) { return n != 0 && (n <= 4096 || n % 4096 == 0); }

// The image path goes inside an .ascii string.
static std::string ascii_escape(const char* s) {
    std::string out;
    for (; *s; s++) {
        if (*s == '"' || *s == '\\') out += '\\';
        out += *s;
    }
    return out;
}

// Takes the stub name out of the entry's comma-separated library list, so
// each entry is used once per stub library.
static bool in_library(gbl* e, const char* stub) {
    // The list may name the stub either as typed or by its last path component, so "out/libc"
    // matches an item "libc".
    const char* base = strrchr(stub, '/');
    base = base ? base + 1 : stub;
    std::string list = e->library, out;
    bool found = false;
    size_t start = 0;
    // The bound is inclusive so that the last item, which has no comma after it, is still handled.
    // The loop ends because start then becomes size + 1.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string item = list.substr(start, comma - start);
        // Only the first match is taken out; later items are kept. With stub "libc", the list
        // "libc,libm" becomes "libm", and the next call for "libc" returns false.
        if (!found && (item == stub || item == base)) {
            found = true;
        } else if (!item.empty()) {
            if (!out.empty()) out += ',';
            out += item;
        }
        start = comma + 1;
    }
    if (found) {
        xfree(e->library);
        e->library = xstrdup(out.c_str());
    }
    return found;
}

static bool is_dummy(const gbl* e) { return strcmp(e->name, "__DUMMY__") == 0; }

static void remove_tmp() { unlink(tmpfile_name); }

static FILE* open_tmp() {
    FILE* f = fopen(tmpfile_name, "w");
    if (!f) error("Can't open %s (%s)", tmpfile_name, strerror(errno));
    return f;
}

static void close_tmp(FILE* f) {
    // Buffered text may reach the disk only here, so a full disk can first show up as a failing
    // fclose. Checking it keeps a truncated file from being assembled.
    if (fclose(f) != 0) error("Can't open %s (%s)", tmpfile_name, strerror(errno));
}

// `.stabs "name",0,0,0,0` is an a.out reference to name, so that linking
// the member pulls in the one defining it. An ELF assembler drops the stab,
// so the reference is also made the ELF way.
static void put_reference(FILE* f, const char* indent, const char* name, const char* after) {
    fprintf(f, "%s.stabs \"%s\",0,0,0,0\n%s", indent, name, after);
#ifdef __ELF__
    fprintf(f, "\t.globl %s\n", name);
#endif
}

// The order matters: the temporary file can go once the object exists, but the object must stay
// until ar has copied it into the archive.
static void assemble_into(const char* archive, const char* object, const char* ar_flags) {
    xsystem("%s -o %s %s", assembler(), shq(object).c_str(), shq(tmpfile_name).c_str());
    remove_tmp();
    xsystem("ar %s %s %s", ar_flags, shq(archive).c_str(), shq(object).c_str());
    unlink(object);
}

// Without a separate data area, variables follow the jump table and GOT: load 0x60000000, jump
// size 0x4000, GOT size 0x1000 and offset 0x20 give 0x60005020. With one, K variables come
// straight after the jump table, here 0x60004020, and the others count from data_addr.
static unsigned var_address(const gbl* e) {
    if (!has_data) return load_addr + jump_size + got_size + e->offset;
    if (e->type == 'K') return load_addr + jump_size + e->offset;
    return data_addr + e->offset;
}

static unsigned address_of(const gbl* e, bool func) {
    // Jump slots are 8 bytes each, so the function with index 3 is at load_addr + 24.
    return func ? load_addr + 8 * e->index : var_address(e);
}

struct entry {
    // Borrowed from the lists read in main, which must outlive every entry.
    gbl* g;
    bool func;  // from jump.funcs
};

static void write_main_object(const std::vector<entry>& all, const std::string& version,
                              const std::string& needs, unsigned last_data) {
    FILE* f = open_tmp();
    fprintf(f, ".text\n");
    fprintf(f, "LCSHR01:\n\t.ascii\t\"%s.so.%d\\0\"\n", ascii_escape(image).c_str(), major);
    if (patch)
        fprintf(f, "LCSHR02:\n\t.ascii\t\"DLL Jump %d.%dpl%d\\0\"\n", major, minor, patch);
    else
        fprintf(f, "LCSHR02:\n\t.ascii\t\"DLL Jump %d.%d\\0\"\n", major, minor);
    fprintf(f, ".data\n\t.align 4\n");
    fprintf(f, ".globl\t%s\n%s:\n", version.c_str(), version.c_str());
    fprintf(f, ".globl\t%s\n%s:\n", needs.c_str(), needs.c_str());
    fprintf(f, "\t.long LCSHR01\n");
    fprintf(f, "\t.long LCSHR02\n");
    fprintf(f, "\t.long 0x%8.8x\n", load_addr);
    // Major goes in the upper half and combined in the lower: 4.2.3 has combined 203 and gives
    // 0x000400cb.
    fprintf(f, "\t.long 0x%8.8x\n", major * 65536 + combined);
    fprintf(f, "\t.stabs \"___SHARED_LIBRARIES__\",25,0,0,%s\n\n", version.c_str());
    // The GOT ends where a separate data area begins; otherwise it starts right after the jump
    // table. This has to agree with var_address.
    unsigned table = has_data ? data_addr - got_size : load_addr + jump_size;
    if (has_got) {
        fprintf(f, "\t__%s_CONFLICT_LIST:\n\t.long 0x%8.8x\n", libname.c_str(), table);
        fprintf(f, "\t.stabs \"__SHARABLE_CONFLICTS__\",25,0,0,__%s_CONFLICT_LIST\n",
                libname.c_str());
    }
    // This is the last 8 bytes of the jump table, 0x60000ff8 for a 4096-byte table at 0x60000000.
    // A function with index jump_size / 8 - 1 would have the same address.
    fprintf(f, "\t.stabs \"___CTOR_LIST__\",20,0,0,0x%x\n", load_addr + jump_size - 8);
#ifdef __ELF__
    // an a.out set element of absolute type lists as an absolute symbol
    fprintf(f, "\t.globl ___CTOR_LIST__\n___CTOR_LIST__ = 0x%x\n", load_addr + jump_size - 8);
#endif
    if (has_got) {
        // The first two words of the table are not handed out to variables.
        unsigned slot = table + 8;
        for (const entry& en : all) {
            gbl* e = en.g;
            if (!is_dummy(e)) {
                if (e->type == 'T') {
                    fprintf(f, "\t.globl __PLT_%s\n", e->name);
                    fprintf(f, "__PLT_%s = 0x%8.8x\n", e->name, load_addr + 8 * e->index);
                } else if (strchr("DCK", e->type)) {
                    fprintf(f, "\t.globl __GOT_%s\n", e->name);
                    fprintf(f, "\t__GOT_%s = 0x%8.8x\n\n", e->name, slot);
                }
            }
            // Dummy entries get no symbol but still use up a slot, so the addresses after them
            // depend on their being in the list. Functions and U entries use none: D, U, C puts
            // the two variables at table + 8 and table + 12.
            if (!strchr("TtU", e->type)) slot += 4;
        }
    }
    fprintf(f, " __GOT_SIZE = 0x%8.8x\n", got_size);
    fprintf(f, " __PLT_SIZE = 0x%8.8x\n", jump_size);
    fprintf(f, " __LAST_DATA_ADDRESS = 0x%8.8x\n", last_data);
    fprintf(f, "\n");
    close_tmp(f);
}

static void write_stub(const char* stub, std::vector<entry>& all, const std::string& version,
                       const std::string& needs, unsigned last_data) {
    std::string archive = std::string(stub) + ".sa";
    // ar's q operation appends without replacing, so members of an old archive would otherwise
    // remain beside the new ones.
    unlink(archive.c_str());
    printf("%s: ", archive.c_str());
    printf("%s, ", version.c_str());

    write_main_object(all, version, needs, last_data);
    std::string main_obj = "__" + libname + ".o";
    assemble_into(archive.c_str(), main_obj.c_str(), "qc");

    // One member per object file of the library, holding its symbols.
    for (size_t i = 0; i < all.size(); i++) {
        gbl* e = all[i].g;
        // The type test must come before in_library, which has a side effect: a C entry struck
        // here would be missed by the later loop for common variables.
        if (e->type == 'C' || is_dummy(e) || !in_library(e, stub)) continue;
        printf("%s, ", e->object);
        std::vector<entry> group{all[i]};
        for (size_t j = i + 1; j < all.size(); j++) {
            gbl* o = all[j].g;
            // in_library comes last so that an entry from another object file keeps its stub name
            // until its own group is built.
            if (o->type != 'C' && !is_dummy(o) && strcmp(o->object, e->object) == 0 &&
                in_library(o, stub))
                group.push_back(all[j]);
        }
        std::string extra;
        for (const entry& g : group) {
            if (!*g.g->extra) continue;
            if (!extra.empty()) extra += ':';
            extra += g.g->extra;
        }
        FILE* f = open_tmp();
        for (const entry& g : group) {
            gbl* s = g.g;
            // Lowercase types and U entries are consumed with their group but define no symbol in
            // the stub.
            if (is_dummy(s) || islower((unsigned char)s->type) || s->type == 'U') continue;
            fprintf(f, "\t.globl %s\n", s->name);
            if (g.func)
                fprintf(f, "%s = 0x%8.8x\n", s->name, address_of(s, true));
            else
                fprintf(f, "\t%s = 0x%8.8x\n\n", s->name, address_of(s, false));
        }
        // The version symbol is defined in the main object, so linking any member also brings in
        // the record naming the image.
        put_reference(f, "", version.c_str(), "\n");
        // A group with its own list of needed libraries references those instead of the general
        // undefined symbols, not in addition to them.
        if (extra.empty()) {
            for (const std::string& u : undefs) put_reference(f, "\t", u.c_str(), "");
        } else {
            size_t start = 0;
            while (start <= extra.size()) {
                size_t colon = extra.find(':', start);
                if (colon == std::string::npos) colon = extra.size();
                std::string item = extra.substr(start, colon - start);
                // The item must match the library name and major version that main puts in needs:
                // "libm_4" refers to __NEEDS_SHRLIB_libm_4.
                if (!item.empty())
                    put_reference(f, "\t", ("__NEEDS_SHRLIB_" + item).c_str(), "");
                start = colon + 1;
            }
        }
        close_tmp(f);
        char object[32];
        // Named after the group's first entry, so type T with index 7 gives __T00007.o.
        snprintf(object, sizeof object, "__%c%5.5d.o", e->type, e->index);
        assemble_into(archive.c_str(), object, "q");
    }

    // What is left of this stub: common variables, each in its own member.
    for (entry& en : all) {
        gbl* e = en.g;
        if (is_dummy(e) || !in_library(e, stub)) continue;
        printf("%s, ", e->name);
        if (e->type != 'C') continue;
        FILE* f = open_tmp();
        fprintf(f, "\t.globl %s\n", e->name);
        fprintf(f, "\t%s = 0x%8.8x\n\n", e->name, address_of(e, false));
        put_reference(f, "", version.c_str(), "\n");
        close_tmp(f);
        char object[32];
        snprintf(object, sizeof object, "__%c%5.5d.o", e->type, e->index);
        assemble_into(archive.c_str(), object, "q");
    }
    printf("sequencing, ");
    // The symbol index is built once, after the last member has been appended.
    xsystem("ar s %s", shq(archive).c_str());
    printf("done\n");
}

}  // namespace slotkit

using namespace slotkit;

int main(int argc, char** argv) {
    program = argv[0];
    printf("shimforge v%s\n", version_string);
    if (argc < 2) usage("-l image -v version -a address -j jumpsize stublibs ...");
    // Silences getopt's own message, since the default case reports the bad option itself.
    opterr = 0;
    bool have_addr = false, have_version = false;
    int force = 0, c;
    while ((c = getopt(argc, argv, "fl:v:j:g:a:u:d:")) != -1) {
        switch (c) {
        case 'f': force = 1; break;
        case 'l': image = optarg; break;
        case 'v': {
            int n = sscanf(optarg, "%d.%d.%d", &major, &minor, &patch);
            if (n < 2 || major < 0 || minor < 0 || patch < 0 || patch > 99)
                error("invalid version number '%s'", optarg);
            // sscanf leaves patch untouched when only two numbers are given, so a value from an
            // earlier -v would survive.
            if (n == 2) patch = 0;
            have_version = true;
            break;
        }
        case 'a':
            if (!parse_number(optarg, &load_addr) || load_addr < 0x60000000u || load_addr % 4096)
                error("invalid load address '%s'", optarg);
            have_addr = true;
            break;
        case 'd':
            if (!parse_number(optarg, &data_addr) || data_addr < 0x60000000u || data_addr % 4)
                error("invalid load address '%s'", optarg);
            has_data = true;
            break;
        case 'j':
            if (!parse_number(optarg, &jump_size) || !table_size_ok(jump_size))
                error("invalid jump table size '%s'", optarg);
            break;
        case 'g':
            if (!parse_number(optarg, &got_size) || !table_size_ok(got_size))
                error("invalid GOT table size '%s'", optarg);
            has_got = true;
            break;
        case 'u':
            if (undefs.size() >= MAX_UNDEFS) error("too many undefined symbols");
            undefs.push_back(optarg);
            break;
        default: error("invalid option '-%c'", optopt);
        }
    }
    if (!image) error("no image file specified");
    if (!have_version) error("no version number specified");
    if (!have_addr) error("no load address specified");
    if (optind >= argc) error("no stub libraries specified");
    // The limit of 99 on patch keeps it out of the hundreds, where minor is counted.
    combined = minor * 100 + patch;
    const char* slash = strrchr(image, '/');
    libname = slash ? slash + 1 : image;

    bool set;
    std::string dir = kit_directory(&set);
    if (set) printf("Reading configuration files from %s\n", dir.c_str());
    else fprintf(stderr, "Warning: JUMP_DIR environment variable not set - using cwd\n");

    vfyparams(dir.c_str(), image, load_addr, data_addr, jump_size, got_size, major, combined,
              force);

    if (gbl* u = readgbls(dir.c_str(), "jump.undefs", GBL_SHORT_OK, "D")) {
        for (gbl* e = u; e; e = e->next) {
            bool given = false;
            for (const std::string& s : undefs) given = given || s == e->name;
            // Skips names given with -u or already added from this file, so each is referenced
            // once.
            if (given) continue;
            printf("Automatically adding %s as an undefined symbol to the\n stub libraries.\n",
                   e->name);
            undefs.push_back(e->name);
        }
        freegbls(u);
    }

    gbl* funcs = readgbls(dir.c_str(), "jump.funcs", 0, "TtU");
    gbl* vars = readgbls(dir.c_str(), "jump.vars", GBL_NEED_SIZE, "DCKU");
    std::vector<entry> all;
    for (gbl* e = funcs; e; e = e->next) all.push_back({e, true});
    unsigned data_offset = 0;
    for (gbl* e = vars; e; e = e->next) {
        // A separate data area holds only the C and D variables, packed.
        if (has_data && (e->type == 'C' || e->type == 'D')) {
            // Replaces the offset that was read: sizes 4 and 12 get offsets 0 and 4, and the next
            // variable 16. K variables keep theirs, as they are not addressed from data_addr.
            e->offset = data_offset;
            data_offset += e->size;
        }
        all.push_back({e, false});
    }
    unsigned extent = 0;
    for (const entry& en : all)
        if (en.g->offset + en.g->size > extent) extent = en.g->offset + en.g->size;
    unsigned last_data = (has_data ? data_addr : load_addr + jump_size + got_size) + extent;
    setvbuf(stdout, nullptr, _IONBF, 0);

    on_error = remove_tmp;
    // For libc 4.2.3 this gives ___libc_4_203. The needs symbol carries only the major version, so
    // it is the same for all minor releases.
    std::string version = "___" + libname + "_" + std::to_string(major) + "_" + std::to_string(combined);
    std::string needs = "__NEEDS_SHRLIB_" + libname + "_" + std::to_string(major);
    for (int i = optind; i < argc; i++) write_stub(argv[i], all, version, needs, last_data);
    freegbls(funcs);
    freegbls(vars);
    return 0;
}
