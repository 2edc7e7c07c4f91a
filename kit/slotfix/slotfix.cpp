// slotfix: stands in for the assembler while a jump-table library is
// compiled. It rewrites references to the library's variables, moves their
// definitions into the kit directory, logs unknown globals and runs `as`.
#include "slotfix/slotfix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace slotkit {

// Turns one assembly file into an object, with the definitions of listed variables taken out of
// it. readfile breaks the input into a linked list of one-statement lines, find_statics collects
// the file's own symbols, fixassy rewrites instructions, second_pass moves or renames definitions,
// and do_output writes the result and runs the assembler. The order matters: both passes look
// names up in the static list and judge lines by their first characters, as getline lays them out.
// Both walk with fpnt and fprev, on which insert_before depends.
line* head;
line* fpnt;
line* fprev;
stsym* shead;
gbl* funcs;
gbl* vars;
gbl* ignores;
// References to these names are treated like those to vars, but second_pass moves only definitions
// of names found in vars.
gbl* imports;

// File names are appended to it directly, so a separator has to be at its end already.
static std::string kitdir;
static const char* jump_lib = "libxyzzy";
static const char* outfile;
static std::string objname;  // outfile without its extension, for jump.log
static FILE* logfile;
static std::string tmpname;  // the rewritten assembly
static bool keep_tmp;
// True only while the assembler runs, so remove_work_files deletes the output only when it may be
// half written.
static bool assembling;
static line* tail;

line* new_line(const char* text) {
    line* l = (line*)xmalloc(sizeof(line));
    l->next = nullptr;
    l->text = xstrdup(text);
    // second_pass skips lines with added set, as they are not input, and lines with gone set,
    // whose text is already in a variable's file; it frees the latter at its end.
    l->added = false;
    l->gone = false;
    return l;
}

// fprev must be the line just before fpnt, or null at the head. It moves on to the new line, so
// repeated calls keep their order. With fpnt null the text goes to the end of the list.
void insert_before(const char* text) {
    line* l = new_line(text);
    l->next = fpnt;
    if (fprev) fprev->next = l;
    else head = l;
    if (!fpnt) tail = l;
    fprev = l;
}

// Leaves fpnt and fprev alone, so a line put behind fpnt is the next one a walking loop visits.
line* insert_after(line* at, const char* text) {
    line* l = new_line(text);
    l->next = at->next;
    at->next = l;
    if (tail == at) tail = l;
    return l;
}

void replace_text(line* l, const char* text) {
    // Copied before the old text is freed, so the new text may point into the old.
    char* t = xstrdup(text);
    xfree(l->text);
    l->text = t;
}

static void append(const char* text) {
    line* l = new_line(text);
    l->added = true;
    if (tail) tail->next = l;
    else head = l;
    tail = l;
}

stsym* find_static(const char* name) {
    for (stsym* s = shead; s; s = s->next)
        if (strcmp(s->name, name) == 0) return s;
    return nullptr;
}

bool is_var(const char* name) { return findgbl(vars, name) || findgbl(imports, name); }

static bool is_ident_char(char c) { return isalnum((unsigned char)c) || c == '_' || c == '$' || c == '.'; }

// An identifier followed by ':'; the identifier's length, or 0.
static size_t label_length(const char* s) {
    size_t n = 0;
    while (is_ident_char(s[n])) n++;
    return n && s[n] == ':' ? n : 0;
}

// The word has to end where the directive does, so ".comm" does not match ".comment". For
// directives that getline indents, callers put the tab into the word.
static bool directive_is(const char* s, const char* word) {
    size_t n = strlen(word);
    return strncmp(s, word, n) == 0 && (s[n] == 0 || s[n] == ' ' || s[n] == '\t' || s[n] == '\n');
}

// The first name after a directive word: ".globl _x" gives "_x".
static std::string directive_name(const char* s) {
    s += strcspn(s, " \t\n");
    s += strspn(s, " \t");
    size_t n = strcspn(s, " \t,\n");
    return std::string(s, n);
}

// ---- reading ----

