// recollate (also stubpeek, pullglobs, pullcalls): reads the symbols of an
// existing stub library and writes a jump.vars or jump.funcs that keeps its
// slots, so that a new release stays compatible with the old one.
#include "common/utils.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace slotkit {

// Rebuilds the slot lists of a stub library from its sorted nm output, or reports its layout,
// depending on the name the program was started under. main writes the listing to a temporary
// directory and loads it; scan then fills the file-level results, and check_stub completes them,
// so both must run before report, jump_vars or jump_funcs. The last two match the old slots
// against symbols taken from jump.log, print the list on stdout with placeholders for lost
// symbols, and append the new ones. Messages go to stderr. scan relies on the listing being in
// address order.
struct area {
    unsigned start;
    const char* description;
};

// Address areas registered for shared libraries; the last row ends the table.
static const area registered[] = {
    {0x60000000, "libc.so (c, math, curses, termcap, yp etc.)"},
    {0x60200000, "libX11.so (X11, Xmu, Xext etc.)"},
    {0x602a0000, "libXt.so (Standard Xt library)"},
    {0x60300000, "libXaw.so (Athena Wigdet library)"},
    {0x60400000, "librl.so (GNUs readline library)"},
    {0x60500000, "libgr.so (graphics library)"},
    {0x60600000, "libf2c.so (F77 and Fortran -> system library)"},
    {0x60700000, "libXpm.so (Pixmap library)"},
    {0x60800000, "libnsl.so (NIS+/YP/Shadow/DNS/Hesiod Library)"},
    {0x60880000, "libolgx.so (OpenLook library)"},
    {0x608b0000, "libxview.so (Xview library)"},
    {0x609c0000, "libsspkg.so (SlingShot library)"},
    {0x60a00000, "libUIT.so (User Interface Toolkit library)"},
    {0x60b00000, "libPEX.so (PEX library - Extensions to X)"},
    {0x60c00000, "libtcl.so (Tool control library)"},
    {0x60d00000, "libtk.so (Tool control library)"},
    {0x60e00000, "libWc.so (Widget creation library)"},
    {0x60e00000, "libXp.so (Widget creation library)"},
    {0x61000000, "libIV.so (InterViews library)"},
    {0x61400000, "libUnidraw.so (UniDraw library)"},
    {0x62000000, "libXm.so (Motif - commercial library)"},
    {0x62200000, "libsrgp.so (X interface building tools)"},
    {0x62215000, "libsuit.so (X interface building tools)"},
    {0x62300000, "libOI.so (Object Builder libs)"},
    {0x62300000, "libOIrg.a (Object Builder libs)"},
    {0x62a00000, "libld.so (Dynamic linker/loader)"},
    {0x63000000, "libarma.so (Core library for karma)"},
    {0x63200000, "libkarmaX11.so (X11 interface to karma)"},
    {0x63240000, "libkarmaXt.so (Xt interface to karma)"},
    {0x63260000, "libkarmagraphics.so (Graphics interface to karma)"},
    {0x632e0000, "libkarmawidgets.so (Widget library for karma)"},
    {0x63360000, "libkarmaxview.so (Xview library for karma)"},
    {0x63400000, "libwxwin.so (Motif/NT/Openlook window builder)"},
    {0x63500000, "libandrew.so (Andrews Toolkit library)"},
    {0x63800000, "libUil.so (Motif library.)"},
    {0x63900000, "libUil.so (Motif library.)"},
    {0x63a00000, "libBLT (Widget and command library for Tk)"},
    {0x63b00000, "libvga (VGA graphics support W/O X.)"},
    {0x63c00000, "libmh (MH 6.8.3)"},
    {0x63d00000, "libisode (ISO Development Environment - ISO Protoc"},
    {0x64200000, "libkhoros (?" "?" "?)"},
    {0x6a340000, "libitcl (Object-oriented extension library for Tcl"},
    {0x64800000, "libm3* (Several (quite a few, actually) Modula-3 l"},
    {0x66000000, "libtermnet.so (This is the term, for slip like fea"},
    {0x66200000, "libgnat,libpthread (Library for GNU Ada, pthreads."},
    {0x66600000, "libbfd (Library for GNU binutils.)"},
    {0x66800000, "libcom_err.o (Common error code library)"},
    {0x66880000, "libss.o (Generic Subsystem library (Simple tty UI)"},
    {0x66900000, "libext2fs.so (The ext2fs (raw interface) library)"},
    {0x66980000, "libe2p.so (The e2p (ext2fs's programmers) library)"},
    {0x66a00000, "libcurses.so (New curses library with lemon-freshe"},
    {0x66b00000, "libdb.so (db library from 4.4BSD)"},
    {0x66c00000, "libXmt.so (X Motif Toolkit - makes programming w/ "},
    {0x66d00000, "libk.so (KPathSearch Library)"},
    {0, ""},
};

