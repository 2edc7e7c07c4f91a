// File and directory operators: chdir, the list operators chmod, chown,
// unlink and utime, rename, link, symlink, readlink, mkdir, rmdir, chroot,
// and the directory streams (opendir, readdir, telldir, seekdir,
// rewinddir, closedir).  Each converts its operands, makes one call and
// leaves errno as the call set it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "compiler/opcode.h"
#include "driver/driver.h"
#include "runtime/doio.h"
#include "runtime/pp.h"
#include "runtime/pp_io.h"
#include "support/diag.h"
#include "support/taint.h"

namespace zarn {

namespace {

// 1 or 0 in the target, the result of the two-state file operators.
OP* push_status(SV** sp, bool ok) { return io_return(sp, io_targ_int(ok ? 1 : 0)); }

// The operands of a list operator, copied off the argument stack: magic
// run by converting them may move it.
struct ListOperands {
    std::vector<SV*> items;
    explicit ListOperands()
    {
        SV** mark = stack_base + POPMARK();
        items.assign(mark + 1, stack_sp + 1);
        stack_sp = mark;
    }
    size_t size() const { return items.size(); }
    SV* operator[](size_t i) const { return items[i]; }
};

// A path operand as a C string (the buffer stays valid for the call).
const char* path_of(SV* sv) { return SvPV_nolen(sv); }

} // namespace

OP* pp_chdir()
{
    SV** sp = stack_sp;
    SV* dir = io_maxarg() > 0 ? *sp-- : nullptr;
    stack_sp = sp;
    const char* path = dir ? path_of(dir) : "";
    if (!*path) {
        // no operand, or an empty one: home, then the old login directory
        path = nullptr;
        HV* env = envgv ? GvHV(envgv) : nullptr;
        for (const char* name : {"HOME", "LOGDIR"}) {
            if (!env)
                break;
            SV** svp = hv_fetch(env, name, static_cast<I32>(std::strlen(name)), 0);
            if (svp && *svp && SvOK(*svp)) {
                path = path_of(*svp);
                break;
            }
        }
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
    ListOperands args;
    taint_operands(args.items.data(), args.items.data() + args.size() - 1);
    taint_proper(no_security, "chmod");
    I32 count = 0;
    if (args.size() >= 1) {
        mode_t mode = static_cast<mode_t>(SvIV(args[0]));
        for (size_t i = 1; i < args.size(); ++i)
            if (chmod(path_of(args[i]), mode) == 0)
                ++count;
    }
    return io_return(stack_sp, io_targ_int(count));
}

OP* pp_chown()
{
    ListOperands args;
    taint_operands(args.items.data(), args.items.data() + args.size() - 1);
    taint_proper(no_security, "chown");
    I32 count = 0;
    if (args.size() >= 3) {
        uid_t owner = static_cast<uid_t>(SvIV(args[0]));
        gid_t group = static_cast<gid_t>(SvIV(args[1]));
        for (size_t i = 2; i < args.size(); ++i)
            if (chown(path_of(args[i]), owner, group) == 0)
                ++count;
    }
    return io_return(stack_sp, io_targ_int(count));
}

OP* pp_unlink()
{
    ListOperands args;
    taint_operands(args.items.data(), args.items.data() + args.size() - 1);
    taint_proper(no_security, "unlink");
    // root could unlink a directory and orphan its contents: only -U allows it
    bool guard_dirs = euid == 0 && !unsafe;
    I32 count = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const char* path = path_of(args[i]);
        if (guard_dirs) {
            struct stat st;
            if (lstat(path, &st) < 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                continue;
            }
        }
        if (unlink(path) == 0)
            ++count;
    }
    return io_return(stack_sp, io_targ_int(count));
}

OP* pp_utime()
{
    ListOperands args;
    taint_operands(args.items.data(), args.items.data() + args.size() - 1);
    taint_proper(no_security, "utime");
    I32 count = 0;
    if (args.size() >= 3) {
        struct utimbuf times;
        times.actime = static_cast<time_t>(SvNV(args[0]));
        times.modtime = static_cast<time_t>(SvNV(args[1]));
        for (size_t i = 2; i < args.size(); ++i)
            if (utime(path_of(args[i]), &times) == 0)
                ++count;
    }
    return io_return(stack_sp, io_targ_int(count));
}

namespace {

// rename, link and symlink: from, to.
template <int (*call)(const char*, const char*)>
OP* two_paths(const char* word)
{
    SV** sp = stack_sp;
    SV* to = sp[0];
    SV* from = sp[-1];
    stack_sp = sp - 2;
    const char* from_path = path_of(from);
    const char* to_path = path_of(to);
    taint_proper(no_security, word);
    return push_status(stack_sp, call(from_path, to_path) >= 0);
}

} // namespace

OP* pp_rename() { return two_paths<::rename>("rename"); }
OP* pp_link() { return two_paths<::link>("link"); }
OP* pp_symlink() { return two_paths<::symlink>("symlink"); }

OP* pp_readlink()
{
    SV** sp = stack_sp;
    SV* path = *sp--;
    stack_sp = sp;
    char target[2048];
    ssize_t len = readlink(path_of(path), target, sizeof target - 1);
    if (len < 0)
        return io_return(stack_sp, &sv_undef);
    SV* targ = pp_targ();
    sv_setpvn(targ, target, static_cast<STRLEN>(len));
    pp_set_magic(targ);
    return io_return(stack_sp, targ);
}

OP* pp_mkdir()
{
    SV** sp = stack_sp;
    SV* mode = sp[0];
    SV* path = sp[-1];
    stack_sp = sp - 2;
    mode_t bits = static_cast<mode_t>(SvIV(mode));
    const char* name = path_of(path);
    taint_proper(no_security, "mkdir");
    return push_status(stack_sp, mkdir(name, bits) >= 0);
}

OP* pp_rmdir()
{
    SV** sp = stack_sp;
    SV* path = *sp--;
    stack_sp = sp;
    const char* name = path_of(path);
    taint_proper(no_security, "rmdir");
    return push_status(stack_sp, rmdir(name) >= 0);
}

OP* pp_chroot()
{
    SV** sp = stack_sp;
    SV* path = *sp--;
    stack_sp = sp;
    const char* name = path_of(path);
    taint_proper(no_security, "chroot");
    return push_status(stack_sp, chroot(name) >= 0);
}

// ---- directory streams ----

namespace {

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
    if (pos >= -2147483647L - 1 && pos <= 2147483647L)
        return io_targ_int(pos);
    SV* targ = pp_targ();
    char text[32];
    std::snprintf(text, sizeof text, "%ld", pos);
    sv_setpv(targ, text);
    pp_set_magic(targ);
    return targ;
}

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
    stack_sp = sp - 2;
    const char* name = path_of(path);
    if (!gv) {
        errno = EBADF;
        return io_return(stack_sp, &sv_undef);
    }
    IO* io = GvIOp(gv) ? GvIOp(gv) : GvIOp(gv_IOadd(gv));
    if (DIR*& dirp = dirp_of(io)) {
        closedir(dirp);
        dirp = nullptr;
    }
    DIR* opened = opendir(name);
    if (!opened)
        return io_return(stack_sp, &sv_undef);
    dirp_of(io) = opened;
    return io_return(stack_sp, &sv_yes);
}