static std::string getline(const std::string& st) {
    // Settles the layout that the passes rely on: labels, the five directives in col0 and
    // statements starting with #, /, L or _ begin in column 0, and others get a single tab. A
    // statement that already starts with '.' and a .stab line keep their spelling.
    if (st[0] == '.') return st + "\n";
    size_t p = st.find_first_not_of(" \t");
    if (p == std::string::npos) return "\n";
    std::string b = st.substr(p);
    if (b.compare(0, 5, ".stab") == 0) return st + "\n";
    if (b[0] == '.') {
        static const char* const col0[] = {".text", ".data", ".comm", ".lcomm", ".globl"};
        for (const char* d : col0)
            if (directive_is(b.c_str(), d)) return b + "\n";
        return "\t" + b + "\n";
    }
    if (label_length(b.c_str()) || strchr("#/L_", b[0])) return b + "\n";
    return "\t" + b + "\n";
}

static void add_statement(std::string st, bool cut) {
    // An empty piece, as between the semicolons of "a;;b", is dropped. A blank input line was not
    // cut and stays as an empty line.
    if (cut && st.find_first_not_of(" \t") == std::string::npos) return;
    if (cut) st.erase(st.find_last_not_of(" \t") + 1);  // the blanks before a ';'
    line* l = new_line(getline(st).c_str());
    if (tail) tail->next = l;
    else head = l;
    tail = l;
}

// Cuts each input line into statements: after a label that has more text
// behind it, and at each ';'.
static void readfile(FILE* in) {
    // "_x: .long 1; .long 2" gives three lines: the label, then each .long behind a tab. A last
    // line without a newline is still processed, since the loop stops at end of file only after
    // handling what it has read.
    std::string s;
    int c;
    for (;;) {
        s.clear();
        while ((c = getc(in)) != EOF && c != '\n') s += (char)c;
        if (s.empty() && c == EOF) break;
        size_t start = 0;
        bool blank = false, cut = false;
        for (size_t i = 0; i < s.size(); i++) {
            char ch = s[i];
            if (ch == '"') {
                // Quoted text is skipped together with its escapes, so a ';' or ':' inside a
                // string cuts nothing.
                for (i++; i < s.size() && s[i] != '"'; i++)
                    if (s[i] == '\\' && i + 1 < s.size()) i++;
                continue;
            }
            if (ch == ' ' || ch == '\t') {
                // Set once a blank follows some text of the statement. A ':' after that, as in
                // movl %fs:4,%eax, does not end a label.
                if (s.find_first_not_of(" \t", start) < i) blank = true;
                continue;
            }
            if (ch == ';' || (ch == ':' && !blank && i + 1 < s.size())) {
                size_t end = ch == ':' ? i + 1 : i;
                add_statement(s.substr(start, end - start), true);
                start = i + 1;
                blank = false;
                cut = true;
            }
        }
        if (start < s.size() || !cut) add_statement(s.substr(start), cut);
        if (c == EOF) break;
    }
}

// The first definition of a name is the one kept. A global is marked with -1 instead of being left
// out, so a .globl has the same effect before and after the label.
static void add_static(const std::string& name, line* def, int flag, bool global) {
    for (stsym* s = shead; s; s = s->next) {
        if (name == s->name) {
            if (global) s->flag = -1;
            return;
        }
    }
    stsym* s = (stsym*)xmalloc(sizeof(stsym));
    s->name = xstrdup(name.c_str());
    s->def = def;
    s->flag = global ? -1 : flag;
    s->alias = nullptr;
    s->next = shead;
    shead = s;
}

static void find_statics() {
    for (line* l = head; l; l = l->next) {
        const char* t = l->text;
        if (directive_is(t, ".globl")) add_static(directive_name(t), l, 0, true);
        else if (directive_is(t, ".lcomm")) add_static(directive_name(t), l, STSYM_LCOMM, false);
        else if (directive_is(t, "\t.local")) add_static(directive_name(t + 1), l, STSYM_LOCAL, false);
        else if (size_t n = label_length(t)) add_static(std::string(t, n), l, 0, false);
    }
    // Globals can be dropped only once the whole file has been seen; the symbols that remain are
    // private to it.
    stsym** p = &shead;
    while (*p) {
        stsym* s = *p;
        if (s->flag == -1) {
            *p = s->next;
            xfree(s->name);
            xfree(s);
        } else {
            p = &s->next;
        }
    }
}

// ---- logging ----

