// The I/O room.  The engine (runtime/doio.h): handles, open in its
// mode-string and raw forms, the ARGV iteration with in-place editing,
// close, pipe, eof/tell/seek and printing one value.  The operators: the
// handle operators (open, sysopen, close, pipe, fileno, umask, binmode,
// eof, getc, tell, seek, printf, select) and print and line input.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "compiler/opcode.h"
#include "driver/driver.h"
#include "runtime/cx.h"
#include "runtime/doio.h"
#include "runtime/ops/string.h"
#include "runtime/pp.h"
#include "runtime/ops/io.h"
#include "support/diag.h"
#include "state/state.h"
#include "support/taint.h"
#include "values/hv.h"

#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif

#include "runtime/stack.h"
#include "runtime/scope.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/mg.h"
#include "values/sv.h"

namespace zarn {

namespace {

inline const char* handle_name(GV* gv) { return GvNAME(GvEGVx(gv)); }

inline bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)); }

// The fdpid entry of a descriptor, made when missing.
SV* fdpid_slot(int fd)
{
    if (!fdpid)
        fdpid = newAV();
    SV** svp = av_fetch(fdpid, fd, 1);
    return *svp;
}

void set_cloexec(int fd)
{
    if (fd >= 0)
        fcntl(fd, F_SETFD, fd > maxsysfd ? FD_CLOEXEC : 0);
}

// A stream on a descriptor for the given open(2) access mode.
FILE* stream_for_raw(int fd, int rawmode)
{
    const char* mode = (rawmode & 3) == 0 ? "r" : (rawmode & 3) == 1 ? "w" : "r+";
    FILE* fp = fdopen(fd, mode);
    if (!fp)
        close(fd);
    return fp;
}

// >&NAME, <&N, >&=N ... : `s` is just past the '&'.
FILE* open_duplicate(IO* io, const char* s, const char* mode, FILE* supplied_fp)
{
    bool share = false;
    if (*s == '=') {
        share = true;
        ++s;
    }
    while (is_space(*s))
        ++s;
    int fd;
    if (!*s && supplied_fp) {
        fd = fileno(supplied_fp);
    } else if (std::isdigit(static_cast<unsigned char>(*s))) {
        fd = std::atoi(s);
    } else {
        GV* other = gv_fetchpv(s, 0, SVt_PVIO);
        if (!other || SvTYPE(other) != SVt_PVGV || !GvIOp(other)) {
            errno = EINVAL;
            return nullptr;
        }
        IO* oio = GvIOp(other);
        if (IoOFP(oio))
            std::fflush(IoOFP(oio));   // what it buffered comes before what the copy writes
        if (IoIFP(oio)) {
            fd = fileno(IoIFP(oio));
            if (IoTYPE(oio) == 's')
                IoTYPE(io) = 's';
        } else {
            fd = -1;
        }
    }
    if (fd < 0) {
        errno = EBADF;
        return nullptr;
    }
    if (!share)
        fd = dup(fd);
    if (fd < 0)
        return nullptr;
    FILE* fp = fdopen(fd, mode);
    if (!fp && !share)
        close(fd);
    return fp;
}

// Opens by the mode string; sets io_type and writing.
FILE* open_by_mode(IO* io, const char* name, I32 len, FILE* supplied_fp, bool* writing)
{
    std::string buf(name, static_cast<size_t>(len));
    while (!buf.empty() && is_space(buf.back()))
        buf.pop_back();
    char* s = buf.data();   // NUL-terminated, so the scans below stop at the end
    char* end = s + buf.size();
    char mode[4] = {0, 0, 0, 0};
    bool plus = false;

    IoTYPE(io) = *s;
    if (*s == '+' && buf.size() > 1 && end[-1] != '|') {
        plus = true;
        *writing = true;
        ++s;
    }
    if (*s == '|') {
        for (++s; is_space(*s); ++s) {
        }
        if (dowarn && s < end && end[-1] == '|')
            warn("Can't do bidirectional pipe");
        if (std::strcmp(s, "-") != 0)
            taint_env();
        taint_proper(no_security, "piped open");
        IoTYPE(io) = '|';   // also after a '+', which a pipe cannot honour
        *writing = true;
        return my_popen(s, "w");
    }
    if (*s == '>') {
        taint_proper(no_security, "open");
        ++s;
        if (*s == '>') {
            mode[0] = IoTYPE(io) = 'a';
            ++s;
        } else {
            mode[0] = 'w';
        }
        if (plus)
            mode[1] = '+';
        *writing = true;
        while (is_space(*s))
            ++s;
        if (*s == '&')
            return open_duplicate(io, s + 1, mode, supplied_fp);
        if (std::strcmp(s, "-") == 0) {
            IoTYPE(io) = '-';
            return stdout;
        }
        return std::fopen(s, mode);
    }
    if (*s == '<') {
        for (++s; is_space(*s); ++s) {
        }
        mode[0] = 'r';
        if (plus)
            mode[1] = '+';
        if (*s == '&')
            return open_duplicate(io, s + 1, mode, supplied_fp);
        if (std::strcmp(s, "-") == 0) {
            IoTYPE(io) = '-';
            return stdin;
        }
        return std::fopen(s, mode);
    }
    if (end > s && end[-1] == '|') {
        *--end = '\0';
        while (end > s && is_space(end[-1]))
            *--end = '\0';
        while (is_space(*s))
            ++s;
        if (std::strcmp(s, "-") != 0)
            taint_env();
        taint_proper(no_security, "piped open");
        IoTYPE(io) = '|';
        return my_popen(s, "r");
    }
    IoTYPE(io) = '<';
    while (is_space(*s))
        ++s;
    if (std::strcmp(s, "-") == 0) {
        IoTYPE(io) = '-';
        return stdin;
    }
    if (!*s) {
        errno = ENOENT;
        return nullptr;
    }
    return std::fopen(s, "r");
}

