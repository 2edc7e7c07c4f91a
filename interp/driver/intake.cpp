// Program intake: the -S search of PATH, /dev/fd/N names, the -P
// preprocessor pipeline, opening the program, and the -x skip to its #! line.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "runtime/doio.h"
#include "support/diag.h"
#include "support/taint.h"
#include "values/sv.h"

namespace zarn {

FILE* program_stream = nullptr;
static FILE* program_pipe = nullptr;   // the stream when it came through -P

void remove_e_tmpfile()
{
    if (e_fp) {
        std::fclose(e_fp);
        e_fp = nullptr;
    }
    if (e_tmpname) {
        unlink(e_tmpname);
        safefree(e_tmpname);
        e_tmpname = nullptr;
    }
}

void shell_quote(SV* out, const char* text)
{
    sv_catpvn(out, "'", 1);
    for (const char* p = text; *p; ++p) {
        if (*p == '\'')
            sv_catpvn(out, "'\\''", 4);
        else
            sv_catpvn(out, p, 1);
    }
    sv_catpvn(out, "'", 1);
}

static bool in_group(gid_t g, bool effective)
{
    if (static_cast<int>(g) == (effective ? egid : gid))
        return true;
    gid_t groups[32];
    int n = getgroups(32, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == g)
            return true;
    return false;
}

// The rule of the file tests: root may read and write anything and run
// what has an execute bit; others get the owner's, the group's (the gid or
// one of up to 32 supplementary groups) or everybody's bits.
bool may_access(const struct stat& st, unsigned bit, bool effective)
{
    int who = effective ? euid : uid;
    if (who == 0) {
        if (bit == S_IXUSR)
            return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) || S_ISDIR(st.st_mode);
        return true;
    }
    if (static_cast<int>(st.st_uid & 0xffff) == who)
        return st.st_mode & bit;
    if (in_group(st.st_gid, effective))
        return st.st_mode & (bit >> 3);
    return st.st_mode & (bit >> 6);
}

// Walks PATH for a program named without a slash.  Each element may quote
// a ':' with a backslash; an empty element means the current folder.
static const char* search_path(const char* name)
{
    const char* path = std::getenv("PATH");
    if (!path || std::strchr(name, '/'))
        return name;
    std::string failed;
    bool have_failed = false;
    const char* s = path;
    const char* end = path + std::strlen(path);
    for (;;) {
        std::string candidate;
        while (s < end && *s != ':') {
            if (*s == '\\' && s + 1 < end && (s[1] == ':' || s[1] == '\\')) {
                candidate += s[1];
                s += 2;
            } else {
                candidate += *s++;
            }
        }
        bool last = s >= end;
        if (!last)
            ++s;
        if (!candidate.empty() && candidate.back() != '/')
            candidate += '/';
        candidate += name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode) && may_access(st, S_IRUSR, true) && may_access(st, S_IXUSR, true)) {
                static std::string found;
                found = candidate;
                return found.c_str();
            }
            if (!have_failed) {
                failed = candidate;
                have_failed = true;
            }
        }
        if (last)
            break;
    }
    croak("Can't execute %s", have_failed ? failed.c_str() : name);
}

// -P: the program through the stream editor, which blanks the language's
// own # comments, into the C preprocessor.  Today's cc would prepend the C
// library's predefinitions (-ffreestanding stops that) and marks lines as
// `# N "<stdin>"`; the last stage turns the marks into `# line N`, which
// keeps the program's own name and line numbers in messages.
static FILE* open_preprocessor(const char* name, SV* itext)
{
    static const char* const keep[] = {
        "include[ \t]", "define[ \t]", "if[ \t]", "ifdef[ \t]", "ifndef[ \t]",
        "else", "elif[ \t]", "undef[ \t]", "endif",
    };
    SV* cmd = newSVpv("/usr/bin/sed", 0);
    if (doextract) {
        sv_catpv(cmd, " -e '1,/^#/d'");
        doextract = false;
    }
    sv_catpv(cmd, " -e '/^#/!b'");
    for (const char* word : keep) {
        sv_catpv(cmd, " -e '/^#[ \t]*");
        sv_catpv(cmd, word);
        sv_catpv(cmd, "/b'");
    }
    sv_catpv(cmd, " -e 's/^#.*//' ");
    // A name that starts with '-' would be read as an option.
    std::string file = name[0] == '-' ? std::string("./") + name : std::string(name);
    shell_quote(cmd, file.c_str());
    sv_catpv(cmd, " | cc -E -C -ffreestanding ");
    sv_catpvn(cmd, SvPVX(itext), SvCUR(itext));
    sv_catpv(cmd, "-I" ZARN_LIB_DIR " -");
    sv_catpv(cmd, " | /usr/bin/sed -e 's/^# \\([0-9][0-9]*\\) .*/# line \\1/'");
    if (euid == 0 && euid != uid) {
        if (seteuid(static_cast<uid_t>(uid)) != 0 || static_cast<int>(geteuid()) != uid)
            croak("Can't do seteuid!\n");
    }
    FILE* fp = my_popen(SvPVX(cmd), "r");
    sv_free(cmd);
    program_pipe = fp;
    return fp;
}