static void send_log(char type, const char* name) {
    if (findgbl(ignores, name)) return;
    if (type == 'T' && (findgbl(funcs, name) || is_global_ctor(name))) return;
    // Opened by the first entry and for appending, so a run with nothing to report leaves the log
    // alone and entries of earlier runs are kept.
    if (!logfile) {
        std::string path = kitdir + "jump.log";
        logfile = fopen(path.c_str(), "a");
        if (!logfile) error("can't open log file '%s'", path.c_str());
    }
    fprintf(logfile, "00000000 %c %-20s %-14s %s\n", type, name, jump_lib, objname.c_str());
}

// ---- second pass ----

enum { TEXT, DATA };

// Counts from the head, taking .text as the starting section, because the definition asked about
// may lie before or after the line second_pass has reached.
static int section_at(line* target) {
    int section = TEXT;
    for (line* l = head; l && l != target; l = l->next) {
        if (directive_is(l->text, ".text")) section = TEXT;
        else if (directive_is(l->text, ".data")) section = DATA;
    }
    return section;
}

static int stv_counter;

// A static symbol named by a moved variable gets a global alias beside its
// definition, so that the moved copy can still reach it.
static const char* static_alias(stsym* s, int var_index) {
    // One alias serves every variable that names the symbol, so the index in it belongs to the
    // first of them. Index 7 with counter 0 gives ___STV__00007__00000; the counter keeps aliases
    // apart when one variable names several symbols.
    if (s->alias) return s->alias;
    char idx[16], alias[512];
    snprintf(idx, sizeof idx, "_%5.5d_", var_index);
    snprintf(alias, sizeof alias, "___STV_%s_%5.5d", idx, stv_counter++);
    s->alias = xstrdup(alias);
    std::string a = alias;
    if (s->flag == STSYM_LCOMM) {
        // .lcomm leaves no room for a second label, so .lcomm _buf,16 is spelled out as .data,
        // _buf:, the alias with its .globl, and .space 16. The lines are marked added because they
        // may still lie ahead of second_pass.
        const char* t = s->def->text;
        const char* comma = strchr(t, ',');
        int size = comma ? atoi(comma + 1) : 0;
        // .data switches the section for what follows; give it back.
        int section = section_at(s->def);
        replace_text(s->def, ".data\n");
        line* l = insert_after(s->def, (std::string(s->name) + ":\n").c_str());
        l->added = true;
        l = insert_after(l, (".globl " + a + "\n").c_str());
        l->added = true;
        l = insert_after(l, (a + ":\n").c_str());
        l->added = true;
        l = insert_after(l, (".space\t" + std::to_string(size) + "\n").c_str());
        l->added = true;
        if (section == TEXT) {
            l = insert_after(l, ".text\n");
            l->added = true;
        }
        s->def->added = true;
    } else if (s->flag == STSYM_LOCAL) {
        return nullptr;  // ELF-style .local common: nothing to put an alias beside
    } else {
        // A label right behind the first one has the same address, so no data needs to move.
        line* l = insert_after(s->def, (".globl " + a + "\n").c_str());
        l->added = true;
        l = insert_after(l, (a + ":\n").c_str());
        l->added = true;
    }
    return s->alias;
}

static std::string alias_statics(const char* text, int var_index) {
    std::string out;
    bool quoted = false;
    for (size_t i = 0; text[i];) {
        char c = text[i];
        if (quoted) {
            out += c;
            if (c == '\\' && text[i + 1]) out += text[++i];
            else if (c == '"') quoted = false;
            i++;
            continue;
        }
        if (c == '"') {
            quoted = true;
            out += c;
            i++;
            continue;
        }
        if ((c == '_' || c == 'L') && (i == 0 || !is_ident_char(text[i - 1]))) {
            size_t j = i;
            while (is_ident_char(text[j])) j++;
            std::string word(text + i, j - i);
            stsym* s = find_static(word.c_str());
            const char* alias = s ? static_alias(s, var_index) : nullptr;
            out += alias ? alias : word;
            i = j;
            continue;
        }
        out += c;
        i++;
    }
    return out;
}

// The ':' is part of the test, so _x does not match the label _xy:.
static bool is_label_of(const char* t, const char* name) {
    size_t n = strlen(name);
    return strncmp(t, name, n) == 0 && t[n] == ':';
}