// Closes a handle's output stream and the input stream on the same
// descriptor.  The output stream's close writes out what it buffered and
// closes the descriptor, so its error is the one reported; the input stream
// is then given a stand-in descriptor of its own to close, so that no
// descriptor is closed twice (a second close would report EBADF, or close
// a descriptor opened meanwhile).
bool close_stream_pair(FILE* out, FILE* in)
{
    int fd = fileno(in);
    bool shared = fileno(out) == fd;
    bool ok = std::fclose(out) != EOF;
    int saved = errno;
    if (shared) {
        int standin = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (standin >= 0 && standin != fd) {
            dup2(standin, fd);
            close(standin);
        }
    }
    std::fclose(in);
    errno = saved;
    return ok;
}

// Drops what a stream read ahead, so that a reused descriptor does not
// deliver the old file's data.
void drop_read_ahead(FILE* fp)
{
#if defined(__GLIBC__)
    __fpurge(fp);
#else
    (void)fp;
#endif
}

} // namespace

bool do_open(GV* gv, const char* name, I32 len, bool as_raw, int rawmode, int rawperm,
             FILE* supplied_fp)
{
    IO* io = GvIOn(gv);
    forkprocess = 1;

    FILE* saveifp = nullptr;
    FILE* saveofp = nullptr;
    char savetype = ' ';
    int savefd = -1;
    if (IoIFP(io)) {
        int fd = fileno(IoIFP(io));
        int result = 0;
        if (IoTYPE(io) == '-') {
            result = 0;
        } else if (fd >= 0 && fd <= maxsysfd) {
            saveifp = IoIFP(io);
            saveofp = IoOFP(io);
            savetype = IoTYPE(io);
            savefd = fd;
        } else if (IoTYPE(io) == '|') {
            result = my_pclose(IoIFP(io));
        } else if (IoOFP(io) && IoOFP(io) != IoIFP(io)) {
            result = close_stream_pair(IoOFP(io), IoIFP(io)) ? 0 : EOF;
        } else {
            result = std::fclose(IoIFP(io));
        }
        if (result == EOF && fd > maxsysfd)
            std::fprintf(stderr, "Warning: unable to close filehandle %s properly.\n",
                         handle_name(gv));
        IoOFP(io) = IoIFP(io) = nullptr;
    }

    bool writing = false;
    FILE* fp;
    if (as_raw) {
        IoTYPE(io) = "<>++"[rawmode & 3];
        writing = (rawmode & 3) != 0;
        std::string path(name, static_cast<size_t>(len));
        int fd = open(path.c_str(), rawmode, rawperm);
        fp = fd < 0 ? nullptr : stream_for_raw(fd, rawmode);
    } else {
        if (len <= 0) {
            IoTYPE(io) = '<';
            errno = ENOENT;
            fp = nullptr;
        } else {
            fp = open_by_mode(io, name, len, supplied_fp, &writing);
        }
    }

    if (!fp) {
        if (dowarn && IoTYPE(io) == '<' && std::memchr(name, '\n', static_cast<size_t>(len)))
            warn(warn_nl, "open");
        goto say_false;
    }

    if (IoTYPE(io) && IoTYPE(io) != '|' && IoTYPE(io) != '-') {
        if (fstat(fileno(fp), &statbuf) < 0) {
            int e = errno;
            std::fclose(fp);
            errno = e;
            goto say_false;
        }
        if (S_ISSOCK(statbuf.st_mode)) {
            IoTYPE(io) = 's';
        } else if (!(statbuf.st_mode & S_IFMT) && IoTYPE(io) != 's') {
            char addr[256];
            socklen_t addrlen = sizeof addr;
            if (getsockname(fileno(fp), reinterpret_cast<sockaddr*>(addr), &addrlen) >= 0 ||
                errno != ENOTSOCK)
                IoTYPE(io) = 's';
        }
    }

    if (saveifp) {
        // Keep the system descriptor's number: move the new file onto it.
        int fd = savefd;
        if (saveofp) {
            std::fflush(saveofp);
            if (saveofp != saveifp)
                std::fclose(saveofp);
        }
        drop_read_ahead(saveifp);
        if (fd != fileno(fp)) {
            int newfd = fileno(fp);
            dup2(newfd, fd);
            SV* from = fdpid_slot(newfd);
            IV pid = SvOK(from) ? SvIV(from) : 0;
            sv_setiv(from, 0);
            sv_setiv(fdpid_slot(fd), pid);
            // stdin and stdout given for "-" are never closed
            if (fp != stdin && fp != stdout && fp != stderr)
                std::fclose(fp);
        } else if (fp != saveifp) {
            // A second stream on the very descriptor (<&=0): free it but
            // keep the descriptor, which the remembered stream goes on using.
            int keep = dup(fd);
            std::fclose(fp);
            if (keep >= 0) {
                dup2(keep, fd);
                close(keep);
            }
        }
        fp = saveifp;
        clearerr(fp);
    }

    set_cloexec(fileno(fp));
    IoIFP(io) = fp;
    if (writing) {
        if (IoTYPE(io) == 's' || (IoTYPE(io) == '>' && S_ISCHR(statbuf.st_mode))) {
            IoOFP(io) = fdopen(fileno(fp), "w");
            if (!IoOFP(io)) {
                std::fclose(fp);
                IoIFP(io) = nullptr;
                goto say_false;
            }
        } else {
            IoOFP(io) = fp;
        }
    }
    return true;

say_false:
    IoIFP(io) = saveifp;
    IoOFP(io) = saveofp;
    IoTYPE(io) = savetype;
    return false;
}

// Names from @ARGV are file names, opened for reading exactly as given
// ("-" is standard input): a name is never taken as a mode or a command.
// A name that is an existing file (or any name under in-place editing) is
// opened for reading as it stands, so names a shell glob produced, such as
// "x|" or ">f", can never run a command or truncate a file. Other names keep
// the two-argument open forms, so `prog 'gzip -dc f.gz |'` still reads a pipe.
static bool open_argv_file(GV* gv, const char* name, STRLEN len)
{
    if (len == 1 && name[0] == '-')
        return do_open(gv, "<-", 2, false, 0, 0, nullptr);
    struct stat st;
    if (inplace || std::strlen(name) != len || lstat(name, &st) == 0)
        return do_open(gv, name, static_cast<I32>(len), true, O_RDONLY, 0, nullptr);
    return do_open(gv, name, static_cast<I32>(len), false, 0, 0, nullptr);
}