// Chosen in main from the last part of argv[0]; a name that matches none of the others means
// RECOLLATE.
enum personality { RECOLLATE, STUBPEEK, PULLGLOBS, PULLCALLS };

static personality who;
static const char* myname;
static const char* const example = "-L/usr/X386/lib -- -lXaw";

using lines = std::vector<std::string>;

// Scan results.
static long first_plt, first_got, current_got_end;
// undef counts failed getaddr lookups; jump_vars and jump_funcs reset it before they start.
static int plt_count, got_count, undef;
// new_lib means the stub carries a __GOT_SIZE symbol. find_failed is only ever set by getaddr, so
// a caller clears it before each lookup.
static bool new_lib, find_failed;
static unsigned current_got_size, jump_table_size, start_addr;
static std::string version_text;
static std::string stub_name;

// Both stay empty until make_listing succeeds, which is how remove_listing knows whether there is
// anything to delete.
static std::string tmpdir, jump_tmp;

// The file goes first because rmdir removes only an empty directory. This also serves as the
// on_error hook.
static void remove_listing() {
    if (!jump_tmp.empty()) unlink(jump_tmp.c_str());
    if (!tmpdir.empty()) rmdir(tmpdir.c_str());
}

// exit doesn't run the on_error hook, so the listing is removed here.
[[noreturn]] static void fail() {
    remove_listing();
    exit(1);
}

[[noreturn]] static void show_usage() {
    fprintf(stderr, "***[Error!! Wrong number/type of arguments.!!]***\n");
    if (who == STUBPEEK) {
        fprintf(stderr, "Get DLL library parameters from stub\n");
        fprintf(stderr, "usage: %s [-L lib_path] -- [-l lib] stub_files ...\n", myname);
        fprintf(stderr, "example: %s", myname);
    } else {
        fprintf(stderr, "Build compatable jump.vars/funcs files from a stub library\n");
        fprintf(stderr, "usage: %s [-v] [-f] [-L library_path] -- [stub_file] [-l lib]\n", myname);
        fprintf(stderr, "example: %s -v", myname);
    }
    fprintf(stderr, " %s\n", example);
    exit(1);
}

static bool read_lines(const std::string& path, lines& out) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return false;
    out.clear();
    std::string s;
    int c;
    while ((c = getc(f)) != EOF) {
        s += (char)c;
        if (c == '\n') {
            out.push_back(s);
            s.clear();
        }
    }
    // Stored lines keep their newline, and a last line without one is given it, so callers can
    // print a line or its tail as it stands.
    if (!s.empty()) out.push_back(s + "\n");
    fclose(f);
    return true;
}

// The n-th whitespace-separated field (1-based), or "".
static std::string field(const std::string& s, int n) {
    // field("60000010 A __PLT__open\n", 3) gives "__PLT__open". For an undefined symbol nm leaves
    // the value blank, so its type is field 1 and its name field 2.
    size_t i = 0;
    for (int k = 1;; k++) {
        i = s.find_first_not_of(" \t\n", i);
        if (i == std::string::npos) return "";
        size_t j = s.find_first_of(" \t\n", i);
        if (j == std::string::npos) j = s.size();
        if (k == n) return s.substr(i, j - i);
        i = j;
    }
}

// The line without its first field and the blanks after it.
static std::string rest_of(const std::string& s) {
    // "60000010 T _open libc\n" becomes "T _open libc\n", ready to follow a new value. A line with
    // one field or none yields just a newline.
    size_t i = s.find_first_not_of(" \t");
    if (i == std::string::npos) return s;
    i = s.find_first_of(" \t", i);
    if (i == std::string::npos) return "\n";
    i = s.find_first_not_of(" \t", i);
    return i == std::string::npos ? "\n" : s.substr(i);
}

