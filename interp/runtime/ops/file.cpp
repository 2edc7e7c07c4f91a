// The file room: the stat cache and the operators on it (stat, lstat and
// the -X tests), the file and directory operators and directory streams.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "compiler/opcode.h"
#include "driver/driver.h"
#include "runtime/doio.h"
#include "runtime/pp.h"
#include "runtime/ops/io.h"
#include "runtime/ops/system.h"
#include "support/diag.h"
#include "support/taint.h"

namespace zarn {

namespace {

// Creates the name scalar on first use, so callers can assign to it without a null check. It
// belongs to a shared cache: statcache holds the data, laststatval the status, laststype which
// call was made, and statgv or this scalar what was tested. Code that refreshes one must keep the
// others in step, because `_` later relies on them.
inline SV* stat_name_sv()
{
    if (!statname)
        statname = newSV(0);
    return statname;
}

// fstat of an open handle into the cache; the previous result for `_`.
I32 stat_handle(GV* gv)
{
    IO* io = io_of(gv);
    if (io && IoIFP(io)) {
        // A handle result is recorded as statgv plus an empty name. text_or_binary looks at statgv
        // to decide whether `_` means this stream or a path to reopen.
        statgv = gv;
        sv_setpv(stat_name_sv(), "");
        laststype = OP_stat;
        return laststatval = fstat(fileno(IoIFP(io)), &statcache);
    }
    // This comes after the open check, so `_` reuses the old status only when it has no open
    // stream of its own. Nothing in the cache changes here.
    if (gv == defgv)
        return laststatval;
    if (dowarn)
        warn("Stat on unopened file <%s>", GvNAME(GvGP(gv) ? GvEGVx(gv) : gv));
    // The failure is cached as well, so a following `_` test fails too instead of answering from
    // an older file's data.
    statgv = nullptr;
    sv_setpv(stat_name_sv(), "");
    return laststatval = -1;
}

// Stats a path and remembers the path and the kind of call. The null statgv tells text_or_binary
// to reopen by name, and laststype lets my_lstat reject `_` after a plain stat.
I32 stat_name(SV* sv, bool link)
{
    const char* s = SvPV_nolen(sv);
    statgv = nullptr;
    sv_setpv(stat_name_sv(), s);
    laststype = link ? OP_lstat : OP_stat;
    laststatval = link ? lstat(s, &statcache) : stat(s, &statcache);
    // A path taken from an input line and not trimmed still ends in its newline, so the warning is
    // limited to failed names that contain one.
    if (laststatval < 0 && dowarn && std::strchr(s, '\n'))
        warn(warn_nl, link ? "lstat" : "stat");
    return laststatval;
}

} // namespace

// Fetches the operand of a file test, refreshes the cache and returns the status, negative on
// failure. On return stack_sp has the operand removed, so callers push their result from stack_sp
// and not from an sp saved earlier.
I32 my_stat()
{
    SV** sp = stack_sp;
    if (op->op_flags & OPFLAG_AS_CONTAINER) {
        // The handle sits in the op and nothing is popped, so there is no freed slot for the
        // result and room for one must be made.
        EXTEND(sp, 1);
        stack_sp = sp;
        return stat_handle(cGVOP(op)->op_gv);
    }
    SV* sv = *sp--;
    // The pop is published before the operand is converted, since the conversion may run code that
    // uses the stack itself.
    stack_sp = sp;
    if (GV* gv = io_handle(sv))
        return stat_handle(gv);
    return stat_name(sv, false);
}

// The lstat counterpart of my_stat. An operand from the stack is taken as a path without looking
// for a handle, and among handles named in the op only `_` is accepted.
I32 my_lstat()
{
    SV** sp = stack_sp;
    if (op->op_flags & OPFLAG_AS_CONTAINER) {
        EXTEND(sp, 1);
        stack_sp = sp;
        if (cGVOP(op)->op_gv != defgv)
            croak("You can't use -l on a filehandle");
        // A plain stat follows links, so its cached mode describes the link's destination and
        // cannot answer a question about the link.
        if (laststype != OP_lstat)
            croak("The stat preceding -l _ wasn't an lstat");
        return laststatval;
    }
    SV* sv = *sp--;
    stack_sp = sp;
    return stat_name(sv, true);
}

namespace {

// Counts up to 2147483647 become integers and 2147483648 upwards become doubles, which stay exact
// up to 2^53.
SV* mortal_count(unsigned long long v)
{
    return sv_2mortal(v <= 2147483647ULL ? newSViv(static_cast<IV>(v)) : newSVnv(static_cast<NV>(v)));
}

// The signed version, for sizes and times: a time before 1970 is negative and stays an integer
// down to -2147483648.
SV* mortal_time(long long v)
{
    return sv_2mortal(v >= -2147483647LL - 1 && v <= 2147483647LL ? newSViv(static_cast<IV>(v))
                                                                   : newSVnv(static_cast<NV>(v)));
}

// Shared body of stat and lstat. `link` matters only for a path: an open handle gets fstat and is
// recorded as OP_stat either way, and `_` returns the cached status without a new call.
OP* stat_common(bool link)
{
    SV** sp = stack_sp;
    I32 result;
    if (op->op_flags & OPFLAG_AS_CONTAINER) {
        GV* gv = cGVOP(op)->op_gv;
        if (gv != defgv) {
            IO* io = io_of(gv);
            laststype = OP_stat;
            statgv = gv;
            sv_setpv(stat_name_sv(), "");
            laststatval = io && IoIFP(io) ? fstat(fileno(IoIFP(io)), &statcache) : -1;
            // EBADF is set only when there was no stream to ask, so that an errno left by a failed
            // fstat survives.
            if (laststatval < 0 && !(io && IoIFP(io)))
                errno = EBADF;
        }
        result = laststatval;
    } else {
        SV* sv = *sp--;
        stack_sp = sp;
        GV* gv = io_handle(sv);
        if (gv == defgv) {
            result = laststatval;
        } else if (gv) {
            IO* io = io_of(gv);
            laststype = OP_stat;
            statgv = gv;
            sv_setpv(stat_name_sv(), "");
            laststatval = io && IoIFP(io) ? fstat(fileno(IoIFP(io)), &statcache) : -1;
            if (!(io && IoIFP(io)))
                errno = EBADF;
            result = laststatval;
        } else {
            result = stat_name(sv, link);
        }
    }
    // The name's conversion may have run a call-out that moved the stack.
    sp = stack_sp;
    // Outside list context the answer is just success or failure: yes or undef.
    if (running_want() != WANT_LIST)
        return pp_push(sp, result < 0 ? &sv_undef : &sv_yes);
    // In list context a failure pushes nothing, so the program sees an empty list.
    if (result < 0) {
        return pp_next(sp);
    }
    // The reservation must equal the number of pushes below, which are unchecked. Their order is
    // the result's interface, as the program picks fields by position. Sizes and times take the
    // signed helper, the rest the unsigned one.
    EXTEND(sp, 13);
    const struct stat& st = statcache;
    *++sp = mortal_count(st.st_dev);
    *++sp = mortal_count(st.st_ino);
    *++sp = mortal_count(st.st_mode);
    *++sp = mortal_count(st.st_nlink);
    *++sp = mortal_count(st.st_uid);
    *++sp = mortal_count(st.st_gid);
    *++sp = mortal_count(st.st_rdev);
    *++sp = mortal_time(st.st_size);
    *++sp = mortal_time(st.st_atime);
    *++sp = mortal_time(st.st_mtime);
    *++sp = mortal_time(st.st_ctime);
    *++sp = mortal_count(static_cast<unsigned long long>(st.st_blksize));
    *++sp = mortal_count(static_cast<unsigned long long>(st.st_blocks));
    return pp_next(sp);
}

// ---- -r -w -x -R -W -X ----

bool ingroup(gid_t testgid, bool effective)
{
    // The primary group is compared separately because getgroups is not required to include the
    // effective group in its list.
    if (testgid == static_cast<gid_t>(effective ? egid : gid))
        return true;
    gid_t groups[32];
    int n = getgroups(32, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == testgid)
            return true;
    return false;
}

// Answers from the cached mode bits alone, without asking the system. `bit` is given in the owner
// position and shifted for the other classes: S_IRUSR is 0400, which becomes 0040 for the group
// and 0004 for others.
bool cando(mode_t bit, bool effective, const struct stat* st)
{
    uid_t who = static_cast<uid_t>(effective ? euid : uid);
    // Root may read and write whatever the mode says, but may execute only a directory or a file
    // with at least one execute bit.
    if (who == 0) {
        if (bit == S_IXUSR)
            return (st->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) || S_ISDIR(st->st_mode);
        return true;
    }
    // The first class that matches decides, with no fall-through. For mode 0077 the owner is
    // refused even though group and others are allowed.
    if (st->st_uid == who)
        return st->st_mode & bit;
    if (ingroup(st->st_gid, effective))
        return st->st_mode & (bit >> 3);
    return st->st_mode & (bit >> 6);
}

// Runs the stat of a file test; false (undef pushed) when it failed.
inline bool test_stat(I32 result, OP** next)
{
    // `*next` is set only on failure, so a caller may return it only after a false result.
    if (result >= 0)
        return true;
    *next = pp_push(stack_sp, &sv_undef);
    return false;
}

// Evaluates `pred` on the fresh cache. my_stat has to run first, because it both pops the operand
// and fills statcache.
template <class F>
OP* file_test(F pred)
{
    OP* next;
    if (!test_stat(my_stat(), &next))
        return next;
    return pp_push(stack_sp, pp_bool(pred(statcache)));
}

// The permission tests differ only in the bit asked for and in whether real or effective ids are
// compared.
OP* access_test(mode_t bit, bool effective)
{
    OP* next;
    if (!test_stat(my_stat(), &next))
        return next;
    return pp_push(stack_sp, pp_bool(cando(bit, effective, &statcache)));
}

// Gives the age in days relative to basetime, not to the present moment. A file stamped 43200
// seconds before basetime gives 0.5, and one changed after it gives a negative age.
OP* age_test(time_t stat_time)
{
    SV* targ = pp_targ();
    sv_setnv(targ, (static_cast<NV>(basetime) - static_cast<NV>(stat_time)) / 86400.0);
    return pp_push_targ(stack_sp, targ);
}

// -T and -B: is the block text?
bool looks_like_text(const unsigned char* s, STRLEN len)
{
    // A NUL byte settles the matter as binary at once. Other control characters and bytes with the
    // high bit set are only counted.
    STRLEN odd = 0;
    for (STRLEN i = 0; i < len; ++i) {
        unsigned char c = s[i];
        if (!c)
            return false;
        if (c & 0x80)
            ++odd;
        else if (c < 32 && c != '\b' && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != 27)
            ++odd;
    }
    // Up to a third may be odd, and multiplying avoids the rounding of a division: of 512 bytes,
    // 170 odd ones pass (510) and 171 do not (513). An empty block counts as text.
    return odd * 3 <= len;
}

// Returns 1 text, 0 binary, -1 failure (undef).  `want_text` decides the
// answers that are the same for both tests.
int text_or_binary(bool want_text)
{
    SV** sp = stack_sp;
    GV* gv = nullptr;
    SV* namesv = nullptr;
    if (op->op_flags & OPFLAG_AS_CONTAINER) {
        EXTEND(sp, 1);
        stack_sp = sp;
        gv = cGVOP(op)->op_gv;
    } else {
        SV* sv = *sp--;
        stack_sp = sp;
        gv = io_handle(sv);
        if (!gv)
            namesv = sv;
    }
    if (gv) {
        if (gv == defgv) {
            // A null statgv means that the last thing tested was a path, so `_` goes down the
            // by-name route; otherwise the remembered handle is examined again.
            if (!statgv) {
                // `_` after a name: test that name again
                namesv = statname;
                gv = nullptr;
            } else {
                gv = statgv;
            }
        }
    }
    if (gv) {
        IO* io = io_of(gv);
        if (!io || !IoIFP(io)) {
            if (dowarn)
                warn("Test on unopened file <%s>", GvNAME(GvGP(gv) ? GvEGVx(gv) : gv));
            errno = EBADF;
            return -1;
        }
        FILE* fp = IoIFP(io);
        statgv = gv;
        sv_setpv(stat_name_sv(), "");
        laststype = OP_stat;
        if ((laststatval = fstat(fileno(fp), &statcache)) < 0)
            return -1;
        // A directory is 0 whatever `want_text` says, which makes -T false and -B true.
        if (S_ISDIR(statcache.st_mode))
            return 0;
        // With nothing buffered, one getc makes stdio fill its buffer, and ungetc gives the byte
        // back so the program's own reading loses nothing.
        if (!io_buffered(fp)) {
            if (!io_readable(fp))
                return want_text ? 1 : 0;   // nothing to look at: as if empty
            int c = std::getc(fp);
            if (c == EOF)
                return want_text ? 1 : 0;   // empty: both tests are true
            std::ungetc(c, fp);
        }
        STRLEN len = io_buffered(fp);
#if defined(__GLIBC__)
        // This points at the next unread byte, so a handle is judged by what the program would
        // read next, not by the start of the file. The cap of 512 matches the block read for a
        // path.
        const unsigned char* s = reinterpret_cast<const unsigned char*>(fp->_IO_read_ptr);
        if (len > 512)
            len = 512;
        return looks_like_text(s, len) ? 1 : 0;
#else
        (void)len;   // the buffer is not visible: call it text
        return 1;
#endif
    }
    const char* name = SvPV_nolen(namesv);
    sv_setpv(stat_name_sv(), name);
    statgv = nullptr;
    laststype = OP_stat;
    int fd = open(name, O_RDONLY);
    if (fd < 0) {
        if (dowarn && std::strchr(name, '\n'))
            warn(warn_nl, "open");
        laststatval = -1;
        return -1;
    }
    // Using the open descriptor ensures that the cached data describes the same file whose bytes
    // are read below.
    laststatval = fstat(fd, &statcache);
    if (laststatval < 0) {
        close(fd);
        return -1;
    }
    unsigned char block[512];
    ssize_t got = read(fd, block, sizeof block);
    close(fd);
    if (got <= 0) {
        // Reading a directory fails on platforms such as Linux, so it arrives here and is reported
        // as 0, as in the handle branch. Other files that yield no bytes return the value that
        // makes the requested test true.
        if (S_ISDIR(statcache.st_mode) && want_text)
            return 0;
        return want_text ? 1 : 0;
    }
    return looks_like_text(block, static_cast<STRLEN>(got)) ? 1 : 0;
}

} // namespace

OP* pp_stat() { return stat_common(false); }
OP* pp_lstat() { return stat_common(true); }

// In this group the ftr operators check the real user and group, the fte operators the effective
// ones.
OP* pp_ftrread() { return access_test(S_IRUSR, false); }
OP* pp_ftrwrite() { return access_test(S_IWUSR, false); }
OP* pp_ftrexec() { return access_test(S_IXUSR, false); }
OP* pp_fteread() { return access_test(S_IRUSR, true); }
OP* pp_ftewrite() { return access_test(S_IWUSR, true); }
OP* pp_fteexec() { return access_test(S_IXUSR, true); }

// Existence needs no predicate of its own: a failed stat has already pushed undef, so reaching the
// lambda means yes.
OP* pp_ftis() { return file_test([](const struct stat&) { return true; }); }
OP* pp_fteowned()
{
    return file_test([](const struct stat& st) { return st.st_uid == static_cast<uid_t>(euid); });
}
OP* pp_ftrowned()
{
    return file_test([](const struct stat& st) { return st.st_uid == static_cast<uid_t>(uid); });
}
OP* pp_ftzero() { return file_test([](const struct stat& st) { return st.st_size == 0; }); }

// Pushes the size itself, so an empty file gives 0 and a missing one undef: both are false, yet
// the program can tell them apart.
OP* pp_ftsize()
{
    OP* next;
    if (!test_stat(my_stat(), &next))
        return next;
    return pp_push(stack_sp, io_targ_int(statcache.st_size));
}

OP* pp_ftmtime()
{
    OP* next;
    if (!test_stat(my_stat(), &next))
        return next;
    return age_test(statcache.st_mtime);
}
OP* pp_ftatime()
{
    OP* next;
    if (!test_stat(my_stat(), &next))
        return next;
    return age_test(statcache.st_atime);
}
OP* pp_ftctime()
{
    OP* next;
    if (!test_stat(my_stat(), &next))
        return next;
    return age_test(statcache.st_ctime);
}

OP* pp_ftsock() { return file_test([](const struct stat& st) { return S_ISSOCK(st.st_mode); }); }
OP* pp_ftchr() { return file_test([](const struct stat& st) { return S_ISCHR(st.st_mode); }); }
OP* pp_ftblk() { return file_test([](const struct stat& st) { return S_ISBLK(st.st_mode); }); }
OP* pp_ftfile() { return file_test([](const struct stat& st) { return S_ISREG(st.st_mode); }); }
OP* pp_ftdir() { return file_test([](const struct stat& st) { return S_ISDIR(st.st_mode); }); }
OP* pp_ftpipe() { return file_test([](const struct stat& st) { return S_ISFIFO(st.st_mode); }); }
OP* pp_ftsuid() { return file_test([](const struct stat& st) { return (st.st_mode & S_ISUID) != 0; }); }
OP* pp_ftsgid() { return file_test([](const struct stat& st) { return (st.st_mode & S_ISGID) != 0; }); }
OP* pp_ftsvtx() { return file_test([](const struct stat& st) { return (st.st_mode & S_ISVTX) != 0; }); }

// Goes through my_lstat because stat would follow the link and S_ISLNK could then never hold.
OP* pp_ftlink()
{
    OP* next;
    if (!test_stat(my_lstat(), &next))
        return next;
    return pp_push(stack_sp, pp_bool(S_ISLNK(statcache.st_mode)));
}

// Asks isatty about a descriptor and leaves the stat cache alone, so a later `_` still refers to
// the earlier file.
OP* pp_fttty()
{
    GV* gv;
    const char* name = "";
    bool container = op->op_flags & OPFLAG_AS_CONTAINER;
    if (container) {
        gv = cGVOP(op)->op_gv;
    } else {
        SV* sv = *stack_sp;
        gv = io_handle(sv);
        if (!gv) {
            name = SvPV_nolen(sv);
            // The operand may be the name of a handle. A symbol that is not a full glob is treated
            // as no handle, leaving the digit check below.
            gv = gv_fetchpv(name, 0, SVt_PVIO);
            if (gv && SvTYPE(gv) != SVt_PVGV)
                gv = nullptr;
        }
        --stack_sp;   // popped only now: the conversion may have moved the stack
    }
    int fd;
    IO* io = io_of(gv);
    // An open handle wins. Failing that, a name starting with a digit is taken as a descriptor
    // number, so "0" tests descriptor 0 without needing a handle; anything else gives undef.
    if (io && IoIFP(io))
        fd = fileno(IoIFP(io));
    else if (*name >= '0' && *name <= '9')
        fd = std::atoi(name);
    else
        return pp_push(stack_sp, &sv_undef);
    return pp_push(stack_sp, pp_bool(isatty(fd)));
}

OP* pp_fttext()
{
    int r = text_or_binary(true);
    return pp_push(stack_sp, r < 0 ? &sv_undef : pp_bool(r == 1));
}

// The complement of pp_fttext, except that passing false makes an empty file come back as 0. That
// is how both tests are true for it.
OP* pp_ftbinary()
{
    int r = text_or_binary(false);
    return pp_push(stack_sp, r < 0 ? &sv_undef : pp_bool(r == 0));
}

// File and directory operators: chdir, the list operators chmod, chown,
// unlink and utime, rename, link, symlink, readlink, mkdir, rmdir, chroot,
// and the directory streams (opendir, readdir, telldir, seekdir,
// rewinddir, closedir).  Each converts its operands, makes one call and
// leaves errno as the call set it.

namespace {

// 1 or 0 in the target, the result of the two-state file operators.
OP* push_status(SV** sp, bool ok) { return pp_push(sp, io_targ_int(ok ? 1 : 0)); }

// A path operand as a C string (the buffer stays valid for the call).
const char* path_of(SV* sv) { return SvPV_nolen(sv); }

// chmod, chown, unlink and utime: the first `fixed` operands are settings
// (setup reads them once and returns the call for one path), the rest
// paths; pushes how many calls succeeded.  With fewer than `least`
// operands nothing is read or called.
template <class Setup>
OP* each_path(const char* word, size_t fixed, size_t least, Setup setup)
{
    ListOperands args = list_operands();
    size_t size = args.arg.size();
    if (size)   // an empty list has no last operand to point at
        taint_operands(args.arg.data(), args.arg.data() + size - 1);
    taint_proper(no_security, word);
    I32 count = 0;
    // `least` can exceed `fixed`: chown with an owner and a group but no path has two operands,
    // needs three, and so pushes 0 without converting either.
    if (size >= least) {
        auto call = setup(args);
        // A failing path does not end the loop. With three paths of which the second is missing,
        // the other two are still processed and the result is 2.
        for (size_t i = fixed; i < size; ++i)
            if (call(path_of(args.arg[i])))
                ++count;
    }
    return pp_push(stack_sp, io_targ_int(count));
}

} // namespace

OP* pp_chdir()
{
    SV** sp = stack_sp;
    // Without an operand there is nothing of this operator's on the stack, so popping would take a
    // value belonging to someone else.
    SV* dir = io_maxarg() > 0 ? *sp-- : nullptr;
    stack_sp = sp;
    const char* path = dir ? path_of(dir) : "";
    if (!*path) {
        // no operand, or an empty one: home, then the old login directory
        path = nullptr;
        HV* env = envgv ? GvHV(envgv) : nullptr;
        // The order is the priority: LOGDIR is consulted only if HOME is absent or undefined.
        for (const char* name : {"HOME", "LOGDIR"}) {
            if (!env)
                break;
            SV** svp = hv_fetch(env, name, static_cast<I32>(std::strlen(name)), 0);
            if (svp && *svp && SvOK(*svp)) {
                path = path_of(*svp);
                break;
            }
        }
        // With neither variable usable chdir is not called, so errno has to be supplied here.
        if (!path) {
            errno = ENOENT;
            return push_status(stack_sp, false);
        }
    }
    taint_proper(no_security, "chdir");
    return push_status(stack_sp, chdir(path) >= 0);
}

OP* pp_chmod()
{
    return each_path("chmod", 1, 1, [](const ListOperands& args) {
        mode_t mode = static_cast<mode_t>(SvIV(args.arg[0]));
        // The mode is captured by value because the returned call outlives this lambda's locals.
        // The other operators built on each_path do the same.
        return [mode](const char* path) { return chmod(path, mode) == 0; };
    });
}

OP* pp_chown()
{
    return each_path("chown", 2, 3, [](const ListOperands& args) {
        // An operand of -1 converts to the all-ones id, which chown takes to mean "leave this one
        // unchanged".
        uid_t owner = static_cast<uid_t>(SvIV(args.arg[0]));
        gid_t group = static_cast<gid_t>(SvIV(args.arg[1]));
        return [owner, group](const char* path) { return chown(path, owner, group) == 0; };
    });
}

OP* pp_unlink()
{
    return each_path("unlink", 0, 0, [](const ListOperands&) {
        // root could unlink a directory and orphan its contents: only -U allows it
        bool guard_dirs = euid == 0 && !unsafe;
        return [guard_dirs](const char* path) {
            if (guard_dirs) {
                struct stat st;
                // lstat rather than stat, so that a symbolic link to a directory is seen as a link
                // and can still be removed.
                if (lstat(path, &st) < 0)
                    return false;
                if (S_ISDIR(st.st_mode)) {
                    errno = EISDIR;
                    return false;
                }
            }
            return unlink(path) == 0;
        };
    });
}

OP* pp_utime()
{
    return each_path("utime", 2, 3, [](const ListOperands& args) {
        struct utimbuf times;
        // Read as doubles, so times beyond the 32-bit range are not cut off. The cast drops any
        // fraction: 1.9 becomes 1.
        times.actime = static_cast<time_t>(SvNV(args.arg[0]));
        times.modtime = static_cast<time_t>(SvNV(args.arg[1]));
        return [times](const char* path) { return utime(path, &times) == 0; };
    });
}

namespace {

// rename, link and symlink: from, to.
template <int (*call)(const char*, const char*)>
OP* two_paths(const char* word)
{
    auto [from, to] = pop_two();
    // Reading the second path may run code (a FETCH, overloading, a
    // warning's hook) that assigns to the first: its text is copied first.
    std::string from_path = path_of(from);
    const char* to_path = path_of(to);
    taint_proper(no_security, word);
    return push_status(stack_sp, call(from_path.c_str(), to_path) >= 0);
}

} // namespace

OP* pp_rename() { return two_paths<::rename>("rename"); }
OP* pp_link() { return two_paths<::link>("link"); }
OP* pp_symlink() { return two_paths<::symlink>("symlink"); }

OP* pp_readlink()
{
    SV* path = pop_one();
    char target[2048];
    ssize_t len = readlink(path_of(path), target, sizeof target - 1);
    if (len < 0)
        return pp_push(stack_sp, &sv_undef);
    SV* targ = pp_targ();
    // readlink writes no terminator, so the returned length is the only record of where the text
    // ends.
    sv_setpvn(targ, target, static_cast<STRLEN>(len));
    return pp_push_targ(stack_sp, targ);
}

OP* pp_mkdir()
{
    auto [path, mode] = pop_two();
    // The mode is converted first. Once `name` has been obtained no other operand is converted, so
    // nothing can disturb its buffer before the call.
    mode_t bits = static_cast<mode_t>(SvIV(mode));
    const char* name = path_of(path);
    taint_proper(no_security, "mkdir");
    return push_status(stack_sp, mkdir(name, bits) >= 0);
}

OP* pp_rmdir()
{
    SV* path = pop_one();
    const char* name = path_of(path);
    taint_proper(no_security, "rmdir");
    return push_status(stack_sp, rmdir(name) >= 0);
}

OP* pp_chroot()
{
    SV* path = pop_one();
    const char* name = path_of(path);
    taint_proper(no_security, "chroot");
    return push_status(stack_sp, chroot(name) >= 0);
}

// ---- directory streams ----

namespace {

// Yields the slot itself, not a copy of the pointer, so opening and closing can assign through it.
DIR*& dirp_of(IO* io) { return reinterpret_cast<DIR*&>(IoDIRP(io)); }

// The open directory stream of a handle operand, or null with EBADF when
// errno does not already say why.
DIR* dir_stream(SV* sv)
{
    IO* io = io_of(io_handle(sv));
    DIR* dirp = io ? dirp_of(io) : nullptr;
    if (!dirp && !errno)
        errno = EBADF;
    return dirp;
}

// A stream position: kept exact as a string when it does not fit the
// program's integers (64-bit directory cookies).
SV* position_value(long pos)
{
    // For example, 2147483647 is returned as an integer and 2147483648 as the string "2147483648".
    if (pos >= -2147483647L - 1 && pos <= 2147483647L)
        return io_targ_int(pos);
    SV* targ = pp_targ();
    char text[32];
    std::snprintf(text, sizeof text, "%ld", pos);
    sv_setpv(targ, text);
    pp_set_magic(targ);
    return targ;
}

// Reverses position_value. Strings are parsed as integers because going through a double would
// round cookies above 2^53 and seek to the wrong place.
long position_of(SV* sv)
{
    if (SvPOK(sv))
        return std::strtol(SvPV_nolen(sv), nullptr, 10);
    return static_cast<long>(SvNV(sv));
}

} // namespace

OP* pp_open_dir()
{
    SV** sp = stack_sp;
    SV* path = sp[0];
    GV* gv = io_handle(sp[-1]);
    // Both operands are popped before the path is converted, and later pushes start from stack_sp,
    // which that conversion may have moved.
    stack_sp = sp - 2;
    const char* name = path_of(path);
    if (!gv) {
        errno = EBADF;
        return pp_push(stack_sp, &sv_undef);
    }
    IO* io = GvIOp(gv) ? GvIOp(gv) : GvIOp(gv_IOadd(gv));
    // Opening a handle again closes its earlier stream. The slot is cleared at once, so if opendir
    // fails the handle holds no stream instead of a pointer to a closed one.
    if (DIR*& dirp = dirp_of(io)) {
        closedir(dirp);
        dirp = nullptr;
    }
    DIR* opened = opendir(name);
    if (!opened)
        return pp_push(stack_sp, &sv_undef);
    dirp_of(io) = opened;
    return pp_push(stack_sp, &sv_yes);
}

OP* pp_readdir()
{
    SV** sp = stack_sp;
    SV* handle = *sp--;
    stack_sp = sp;
    bool want_list = running_want() == WANT_LIST;
    DIR* dirp = dir_stream(handle);
    // Without a stream, list context gets an empty list and scalar context undef.
    if (!dirp)
        return want_list ? op->op_next : pp_push(stack_sp, &sv_undef);
    // Scalar context reads one entry per call. The name is copied because the entry belongs to the
    // stream and the next readdir may overwrite it.
    if (!want_list) {
        struct dirent* entry = readdir(dirp);
        if (!entry)
            return pp_push(stack_sp, &sv_undef);
        return pp_push(stack_sp, sv_2mortal(newSVpv(entry->d_name, 0)));
    }
    // List context reads from the current position to the end, so entries already taken by scalar
    // reads do not appear again.
    while (struct dirent* entry = readdir(dirp)) {
        // XPUSHs may move the stack to make room, so the pointer is loaded and stored again for
        // each entry.
        sp = stack_sp;
        XPUSHs(sp, sv_2mortal(newSVpv(entry->d_name, 0)));
        stack_sp = sp;
    }
    return op->op_next;
}

OP* pp_telldir()
{
    SV* handle = pop_one();
    DIR* dirp = dir_stream(handle);
    if (!dirp)
        return pp_push(stack_sp, &sv_undef);
    long pos = telldir(dirp);
    if (pos < 0)
        return pp_push(stack_sp, &sv_undef);
    return pp_push(stack_sp, position_value(pos));
}

OP* pp_seekdir()
{
    auto [handle, where] = pop_two();
    // The position is converted before the stream is looked up. The conversion may run code that
    // closes the handle, and a pointer fetched earlier would then be stale.
    long pos = position_of(where);
    DIR* dirp = dir_stream(handle);
    if (!dirp)
        return pp_push(stack_sp, &sv_undef);
    seekdir(dirp, pos);
    return pp_push(stack_sp, &sv_yes);
}

OP* pp_rewinddir()
{
    SV* handle = pop_one();
    DIR* dirp = dir_stream(handle);
    if (!dirp)
        return pp_push(stack_sp, &sv_undef);
    // rewinddir reports no status, so having an open stream is all that success means here.
    rewinddir(dirp);
    return pp_push(stack_sp, &sv_yes);
}

OP* pp_closedir()
{
    SV* handle = pop_one();
    DIR* dirp = dir_stream(handle);
    if (!dirp)
        return pp_push(stack_sp, &sv_undef);
    // the stream is gone whatever closedir says
    dirp_of(io_of(io_handle(handle))) = nullptr;
    return pp_push(stack_sp, closedir(dirp) < 0 ? &sv_undef : &sv_yes);
}

} // namespace zarn