FILE* nextargv(GV* gv)
{
    if (!argvoutgv)
        argvoutgv = gv_fetchpv("ARGVOUT", GV_ADD, SVt_PVIO);
    if (filemode & (S_ISUID | S_ISGID)) {
        IO* out = GvIOp(argvoutgv);
        if (out && IoIFP(out))
            std::fflush(IoIFP(out));   // the mode must be set after the last write
        if (lastfd >= 0)
            (void)fchmod(lastfd, static_cast<mode_t>(filemode));
    }
    filemode = 0;
    AV* args = GvAVn(gv);
    while (av_len(args) >= 0) {
        SV* sv = av_shift(args);
        save_freesv(sv);
        sv_setsv(GvSV(gv), sv);
        if (SvSMAGICAL(GvSV(gv)))
            mg_set(GvSV(gv));
        STRLEN len;
        const char* name = SvPV(GvSV(gv), len);
        if (oldname)
            safefree(oldname);
        oldname = savepvn(name, len);
        if (!open_argv_file(gv, oldname, len)) {
            std::fprintf(stderr, "Can't open %s: %s\n", oldname, std::strerror(errno));
            continue;
        }
        if (!inplace)
            return IoIFP(GvIOp(gv));
        if (std::strcmp(oldname, "-") == 0) {
            setdefout(gv_fetchpv("STDOUT", GV_ADD, SVt_PVIO));
            return IoIFP(GvIOp(gv));
        }
        taint_proper(no_security, "inplace open");
        int mode = static_cast<int>(statbuf.st_mode);
        uid_t fileuid = statbuf.st_uid;
        gid_t filegid = statbuf.st_gid;
        if (!S_ISREG(statbuf.st_mode)) {
            warn("Can't do inplace edit: %s is not a regular file", oldname);
            do_close(gv, false);
            continue;
        }
        if (*inplace) {
            std::string backup = std::string(oldname) + inplace;
            if (rename(oldname, backup.c_str()) < 0) {
                warn("Can't rename %s to %s: %s, skipping file", oldname, backup.c_str(),
                     std::strerror(errno));
                do_close(gv, false);
                continue;
            }
        } else if (unlink(oldname) < 0) {
            warn("Can't rename %s to %s: %s, skipping file", oldname, oldname,
                 std::strerror(errno));
            do_close(gv, false);
            continue;
        }
        errno = 0;
        if (!do_open(argvoutgv, oldname, static_cast<I32>(len), true, O_WRONLY | O_CREAT | O_TRUNC,
                     0666, nullptr)) {
            warn("Can't do inplace edit on %s: %s", oldname, std::strerror(errno));
            do_close(gv, false);
            continue;
        }
        setdefout(argvoutgv);
        lastfd = fileno(IoIFP(GvIOp(argvoutgv)));
        filemode = mode;
        struct stat now;
        if (fstat(lastfd, &now) == 0) {
            (void)fchmod(lastfd, static_cast<mode_t>(filemode & 07777));
            if (fileuid != now.st_uid || filegid != now.st_gid)
                (void)fchown(lastfd, fileuid, filegid);
        }
        return IoIFP(GvIOp(gv));
    }
    if (inplace) {
        (void)do_close(argvoutgv, false);
        setdefout(gv_fetchpv("STDOUT", GV_ADD, SVt_PVIO));
    }
    return nullptr;
}

void do_pipe(SV* sv, GV* rgv, GV* wgv)
{
    if (!rgv || !wgv) {
        sv_setsv(sv, &sv_undef);
        return;
    }
    IO* rstio = GvIOn(rgv);
    IO* wstio = GvIOn(wgv);
    if (IoIFP(rstio))
        do_close(rgv, false);
    if (IoIFP(wstio))
        do_close(wgv, false);
    int fd[2];
    if (pipe(fd) < 0) {
        sv_setsv(sv, &sv_undef);
        return;
    }
    IoIFP(rstio) = fdopen(fd[0], "r");
    IoOFP(wstio) = fdopen(fd[1], "w");
    IoIFP(wstio) = IoOFP(wstio);
    IoTYPE(rstio) = '<';
    IoTYPE(wstio) = '>';
    if (!IoIFP(rstio) || !IoOFP(wstio)) {
        if (IoIFP(rstio))
            std::fclose(IoIFP(rstio));
        else
            close(fd[0]);
        if (IoOFP(wstio))
            std::fclose(IoOFP(wstio));
        else
            close(fd[1]);
        IoIFP(rstio) = nullptr;
        IoIFP(wstio) = IoOFP(wstio) = nullptr;
        sv_setsv(sv, &sv_undef);
        return;
    }
    // Children started later must not hold the write end open, or the
    // reader never sees end of file.
    set_cloexec(fd[0]);
    set_cloexec(fd[1]);
    sv_setsv(sv, &sv_yes);
}

// ---- write errors kept for the end of the program ----

namespace {

// The error of the first failed write on each stream since it was opened:
// a stream's error flag says that a write failed but not why, and the
// report at exit names the error.
std::vector<std::pair<FILE*, int>> write_errors;

void forget_write_error(FILE* fp)
{
    for (auto it = write_errors.begin(); it != write_errors.end(); ++it)
        if (it->first == fp) {
            write_errors.erase(it);
            return;
        }
}

int recorded_write_error(FILE* fp)
{
    for (const auto& entry : write_errors)
        if (entry.first == fp)
            return entry.second;
    return 0;
}

} // namespace

namespace {

// The streams of the closes in progress.  A close cut short (a signal
// handler that dies or exits inside it) leaves its streams here, where
// nothing writes them again, instead of in the handle; deliberately not
// cleared on the way out of such a jump.  Like write_errors these follow
// the C library's streams, which belong to the process.
FILE* streams_being_closed[8][2];
int closes_in_progress;

} // namespace

