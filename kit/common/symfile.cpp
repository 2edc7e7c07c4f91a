// The symbol files (jump.funcs, jump.vars, jump.ignore, jump.import,
// jump.undefs, jump.log): one symbol a line, as nm prints them.
#include "utils.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace slotkit {

// Parses symbol files into a singly linked list of gbl entries, in file order, which can then be
// searched by name and freed. readgbls takes a line apart by where its colons fall, checks the
// fields against the caller's flags and types, and gives each accepted entry an index and a
// running offset. A line that fails a check is fatal: the file is closed and error() ends the
// program. The list and its strings belong to the caller until freegbls. MAX_LINE matches the
// width in the %255s conversions, so the two must change together.
enum { MAX_LINE = 255 };

bool is_global_ctor(const char* name) {
    return strncmp(name, "__GLOBAL_$", 10) == 0 && (name[10] == 'I' || name[10] == 'D') &&
           name[11] == '$';
}

// Stops the run when the kit file and a file of the same name in the
// current directory are different files: there is no telling which is meant.
static void check_same_file(FILE* kit, const char* path, const char* file) {
    FILE* here = fopen(file, "r");
    if (!here) return;
    struct stat a, b;
    // Device and inode identify a file, so two spellings of one path, or a link to it, count as
    // the same; a failed fstat counts as different.
    bool same = fstat(fileno(kit), &a) == 0 && fstat(fileno(here), &b) == 0 &&
                a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    fclose(here);
    if (same) return;
    printf("The JUMP_DIR environment variable points to %s, but there is\n", path);
    printf("a file %s in the current working directory.  These files are\n", file);
    printf("not the same, and I have no way of telling\n");
    printf("which file you really want me to use, so I will exit, and\n");
    printf("once you have either changed JUMP_DIR or removed the file in\n");
    printf("the current working directory you can try again.\n");
    fclose(kit);
    exit(1);
}

// The file name after the last '/', without a trailing ".sa".
static std::string library_of_path(const char* path, size_t len) {
    // The text at path runs on past len, hence the copy. "/usr/lib/libc.sa" gives "libc".
    std::string p(path, len);
    size_t slash = p.rfind('/');
    if (slash != std::string::npos) p.erase(0, slash + 1);
    if (p.size() >= 3 && p.compare(p.size() - 3, 3, ".sa") == 0) p.erase(p.size() - 3);
    return p;
}

// Reads one line of any length; false at end of file.
static bool read_line(FILE* f, std::string& line) {
    line.clear();
    int c;
    while ((c = getc(f)) != EOF) {
        line += (char)c;
        if (c == '\n') break;
    }
    // A blank line still holds its newline, so only end of file leaves the string empty.
    return !line.empty();
}

// Returns null both when the file can't be opened and when it holds no symbols, so a caller can't
// tell the two apart.
gbl* readgbls(const char* dir, const char* file, int flags, const char* types) {
    std::string path = std::string(dir) + file;
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return nullptr;
    check_same_file(f, path.c_str(), file);

    gbl* head = nullptr;
    gbl** tail = &head;
    int lineno = 0, index = 0;
    unsigned offset = 0;
    std::string raw;
    while (read_line(f, raw)) {
        lineno++;
        if (!raw.empty() && raw.back() == '\n') raw.pop_back();
        size_t hash = raw.find('#');
        if (hash != std::string::npos) raw.erase(hash);
        size_t start = raw.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        // Longer lines were never part of the format; the fields are read
        // into buffers of the line's size.
        if (raw.size() > MAX_LINE) {
            fclose(f);
            error("invalid symbol in '%s', line %d\n", path.c_str(), lineno);
        }
        const char* s = raw.c_str() + start;

        char type = 0;
        unsigned value = 0;
        char name[MAX_LINE + 1] = "", library[MAX_LINE + 1] = "", object[MAX_LINE + 1] = "",
             extra[MAX_LINE + 1] = "";
        std::string lib_from_path;
        int n;
        const char* colon = strchr(s, ':');
        const char* space = strchr(s, ' ');
        // A colon ahead of the first space means a path stands before the value; otherwise the
        // line starts with the value itself.
        if (!colon || (space && space < colon)) {
            n = sscanf(s, "%x %c %255s %255s %255s %255s", &value, &type, name, library, object,
                       extra);
        } else {
            const char* colon2 = strchr(colon + 1, ':');
            if (colon2 && (!space || colon2 < space)) {
                // path:member:value type name
                n = sscanf(colon2 + 1, "%x %c %255s", &value, &type, name);
                std::string lib = library_of_path(s, colon - s);
                snprintf(library, sizeof library, "%s", lib.c_str());
                snprintf(object, sizeof object, "%.*s", (int)(colon2 - colon - 1), colon + 1);
                // Library and object came from the prefix and count as two more fields: three
                // scanned become five, which passes the test for a library below.
                if (n > 0) n += 2;
            } else {
                // path(member):value type name [library [object]]
                n = sscanf(colon + 1, "%x %c %255s %255s %255s", &value, &type, name, library,
                           object);
                const char* open = strstr(s, ".sa(");
                // With no library after the symbol's name, the archive supplies it:
                // "/usr/lib/libc.sa(open.o):0 T _open" gives library "libc" and n = 4. The length
                // open + 3 - s includes ".sa", which library_of_path strips.
                if (n == 3 && open && open < colon && colon[-1] == ')') {
                    std::string lib = library_of_path(s, open + 3 - s);
                    snprintf(library, sizeof library, "%s", lib.c_str());
                    n = 4;
                }
            }
        }
        if (n < 0) n = 0;
        bool dummy = n >= 3 && strcmp(name, "__DUMMY__") == 0;
        // Value, type and name are required; the library may be absent only under GBL_SHORT_OK or
        // for a __DUMMY__ placeholder.
        if (n < 3 || (n < 4 && !(flags & GBL_SHORT_OK) && !dummy)) {
            fclose(f);
            error("invalid symbol in '%s', line %d\n", path.c_str(), lineno);
        }
        if ((flags & GBL_NEED_SIZE) && value == 0 && !dummy) {
            fclose(f);
            error("invalid size for symbol '%s'\n", name);
        }
        // types is a set of accepted type letters; a '*' in it accepts every type.
        if (!strchr(types, '*') && !strchr(types, type) && !dummy) {
            fclose(f);
            error("invalid type for symbol '%s' (wrong file, or wrong type)\n", name);
        }
        if (!(flags & GBL_SHORT_OK) && type == 'T' && is_global_ctor(name)) {
            fclose(f);
            error("symbol '%s' should not appear in %s\n", name, path.c_str());
        }
        gbl* e = (gbl*)xmalloc(sizeof(gbl));
        e->next = nullptr;
        e->index = ++index;
        e->type = type;
        e->offset = offset;
        e->size = value;
        e->name = xstrdup(name);
        e->library = xstrdup(library);
        e->object = xstrdup(object);
        e->extra = xstrdup(extra);
        // An entry's offset is the sum of the sizes before it: sizes 4, 8 and 4 give offsets 0, 4
        // and 12.
        offset += value;
        *tail = e;
        tail = &e->next;
    }
    fclose(f);
    return head;
}

gbl* findgbl(gbl* list, const char* name) {
    for (; list; list = list->next)
        if (strcmp(list->name, name) == 0) return list;
    return nullptr;
}

void freegbls(gbl* list) {
    while (list) {
        // The link must be read before its entry is freed.
        gbl* next = list->next;
        xfree(list->name);
        xfree(list->library);
        xfree(list->object);
        xfree(list->extra);
        xfree(list);
        list = next;
    }
}

}  // namespace slotkit
