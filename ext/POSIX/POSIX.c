/* The native half of POSIX: the errno names, wait flags, signal numbers and
 * limits of the host's headers as constant subroutines, and the calls
 * scripts reach for: floor, ceil, fmod, pow, strftime, mktime, setsid,
 * _exit, dup2 and the wait-status macros. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "../ext.h"

static const XsConstant posix_constants[] = {
    XS_CONSTANT(EPERM), XS_CONSTANT(ENOENT), XS_CONSTANT(ESRCH), XS_CONSTANT(EINTR),
    XS_CONSTANT(EIO), XS_CONSTANT(ENXIO), XS_CONSTANT(E2BIG), XS_CONSTANT(ENOEXEC),
    XS_CONSTANT(EBADF), XS_CONSTANT(ECHILD), XS_CONSTANT(EAGAIN), XS_CONSTANT(EWOULDBLOCK),
    XS_CONSTANT(ENOMEM), XS_CONSTANT(EACCES), XS_CONSTANT(EFAULT), XS_CONSTANT(EBUSY),
    XS_CONSTANT(EEXIST), XS_CONSTANT(EXDEV), XS_CONSTANT(ENODEV), XS_CONSTANT(ENOTDIR),
    XS_CONSTANT(EISDIR), XS_CONSTANT(EINVAL), XS_CONSTANT(ENFILE), XS_CONSTANT(EMFILE),
    XS_CONSTANT(ENOTTY), XS_CONSTANT(EFBIG), XS_CONSTANT(ENOSPC), XS_CONSTANT(ESPIPE),
    XS_CONSTANT(EROFS), XS_CONSTANT(EMLINK), XS_CONSTANT(EPIPE), XS_CONSTANT(EDOM),
    XS_CONSTANT(ERANGE), XS_CONSTANT(EDEADLK), XS_CONSTANT(ENAMETOOLONG), XS_CONSTANT(ENOLCK),
    XS_CONSTANT(ENOSYS), XS_CONSTANT(ENOTEMPTY), XS_CONSTANT(ELOOP), XS_CONSTANT(ENOMSG),
    XS_CONSTANT(EIDRM), XS_CONSTANT(ENOTSOCK), XS_CONSTANT(EADDRINUSE),
    XS_CONSTANT(EADDRNOTAVAIL), XS_CONSTANT(ENETUNREACH), XS_CONSTANT(ECONNABORTED),
    XS_CONSTANT(ECONNRESET), XS_CONSTANT(ENOBUFS), XS_CONSTANT(EISCONN), XS_CONSTANT(ENOTCONN),
    XS_CONSTANT(ETIMEDOUT), XS_CONSTANT(ECONNREFUSED), XS_CONSTANT(EHOSTUNREACH),
    XS_CONSTANT(EALREADY), XS_CONSTANT(EINPROGRESS),
    XS_CONSTANT(WNOHANG), XS_CONSTANT(WUNTRACED),
    XS_CONSTANT(SIGHUP), XS_CONSTANT(SIGINT), XS_CONSTANT(SIGQUIT), XS_CONSTANT(SIGILL),
    XS_CONSTANT(SIGABRT), XS_CONSTANT(SIGFPE), XS_CONSTANT(SIGKILL), XS_CONSTANT(SIGSEGV),
    XS_CONSTANT(SIGPIPE), XS_CONSTANT(SIGALRM), XS_CONSTANT(SIGTERM), XS_CONSTANT(SIGUSR1),
    XS_CONSTANT(SIGUSR2), XS_CONSTANT(SIGCHLD), XS_CONSTANT(SIGCONT), XS_CONSTANT(SIGSTOP),
    XS_CONSTANT(SIGTSTP),
    XS_CONSTANT(EXIT_SUCCESS), XS_CONSTANT(EXIT_FAILURE),
    XS_CONSTANT(STDIN_FILENO), XS_CONSTANT(STDOUT_FILENO), XS_CONSTANT(STDERR_FILENO),
    XS_CONSTANT(PATH_MAX), XS_CONSTANT(INT_MAX), XS_CONSTANT(INT_MIN), XS_CONSTANT(UINT_MAX),
};

static NV number_of(XsArgs a, I32 i) { return SvNV(xs_arg(a, i)); }

static void return_number(XsArgs a, NV n) { xs_return_one(a, Zarn_sv_2mortal(Zarn_newSVnv(n))); }

static void xs_floor(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_usage(a, 1, 1, "POSIX::floor(x)");
    return_number(a, floor(number_of(a, 0)));
}

static void xs_ceil(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_usage(a, 1, 1, "POSIX::ceil(x)");
    return_number(a, ceil(number_of(a, 0)));
}

static void xs_fmod(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_usage(a, 2, 2, "POSIX::fmod(x, y)");
    return_number(a, fmod(number_of(a, 0), number_of(a, 1)));
}

static void xs_pow(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_usage(a, 2, 2, "POSIX::pow(x, y)");
    return_number(a, pow(number_of(a, 0), number_of(a, 1)));
}

/* The broken-down time of the operands from `first` on: sec, min, hour,
 * mday, mon, year, then optional wday, yday, isdst (isdst -1 when absent). */