bool io_close(IO* io)
{
    FILE* in = IoIFP(io);
    FILE* out = IoOFP(io);
    if (!in)
        return false;
    IoOFP(io) = IoIFP(io) = nullptr;
    int slot = closes_in_progress < 8 ? closes_in_progress++ : 7;
    streams_being_closed[slot][0] = in;
    streams_being_closed[slot][1] = out;
    // Output lost by an earlier write fails the close too, with its error.
    int lost = 0;
    if (out) {
        if (std::ferror(out))
            lost = recorded_write_error(out) ? recorded_write_error(out) : EIO;
        forget_write_error(out);
    }
    bool ok;
    if (IoTYPE(io) == '|') {
        I32 status = my_pclose(in);
        statusvalue = static_cast<U32>(status) & 0xffff;
        ok = status == 0;
    } else if (IoTYPE(io) == '-') {
        ok = true;
    } else if (out && out != in) {
        ok = close_stream_pair(out, in);
    } else {
        ok = std::fclose(in) != EOF;
    }
    streams_being_closed[slot][0] = streams_being_closed[slot][1] = nullptr;
    closes_in_progress = slot;
    if (ok && lost) {
        ok = false;
        errno = lost;
    }
    return ok;
}

bool do_close(GV* gv, bool is_explicit)
{
    if (!gv)
        gv = argvgv;
    if (!gv || SvTYPE(gv) != SVt_PVGV) {
        errno = EBADF;
        return false;
    }
    IO* io = GvIOp(gv);
    // Naming a handle gives it an I/O body at compile time, so one that
    // was never opened is also one whose body has type 0 and no stream.
    if (!io || (!IoIFP(io) && IoTYPE(io) == 0)) {
        if (dowarn && is_explicit)
            warn("Close on unopened file <%s>", handle_name(gv));
        errno = EBADF;
        return false;
    }
    if (!IoIFP(io))
        errno = EBADF;
    bool ok = io_close(io);
    if (is_explicit) {
        IoLINES(io) = 0;
        IoPAGE(io) = 0;
        IoLINES_LEFT(io) = IoPAGE_LEN(io);
    }
    IoTYPE(io) = ' ';
    return ok;
}

STRLEN io_buffered(FILE* fp)
{
#if defined(__GLIBC__)
    if (!__freading(fp) || fp->_IO_read_ptr >= fp->_IO_read_end)
        return 0;
    return static_cast<STRLEN>(fp->_IO_read_end - fp->_IO_read_ptr);
#else
    (void)fp;
    return 0;
#endif
}

bool io_readable(FILE* fp)
{
#if defined(__GLIBC__)
    return __freadable(fp) != 0;
#else
    (void)fp;
    return true;
#endif
}

bool do_eof(GV* gv)
{
    IO* io = gv && SvTYPE(gv) == SVt_PVGV ? GvIOp(gv) : nullptr;
    if (!io)
        return true;
    while (IoIFP(io)) {
        FILE* fp = IoIFP(io);
        if (io_buffered(fp) > 0)
            return false;
        if (!io_readable(fp))
            return true;
        int ch = std::getc(fp);
        if (ch != EOF) {
            std::ungetc(ch, fp);
            return false;
        }
        if (op && (op->op_flags & OPFLAG_SPECIAL_FORM)) {
            if (!nextargv(argvgv))
                return true;
        } else {
            return true;
        }
    }
    return true;
}

long do_tell(GV* gv)
{
    IO* io = gv && SvTYPE(gv) == SVt_PVGV ? GvIOp(gv) : nullptr;
    if (io && IoIFP(io))
        return std::ftell(IoIFP(io));
    if (dowarn)
        warn("tell() on unopened file");
    errno = EBADF;
    return -1L;
}

bool do_seek(GV* gv, long pos, int whence)
{
    IO* io = gv && SvTYPE(gv) == SVt_PVGV ? GvIOp(gv) : nullptr;
    if (io && IoIFP(io))
        return std::fseek(IoIFP(io), pos, whence) >= 0;
    if (dowarn)
        warn("seek() on unopened file");
    errno = EBADF;
    return false;
}

void flush_before_fork()
{
    std::fflush(nullptr);
}

namespace {

// The error of a stream's flush: the one its earlier failed write met,
// or the flush's own; 0 when everything went out.
int flush_error(FILE* fp)
{
    errno = 0;
    bool failed = std::fflush(fp) == EOF;
    int flush_errno = errno;
    if (!failed && !std::ferror(fp))
        return 0;
    int recorded = recorded_write_error(fp);
    return recorded ? recorded : flush_errno ? flush_errno : EIO;
}

// Flushes the output streams of the handles in the stash and the stashes
// below it, reporting each that fails; returns the first error.
int flush_stash_handles(HV* stash, std::vector<HV*>& seen_stashes, std::vector<FILE*>& seen_streams)
{
    for (HV* s : seen_stashes)
        if (s == stash)
            return 0;
    seen_stashes.push_back(stash);
    int first_error = 0;
    std::vector<GV*> globs;
    hv_iterinit(stash);
    while (HE* entry = hv_iternext(stash)) {
        SV* value = hv_iterval(stash, entry);
        if (value && SvTYPE(value) == SVt_PVGV)
            globs.push_back(static_cast<GV*>(value));
    }
    for (GV* gv : globs) {
        IO* io = GvGP(gv) ? GvIOp(gv) : nullptr;
        FILE* fp = io ? IoOFP(io) : nullptr;
        if (fp && fp != stderr &&
            std::find(seen_streams.begin(), seen_streams.end(), fp) == seen_streams.end()) {
            seen_streams.push_back(fp);
            if (int err = flush_error(fp)) {
                // standard output has two names (STDOUT, stdout): the first is meant
                const char* name = fp == stdout ? "STDOUT" : handle_name(gv);
                std::fprintf(stderr, "Unable to flush %s: %s\n", name, std::strerror(err));
                if (!first_error)
                    first_error = err;
            }
        }
        STRLEN namelen = GvNAMELEN(gv);
        if (GvHV(gv) && namelen > 2 && GvNAME(gv)[namelen - 1] == ':' && GvNAME(gv)[namelen - 2] == ':')
            if (int err = flush_stash_handles(GvHV(gv), seen_stashes, seen_streams); err && !first_error)
                first_error = err;
    }
    return first_error;
}

} // namespace

void note_write_error(FILE* fp)
{
    if (!recorded_write_error(fp))
        write_errors.emplace_back(fp, errno ? errno : EIO);
}

