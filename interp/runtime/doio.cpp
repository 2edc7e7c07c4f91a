// Handles: open in its mode-string and raw forms, the ARGV iteration with
// in-place editing, close, pipe, eof/tell/seek, and printing one value.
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
#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif

#include "compiler/opcode.h"
#include "driver/driver.h"
#include "runtime/doio.h"
#include "runtime/stack.h"
#include "runtime/scope.h"
#include "support/diag.h"
#include "support/taint.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"
#include "values/sv.h"

namespace zarn {

namespace {

inline const char* handle_name(GV* gv) { return GvNAME(GvEGVx(gv)); }

// The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
inline bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)); }

// The fdpid entry of a descriptor, made when missing.
SV* fdpid_slot(int fd)
{
    // The array is made on first use. The fetch asks for the element to be created, so callers get
    // an SV they can set even for a descriptor not recorded before.
    if (!fdpid)
        fdpid = newAV();
    SV** svp = av_fetch(fdpid, fd, 1);
    return *svp;
}

// Descriptors above maxsysfd are closed when a child execs; those up to it have the flag cleared
// so that children inherit them. A negative descriptor is ignored.
void set_cloexec(int fd)
{
    if (fd >= 0)
        fcntl(fd, F_SETFD, fd > maxsysfd ? FD_CLOEXEC : 0);
}

// A stream on a descriptor for the given open(2) access mode.
FILE* stream_for_raw(int fd, int rawmode)
{
    // The low two bits of rawmode are the access mode: 0 reads, 1 writes, 2 does both. fdopen with
    // "w" does not truncate, so truncation happens only if the open flags asked for it.
    const char* mode = (rawmode & 3) == 0 ? "r" : (rawmode & 3) == 1 ? "w" : "r+";
    FILE* fp = fdopen(fd, mode);
    // This function owns the descriptor from the call on: either the stream takes it over or it is
    // closed here.
    if (!fp)
        close(fd);
    return fp;
}

// >&NAME, <&N, >&=N ... : `s` is just past the '&'.
FILE* open_duplicate(IO* io, const char* s, const char* mode, FILE* supplied_fp)
{
    // With "&=" the new stream sits on the same descriptor number; with a plain "&" it gets its
    // own through dup. So "&=3" gives a stream on 3, and "&3" one on the next free number.
    bool share = false;
    if (*s == '=') {
        share = true;
        ++s;
    }
    while (is_space(*s))
        ++s;
    int fd;
    // What follows the '&' is tried in order: nothing at all means the supplied stream, a leading
    // digit a descriptor number, anything else the name of an existing handle. The lookup passes 0
    // for its flags, and an unknown name fails with EINVAL.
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
            // The socket type is carried over, so that do_open gives the copy a separate output
            // stream as well.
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
    // Only a descriptor dup'ed here is closed on failure. A shared one still belongs to whoever
    // opened it.
    if (!fp && !share)
        close(fd);
    return fp;
}

