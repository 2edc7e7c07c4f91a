// Process operators: backticks, system and exec.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "compiler/opcode.h"
#include "driver/driver.h"
#include "runtime/doio.h"
#include "runtime/pp_io.h"
#include "support/diag.h"

namespace zarn {

namespace {

// Trims a line's buffer to its length + 1 when more than 20 bytes are spare.
void trim_spare(SV* sv)
{
    if (SvLEN(sv) > SvCUR(sv) + 21) {
        SvPVX(sv) = static_cast<char*>(saferealloc(SvPVX(sv), SvCUR(sv) + 1));
        SvLEN(sv) = SvCUR(sv) + 1;
    }
}

// Runs the child's side of system: exec, and a status of 255 if that fails.
[[noreturn]] void system_child(SV** mark, SV** sp)
{
    try {
        if (op->op_flags & OPFLAG_STACKED_OPERAND) {
            SV* really = *++mark;
            do_aexec(really, mark, sp);
        } else if (sp - mark != 1) {
            do_aexec(nullptr, mark, sp);
        } else {
            do_exec(SvPV_nolen(*sp));
        }
    } catch (...) {
    }
    _exit(-1);
}

} // namespace

OP* pp_backtick()
{
    SV** sp = stack_sp;
    const char* cmd = SvPV_nolen(*sp--);
    stack_sp = sp;
    I32 want = io_want();
    SV* targ = pp_targ();
    FILE* fp = my_popen(cmd, "r");
    if (!fp) {
        statusvalue = static_cast<U32>(-1);
        if (want == WANT_LIST)
            return op->op_next;
        return io_return(stack_sp, &sv_undef);
    }
    if (want == WANT_LIST) {
        for (;;) {
            SV* line = newSV(80);
            if (!sv_gets(line, fp, 0)) {
                SvREFCNT_dec(line);
                break;
            }
            trim_spare(line);
            sp = stack_sp;
            EXTEND(sp, 1);
            *++sp = sv_2mortal(line);
            stack_sp = sp;
        }
    } else {
        sv_setpvn(targ, "", 0);
        while (sv_gets(targ, fp, static_cast<I32>(SvCUR(targ)))) {
        }
    }
    statusvalue = static_cast<U32>(my_pclose(fp)) & 0xffff;
    if (want == WANT_LIST)
        return op->op_next;
    pp_set_magic(targ);
    return io_return(stack_sp, targ);
}

OP* pp_system()
{
    SV** mark = stack_base + POPMARK();
    SV** sp = stack_sp;
    SV** origmark = mark;
    flush_before_fork();
    pid_t childpid;
    while ((childpid = fork()) == -1) {
        if (errno != EAGAIN) {
            stack_sp = origmark;
            return io_return(origmark, io_targ_int(-1));
        }
        sleep(5);
    }
    if (childpid == 0)
        system_child(mark, sp);

    int status = 0;
    I32 result;
    {
        struct sigaction ign {}, saved_int, saved_quit;
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(SIGINT, &ign, &saved_int);
        sigaction(SIGQUIT, &ign, &saved_quit);
        do {
            result = wait4pid(childpid, &status, 0);
        } while (result == -1 && errno == EINTR);
        sigaction(SIGINT, &saved_int, nullptr);
        sigaction(SIGQUIT, &saved_quit, nullptr);
    }
    do_execfree();
    long long value;
    if (result < 0) {
        statusvalue = static_cast<U32>(-1);
        value = -1;
    } else {
        statusvalue = static_cast<U32>(status) & 0xffff;
        value = statusvalue;
    }
    stack_sp = origmark;
    return io_return(origmark, io_targ_int(value));
}

OP* pp_exec()
{
    SV** mark = stack_base + POPMARK();
    SV** sp = stack_sp;
    SV** origmark = mark;
    bool value;
    if (op->op_flags & OPFLAG_STACKED_OPERAND) {
        SV* really = *++mark;
        value = do_aexec(really, mark, sp);
    } else if (sp - mark != 1) {
        value = do_aexec(nullptr, mark, sp);
    } else {
        value = do_exec(SvPV_nolen(*sp));
    }
    stack_sp = origmark;
    return io_return(origmark, io_targ_int(value ? 1 : 0));
}

} // namespace zarn