OP* pp_readdir()
{
    SV** sp = stack_sp;
    SV* handle = *sp--;
    stack_sp = sp;
    bool want_list = io_want() == WANT_LIST;
    DIR* dirp = dir_stream(handle);
    if (!dirp)
        return want_list ? op->op_next : io_return(stack_sp, &sv_undef);
    if (!want_list) {
        struct dirent* entry = readdir(dirp);
        if (!entry)
            return io_return(stack_sp, &sv_undef);
        return io_return(stack_sp, sv_2mortal(newSVpv(entry->d_name, 0)));
    }
    while (struct dirent* entry = readdir(dirp)) {
        sp = stack_sp;
        XPUSHs(sp, sv_2mortal(newSVpv(entry->d_name, 0)));
        stack_sp = sp;
    }
    return op->op_next;
}

OP* pp_telldir()
{
    SV** sp = stack_sp;
    SV* handle = *sp--;
    stack_sp = sp;
    DIR* dirp = dir_stream(handle);
    if (!dirp)
        return io_return(stack_sp, &sv_undef);
    long pos = telldir(dirp);
    if (pos < 0)
        return io_return(stack_sp, &sv_undef);
    return io_return(stack_sp, position_value(pos));
}

OP* pp_seekdir()
{
    SV** sp = stack_sp;
    SV* where = sp[0];
    SV* handle = sp[-1];
    stack_sp = sp - 2;
    long pos = position_of(where);
    DIR* dirp = dir_stream(handle);
    if (!dirp)
        return io_return(stack_sp, &sv_undef);
    seekdir(dirp, pos);
    return io_return(stack_sp, &sv_yes);
}

OP* pp_rewinddir()
{
    SV** sp = stack_sp;
    SV* handle = *sp--;
    stack_sp = sp;
    DIR* dirp = dir_stream(handle);
    if (!dirp)
        return io_return(stack_sp, &sv_undef);
    rewinddir(dirp);
    return io_return(stack_sp, &sv_yes);
}

OP* pp_closedir()
{
    SV** sp = stack_sp;
    SV* handle = *sp--;
    stack_sp = sp;
    DIR* dirp = dir_stream(handle);
    if (!dirp)
        return io_return(stack_sp, &sv_undef);
    // the stream is gone whatever closedir says
    dirp_of(io_of(io_handle(handle))) = nullptr;
    return io_return(stack_sp, closedir(dirp) < 0 ? &sv_undef : &sv_yes);
}

} // namespace zarn