// strtoul stops at the first character that is not a hex digit, so a whole line can be passed; a
// line with a blank value gives 0.
static unsigned value_of(const std::string& s) { return (unsigned)strtoul(s.c_str(), nullptr, 16); }

static size_t text_length(const std::string& s) {
    return !s.empty() && s.back() == '\n' ? s.size() - 1 : s.size();
}

// A line too short to hold a value, a type and a name (an empty line or an
// archive member's name) ends the search; short symbol names do not.
static long find_name(const lines& l, long from, const std::string& name) {
    for (long i = from < 0 ? 0 : from; i < (long)l.size(); i++) {
        // The shortest full line, such as "00000000 T a", has 8 + 1 + 1 + 1 + 1 = 12 characters.
        if (text_length(l[i]) < 12) break;
        if (field(l[i], 3) == name) return i;
    }
    return -1;
}

// Looks the search text's name up from the given position; the found line
// replaces the search text and its value is returned.
static unsigned getaddr(const lines& l, long from, std::string& search) {
    // On a miss the search text is left as it was and 0 is returned; since 0 could also be a real
    // value, callers test find_failed instead.
    long i = find_name(l, from, field(search, 3));
    if (i < 0) {
        find_failed = true;
        undef++;
        return 0;
    }
    search = l[i];
    return value_of(l[i]);
}

static bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

static const char* area_of(unsigned addr) {
    // The table is not sorted: take the highest start at or below the address.
    const area* best = nullptr;
    // Rows have no end address, so a gap belongs to the row below it: 0x60250000 reports the
    // libX11 row. Of two rows with the same start, the first wins. An address below the lowest
    // start gives null.
    for (const area* a = registered; a->description[0]; a++)
        if (a->start <= addr && (!best || a->start > best->start)) best = a;
    return best ? best->description : nullptr;
}

static void scan(const lines& l, bool peek) {
    // -1 marks a line that was not found; check_stub and the later loops test for it.
    first_plt = first_got = current_got_end = -1;
    plt_count = got_count = 0;
    new_lib = false;
    current_got_size = jump_table_size = start_addr = 0;
    version_text = "unknown";
    std::string prev_needs;
    size_t i = 0;
    // This pass handles the requirements and the version symbol. If no ___lib symbol turns up, it
    // uses up the listing, the next pass sees nothing, and check_stub rejects the stub because
    // first_plt is still -1.
    for (; i < l.size(); i++) {
        const std::string& s = l[i];
        if (contains(s, " U __NEEDS_")) {
            // Equal lines are adjacent after sorting, so remembering the previous one is enough to
            // report each requirement once.
            if (peek && s != prev_needs) {
                // The prefix has 15 characters. "__NEEDS_SHRLIB_libc_4" leaves "libc_4", which
                // turns into "libc.4" and prints as libc.so.4; the message needs no newline of its
                // own because the line's is still in the tail.
                std::string lib = s.substr(s.find("__NEEDS_SHRLIB_") == std::string::npos
                                               ? s.size()
                                               : s.find("__NEEDS_SHRLIB_") + 15);
                for (char& c : lib)
                    if (c == '_') c = '.';
                size_t dot = lib.find('.');
                std::string head = dot == std::string::npos ? lib : lib.substr(0, dot);
                std::string tail = dot == std::string::npos ? "" : lib.substr(dot + 1);
                fprintf(stderr, "\tLibrary requires %s.so.%s", head.c_str(), tail.c_str());
            }
            prev_needs = s;
            continue;
        }
        if (contains(s, " D ___lib")) {
            std::string name = field(s, 3);
            // The search starts at 6 to pass over "___lib". For ___libc_4_526 the underscores are
            // at 7 and 9, giving major 4 and combined 526, printed as "4.5pl26".
            size_t u1 = name.find('_', 6), u2 = name.rfind('_');
            if (u1 != std::string::npos && u2 > 5) {
                int major = atoi(name.c_str() + u1 + 1);
                int combined = atoi(name.c_str() + u2 + 1);
                char digit = combined < 100 ? '0' : (char)('0' + (combined / 100) % 10);
                char buf[64];
                snprintf(buf, sizeof buf, "%d.%cpl%d", major, digit, combined % 100);
                version_text = buf;
            }
            i++;
            break;
        }
    }
    for (; i < l.size(); i++) {
        const std::string& s = l[i];
        // The first __GOT_ symbol ends the function part of the listing, and the data slots are
        // counted from there.
        if (contains(s, " A __GOT_")) {
            first_got = i;
            break;
        }
        if (s.size() < 11) continue;
        std::string name = field(s, 3);
        // After eight digits and a space, index 9 holds the type letter. The local absolute
        // symbols __GOT_SIZE and __PLT_SIZE carry a size as their value, not an address.
        if (s[9] == 'a') {
            if (name == "__GOT_SIZE") new_lib = true, current_got_size = value_of(s);
            if (name == "__PLT_SIZE") jump_table_size = value_of(s);
        } else if (s[9] == 'A') {
            if (first_plt < 0) first_plt = i;
            // Slot symbols are left out so that a function with both a __PLT_ symbol and one of
            // its own is counted once.
            if (name.compare(0, 6, "__PLT_") != 0) plt_count++;
        }
    }
    if (first_got >= 0) {
        current_got_end = first_got + 1;
        for (i = first_got; i < l.size(); i++) {
            const std::string& s = l[i];
            if (contains(s, " a __LAST_DATA_ADDRESS")) break;
            if (contains(s, " A __GOT_")) got_count++;
        }
    }
}

