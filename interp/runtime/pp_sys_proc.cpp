// Process operators: fork, wait, waitpid, kill, getppid, getpgrp,
// setpgrp, getpriority and setpriority.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "compiler/opcode.h"
#include "driver/driver.h"
#include "runtime/doio.h"
#include "runtime/pp.h"
#include "runtime/pp_io.h"
#include "support/diag.h"
#include "support/taint.h"
#include "values/magic.h"

namespace zarn {

namespace {

OP* push_status(SV** sp, bool ok) { return io_return(sp, io_targ_int(ok ? 1 : 0)); }

// Whether pid is the child of a piped handle that has not been closed:
// only such a child's status is kept for the close to find.
bool is_pipe_child(int pid)
{
    if (!fdpid)
        return false;
    for (I32 fd = 0; fd <= AvFILL(fdpid); ++fd) {
        SV** svp = av_fetch(fdpid, fd, 0);
        if (svp && *svp && SvOK(*svp) && SvIV(*svp) == pid)
            return true;
    }
    return false;
}

// Ends wait and waitpid: $? is the reaped child's status, -1 when none.
OP* reaped(int pid, int status)
{
    statusvalue = pid > 0 ? static_cast<U32>(status) & 0xffff : static_cast<U32>(-1);
    return io_return(stack_sp, io_targ_int(pid));
}

} // namespace

OP* pp_fork()
{
    flush_before_fork();
    pid_t childpid = fork();
    if (childpid < 0)
        return io_return(stack_sp, &sv_undef);
    if (childpid == 0) {
        if (GV* tmpgv = gv_fetchpv("$", GV_ADD, SVt_PV)) {
            sv_setiv(GvSV(tmpgv), static_cast<IV>(getpid()));
            pp_set_magic(GvSV(tmpgv));
        }
        if (pidstatus)
            hv_clear(pidstatus);   // the parent's children are not ours
    }
    return io_return(stack_sp, io_targ_int(childpid));
}

OP* pp_wait()
{
    int status = 0;
    ++signals_held;   // a dying handler must not unwind through wait()
    int pid = static_cast<int>(wait(&status));
    int saved_errno = errno;
    --signals_held;   // wait() is never called with signals already held
    // a piped handle's child reaped here still owes its close a status;
    // recording any other would make a later waitpid report it twice
    if (pid > 0 && is_pipe_child(pid))
        pidgone(pid, status);
    deferred_signal_check();
    errno = saved_errno;
    return reaped(pid, status);
}

OP* pp_waitpid()
{
    SV** sp = stack_sp;
    SV* flags = sp[0];
    SV* pid = sp[-1];
    stack_sp = sp - 2;
    int wanted = static_cast<int>(SvIV(pid));
    int how = static_cast<int>(SvIV(flags));
    int status = 0;
    int got = static_cast<int>(wait4pid(wanted, &status, how));
    return reaped(got, status);
}

OP* pp_kill()
{
    SV** mark = stack_base + POPMARK();
    std::vector<SV*> args(mark + 1, stack_sp + 1);
    stack_sp = mark;
    if (!args.empty())
        taint_operands(args.data(), args.data() + args.size() - 1);
    taint_proper(no_security, "kill");
    I32 count = 0;
    if (!args.empty()) {
        SV* signal_sv = args[0];
        const char* text = SvPV_nolen(signal_sv);
        int signo;
        if (std::isupper(static_cast<unsigned char>(*text))) {
            const char* name = std::strncmp(text, "SIG", 3) == 0 ? text + 3 : text;
            signo = static_cast<int>(whichsig(name));
            if (signo == 0)
                croak("Unrecognized signal name \"%s\"", name);
        } else {
            signo = static_cast<int>(SvIV(signal_sv));
        }
        bool group = signo < 0;
        if (group)
            signo = -signo;
        for (size_t i = 1; i < args.size(); ++i) {
            int target = static_cast<int>(SvIV(args[i]));
            int rc = group ? killpg(target < 0 ? -target : target, signo) : kill(target, signo);
            if (rc == 0)
                ++count;
        }
    }
    return io_return(stack_sp, io_targ_int(count));
}

OP* pp_getppid() { return io_return(stack_sp, io_targ_int(getppid())); }

OP* pp_getpgrp()
{
    SV** sp = stack_sp;
    SV* pid = io_maxarg() > 0 ? *sp-- : nullptr;
    stack_sp = sp;
    if (pid && SvIV(pid) != 0)
        croak("POSIX getpgrp can't take an argument");
    return io_return(stack_sp, io_targ_int(getpgrp()));
}

OP* pp_setpgrp()
{
    SV** sp = stack_sp;
    int count = io_maxarg();
    SV* operands[2] = {nullptr, nullptr};
    for (int i = count - 1; i >= 0 && i < 2; --i)
        operands[i] = *sp--;
    stack_sp = sp;
    for (SV* sv : operands)
        if (sv && SvIV(sv) != 0)
            croak("POSIX setpgrp can't take an argument");
    taint_proper(no_security, "setpgrp");
    return push_status(stack_sp, setpgid(0, 0) >= 0);
}

OP* pp_getpriority()
{
    SV** sp = stack_sp;
    SV* who = sp[0];
    SV* which = sp[-1];
    stack_sp = sp - 2;
    int which_n = static_cast<int>(SvIV(which));
    id_t who_n = static_cast<id_t>(SvIV(who));
    errno = 0;   // -1 is also a priority: $! tells them apart
    int value = getpriority(static_cast<__priority_which_t>(which_n), who_n);
    return io_return(stack_sp, io_targ_int(value));
}

OP* pp_setpriority()
{
    SV** sp = stack_sp;
    SV* prio = sp[0];
    SV* who = sp[-1];
    SV* which = sp[-2];
    stack_sp = sp - 3;
    int which_n = static_cast<int>(SvIV(which));
    id_t who_n = static_cast<id_t>(SvIV(who));
    int prio_n = static_cast<int>(SvIV(prio));
    taint_proper(no_security, "setpriority");
    return push_status(stack_sp, setpriority(static_cast<__priority_which_t>(which_n), who_n, prio_n) >= 0);
}

} // namespace zarn