U32 flush_output_at_exit(U32 status)
{
    std::vector<HV*> seen_stashes;
    std::vector<FILE*> seen_streams;
    int err = defstash ? flush_stash_handles(defstash, seen_stashes, seen_streams) : 0;
    // Streams of handles no longer named in the symbol table.
    errno = 0;
    if (std::fflush(nullptr) == EOF) {
        int rest = errno ? errno : EIO;
        std::fprintf(stderr, "Unable to flush output: %s\n", std::strerror(rest));
        if (!err)
            err = rest;
    }
    // Lost output is a failure, ending with the status die would give.
    if (!err || (status & 0xff))
        return status;
    return (err & 255) ? static_cast<U32>(err) : 255;
}

// ---- printing one value ----

namespace {

// $# is the program's printf format for numbers.  Only one conversion of a
// number is honoured; anything else (%s, %n, a second conversion, a huge
// width) would read arguments that are not there, so the value is then
// printed as if $# were unset.
bool print_with_ofmt(FILE* fp, NV value, bool* ok)
{
    std::string format;
    char conv = 0;
    for (const char* s = ofmt; *s; ++s) {
        if (*s != '%') {
            format += *s;
            continue;
        }
        if (s[1] == '%') {
            format += "%%";
            ++s;
            continue;
        }
        if (conv)
            return false;
        std::string piece = "%";
        ++s;
        while (*s && std::strchr("-+ #0'", *s))
            piece += *s++;
        int digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*s)) && digits < 4) {
            piece += *s++;
            ++digits;
        }
        if (*s == '.') {
            piece += *s++;
            digits = 0;
            while (std::isdigit(static_cast<unsigned char>(*s)) && digits < 4) {
                piece += *s++;
                ++digits;
            }
        }
        while (*s && std::strchr("hlLqjzt", *s))
            ++s;
        if (!*s)
            return false;
        if (std::strchr("eEfFgGaA", *s)) {
            conv = 'f';
            piece += *s;
        } else if (std::strchr("diouxXc", *s)) {
            conv = 'd';
            piece += 'l';
            piece += *s;
        } else {
            return false;
        }
        format += piece;
    }
    if (!conv)
        return false;
    int n = conv == 'f' ? std::fprintf(fp, format.c_str(), static_cast<double>(value))
                        : std::fprintf(fp, format.c_str(), static_cast<long>(value));
    *ok = n >= 0 && !std::ferror(fp);
    return true;
}

} // namespace

bool do_print(SV* sv, FILE* fp)
{
    if (!sv)
        return true;
    if (ofmt) {
        if (SvGMAGICAL(sv))
            mg_get(sv);
        bool ok;
        if (SvIOK(sv) && SvIVX(sv) != 0) {
            if (print_with_ofmt(fp, static_cast<NV>(SvIVX(sv)), &ok))
                return ok;
        } else if ((SvNOK(sv) && SvNVX(sv) != 0.0) ||
                   (!SvNOK(sv) && !SvIOK(sv) && SvPOK(sv) && looks_like_number(sv) &&
                    sv_2nv(sv) != 0.0)) {
            if (print_with_ofmt(fp, SvNV(sv), &ok))
                return ok;
        }
    }
    STRLEN len;
    const char* tmps;
    switch (SvTYPE(sv)) {
    case SVt_NULL:
        if (dowarn)
            warn(warn_uninit);
        return true;
    case SVt_IV:
        if (SvIOK(sv)) {
            if (SvGMAGICAL(sv))
                mg_get(sv);
            // the digits by hand: cheaper than a printf per number
            char digits[16];
            char* end = digits + sizeof digits;
            char* p = end;
            long v = SvIVX(sv);
            unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
            do {
                *--p = static_cast<char>('0' + u % 10);
                u /= 10;
            } while (u);
            if (v < 0)
                *--p = '-';
            std::fwrite(p, 1, static_cast<size_t>(end - p), fp);
            return !std::ferror(fp);
        }
        [[fallthrough]];
    default:
        tmps = SvPV(sv, len);
        break;
    }
    if (len && (std::fwrite(tmps, 1, len, fp) == 0 || std::ferror(fp)))
        return false;
    return !std::ferror(fp);
}

// Handle operators: open, sysopen, close, pipe, fileno, umask, binmode,
// eof, getc, tell, seek, printf and select with one operand or none.

SV* io_targ_int(long long value)
{
    SV* targ = pp_targ();
    if (value >= -2147483647LL - 1 && value <= 2147483647LL)
        sv_setiv(targ, static_cast<IV>(value));
    else
        sv_setnv(targ, static_cast<NV>(value));
    pp_set_magic(targ);
    return targ;
}

namespace {

// A handle operand that must be a glob.
GV* need_handle(SV* sv)
{
    GV* gv = io_handle(sv);
    if (!gv)
        croak("Can't use an undefined value as %s reference", "filehandle");
    return gv;
}

} // namespace

OP* pp_open()
{
    SV** sp = stack_sp;
    SV* name = nullptr;
    if (io_maxarg() > 1)
        name = *sp--;
    GV* gv = need_handle(*sp--);
    if (!name)
        name = GvSV(gv);
    stack_sp = sp;   // the operands are off the stack before any magic runs
    STRLEN len;
    const char* tmps = SvPV(name, len);
    bool ok = do_open(gv, tmps, static_cast<I32>(len), false, 0, 0, nullptr);
    sp = stack_sp;
    if (ok) {
        IoLINES(GvIOp(gv)) = 0;
        return pp_push(sp, io_targ_int(forkprocess));
    }
    if (forkprocess == 0)
        return pp_push(sp, io_targ_int(0));
    return pp_push(sp, &sv_undef);
}

OP* pp_close()
{
    SV** sp = stack_sp;
    GV* gv = io_maxarg() == 0 ? defoutgv : io_handle(*sp--);
    stack_sp = sp;
    if (SV* obj = tied_handle(gv))
        return tied_handle_call(static_cast<I32>(sp - stack_base), obj, "CLOSE", nullptr, 0, WANT_SCALAR);
    bool ok = gv ? do_close(gv, true) : (errno = EBADF, false);
    return pp_push(stack_sp, pp_bool(ok));
}