// The set-id variant opens the program with the caller's real ids, so that
// the open tells the caller nothing it could not learn itself (whether a
// name exists in a folder it may not read), and without blocking, so that
// a FIFO or a device cannot hold the privileged process: only a regular
// file is kept.  The descriptor stays open across the hand-over.
static FILE* open_as_caller(const char* name)
{
    bool drop = euid != uid || egid != gid;
    if (drop && (setegid(static_cast<gid_t>(gid)) != 0 || seteuid(static_cast<uid_t>(uid)) != 0))
        croak("Can't do seteuid!\n");
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    int open_errno = errno;
    if (drop && (seteuid(static_cast<uid_t>(euid)) != 0 || setegid(static_cast<gid_t>(egid)) != 0))
        croak("Can't do seteuid!\n");
    if (fd < 0) {
        errno = open_errno;
        return nullptr;
    }
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        close(fd);
        croak("Permission denied");
    }
    return fdopen(fd, "r");
}

int close_program_stream(FILE* fp)
{
    if (!fp)
        return -1;
    if (fp == program_pipe) {
        program_pipe = nullptr;
        return my_pclose(fp);
    }
    if (fp == stdin) {
        std::clearerr(fp);
        return 0;
    }
    return std::fclose(fp);
}

void locate_and_open_program(Intake* in, SV* itext)
{
    const char* name = in->scriptname;
    if (in->dosearch)
        name = search_path(name);

    program_fd = -1;
    if (std::strncmp(name, "/dev/fd/", 8) == 0 && std::isdigit(static_cast<unsigned char>(name[8]))) {
        const char* p = name + 8;
        long fd = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            if (fd < 1000000)
                fd = fd * 10 + (*p - '0');
            ++p;
        }
        program_fd = static_cast<int>(fd);
        if (*p)
            name = p + 1;
    }

    if (origfilename)
        safefree(origfilename);
    origfilename = savepv(in->from_e ? "-e" : name);
    set_program_file(origfilename);
    if (std::strcmp(origfilename, "-") == 0)
        name = "";

    errno = 0;
    FILE* fp;
    if (program_fd >= 0) {
        fp = fdopen(program_fd, "r");
    } else if (preprocess) {
        fp = open_preprocessor(name, itext);
    } else if (!*name) {
        taint_not("program input from stdin");
        fp = stdin;
    } else if (setid_config) {
        fp = open_as_caller(name);
    } else {
        fp = std::fopen(name, "r");
    }
    if (!fp)
        croak("Can't open zarn script \"%s\": %s\n", origfilename, std::strerror(errno));
    program_stream = fp;
}

// -x: everything before the first "#!" line that mentions zarn is skipped.
void skip_to_program_start()
{
    taint_not("-x");
    std::string line;
    for (;;) {
        line.clear();
        int c;
        while ((c = std::getc(program_stream)) != EOF) {
            line += static_cast<char>(c);
            if (c == '\n')
                break;
        }
        if (line.empty())
            croak("No Zarn script found in input\n");
        if (line.compare(0, 2, "#!") == 0 && line.find("zarn") != std::string::npos)
            break;
    }
    // Keeps the program's line numbers right: the #! line counts as line 1.
    std::ungetc('\n', program_stream);
    doextract = false;
    size_t at = line.find("zarn -");
    if (at != std::string::npos) {
        char* s = line.data() + at + 6;
        while ((s = moreswitches(s)))
            ;
    }
    if (cddir && chdir(cddir) < 0)
        croak("Can't chdir to %s", cddir);
}

} // namespace zarn