// Opens by the mode string; sets io_type and writing.
FILE* open_by_mode(IO* io, const char* name, I32 len, FILE* supplied_fp, bool* writing)
{
    // A private copy, because trailing spaces are cut and the pipe form below writes into it.
    std::string buf(name, static_cast<size_t>(len));
    while (!buf.empty() && is_space(buf.back()))
        buf.pop_back();
    char* s = buf.data();   // NUL-terminated, so the scans below stop at the end
    char* end = s + buf.size();
    char mode[4] = {0, 0, 0, 0};
    bool plus = false;

    // A provisional type: it stays for "<f", ">f" and "+<f" (which keeps '+'), while the append,
    // pipe, "-" and bare-name forms replace it below.
    IoTYPE(io) = *s;
    // A lone "+" is left alone as a file name, and a string ending in '|' keeps its '+' as part of
    // the command.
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
        // The mode string is built from the prefix: ">log" gives "w", ">>log" gives "a", "+>log"
        // gives "w+" and "+>>log" gives "a+".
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
            // Type '-' marks a borrowed standard stream: do_open and io_close detach such a stream
            // from the handle but do not close it.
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
    // A trailing '|' reads from a command. The bar and the spaces before it are cut, so "gzip -dc
    // f.gz |" runs "gzip -dc f.gz". The tests against s keep the cutting from running past the
    // start.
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
    // Nothing but spaces was given, so there is no name to open; the error is set here instead of
    // leaving it to fopen.
    if (!*s) {
        errno = ENOENT;
        return nullptr;
    }
    return std::fopen(s, "r");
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

// Closes or sets aside what the handle had, opens the new file by raw flags or by mode string,
// classifies it with fstat, and installs the streams. An old stream above maxsysfd is closed
// before the open is tried, so a failure leaves that handle closed. One on a system descriptor is
// kept until the new file is ready, and comes back if the open fails. Returns false on failure.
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
        // Tested before the system descriptor case, so a handle on a "-" stream simply lets go of
        // it and nothing is saved for later.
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
            // The output stream is closed first and gives the result, since a failed flush of
            // buffered data shows up there. The input stream's result is not used.
            result = std::fclose(IoOFP(io));
            std::fclose(IoIFP(io));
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
        // Indexed by access mode: read gives '<', write '>', read and write '+'.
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
        // A newline in a name that failed to open for reading often means a line was read and not
        // chomped, hence the special warning.
        if (dowarn && IoTYPE(io) == '<' && std::memchr(name, '\n', static_cast<size_t>(len)))
            warn(warn_nl, "open");
        goto say_false;
    }

    // Pipes and "-" streams are not examined. For the rest statbuf stays filled after the return,
    // and nextargv takes the input file's mode and owner from it.
    if (IoTYPE(io) && IoTYPE(io) != '|' && IoTYPE(io) != '-') {
        if (fstat(fileno(fp), &statbuf) < 0) {
            // fclose may change errno, and the caller should see why fstat failed.
            int e = errno;
            std::fclose(fp);
            errno = e;
            goto say_false;
        }
        if (S_ISSOCK(statbuf.st_mode)) {
            IoTYPE(io) = 's';
        } else if (!(statbuf.st_mode & S_IFMT) && IoTYPE(io) != 's') {
            // For a descriptor whose mode has no file type, getsockname decides: success, or any
            // error but ENOTSOCK, means a socket.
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
        // The new file takes over the old number. With maxsysfd at 2, reopening a handle on 0 may
        // give a file on 5: dup2 puts it on 0, the pid recorded for 5 moves to 0, and the stream
        // on 5 is closed. The handle goes on with its old stream, which now reads the new file.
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
        // An end-of-file or error mark left from the old file would otherwise carry over to the
        // new one.
        clearerr(fp);
    }

    set_cloexec(fileno(fp));
    IoIFP(io) = fp;
    if (writing) {
        // Sockets and character devices may be read and written in turn, which a single stdio
        // stream cannot do without a seek or flush between. They get a second stream on the same
        // descriptor. Type '>' implies that the fstat above ran, so statbuf describes this file.
        if (IoTYPE(io) == 's' || (IoTYPE(io) == '>' && S_ISCHR(statbuf.st_mode))) {
            IoOFP(io) = fdopen(fileno(fp), "w");
            if (!IoOFP(io)) {
                std::fclose(fp);
                IoIFP(io) = nullptr;
                goto say_false;
            }
        } else {
            // Other writable handles have one stream in both slots, which is why the closing code
            // compares the two before closing each.
            IoOFP(io) = fp;
        }
    }
    return true;

// Puts back the saved system stream and its type. When none was saved this leaves null streams and
// type ' ', a closed handle.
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
    // "-" goes through the mode-string form, which yields stdin with type '-', so that closing the
    // handle leaves standard input open.
    if (len == 1 && name[0] == '-')
        return do_open(gv, "<-", 2, false, 0, 0, nullptr);
    // lstat, so that a dangling link also counts as an existing name and is not parsed for a mode.
    // The length test comes first because lstat would see only the part of a name before an
    // embedded NUL.
    struct stat st;
    if (inplace || std::strlen(name) != len || lstat(name, &st) == 0)
        return do_open(gv, name, static_cast<I32>(len), true, O_RDONLY, 0, nullptr);
    return do_open(gv, name, static_cast<I32>(len), false, 0, 0, nullptr);
}

