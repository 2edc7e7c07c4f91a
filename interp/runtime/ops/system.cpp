// The system room: time, times, localtime, gmtime, sleep and alarm, and the
// idioms the socket, IPC, database and control rooms share (ops/system.h).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <sys/times.h>
#include <unistd.h>

#include "compiler/opcode.h"
#include "runtime/pp.h"
#include "runtime/ops/io.h"
#include "runtime/ops/system.h"
#include "support/diag.h"

namespace zarn {

// Reads the clocks and timers for the running program, and holds the helpers that carry operands
// and results between the argument stack and system calls. Operators pop and convert their
// operands first and push afterwards, since a conversion may call out and move the stack.
// localtime and gmtime share broken_down_time, which takes the C converter as an argument, while
// sleep and alarm share the range check of seconds_operand. For a byte buffer, sized_buffer comes
// before the call that writes into it and buffer_filled after it.
int handle_fd(GV* gv, const char* closed)
{
    IO* io = io_of(gv);
    if (io && IoIFP(io))
        return fileno(IoIFP(io));
    if (dowarn && closed)
        warn(closed, gv ? GvNAME(GvGP(gv) ? GvEGVx(gv) : gv) : "");
    // Set after the warning, so the caller finds EBADF whatever warn did to errno.
    errno = EBADF;
    return -1;
}

ListOperands list_operands()
{
    // With the mark at slot 4 and the top at slot 7, arg holds slots 5 to 7 and count is 3.
    // Nothing above the mark gives an empty vector and count 0.
    SV** mark = stack_base + POPMARK();
    ListOperands operands{std::vector<SV*>(mark + 1, stack_sp + 1), static_cast<I32>(stack_sp - mark)};
    stack_sp = mark;
    return operands;
}

SV* mortal_int(long long value)
{
    SV* sv = (value >= -2147483647LL - 1 && value <= 2147483647LL)
                 ? newSViv(static_cast<IV>(value))
                 : newSVnv(static_cast<NV>(value));
    return sv_2mortal(sv);
}

char* sized_buffer(SV* sv, STRLEN size)
{
    if (!SvOK(sv))
        sv_setpvn(sv, "", 0);   // an undefined buffer is no mistake here
    STRLEN old;
    SvPV_force(sv, old);
    // Growing may move the bytes, so the pointer is taken from here. A longer old string is cut:
    // 10 bytes sized to 4 keep their first 4.
    char* buf = sv_grow(sv, size + 1);
    if (old < size)
        std::memset(buf + old, 0, size - old);
    SvCUR_set(sv, size);
    buf[size] = '\0';
    SvPOK_only(sv);
    return buf;
}

void buffer_filled(SV* sv, STRLEN size)
{
    // The buffer must already have room for size + 1 bytes. Length and flags are settled before
    // set magic runs, as it reads the value.
    SvCUR_set(sv, size);
    SvPVX(sv)[size] = '\0';
    SvPOK_only(sv);
    pp_set_magic(sv);
}

OP* push_count_or_undef(long long count)
{
    return pp_push(stack_sp, count < 0 ? &sv_undef : io_targ_int(count));
}

OP* push_true_result(long long rc)
{
    if (rc < 0)
        return pp_push(stack_sp, &sv_undef);
    SV* targ = pp_targ();
    // This string is true yet counts as 0 in arithmetic, so success with 0 differs from failure.
    if (rc == 0)
        sv_setpv(targ, "0 but true");
    else
        return pp_push(stack_sp, io_targ_int(rc));
    return pp_push_targ(stack_sp, targ);
}

namespace {

const char* const day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void push_mortal_int(SV**& sp, long long value) { XPUSHs(sp, mortal_int(value)); }

// localtime and gmtime: the broken-down time as nine integers, or as the
// ctime-like text in scalar context.
OP* broken_down_time(struct tm* (*convert)(const time_t*, struct tm*))
{
    time_t when;
    bool valid = true;
    if (io_maxarg() > 0) {
        NV seconds = SvNV(pop_one());
        // time_t is wider than the program's integers: times past 2038 work
        valid = std::isfinite(seconds) && seconds > -9.2e18 && seconds < 9.2e18;
        // Casting a double outside the 64-bit range is undefined, hence the check. The cast drops
        // a fraction toward zero: -1.5 becomes -1.
        when = valid ? static_cast<time_t>(seconds) : 0;
    } else {
        when = std::time(nullptr);
    }
    SV** sp = stack_sp;   // read after the conversion, which may move the stack
    bool want_list = running_want() == WANT_LIST;
    struct tm parts;
    if (!valid || !convert(&when, &parts)) {
        errno = EOVERFLOW;
        // The operand is already popped, so pushing nothing leaves an empty list.
        return want_list ? op->op_next : pp_push(sp, &sv_undef);
    }
    if (!want_list) {
        char text[64];
        // tm_year counts from 1900: gmtime(0) ends in 1970 here, while the list below keeps the
        // raw 70.
        std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %lld", day_names[parts.tm_wday],
                      month_names[parts.tm_mon], parts.tm_mday, parts.tm_hour, parts.tm_min,
                      parts.tm_sec, static_cast<long long>(parts.tm_year) + 1900);
        SV* targ = pp_targ();
        sv_setpv(targ, text);
        return pp_push_targ(sp, targ);
    }
    EXTEND(sp, 9);
    push_mortal_int(sp, parts.tm_sec);
    push_mortal_int(sp, parts.tm_min);
    push_mortal_int(sp, parts.tm_hour);
    push_mortal_int(sp, parts.tm_mday);
    push_mortal_int(sp, parts.tm_mon);
    push_mortal_int(sp, parts.tm_year);
    push_mortal_int(sp, parts.tm_wday);
    push_mortal_int(sp, parts.tm_yday);
    push_mortal_int(sp, parts.tm_isdst);
    return pp_next(sp);
}

// The operand of sleep and alarm as a count of seconds; a negative or
// absurd count is refused (cast to unsigned it would wait for ever).
bool seconds_operand(SV* sv, unsigned* seconds)
{
    NV n = SvNV(sv);
    // The negated test also refuses NaN, which fails every comparison. 2.9 passes and becomes 2;
    // -0.5 is refused.
    if (!(n >= 0) || n > 4294967295.0) {
        errno = EINVAL;
        return false;
    }
    *seconds = static_cast<unsigned>(n);
    return true;
}

} // namespace