OP* pp_pipe_op()
{
    SV** sp = stack_sp;
    GV* wgv = need_handle(sp[0]);
    GV* rgv = need_handle(sp[-1]);
    sp -= 2;
    stack_sp = sp;
    SV* result = sv_newmortal();
    do_pipe(result, rgv, wgv);
    return pp_push(stack_sp, SvTRUE(result) ? &sv_yes : &sv_undef);
}

OP* pp_fileno()
{
    SV** sp = stack_sp;
    IO* io = io_of(io_handle(*sp--));
    if (!io || !IoIFP(io))
        return pp_push(sp, &sv_undef);
    return pp_push(sp, io_targ_int(fileno(IoIFP(io))));
}

OP* pp_binmode()
{
    SV** sp = stack_sp;
    IO* io = io_of(io_handle(*sp--));
    return pp_push(sp, io && IoIFP(io) ? &sv_yes : &sv_undef);
}

// The handle of eof and tell: the operand, which becomes the last-read
// handle, or the last-read handle itself.
static GV* last_read_handle(SV**& sp)
{
    if (io_maxarg() <= 0)
        return last_in_gv;
    GV* gv = io_handle(*sp--);
    last_in_gv = gv;
    return gv;
}

OP* pp_eof()
{
    SV** sp = stack_sp;
    GV* gv = last_read_handle(sp);
    stack_sp = sp;
    bool at_end = !gv || do_eof(gv);
    return pp_push(stack_sp, pp_bool(at_end));
}

OP* pp_tell()
{
    SV** sp = stack_sp;
    GV* gv = last_read_handle(sp);
    stack_sp = sp;
    long pos = do_tell(gv);
    return pp_push(stack_sp, io_targ_int(pos));
}

OP* pp_seek()
{
    SV** sp = stack_sp;
    SV* whence_sv = sp[0];
    SV* offset_sv = sp[-1];
    GV* gv = io_handle(sp[-2]);
    stack_sp = sp - 3;
    int whence = static_cast<int>(SvIV(whence_sv));
    NV offset = SvNV(offset_sv);
    last_in_gv = gv;
    bool ok = do_seek(gv, static_cast<long>(offset), whence);
    return pp_push(stack_sp, pp_bool(ok));
}

OP* pp_select()
{
    SV** sp = stack_sp;
    GV* newdefout = io_maxarg() > 0 ? io_handle(*sp--) : nullptr;
    stack_sp = sp;
    SV* result = &sv_undef;
    if (defoutgv) {
        GV* egv = GvGP(defoutgv) ? GvEGVx(defoutgv) : defoutgv;
        HV* hv = GvSTASH(egv);
        if (hv) {
            SV** gvp = hv_fetch(hv, GvNAME(egv), GvNAMELEN(egv), 0);
            if (gvp && *gvp == egv) {
                SV* targ = pp_targ();
                sv_setpvn(targ, "", 0);
                gv_efullname(targ, defoutgv);
                result = targ;
            } else {
                result = sv_2mortal(newRV(egv));
            }
        }
    }
    if (newdefout) {
        if (!GvIOp(newdefout))
            gv_IOadd(newdefout);
        setdefout(newdefout);
    }
    return pp_push(stack_sp, result);
}

OP* pp_sysopen()
{
    SV** sp = stack_sp;
    int perm = 0666;
    SV* perm_sv = nullptr;
    if (io_maxarg() > 3)
        perm_sv = *sp--;
    SV* flags_sv = *sp--;
    SV* path_sv = *sp--;
    GV* gv = need_handle(*sp--);
    stack_sp = sp;
    if (perm_sv)
        perm = static_cast<int>(SvIV(perm_sv));
    int flags = static_cast<int>(SvIV(flags_sv));
    STRLEN len;
    const char* path = SvPV(path_sv, len);
    if (do_open(gv, path, static_cast<I32>(len), true, flags, perm, nullptr)) {
        IoLINES(GvIOp(gv)) = 0;
        return pp_push(stack_sp, &sv_yes);
    }
    return pp_push(stack_sp, &sv_undef);
}

OP* pp_umask()
{
    mode_t previous;
    if (io_maxarg() < 1) {
        previous = umask(0);
        umask(previous);
    } else {
        mode_t wanted = static_cast<mode_t>(SvIV(pop_one()));   // may call out and move the stack
        taint_proper(no_security, "umask");
        previous = umask(wanted);
    }
    return pp_push(stack_sp, io_targ_int(previous));
}

OP* pp_getc()
{
    SV** sp = stack_sp;
    GV* gv = stdingv;
    if (io_maxarg() > 0) {
        gv = io_handle(*sp--);
        if (!gv)
            gv = argvgv;
    }
    stack_sp = sp;
    if (SV* obj = tied_handle(gv))
        return tied_handle_call(static_cast<I32>(sp - stack_base), obj, "GETC", nullptr, 0, WANT_SCALAR);
    IO* io = io_of(gv);
    if (!io || !IoIFP(io)) {
        if (dowarn && gv && !(io && (IoFLAGS(io) & IO_ARGV_ITER)))
            warn("Read on closed filehandle <%s>", handle_name(gv));
        errno = EBADF;
        // ARGV opens its next file when it is read
        if (!io || !(IoFLAGS(io) & IO_ARGV_ITER))
            return pp_push(stack_sp, &sv_undef);
    }
    if (!gv || do_eof(gv))
        return pp_push(stack_sp, &sv_undef);
    int c = std::getc(IoIFP(GvIOp(gv)));
    if (c == EOF)
        return pp_push(stack_sp, &sv_undef);
    SV* targ = pp_targ();
    char byte = static_cast<char>(c);
    sv_setpvn(targ, &byte, 1);
    if (tainting) {
        tainted = true;
        SvTAINT(targ);
    }
    return pp_push_targ(stack_sp, targ);
}