// Shifts names off the handle's array until one opens, and returns its stream, or null when none
// are left. Each name is also stored in the handle's scalar. Under in-place editing the input is
// renamed or unlinked while open, a new file is created under its name, and ARGVOUT on that file
// becomes the selected output. A file that fails at any step is reported, closed and skipped.
FILE* nextargv(GV* gv)
{
    if (!argvoutgv)
        argvoutgv = gv_fetchpv("ARGVOUT", GV_ADD, SVt_PVIO);
    // Writing to a file or changing its owner can clear its set-id bits, so they are applied again
    // when the file is finished. This must come before do_open or do_close below closes the
    // descriptor behind lastfd.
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
        // The shifted value now belongs to this function; it is freed when the enclosing scope
        // ends.
        save_freesv(sv);
        sv_setsv(GvSV(gv), sv);
        if (SvSMAGICAL(GvSV(gv)))
            mg_set(GvSV(gv));
        STRLEN len;
        const char* name = SvPV(GvSV(gv), len);
        if (oldname)
            safefree(oldname);
        // oldname keeps its own copy, since the scalar it came from can change while the name is
        // still needed for the rename and the messages. The copy is freed when the next name is
        // taken.
        oldname = savepvn(name, len);
        if (!open_argv_file(gv, oldname, len)) {
            std::fprintf(stderr, "Can't open %s: %s\n", oldname, std::strerror(errno));
            continue;
        }
        if (!inplace)
            return IoIFP(GvIOp(gv));
        // Standard input has no file to replace, so its output goes to STDOUT.
        if (std::strcmp(oldname, "-") == 0) {
            setdefout(gv_fetchpv("STDOUT", GV_ADD, SVt_PVIO));
            return IoIFP(GvIOp(gv));
        }
        taint_proper(no_security, "inplace open");
        // Copied now because opening the output file below runs fstat into the same statbuf.
        int mode = static_cast<int>(statbuf.st_mode);
        uid_t fileuid = statbuf.st_uid;
        gid_t filegid = statbuf.st_gid;
        if (!S_ISREG(statbuf.st_mode)) {
            warn("Can't do inplace edit: %s is not a regular file", oldname);
            do_close(gv, false);
            continue;
        }
        // A non-empty suffix keeps the original: with ".bak", "a.txt" becomes "a.txt.bak". With an
        // empty one the name is just removed. Either way the open stream can still read the old
        // contents.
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
        // The old name is gone by now, so O_CREAT makes a new file and the input is not truncated.
        // Opening on ARGVOUT also closes the output of the previous file.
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
        // The new file was created with default permissions and the current user as owner; here it
        // gets those of the original. Failures are ignored, as the edit can go on without them.
        if (fstat(lastfd, &now) == 0) {
            (void)fchmod(lastfd, static_cast<mode_t>(filemode & 07777));
            if (fileuid != now.st_uid || filegid != now.st_gid)
                (void)fchown(lastfd, fileuid, filegid);
        }
        return IoIFP(GvIOp(gv));
    }
    // The names have run out: the last output is closed and later prints go to STDOUT again.
    if (inplace) {
        (void)do_close(argvoutgv, false);
        setdefout(gv_fetchpv("STDOUT", GV_ADD, SVt_PVIO));
    }
    return nullptr;
}