OP* pp_time() { return pp_push(stack_sp, io_targ_int(static_cast<long long>(std::time(nullptr)))); }

OP* pp_tms()
{
    SV** sp = stack_sp;
    struct tms usage;
    times(&usage);
    NV ticks = static_cast<NV>(sysconf(_SC_CLK_TCK));
    if (ticks <= 0)
        ticks = 100;
    if (running_want() != WANT_LIST) {
        // Scalar context gives the user time alone: 250 ticks at 100 a second are 2.5.
        return pp_push(sp, sv_2mortal(newSVnv(static_cast<NV>(usage.tms_utime) / ticks)));
    }
    EXTEND(sp, 4);
    for (clock_t value : {usage.tms_utime, usage.tms_stime, usage.tms_cutime, usage.tms_cstime})
        *++sp = sv_2mortal(newSVnv(static_cast<NV>(value) / ticks));
    return pp_next(sp);
}

OP* pp_localtime()
{
    tzset();   // localtime_r need not notice a changed $ENV{TZ}
    return broken_down_time(localtime_r);
}
OP* pp_gmtime() { return broken_down_time(gmtime_r); }

OP* pp_sleep()
{
    SV** sp = stack_sp;
    SV* operand = io_maxarg() > 0 ? *sp-- : nullptr;
    stack_sp = sp;
    unsigned seconds = 0;
    if (operand && !seconds_operand(operand, &seconds))
        return pp_push(stack_sp, io_targ_int(0));
    time_t before = std::time(nullptr);
    if (operand)
        sleep(seconds);
    else
        pause();
    time_t after = std::time(nullptr);
    // Measured in whole clock seconds, so a sleep cut short by a signal reports the time that
    // passed, not the time asked for.
    return pp_push(stack_sp, io_targ_int(static_cast<long long>(after - before)));
}

OP* pp_alarm()
{
    SV* operand = pop_one();
    unsigned seconds;
    if (!seconds_operand(operand, &seconds))
        return pp_push(stack_sp, &sv_undef);
    // alarm returns the seconds left on an earlier alarm, or 0; an operand of 0 cancels the
    // pending one.
    return pp_push(stack_sp, io_targ_int(alarm(seconds)));
}

} // namespace zarn