// printf writes the formatted text as it stands: $# is for the numbers
// print writes, not for text printf has formatted already.
OP* pp_prtf()
{
    I32 markix = POPMARK();
    I32 first = markix + 1;
    GV* gv = defoutgv;
    if (op->op_flags & OPFLAG_STACKED_OPERAND)
        gv = io_handle(stack_base[first++]);
    if (SV* obj = tied_handle(gv))
        return tied_handle_call(markix, obj, "PRINTF", stack_base + first,
                                static_cast<I32>(stack_sp - stack_base) - first + 1, WANT_SCALAR);
    IO* io = io_of(gv);
    FILE* fp = io ? IoOFP(io) : nullptr;
    bool ok = false;
    if (!fp) {
        if (dowarn && gv) {
            SV* name = sv_newmortal();
            gv_fullname(name, gv);
            if (!io)
                warn("Filehandle %s never opened", SvPV_nolen(name));
            else if (IoIFP(io))
                warn("Filehandle %s opened only for input", SvPV_nolen(name));
            else
                warn("printf on closed filehandle %s", SvPV_nolen(name));
        }
        errno = EBADF;
    } else {
        SV* text = sv_newmortal();
        I32 count = static_cast<I32>(stack_sp - stack_base) - first + 1;
        if (count > 0)
            do_sprintf(text, count, stack_base + first);
        STRLEN len;
        const char* s = SvPV(text, len);
        ok = (len == 0 || std::fwrite(s, 1, len, fp) == len) && !std::ferror(fp);
        if (ok && (IoFLAGS(io) & IO_AUTOFLUSH) && std::fflush(fp) == EOF)
            ok = false;
        if (!ok)
            note_write_error(fp);
    }
    stack_sp = stack_base + markix;
    return pp_push(stack_sp, ok ? &sv_yes : &sv_undef);
}

// print and line input: the operators, with the separators $, and $\ and
// the ARGV loop; writing and reading one record are the I/O layer's.

static void close_handle(GV* gv) { do_close(gv, false); }

static const char* full_name(GV* gv)
{
    SV* name = sv_newmortal();
    gv_fullname(name, gv);
    return SvPVX(name);
}

OP* pp_print()
{
    // Slots by offset: the handle's name and each value printed may call
    // out (FETCH, "" overloading) and move the stack.
    I32 mark_offset = POPMARK();
    ptrdiff_t last = stack_sp - stack_base;
    ptrdiff_t first = mark_offset + 1;
    GV* gv = defoutgv;
    if (op->op_flags & OPFLAG_STACKED_OPERAND) {
        SV* h = stack_base[first++];
        if (h && SvTYPE(h) == SVt_PVGV)
            gv = static_cast<GV*>(h);
        else if (h && SvROK(h) && SvTYPE(SvRV(h)) == SVt_PVGV)
            gv = static_cast<GV*>(SvRV(h));
        else
            gv = h && SvOK(h) ? gv_fetchpv(SvPV_nolen(h), GV_ADD, SVt_PVIO) : nullptr;
    }
    if (SV* obj = tied_handle(gv))
        return tied_handle_call(mark_offset, obj, "PRINT", stack_base + first,
                                static_cast<I32>(last - first) + 1, WANT_SCALAR);
    IO* io = gv && GvGP(gv) ? GvIOp(gv) : nullptr;
    SV* result = &sv_undef;
    if (!io) {
        if (dowarn && gv)
            warn("Filehandle %s never opened", full_name(gv));
        errno = EBADF;
    } else if (FILE* fp = IoOFP(io)) {
        bool ok = true;
        bool with_ofs = ofs && ofslen;
        for (ptrdiff_t i = first; i <= last; ++i) {
            if (!do_print(stack_base[i], fp)) {
                ok = false;
                break;
            }
            if (with_ofs && i < last &&
                (std::fwrite(ofs, 1, ofslen, fp) != ofslen || std::ferror(fp))) {
                ok = false;
                break;
            }
        }
        if (ok && orslen && ors && std::fwrite(ors, 1, orslen, fp) != orslen)
            ok = false;
        if (ok && (IoFLAGS(io) & IO_AUTOFLUSH) && std::fflush(fp) == EOF)
            ok = false;
        if (ok)
            result = &sv_yes;
        else
            note_write_error(fp);
    } else {
        if (dowarn) {
            if (IoIFP(io))
                warn("Filehandle %s opened only for input", full_name(gv));
            else
                warn("print on closed filehandle %s", full_name(gv));
        }
        errno = EBADF;
    }
    return pp_push(stack_base + mark_offset, result);
}

// ---- line input ----

// Gives back the spare room of a line's buffer (never below its text).
static void shrink_buffer(SV* sv, STRLEN size)
{
    if (SvOOK(sv) || !SvLEN(sv) || size >= SvLEN(sv) || size <= SvCUR(sv))
        return;
    SvPVX(sv) = static_cast<char*>(saferealloc(SvPVX(sv), size));
    SvLEN(sv) = size;
}

// Appends the pattern to the glob command, where it sits inside /bin/sh
// single quotes and is then read by csh: a quote would end the sh quoting
// and csh's command characters would start commands of their own, so
// both reach csh backslashed, as literal characters of the pattern.
// Wildcards, braces, ~ and $ keep their globbing meaning.
static void append_glob_pattern(SV* cmd, SV* pattern)
{
    STRLEN len;
    const char* s = SvPV(pattern, len);
    for (const char* end = s + len; s < end; ++s) {
        if (*s == '\'')
            sv_catpvn(cmd, "\\'\\''", 5);   // \ then '\'' : csh sees \'
        else if (*s == '\n' || std::strchr(";|&<>()`\"", *s)) {
            sv_catpvn(cmd, "\\", 1);
            sv_catpvn(cmd, s, 1);
        } else {
            sv_catpvn(cmd, s, 1);
        }
    }
}

// A glob pattern's characters that the shell would have expanded.
static bool has_glob_chars(const char* s)
{
    for (; *s; ++s)
        if (std::strchr("$&*(){}[]'\";\\|?<>~`", *s))
            return true;
    return false;
}

// A line (list context: all lines) from a tied handle's READLINE; in
// scalar context into the reading op's scalar, appended for `.=`.
static OP* tied_readline(SV* obj, SV* sv, SV** sp, I32 want)
{
    tied_handle_call(static_cast<I32>(sp - stack_base), obj, "READLINE", nullptr, 0, want);
    if (want == WANT_LIST)
        return op->op_next;
    SV* line = *stack_sp;
    if (op->op_type != OP_rcatline)
        sv_setsv(sv, line);
    else if (SvOK(line))
        sv_catsv(sv, line);
    pp_set_magic(sv);
    *stack_sp = sv;
    return op->op_next;
}