static void check_stub(const lines& l, const std::string& stub) {
    stub_name = stub;
    if (first_plt < 0) {
        fprintf(stderr, "Is `%s' really the stub of a DLL library ??\n", stub.c_str());
        fail();
    }
    if (!new_lib) {
        // An old-style stub has no size symbols, so these two hold addresses instead: the line
        // after the first __GOT_ symbol, and that symbol itself. report turns them into sizes by
        // subtraction.
        current_got_size = current_got_end >= 0 && current_got_end < (long)l.size()
                               ? value_of(l[current_got_end])
                               : 0;
        jump_table_size = first_got >= 0 ? value_of(l[first_got]) : 0;
    }
    // The first absolute symbol is taken to lie 8 bytes into the library: 0x60000008 gives
    // 0x60000000.
    start_addr = value_of(l[first_plt]) - 8;
}

static void report(const lines& l) {
    fprintf(stderr, "\tLibrary version is %s\n\tLibrary resides in ", version_text.c_str());
    const char* where = area_of(start_addr);
    if (where) fprintf(stderr, "registered area occupied by\n\t\t %s\n", where);
    else fprintf(stderr, "un-registered area\n");
    fprintf(stderr, "\tStart address of library is 0x%x\n", start_addr);
    unsigned jump = jump_table_size;
    if (new_lib) {
        fprintf(stderr, "\tGlobal Offset Table size is 0x%x (%d)\n", current_got_size, current_got_size);
    } else {
        fprintf(stderr, "WARNING: Old style library. Following values may be incorrect\n");
        // With the first __GOT_ symbol at 0x60001000 and the next line at 0x60001040, this gives
        // 0x40 + 8 = 0x48. The jump table below is measured from the first absolute symbol to the
        // first __GOT_ symbol.
        unsigned got = current_got_size - jump_table_size + 8;
        if (current_got_size == 0) fprintf(stderr, "\tUnable to determine GOT size\n");
        else fprintf(stderr, "\tGlobal Offset Table size is 0x%x (%d)\n", got, got);
        jump = jump_table_size - value_of(l[first_plt]);
    }
    fprintf(stderr, "\tJump Table size is 0x%x (%d)\n", jump, jump);
    fprintf(stderr, "\tEncountered %d function(s) ", plt_count - 1);
    if (got_count) fprintf(stderr, "and %d global var(s) in stub\n", got_count);
    else fprintf(stderr, "\n");
}

// Slots further apart than the whole table cannot come from shimforge.
static unsigned table_limit(unsigned size) {
    // In an old-style stub the size variables hold addresses, so a fixed 0x100000 is used there.
    // The limit also bounds how many placeholders one gap can produce.
    return new_lib && size ? size : 0x100000;
}