static bool is_section_directive(const char* t) {
    return directive_is(t, ".text") || directive_is(t, ".data") || directive_is(t, "\t.section") ||
           directive_is(t, "\t.bss");
}

// A state machine driven by .globl lines. State 2 has seen the .globl of a listed variable and
// waits for its label, 3 copies lines from that label on into the variable's file, 10 waits for
// the label of a listed function to rename it, and 0 is the rest. cursym holds the name concerned.
static void second_pass() {
    line* last = tail;
    int section = TEXT, state = 0, std_counter = 0;
    gbl* cur = nullptr;  // the variable being moved
    std::string cursym;
    FILE* varfile = nullptr;
    std::string varpath;
    bool fixups = false;
    std::vector<std::string> renamed;
    auto close_var = [&]() {
        if (varfile && fclose(varfile) != 0)
            error("Can't open %s (%s)", varpath.c_str(), strerror(errno));
        varfile = nullptr;
    };
    auto open_var = [&](const char* kind, gbl* e) {
        char name[32];
        snprintf(name, sizeof name, "%s%5.5d.s", kind, e->index);
        varpath = kitdir + name;
        varfile = fopen(varpath.c_str(), "w");
        if (!varfile) error("Can't open %s (%s)", varpath.c_str(), strerror(errno));
    };

    fprev = nullptr;
    bool done = !head;
    for (fpnt = head; !done; fprev = fpnt, fpnt = fpnt->next) {
        // Set before the continues below, so the loop ends at the line that was last on entry
        // whichever branch handles it. Lines appended during the pass are therefore not examined.
        done = fpnt == last;
        line* l = fpnt;
        // Points into the line's own text, so a branch must not read it after calling replace_text
        // on l.
        const char* t = l->text;
        if (l->added || l->gone) continue;

        if (directive_is(t, ".text") || directive_is(t, ".data") || directive_is(t, ".lcomm")) {
            if (directive_is(t, ".text")) section = TEXT;
            if (directive_is(t, ".data")) section = DATA;
            // A section change ends a variable that is being copied. States 2 and 10 survive it,
            // so a .data may stand between a .globl and its label.
            if (state == 3) close_var(), state = 0;
            continue;
        }
        if (directive_is(t, "\t.long") && state != 1 && state != 3) {
            // A data word that holds a variable's address cannot go through a scratch register. It
            // gets a label, and ___fixup_list gets a pair: the variable's slot and the word's
            // label. For the first .long _x these are __GOT__x and ___STD_00000. A zero word after
            // the loop ends the list.
            std::string x = t + 6;
            size_t a = x.find_first_not_of(" \t"), b = x.find_last_not_of(" \t\n");
            x = a == std::string::npos ? "" : x.substr(a, b - a + 1);
            if (!x.empty() && x.find_first_of("+-,") == std::string::npos && is_var(x.c_str())) {
                char buf[64];
                snprintf(buf, sizeof buf, "___STD_%5.5d:\n", std_counter);
                insert_before(buf);
                fprev->added = true;
                if (!fixups) {
                    append(".data\n");
                    append("___fixup_list:\n");
                    append("\t.stabs \"__BUILTIN_FIXUPS__\",25,0,0,___fixup_list\n");
                    fixups = true;
                }
                append(("\t.long __GOT_" + x + "\n").c_str());
                snprintf(buf, sizeof buf, "\t.long ___STD_%5.5d\n", std_counter++);
                append(buf);
            }
            continue;
        }
        // Debug lines stay in this object even in the middle of a variable, and they do not end
        // it.
        if (strncmp(t + strspn(t, " \t"), ".stab", 5) == 0) continue;
        if (directive_is(t, ".comm")) {
            close_var();
            state = 0;
            std::string name = directive_name(t);
            const char* comma = strchr(t, ',');
            std::string size;
            if (comma) {
                const char* p = comma + 1 + strspn(comma + 1, " \t");
                size.assign(p, strcspn(p, " \t,\n"));
            }
            if (name == "__REG_SAVE__" || size == "0") continue;
            if (gbl* e = findgbl(vars, name.c_str())) {
                open_var("_GCMN_", e);
                // The full definition goes into a file of its own as a global with .space, and the
                // line here shrinks to a common of size 0 under the same name.
                fprintf(varfile, ".globl %s\n%s:\n\t.space %s\n", name.c_str(), name.c_str(),
                        size.c_str());
                close_var();
                replace_text(l, (".comm " + name + ",0\n").c_str());
            } else if (!find_static(name.c_str())) {
                send_log('C', name.c_str());
            }
            continue;
        }
        if (directive_is(t, ".globl")) {
            close_var();
            state = 0;
            cursym = directive_name(t);
            if (gbl* e = findgbl(vars, cursym.c_str())) {
                // Leaves a common of size 0 in place of the definition, which goes to the
                // variable's file from the .globl line on.
                insert_before((".comm " + cursym + ",0\n").c_str());
                fprev->added = true;
                open_var("_GVAR_", e);
                cur = e;
                fputs(t, varfile);  // the .globl line moves into the variable's file
                l->gone = true;
                state = 2;
            } else if (findgbl(funcs, cursym.c_str())) {
                // The code stays here under the name with __LOCAL__ added. State 10 waits for the
                // label, and renamed lets .type and .size follow once the loop is done.
                replace_text(l, (".globl " + cursym + "__LOCAL__\n").c_str());
                renamed.push_back(cursym);
                state = 10;
            }
            continue;
        }
        if ((state == 2 || state == 3 || state == 10) && t[0] == '_') {
            if (is_label_of(t, cursym.c_str())) {
                if (state == 10) {
                    replace_text(l, (cursym + "__LOCAL__" + (t + cursym.size())).c_str());
                    state = 0;
                    continue;
                }
                state = 3;
            } else {
                close_var();
                state = 0;
            }
        }
        if (state == 3) {
            // A local label or a section change ends the variable, and the line that ends it stays
            // in the object.
            if (t[0] == 'L' || (t[0] == '_' && !is_label_of(t, cursym.c_str())) ||
                is_section_directive(t)) {
                close_var();
                state = 0;
                continue;
            }
            std::string moved_text = alias_statics(t, cur->index);
            fputs(moved_text.c_str(), varfile);
            l->gone = true;
            continue;
        }
        if (state == 0 && !cursym.empty() && t[0] != '\t' && t[0] != ' ' &&
            is_label_of(t, cursym.c_str())) {
            // An unlisted global has reached its label. The first indented line behind it that is
            // neither debug data nor a comment decides the type: a directive gives K in .text and
            // D in .data, an instruction gives T. If no such line follows, nothing is logged.
            char type = 0;
            for (line* n = l->next; n; n = n->next) {
                const char* u = n->text;
                if (u[0] != '\t') continue;
                if (strncmp(u, "\t.stab", 6) == 0 || strncmp(u, "\t//", 3) == 0) continue;
                type = u[1] == '.' ? (section == TEXT ? 'K' : 'D') : 'T';
                break;
            }
            if (type) send_log(type, cursym.c_str());
            cursym.clear();
        }
    }
    close_var();
    if (fixups) append("\t.long 0\n");

    // Drop the lines that moved into the variables' files.
    line* prev = nullptr;
    // Done only now because the loop above and section_at still step through lines marked gone.
    // tail has to follow when the last line goes.
    for (line* l = head; l;) {
        line* next = l->next;
        if (l->gone) {
            if (prev) prev->next = next;
            else head = next;
            if (tail == l) tail = prev;
            xfree(l->text);
            xfree(l);
        } else {
            prev = l;
        }
        l = next;
    }

    // ELF compilers size and type the function by its label: follow the rename.
    for (line* l = head; l; l = l->next) {
        if (!directive_is(l->text, "\t.type") && !directive_is(l->text, "\t.size")) continue;
        std::string name = directive_name(l->text + 1);
        for (const std::string& r : renamed) {
            if (name != r) continue;
            std::string t = l->text;
            std::string out;
            for (size_t i = 0; i < t.size();) {
                // Whole identifiers only: .size _f, .-_f becomes .size _f__LOCAL__, .-_f__LOCAL__,
                // while _f2 is left alone. The index may equal t.size(), where std::string yields
                // a null character.
                if (t.compare(i, r.size(), r) == 0 && (i == 0 || !is_ident_char(t[i - 1])) &&
                    !is_ident_char(t[i + r.size()])) {
                    out += r + "__LOCAL__";
                    i += r.size();
                } else {
                    out += t[i++];
                }
            }
            replace_text(l, out.c_str());
            break;
        }
    }
}