static struct tm tm_of(XsArgs a, I32 first)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_sec = (int)SvIV(xs_arg(a, first));
    t.tm_min = (int)SvIV(xs_arg(a, first + 1));
    t.tm_hour = (int)SvIV(xs_arg(a, first + 2));
    t.tm_mday = (int)SvIV(xs_arg(a, first + 3));
    t.tm_mon = (int)SvIV(xs_arg(a, first + 4));
    t.tm_year = (int)SvIV(xs_arg(a, first + 5));
    t.tm_wday = a.items > first + 6 ? (int)SvIV(xs_arg(a, first + 6)) : -1;
    t.tm_yday = a.items > first + 7 ? (int)SvIV(xs_arg(a, first + 7)) : -1;
    t.tm_isdst = a.items > first + 8 ? (int)SvIV(xs_arg(a, first + 8)) : -1;
    return t;
}

/* strftime(FORMAT, sec, min, hour, mday, mon, year, [wday, yday, isdst]):
 * the fields are made consistent first (a day of month past its end moves
 * into the next month, the weekday and day of year follow the date). */
static void xs_strftime(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_usage(a, 7, 10, "POSIX::strftime(fmt, sec, min, hour, mday, mon, year, wday = -1, "
                       "yday = -1, isdst = -1)");
    STRLEN flen;
    const char* format = SvPV(xs_arg(a, 0), &flen);
    struct tm t = tm_of(a, 1);
    struct tm normal = t;
    normal.tm_isdst = 0;
    time_t when = timegm(&normal);
    if (when != (time_t)-1) {
        int isdst = t.tm_isdst;
        t = normal;
        t.tm_isdst = isdst;
    }
    if (flen == 0) {
        xs_return_one(a, Zarn_sv_2mortal(Zarn_newSVpv("", 0)));
        return;
    }
    /* An empty result is ambiguous: grow until the text fits or the room
     * is far past anything the format could make. */
    size_t room = 256;
    char* buf = NULL;
    size_t len = 0;
    for (; room <= flen * 1024 + 4096; room *= 2) {
        char* bigger = (char*)realloc(buf, room);
        if (!bigger)
            break;
        buf = bigger;
        len = strftime(buf, room, format, &t);
        if (len > 0)
            break;
    }
    SV* result = Zarn_sv_2mortal(Zarn_newSVpv(buf ? buf : "", (STRLEN)len));
    free(buf);
    xs_return_one(a, result);
}

/* mktime(sec, min, hour, mday, mon, year, [wday, yday, isdst]): seconds
 * since the epoch of a local time, or undefined. */
static void xs_mktime(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_usage(a, 6, 9, "POSIX::mktime(sec, min, hour, mday, mon, year, wday = 0, yday = 0, "
                      "isdst = -1)");
    struct tm t = tm_of(a, 0);
    tzset();
    time_t when = mktime(&t);
    if (when == (time_t)-1)
        xs_return_undef(a);
    else
        xs_return_one(a, xs_mortal_int((long long)when));
}

static void xs_setsid(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_usage(a, 0, 0, "POSIX::setsid()");
    pid_t sid = setsid();
    if (sid < 0)
        xs_return_undef(a);
    else
        xs_return_one(a, xs_mortal_int(sid));
}

/* _exit(STATUS): ends the process at once: no END blocks, no flushing. */
static void xs__exit(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_usage(a, 1, 1, "POSIX::_exit(status)");
    _exit((int)SvIV(xs_arg(a, 0)));
}

static void xs_dup2(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_usage(a, 2, 2, "POSIX::dup2(fd1, fd2)");
    int fd = dup2((int)SvIV(xs_arg(a, 0)), (int)SvIV(xs_arg(a, 1)));
    if (fd < 0)
        xs_return_undef(a);
    else if (fd == 0)
        xs_return_one(a, Zarn_sv_2mortal(Zarn_newSVpv("0 but true", 0)));
    else
        xs_return_one(a, xs_mortal_int(fd));
}

/* The wait-status macros: one status operand, an integer result. */
#define WAIT_MACRO(name)                                                  \
    static void xs_##name(CV* cv)                                         \
    {                                                                     \
        (void)cv;                                                         \
        XsArgs a = xs_args();                                             \
        xs_usage(a, 1, 1, "POSIX::" #name "(status)");                    \
        int status = (int)SvIV(xs_arg(a, 0));                             \
        xs_return_one(a, xs_mortal_int(name(status)));                    \
    }
WAIT_MACRO(WIFEXITED)
WAIT_MACRO(WEXITSTATUS)
WAIT_MACRO(WIFSIGNALED)
WAIT_MACRO(WTERMSIG)
WAIT_MACRO(WIFSTOPPED)
WAIT_MACRO(WSTOPSIG)
#undef WAIT_MACRO

static const XsFunction posix_functions[] = {
    {"floor", xs_floor},
    {"ceil", xs_ceil},
    {"fmod", xs_fmod},
    {"pow", xs_pow},
    {"strftime", xs_strftime},
    {"mktime", xs_mktime},
    {"setsid", xs_setsid},
    {"_exit", xs__exit},
    {"dup2", xs_dup2},
    {"WIFEXITED", xs_WIFEXITED},
    {"WEXITSTATUS", xs_WEXITSTATUS},
    {"WIFSIGNALED", xs_WIFSIGNALED},
    {"WTERMSIG", xs_WTERMSIG},
    {"WIFSTOPPED", xs_WIFSTOPPED},
    {"WSTOPSIG", xs_WSTOPSIG},
};

void boot_POSIX(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_define_constants("POSIX", "EXPORT", posix_constants, XS_COUNT(posix_constants));
    xs_define_functions("POSIX", posix_functions, XS_COUNT(posix_functions), __FILE__);
    xs_return_one(a, &Zarn_sv_yes);
}