[[noreturn]] static void not_a_stub() {
    fprintf(stderr, "Is `%s' really the stub of a DLL library ??\n", stub_name.c_str());
    // Shared by jump_vars and jump_funcs, so the work files of both are removed; unlinking one
    // that doesn't exist does no harm.
    unlink("jump.vars.exp");
    unlink("jump.vars.new");
    unlink("jump.funcs.exp");
    unlink("jump.funcs.new");
    fail();
}

static FILE* open_work(const char* name) {
    FILE* f = fopen(name, "w");
    if (!f) {
        fprintf(stderr, "Can't open `%s' file for writing\n", name);
        fail();
    }
    return f;
}

static void close_work(FILE* f, const char* name) {
    // Buffered output may fail only at this point, and the file is read back right afterwards.
    if (fclose(f) != 0) {
        fprintf(stderr, "Can't open `%s' file for writing\n", name);
        fail();
    }
}

// The log-list lines that the old stub does not know, written to `newname`.
static int find_new(const lines& log, const lines& exp, const char* newname, bool funcs) {
    FILE* f = open_work(newname);
    int n = 0;
    for (const std::string& s : log) {
        if (field(s, 3) == "__DUMMY__") continue;
        if (funcs && contains(s, " U ")) continue;
        // exp holds __DUMMY__ in place of a lost symbol's name, so only names that kept their old
        // slot are found and left out.
        if (find_name(exp, 0, field(s, 3)) >= 0) continue;
        fputs(s.c_str(), f);
        n++;
    }
    close_work(f, newname);
    return n;
}

static void output_new(int count, const char* newname) {
    // New symbols are printed after the old list, so they don't shift the slots before them.
    if (!count) return;
    printf("# Anything below this line is new to the old library\n");
    printf("# Note: It is possible that some/all of these could be moved to jump.ignore\n");
    lines l;
    if (read_lines(newname, l))
        for (const std::string& s : l) fputs(s.c_str(), stdout);
}