// ---- output ----

static void remove_work_files() {
    // tmpname is empty until do_output runs, so a failure in an earlier pass has nothing to
    // remove.
    if (!tmpname.empty() && !keep_tmp) unlink(tmpname.c_str());
    if (assembling) unlink(outfile);  // never leave a half-written object
}

static void do_output() {
    FILE* f;
    if (keep_tmp) {
        tmpname = "slotfix.tmp";
        f = fopen(tmpname.c_str(), "w");
    } else {
        char name[] = "/tmp/slotfixXXXXXX";
        // mkstemp creates the file and writes its final name over the X's, which is why name is a
        // writable array.
        int fd = mkstemp(name);
        tmpname = fd >= 0 ? name : "/tmp/slotfixXXXXXX";
        f = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (!f && fd >= 0) close(fd);
        if (!f) tmpname.clear();
    }
    if (!f) error("can't open assembler file '%s'", keep_tmp ? "slotfix.tmp" : "/tmp/slotfixXXXXXX");
    for (line* l = head; l; l = l->next) fputs(l->text, f);
    // Buffered text may fail to reach the disk only at this point, so the close is checked before
    // the assembler reads the file.
    if (fclose(f) != 0) error("can't open assembler file '%s'", tmpname.c_str());
    assembling = true;
    xsystem("%s -o %s %s", assembler(), shq(outfile).c_str(), shq(tmpname).c_str());
    assembling = false;
    if (!keep_tmp) unlink(tmpname.c_str());
}