OP* do_readline()
{
    SV** sp = stack_sp;
    I32 type = op->op_type;
    SV* sv = (op->op_flags & OPFLAG_STACKED_OPERAND) ? *sp-- : pp_targ();
    GV* gv = last_in_gv;
    IO* io = gv && SvTYPE(gv) == SVt_PVGV ? GvIOp(gv) : nullptr;
    FILE* fp = nullptr;
    I32 want = want_context();

    if (type != OP_glob) {
        if (SV* obj = tied_handle(gv))
            return tied_readline(obj, sv, sp, want);
    }
    if (io) {
        fp = IoIFP(io);
        if (fp && type == OP_glob)
            --sp;   // the pattern is not needed again
        if (!fp) {
            if (IoFLAGS(io) & IO_ARGV_ITER) {
                if (IoFLAGS(io) & IO_ARGV_START) {
                    IoFLAGS(io) &= static_cast<U8>(~IO_ARGV_START);
                    IoLINES(io) = 0;
                    AV* args = GvAVn(gv);
                    if (AvFILL(args) < 0)
                        av_push(args, newSVpv("-", 1));
                }
                ptrdiff_t top = sp - stack_base;   // opening may warn and call out
                fp = nextargv(gv);
                if (!fp) {
                    close_handle(gv);
                    IoFLAGS(io) |= IO_ARGV_START;
                }
                sp = stack_base + top;
            } else if (type == OP_glob) {
                SV* pattern = *sp--;
                ptrdiff_t top = sp - stack_base;   // the pattern's text and the open may call out
                SV* cmd = sv_2mortal(newSVpv(cshname ? cshname : "/bin/csh", 0));
                sv_catpv(cmd, " -cf 'set nonomatch; glob ");
                append_glob_pattern(cmd, pattern);
                sv_catpv(cmd, "' 2>/dev/null |");
                if (do_open(gv, SvPVX(cmd), static_cast<I32>(SvCUR(cmd)), false, 0, 0, nullptr))
                    fp = IoIFP(io);
                sp = stack_base + top;
            }
        }
    }
    if (!fp) {
        ptrdiff_t top = sp - stack_base;   // the warning and set magic may call out
        if (dowarn && io && !(IoFLAGS(io) & IO_ARGV_START))
            warn("Read on closed filehandle <%s>", GvNAME(GvEGVx(gv)));
        if (want != WANT_LIST) {
            SvOK_off(sv);
            pp_set_magic(sv);
        }
        sp = stack_base + top;
        if (want != WANT_LIST)
            XPUSHs(sp, sv);
        return pp_next(sp);
    }

    I32 offset = 0;
    bool had_buffer = true;
    if (want == WANT_LIST) {
        sv = sv_2mortal(newSV(80));
    } else {
        if (SvTYPE(sv) < SVt_PV)
            sv_upgrade(sv, SVt_PV);
        if (!SvLEN(sv)) {
            had_buffer = false;
            sv_grow(sv, 80);
        }
        if (type == OP_rcatline && SvOK(sv)) {
            STRLEN len;
            SvPV_force(sv, len);
            offset = static_cast<I32>(len);
        }
    }
    for (;;) {
        // sv_gets may run a signal handler that interrupted the read, and
        // set magic may call out: either can move the stack.
        ptrdiff_t top = sp - stack_base;
        bool got = sv_gets(sv, fp, offset);
        sp = stack_base + top;
        if (!got) {
            std::clearerr(fp);
            if (IoFLAGS(io) & IO_ARGV_ITER) {
                fp = nextargv(gv);
                sp = stack_base + top;   // opening may warn and call out
                if (fp)
                    continue;
                close_handle(gv);
                IoFLAGS(io) |= IO_ARGV_START;
            } else if (type == OP_glob) {
                close_handle(gv);
            }
            if (want != WANT_LIST) {
                SvOK_off(sv);
                pp_set_magic(sv);
                sp = stack_base + top;
                XPUSHs(sp, sv);
            }
            return pp_next(sp);
        }
        ++IoLINES(io);
        if (tainting) {
            tainted = true;
            SvTAINT(sv);
        }
        if (type == OP_glob) {
            STRLEN len = SvCUR(sv);
            if (rs && SvPOK(rs) && SvCUR(rs) && len && SvPVX(sv)[len - 1] == *SvPVX(rs)) {
                SvPVX(sv)[--len] = '\0';
                SvCUR_set(sv, len);
            }
            struct stat st;
            if (has_glob_chars(SvPVX(sv)) && stat(SvPVX(sv), &st) < 0)
                continue;   // the shell handed back a pattern that matched nothing
        }
        XPUSHs(sp, sv);
        if (want != WANT_LIST) {
            if (!had_buffer && SvLEN(sv) - SvCUR(sv) > 80)
                shrink_buffer(sv, SvCUR(sv) >= 60 ? SvCUR(sv) + 40 : 80);
            top = sp - stack_base;
            pp_set_magic(sv);
            return pp_next(stack_base + top);
        }
        if (SvLEN(sv) - SvCUR(sv) > 20)
            shrink_buffer(sv, SvCUR(sv) + 1);
        sv = sv_2mortal(newSV(80));
        offset = 0;
    }
}

// The operand is a glob, a reference to one or a handle's name, which
// names a glob of the symbol table (one that stays); `readline()` reads
// ARGV, as `<>` does.
OP* pp_readline()
{
    if (!(op->op_flags & OPFLAG_HAS_CHILDREN)) {   // no operand at all
        last_in_gv = argvgv ? argvgv : gv_fetchpv("ARGV", GV_ADD, SVt_PVIO);
        return do_readline();
    }
    SV* sv = *stack_sp--;
    GV* gv = io_handle(sv);
    if (!gv && SvOK(sv) && !SvROK(sv))
        gv = gv_fetchpv(SvPV_nolen(sv), GV_ADD, SVt_PVIO);
    last_in_gv = gv;
    return do_readline();
}

OP* pp_rcatline() { return do_readline(); }

} // namespace zarn