// Works in two stages. The first writes a line per old slot to the work file, with the variable's
// address in front; the second reads it back and turns neighbouring addresses into sizes for
// stdout.
static void jump_vars(const lines& l, const lines& log) {
    std::string lib = log.empty() ? "" : field(log[0], 4);
    const char* expname = "jump.vars.exp";
    const char* newname = "jump.vars.new";
    FILE* exp = open_work(expname);
    long pos = first_got;
    // In a new-style stub the data symbols start at the first address past the jump table; an old
    // one starts at its first __GOT_ line.
    if (new_lib) {
        pos = l.size();
        for (long i = first_plt; i < (long)l.size(); i++) {
            if (text_length(l[i]) >= 8 && value_of(l[i]) >= start_addr + jump_table_size) {
                pos = i;
                break;
            }
        }
    }
    undef = 0;
    unsigned prev_slot = 0;
    for (long i = pos < 0 ? l.size() : pos; i < (long)l.size(); i++) {
        const std::string& s = l[i];
        if (text_length(s) <= 16) continue;
        if (contains(s, "_LAST_DATA_ADDRESS")) break;
        if (!contains(s, " A __GOT_")) continue;
        unsigned slot = value_of(s);
        std::string var = field(s, 3);
        if (var.compare(0, 6, "__GOT_") != 0) continue;
        var.erase(0, 6);
        // The __GOT_ symbol's value is the place of the slot; the variable's address comes from
        // the symbol without the prefix. If there is none, addr stays 0 and the second stage
        // prints the line without working out a size.
        long at = find_name(l, first_plt, var);
        unsigned addr = at >= 0 ? value_of(l[at]) : 0;
        // Built in the listing's layout so that getaddr finds the name in field 3; on success it
        // is replaced by the jump.log line.
        std::string search = "00000000 D " + var + "\n";
        find_failed = false;
        getaddr(log, 0, search);
        if (find_failed) {
            fprintf(stderr, "Lost symbol %s\n", var.c_str());
            // The placeholder keeps the lost variable's address, so its size can still be worked
            // out and its slot and space stay occupied.
            fprintf(exp, "%.08x D %-20s %s\n", addr, "__DUMMY__", lib.c_str());
        } else {
            fprintf(exp, "%08x %s", addr, rest_of(search).c_str());
        }
        // the old release's placeholders have no slot symbol: keep their places
        if (prev_slot && (slot < prev_slot || slot - prev_slot > table_limit(current_got_size)))
            not_a_stub();
        // Slots are 4 bytes wide: 0x60001000 followed by 0x6000100c leaves two empty ones, and k
        // takes the values ...08 and ...0c. These lines come after the current symbol in the work
        // file, but the second stage holds a symbol with an address back and prints zero addresses
        // at once, so they come out ahead of it.
        if (prev_slot && slot > prev_slot + 4)
            for (uint64_t k = (uint64_t)prev_slot + 8; k <= slot; k += 4)
                fprintf(exp, "%.08x D %-20s %s\n", 0u, "__DUMMY__", lib.c_str());
        prev_slot = slot;
    }
    close_work(exp, expname);
    fprintf(stderr, "Used %d placeholder(s) for lost global data(s)\n", undef);

    lines e;
    read_lines(expname, e);
    int count = find_new(log, e, newname, false);
    fprintf(stderr, "Found %d new global(s)\n", count);

    long last_at = -1;
    // The last match is kept, since a listing merged from several stubs may hold more than one.
    for (long i = 0; i < (long)l.size(); i++)
        if (contains(l[i], " a __LAST_DATA_ADDRESS")) last_at = i;
    const std::string* pending = nullptr;
    for (const std::string& s : e) {
        unsigned addr = value_of(s);
        if (addr == 0) {
            fputs(s.c_str(), stdout);
            continue;
        }
        // A size is known only once the next address is: 0x60002000 followed by 0x60002010 prints
        // 00000010 for the first. Hence each symbol is printed one step late.
        if (pending) printf("%08x %s", addr - value_of(*pending), rest_of(*pending).c_str());
        pending = &s;
    }
    if (pending) {
        // No address follows the last symbol, so __LAST_DATA_ADDRESS closes it.
        if (new_lib && last_at >= 0) {
            printf("%08x %s", value_of(l[last_at]) - value_of(*pending), rest_of(*pending).c_str());
        } else {
            fprintf(stderr, "WARNING: Old style library. Unable to determine size of last symbol.\n");
            printf("# The following symbol was found in the old stub but its size\n");
            printf("# could not be determined as it is the last symbol in the table.\n");
            printf("# Please use sizeprobe to determine its size.\n");
            printf("%08x %s", 0u, rest_of(*pending).c_str());
        }
    }
    output_new(count, newname);
    unlink(newname);
    unlink(expname);
}

static void jump_funcs(const lines& l, const lines& log) {
    std::string lib = log.empty() ? "" : field(log[0], 4);
    const char* expname = "jump.funcs.exp";
    const char* newname = "jump.funcs.new";
    FILE* exp = open_work(expname);
    // Function slots lie before the first __GOT_ symbol, or run to the end when there is none.
    long end = first_got >= 0 ? first_got : (long)l.size();
    undef = 0;
    for (long i = first_plt; i < end; i++) {
        const std::string& s = l[i];
        if (text_length(s) <= 16) continue;
        if (contains(s, "___CTOR_LIST__") || !contains(s, " A __PLT_")) continue;
        std::string fn = field(s, 3);
        if (fn.compare(0, 6, "__PLT_") != 0) continue;
        fn.erase(0, 6);
        std::string search = "00000000 T " + fn + "\n";
        find_failed = false;
        getaddr(log, 0, search);
        if (find_failed) {
            // Only the first eight characters, the slot's address, are kept, so the gap check
            // below sees the lost function in its old place.
            fprintf(exp, "%.8s U %-20s %s\n", s.c_str(), "__DUMMY__", lib.c_str());
            fprintf(stderr, "Lost function %s\n", fn.c_str());
        } else {
            long at = find_name(l, first_plt, fn);
            // Without a symbol of the function's own, the slot's address stands in, which keeps
            // the order usable for the gap check.
            unsigned addr = at >= 0 ? value_of(l[at]) : value_of(s);
            fprintf(exp, "%08x %s", addr, rest_of(search).c_str());
        }
    }
    close_work(exp, expname);
    fprintf(stderr, "Used %d placeholder(s) for lost function(s)\n", undef);

    lines e;
    read_lines(expname, e);
    int count = find_new(log, e, newname, true);
    fprintf(stderr, "Found %d new function(s)\n", count);

    // The whole list is checked before the first line reaches stdout, so a rejected stub prints no
    // partial result. Writing i + 1 < size() avoids an unsigned wrap when the list is empty.
    for (size_t i = 0; i + 1 < e.size(); i++) {
        unsigned here = value_of(e[i]), next = value_of(e[i + 1]);
        if (next < here || next - here > table_limit(jump_table_size)) not_a_stub();
    }
    for (size_t i = 0; i < e.size(); i++) {
        printf("%08x %s", 0u, rest_of(e[i]).c_str());
        if (i + 1 < e.size()) {
            // a slot of the old release with no symbol: hold it with a placeholder
            uint64_t here = value_of(e[i]), next = value_of(e[i + 1]);
            // Slots are 8 bytes wide: 0x60000008 followed by 0x60000020 gives a = ...18 and ...20,
            // two placeholders for the slots at ...10 and ...18. Adjacent slots give none. The
            // 64-bit counter can't wrap near the top of the address range.
            for (uint64_t a = here + 16; a <= next; a += 8)
                printf("%08x U %-20s %s\n", 0u, "__DUMMY__", lib.c_str());
        }
    }
    output_new(count, newname);
    unlink(newname);
    unlink(expname);
}