static void free_all() {
    for (line* l = head; l;) {
        line* n = l->next;
        xfree(l->text);
        xfree(l);
        l = n;
    }
    head = tail = nullptr;
    for (stsym* s = shead; s;) {
        stsym* n = s->next;
        xfree(s->name);
        xfree(s->alias);
        xfree(s);
        s = n;
    }
    shead = nullptr;
    freegbls(funcs);
    freegbls(vars);
    freegbls(ignores);
    freegbls(imports);
}

}  // namespace slotkit

using namespace slotkit;

int main(int argc, char** argv) {
    program = argv[0];
    if (argc < 2) usage("[-k] -o outfile [infile]");
    // Silences getopt's own messages; the default case below reports through error instead,
    // telling a missing -o argument apart by optopt.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "ko:")) != -1) {
        switch (c) {
        case 'k': keep_tmp = true; break;
        case 'o': outfile = optarg; break;
        default:
            if (optopt == 'o') error("no output file specified");
            error("invalid option '-%c'", optopt);
        }
    }
    if (!outfile) error("no output file specified");
    if (argc - optind > 1) usage("[-k] -o outfile [infile]");
    const char* infile = optind < argc ? argv[optind] : nullptr;

    bool set;
    kitdir = kit_directory(&set);
    if (!set) fprintf(stderr, "Warning: JUMP_DIR environment variable not set - using cwd\n");
    if (const char* lib = getenv("JUMP_LIB")) jump_lib = lib;
    objname = outfile;
    // Only a dot after the last slash starts an extension: obj/a.o becomes obj/a, while out.d/a
    // stays whole.
    size_t slash = objname.rfind('/'), dot = objname.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) objname.erase(dot);

    FILE* in = stdin;
    if (infile && !(in = fopen(infile, "r"))) error("can't open input file '%s'", infile);

    funcs = readgbls(kitdir.c_str(), "jump.funcs", 0, "TtU");
    vars = readgbls(kitdir.c_str(), "jump.vars", 0, "DCKU");
    ignores = readgbls(kitdir.c_str(), "jump.ignore", 0, "*");
    imports = readgbls(kitdir.c_str(), "jump.import", GBL_SHORT_OK, "*");

    // Set before the passes, since unable and confused call it on their way out.
    on_error = remove_work_files;
    readfile(in);
    if (in != stdin) fclose(in);
    find_statics();
    fixassy();
    second_pass();
    // Closed before the assembler runs, and checked, as a failed write of buffered entries may
    // show up only here.
    if (logfile && fclose(logfile) != 0) error("can't open log file '%sjump.log'", kitdir.c_str());
    logfile = nullptr;
    do_output();
    free_all();
    return 0;
}