// Connects rgv to the read end and wgv to the write end of a new pipe, closing what they had open.
// Success or failure is reported in sv, as yes or undef.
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
    // The write end fills the input slot too, because do_close and io_close tell an open handle by
    // IoIFP alone.
    IoIFP(wstio) = IoOFP(wstio);
    IoTYPE(rstio) = '<';
    IoTYPE(wstio) = '>';
    // If either stream could not be made, both ends are given up: through the stream where there
    // is one, else by the bare descriptor.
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

// Closes the handle's streams by type and clears both slots; false if nothing was open. For a pipe
// the result is the command's: a non-zero status makes the close fail, and its low 16 bits go to
// statusvalue, so -1 is stored as 65535.
bool io_close(IO* io)
{
    bool ok = false;
    if (IoIFP(io)) {
        if (IoTYPE(io) == '|') {
            I32 status = my_pclose(IoIFP(io));
            statusvalue = static_cast<U32>(status) & 0xffff;
            ok = status == 0;
        } else if (IoTYPE(io) == '-') {
            ok = true;
        } else if (IoOFP(io) && IoOFP(io) != IoIFP(io)) {
            ok = std::fclose(IoOFP(io)) != EOF;
            std::fclose(IoIFP(io));
        } else {
            ok = std::fclose(IoIFP(io)) != EOF;
        }
        IoOFP(io) = IoIFP(io) = nullptr;
    }
    return ok;
}

// A null gv means the ARGV handle. The line and page counters are reset only on an explicit close;
// nextargv passes false, so closing a file it skips leaves the line count alone.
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
    // A handle that was opened once and closed since gets here: io_close returns false, without
    // the warning for a handle never opened.
    if (!IoIFP(io))
        errno = EBADF;
    bool ok = io_close(io);
    if (is_explicit) {
        IoLINES(io) = 0;
        IoPAGE(io) = 0;
        IoLINES_LEFT(io) = IoPAGE_LEN(io);
    }
    // ' ' means closed after use, as opposed to 0 for never opened; the test above relies on the
    // difference.
    IoTYPE(io) = ' ';
    return ok;
}

STRLEN io_buffered(FILE* fp)
{
#if defined(__GLIBC__)
    // The read pointers mean something only while the stream is reading. A result of 0 does not
    // prove end of file; do_eof then tries to read a character.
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

// Looks for waiting input from the cheapest test to the dearest: the buffer, then whether the
// stream can be read at all, then reading one character and pushing it back. That last step can
// block on a terminal or pipe. A missing or closed handle, or one open only for writing, counts as
// at end.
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
        // In the special form the end of one file is not the end of input: nextargv opens the next
        // one and the loop looks again, so empty files are passed over. It is true only when no
        // names are left.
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
    // Flushes every output stream. Data still buffered at a fork would be copied into the child
    // and could be written twice.
    std::fflush(nullptr);
}

// ---- printing one value ----

namespace {

// $# is the program's printf format for numbers.  Only one conversion of a
// number is honoured; anything else (%s, %n, a second conversion, a huge
// width) would read arguments that are not there, so the value is then
// printed as if $# were unset.
bool print_with_ofmt(FILE* fp, NV value, bool* ok)
{
    // The return value tells whether ofmt could be used, and *ok whether the write worked. The
    // format is checked and rebuilt in full before anything is written, so after false the caller
    // can still print the value its own way.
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
        // At most four digits are taken. With "%12345d" the 5 is left over, is no conversion
        // letter, and the format is refused.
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
        // Length modifiers are dropped, since they must match the argument really passed: a
        // double, or a long with the 'l' added below. "%5hd" becomes "%5ld".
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
    // Plain text without a conversion would print the same thing whatever the number, so it is
    // refused too.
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
    // Only non-zero numbers, and strings that look like them, go through ofmt. Zero, and a value
    // whose format is refused, fall through to the normal printing below.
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
    // An undefined value prints nothing and still counts as success.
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
    // An empty string skips fwrite, which returns 0 for zero bytes and would look like a failure.
    if (len && (std::fwrite(tmps, 1, len, fp) == 0 || std::ferror(fp)))
        return false;
    return !std::ferror(fp);
}

} // namespace zarn