// -lname stands for libname.sa; a -L directory is tried first.
static std::string getpath(const std::string& arg, const char* libdir) {
    std::string name = arg;
    // "-lXaw" becomes "libXaw.sa", looked for in the -L directory and then in the current one.
    if (arg.compare(0, 2, "-l") == 0) name = "lib" + arg.substr(2) + ".sa";
    if (libdir) {
        std::string p = libdir;
        if (p.empty() || p.back() != '/') p += '/';
        p += name;
        if (access(p.c_str(), R_OK) == 0) return p;
    }
    if (access(name.c_str(), R_OK) == 0) return name;
    fprintf(stderr, "Cannot open stub `%s' for reading\n", name.c_str());
    fail();
}

static void make_listing() {
    char dir[] = "/tmp/recollateXXXXXX";
    if (!mkdtemp(dir)) error("Can't open `%s' file of library symbols for reading\n", "/tmp/jump.tmp");
    // mkdtemp fills in the X characters in place, so dir now holds the real name. It is stored
    // only on success, so cleanup can't touch a directory this run didn't create.
    tmpdir = dir;
    jump_tmp = tmpdir + "/jump.tmp";
}

static void load_listing(lines& l) {
    if (!read_lines(jump_tmp, l)) {
        fprintf(stderr, "Can't open `%s' file of library symbols for reading\n", jump_tmp.c_str());
        fail();
    }
}

}  // namespace slotkit

using namespace slotkit;

