// The stat cache and the operators on it: stat, lstat and the -X tests.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compiler/opcode.h"
#include "driver/driver.h"
#include "runtime/doio.h"
#include "runtime/pp_io.h"
#include "support/diag.h"

namespace zarn {

namespace {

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
        statgv = gv;
        sv_setpv(stat_name_sv(), "");
        laststype = OP_stat;
        return laststatval = fstat(fileno(IoIFP(io)), &statcache);
    }
    if (gv == defgv)
        return laststatval;
    if (dowarn)
        warn("Stat on unopened file <%s>", GvNAME(GvGP(gv) ? GvEGVx(gv) : gv));
    statgv = nullptr;
    sv_setpv(stat_name_sv(), "");
    return laststatval = -1;
}

I32 stat_name(SV* sv, bool link)
{
    const char* s = SvPV_nolen(sv);
    statgv = nullptr;
    sv_setpv(stat_name_sv(), s);
    laststype = link ? OP_lstat : OP_stat;
    laststatval = link ? lstat(s, &statcache) : stat(s, &statcache);
    if (laststatval < 0 && dowarn && std::strchr(s, '\n'))
        warn(warn_nl, link ? "lstat" : "stat");
    return laststatval;
}

} // namespace

I32 my_stat()
{
    SV** sp = stack_sp;
    if (op->op_flags & OPFLAG_AS_CONTAINER) {
        EXTEND(sp, 1);
        stack_sp = sp;
        return stat_handle(cGVOP(op)->op_gv);
    }
    SV* sv = *sp--;
    stack_sp = sp;
    if (GV* gv = io_handle(sv))
        return stat_handle(gv);
    return stat_name(sv, false);
}

I32 my_lstat()
{
    SV** sp = stack_sp;
    if (op->op_flags & OPFLAG_AS_CONTAINER) {
        EXTEND(sp, 1);
        stack_sp = sp;
        if (cGVOP(op)->op_gv != defgv)
            croak("You can't use -l on a filehandle");
        if (laststype != OP_lstat)
            croak("The stat preceding -l _ wasn't an lstat");
        return laststatval;
    }
    SV* sv = *sp--;
    stack_sp = sp;
    return stat_name(sv, true);
}

namespace {

SV* mortal_count(unsigned long long v)
{
    return sv_2mortal(v <= 2147483647ULL ? newSViv(static_cast<IV>(v)) : newSVnv(static_cast<NV>(v)));
}

SV* mortal_time(long long v)
{
    return sv_2mortal(v >= -2147483647LL - 1 && v <= 2147483647LL ? newSViv(static_cast<IV>(v))
                                                                   : newSVnv(static_cast<NV>(v)));
}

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
    if (io_want() != WANT_LIST)
        return io_return(sp, result < 0 ? &sv_undef : &sv_yes);
    if (result < 0) {
        stack_sp = sp;
        return op->op_next;
    }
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
    stack_sp = sp;
    return op->op_next;
}

// ---- -r -w -x -R -W -X ----

bool ingroup(gid_t testgid, bool effective)
{
    if (testgid == static_cast<gid_t>(effective ? egid : gid))
        return true;
    gid_t groups[32];
    int n = getgroups(32, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == testgid)
            return true;
    return false;
}

bool cando(mode_t bit, bool effective, const struct stat* st)
{
    uid_t who = static_cast<uid_t>(effective ? euid : uid);
    if (who == 0) {
        if (bit == S_IXUSR)
            return (st->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) || S_ISDIR(st->st_mode);
        return true;
    }
    if (st->st_uid == who)
        return st->st_mode & bit;
    if (ingroup(st->st_gid, effective))
        return st->st_mode & (bit >> 3);
    return st->st_mode & (bit >> 6);
}

// Runs the stat of a file test; false (undef pushed) when it failed.
inline bool test_stat(I32 result, OP** next)
{
    if (result >= 0)
        return true;
    *next = io_return(stack_sp, &sv_undef);
    return false;
}

template <class F>
OP* file_test(F pred)
{
    OP* next;
    if (!test_stat(my_stat(), &next))
        return next;
    return io_return(stack_sp, pp_bool(pred(statcache)));
}

OP* access_test(mode_t bit, bool effective)
{
    OP* next;
    if (!test_stat(my_stat(), &next))
        return next;
    return io_return(stack_sp, pp_bool(cando(bit, effective, &statcache)));
}

OP* age_test(time_t stat_time)
{
    SV* targ = pp_targ();
    sv_setnv(targ, (static_cast<NV>(basetime) - static_cast<NV>(stat_time)) / 86400.0);
    pp_set_magic(targ);
    return io_return(stack_sp, targ);
}

// -T and -B: is the block text?
bool looks_like_text(const unsigned char* s, STRLEN len)
{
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
        if (S_ISDIR(statcache.st_mode))
            return 0;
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
    laststatval = fstat(fd, &statcache);
    if (laststatval < 0) {
        close(fd);
        return -1;
    }
    unsigned char block[512];
    ssize_t got = read(fd, block, sizeof block);
    close(fd);
    if (got <= 0) {
        if (S_ISDIR(statcache.st_mode) && want_text)
            return 0;
        return want_text ? 1 : 0;
    }
    return looks_like_text(block, static_cast<STRLEN>(got)) ? 1 : 0;
}

} // namespace

OP* pp_stat() { return stat_common(false); }
OP* pp_lstat() { return stat_common(true); }

OP* pp_ftrread() { return access_test(S_IRUSR, false); }
OP* pp_ftrwrite() { return access_test(S_IWUSR, false); }
OP* pp_ftrexec() { return access_test(S_IXUSR, false); }
OP* pp_fteread() { return access_test(S_IRUSR, true); }
OP* pp_ftewrite() { return access_test(S_IWUSR, true); }
OP* pp_fteexec() { return access_test(S_IXUSR, true); }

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

OP* pp_ftsize()
{
    OP* next;
    if (!test_stat(my_stat(), &next))
        return next;
    return io_return(stack_sp, io_targ_int(statcache.st_size));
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

OP* pp_ftlink()
{
    OP* next;
    if (!test_stat(my_lstat(), &next))
        return next;
    return io_return(stack_sp, pp_bool(S_ISLNK(statcache.st_mode)));
}

OP* pp_fttty()
{
    SV** sp = stack_sp;
    GV* gv;
    const char* name = "";
    if (op->op_flags & OPFLAG_AS_CONTAINER) {
        gv = cGVOP(op)->op_gv;
    } else {
        SV* sv = *sp--;
        gv = io_handle(sv);
        if (!gv) {
            name = SvPV_nolen(sv);
            gv = gv_fetchpv(name, 0, SVt_PVIO);
            if (gv && SvTYPE(gv) != SVt_PVGV)
                gv = nullptr;
        }
    }
    stack_sp = sp;
    int fd;
    IO* io = io_of(gv);
    if (io && IoIFP(io))
        fd = fileno(IoIFP(io));
    else if (*name >= '0' && *name <= '9')
        fd = std::atoi(name);
    else
        return io_return(sp, &sv_undef);
    return io_return(sp, pp_bool(isatty(fd)));
}

OP* pp_fttext()
{
    int r = text_or_binary(true);
    return io_return(stack_sp, r < 0 ? &sv_undef : pp_bool(r == 1));
}

OP* pp_ftbinary()
{
    int r = text_or_binary(false);
    return io_return(stack_sp, r < 0 ? &sv_undef : pp_bool(r == 0));
}

} // namespace zarn