int main(int argc, char** argv) {
    program = argv[0];
    const char* slash = strrchr(argv[0], '/');
    myname = slash ? slash + 1 : argv[0];
    who = strcmp(myname, "stubpeek") == 0    ? STUBPEEK
          : strcmp(myname, "pullglobs") == 0 ? PULLGLOBS
          : strcmp(myname, "pullcalls") == 0 ? PULLCALLS
                                             : RECOLLATE;
    fprintf(stderr, "%s v%s\n", myname, version_string);
    setenv("LC_ALL", "C", 1);  // sort by byte, so addresses come in order

    char opt_x[] = "-x", opt_v[] = "-v", opt_f[] = "-f";
    char* pull_args[] = {argv[0], opt_x, who == PULLGLOBS ? opt_v : opt_f, nullptr};
    // The pull names ignore the real command line and run as -x -v or -x -f, which extracts from
    // jump.log and stops.
    if (who == PULLGLOBS || who == PULLCALLS) {
        argc = 3;
        argv = pull_args;
    }

    opterr = 0;
    bool xflag = false, vflag = false, fflag = false;
    const char* libdir = nullptr;
    int c;
    // "--" ends the options; without it getopt would take -lXaw for an unknown option and the
    // program would stop.
    while ((c = getopt(argc, argv, "xvfL:")) != -1) {
        switch (c) {
        case 'x': xflag = true; break;
        case 'v':
        case 'f':
            if (who == STUBPEEK) fprintf(stderr, "%s: `-%c' option unsupported\n", myname, c);
            else if (c == 'v') vflag = true;
            else fflag = true;
            break;
        case 'L': libdir = optarg; break;
        default:
            fprintf(stderr, "Unknown option `%c' encountered\n", optopt);
            exit(1);
        }
    }

    if (who == STUBPEEK) {
        if (argc < 2 || optind >= argc) show_usage();
        make_listing();
        on_error = remove_listing;
        for (int i = optind; i < argc; i++) {
            std::string arg = argv[i];
            // Joins "-l Xaw", given as two words, into the "-lXaw" that getpath expects.
            if (arg == "-l" && i + 1 < argc) arg += argv[++i];
            std::string stub = getpath(arg, libdir);
            fprintf(stderr, "Reading %s:\n", stub.c_str());
            // Each stub overwrites the listing, and scan resets its results, so nothing carries
            // over from the stub before.
            xsystem("nm --no-cplus %s|sort>%s", shq(stub).c_str(), shq(jump_tmp).c_str());
            lines l;
            load_listing(l);
            scan(l, true);
            check_stub(l, stub);
            report(l);
        }
        remove_listing();
        return 0;
    }

    if (argc - 1 < 3 && !xflag) show_usage();
    if (!vflag && !fflag) {
        fprintf(stderr, "You must specify one of either `-v' or `-f'\n%c", '\a');
        exit(1);
    }
    if (vflag && fflag) {
        fprintf(stderr, "Only one option may be specified\n%c", '\a');
        exit(1);
    }

    bool set;
    std::string dir = kit_directory(&set);
    if (set) fprintf(stderr, "Reading jump.log file from %s\n", dir.c_str());
    else fprintf(stderr, "Warning: JUMP_DIR environment variable not set - checking cwd\n");
    std::string logpath = dir + "jump.log";
    std::string target = dir + (fflag ? "jump.funcs" : "jump.vars");
    // A missing jump.log is not fatal: the target is left empty, and every old slot then counts as
    // lost.
    if (access(logpath.c_str(), R_OK) != 0) {
        fprintf(stderr, "Warning - cannot open `%s' for reading\n", logpath.c_str());
        xsystem("rm -f %s;touch %s", shq(target).c_str(), shq(target).c_str());
    } else {
        // grep exits with 1 when it selects no line, which xsystem would treat as an error; the
        // trailing true hides that.
        xsystem(fflag ? "/usr/bin/grep ' T ' %s>%s;true" : "/usr/bin/grep -v ' T ' %s>%s;true",
                shq(logpath).c_str(), shq(target).c_str());
    }
    if (xflag) return 0;
    lines log;
    if (!read_lines(target, log)) {
        fprintf(stderr, "Can't open `%s' file for reading\n", target.c_str());
        exit(1);
    }

    std::vector<std::string> stubs;
    // The stubs are resolved before the temporary directory exists, so a wrong name leaves nothing
    // behind.
    for (int i = optind; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-l" && i + 1 < argc) arg += argv[++i];
        stubs.push_back(getpath(arg, libdir));
    }
    if (stubs.empty()) show_usage();
    make_listing();
    on_error = remove_listing;
    for (size_t i = 0; i < stubs.size(); i++) {
        fprintf(stderr, "Reading %s:\n", stubs[i].c_str());
        xsystem(i == 0 ? "nm --no-cplus %s|sort>%s" : "nm --no-cplus %s|sort>>%s",
                shq(stubs[i]).c_str(), shq(jump_tmp).c_str());
    }
    // Sorted lists joined end to end are no longer sorted, and scan needs address order; uniq
    // drops lines the stubs share. The result goes through a second file because redirecting onto
    // the input would empty it before sort reads it.
    if (stubs.size() > 1) {
        xsystem("sort %s | uniq > %s.new", shq(jump_tmp).c_str(), shq(jump_tmp).c_str());
        // Moving it back also leaves a single file in the directory, as remove_listing expects.
        xsystem("mv %s.new %s", shq(jump_tmp).c_str(), shq(jump_tmp).c_str());
    }
    lines l;
    load_listing(l);
    scan(l, false);
    check_stub(l, stubs[0]);
    if (vflag) jump_vars(l, log);
    else jump_funcs(l, log);
    fflush(stdout);
    remove_listing();
    return 0;
}
