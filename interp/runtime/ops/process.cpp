// The process room.  The engine (runtime/doio.h): exec with or without
// the shell, pipes to and from commands (and forks of the interpreter
// itself), and the bookkeeping of child statuses reaped before anybody
// asked for them.  The operators: backticks, glob, system, exec and warn;
// fork, wait, waitpid, kill and the process-group and priority calls.
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "compiler/opcode.h"
#include "compiler/toke_internal.h"
#include "driver/driver.h"
#include "runtime/doio.h"
#include "runtime/pp.h"
#include "runtime/ops/io.h"
#include "support/diag.h"
#include "support/taint.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/magic.h"
#include "values/sv.h"

namespace zarn {

namespace {

constexpr const char* SH_PATH = "/bin/sh";
constexpr const char* SHELL_SPECIALS = "$&*(){}[]'\";\\|?<>~`\n";

inline bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)); }
inline bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)); }

bool run_shell(const char* cmd)
{
    execl(SH_PATH, "sh", "-c", cmd, static_cast<char*>(nullptr));
    return false;
}

// "/bin/csh -c[f] 'text'": runs csh on the text directly.  Returns only
// when the command is not of that form (false) or the exec failed (true).
bool try_csh(const char* cmd)
{
    if (!cshname)
        return false;
    size_t len = std::strlen(cshname);
    if (std::strncmp(cmd, cshname, len) != 0 || std::strncmp(cmd + len, " -c", 3) != 0)
        return false;
    const char* s = cmd + len + 3;
    std::string flags = "-c";
    if (*s == 'f') {
        flags += 'f';
        ++s;
    }
    if (*s == ' ')
        ++s;
    if (*s != '\'')
        return false;
    std::string text(s + 1);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.empty() || text.back() != '\'')
        return false;
    text.pop_back();
    execl(cshname, "csh", flags.c_str(), text.c_str(), static_cast<char*>(nullptr));
    return true;
}

// A leading NAME=value: the shell must do the assignment.
bool starts_with_assignment(const char* s)
{
    if (!is_alpha(*s) && *s != '_')
        return false;
    while (std::isalnum(static_cast<unsigned char>(*s)) || *s == '_')
        ++s;
    return *s == '=';
}

// Saves a signal's disposition and ignores it for the lifetime of the
// object (while the parent waits for a child).
struct IgnoreSignal {
    int sig;
    struct sigaction saved;
    explicit IgnoreSignal(int s) : sig(s)
    {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(sig, &ign, &saved);
    }
    ~IgnoreSignal() { sigaction(sig, &saved, nullptr); }
    IgnoreSignal(const IgnoreSignal&) = delete;
    IgnoreSignal& operator=(const IgnoreSignal&) = delete;
};

} // namespace

void do_execfree()
{
    if (Argv) {
        safefree(Argv);
        Argv = nullptr;
    }
    if (Cmd) {
        safefree(Cmd);
        Cmd = nullptr;
    }
}

bool do_exec(const char* incmd)
{
    const char* cmd = incmd;
    while (*cmd && is_space(*cmd))
        ++cmd;

    flush_before_fork();
    if (try_csh(cmd))
        return false;

    if ((cmd[0] == '.' && is_space(cmd[1])) || (std::strncmp(cmd, "exec", 4) == 0 && is_space(cmd[4])) ||
        starts_with_assignment(cmd))
        return run_shell(cmd);

    const char* s = cmd;
    for (; *s; ++s) {
        if (*s == ' ' || is_alpha(*s) || !std::strchr(SHELL_SPECIALS, *s))
            continue;
        if (*s == '\n' && !s[1])
            break;   // a final newline only ends the command
        return run_shell(cmd);
    }

    do_execfree();
    size_t n = static_cast<size_t>(s - cmd);
    Argv = static_cast<char**>(safemalloc((n / 2 + 2) * sizeof(char*)));
    Cmd = savepvn(cmd, static_cast<STRLEN>(n));
    char** a = Argv;
    for (char* p = Cmd; *p;) {
        while (*p && is_space(*p))
            ++p;
        if (*p)
            *a++ = p;
        while (*p && !is_space(*p))
            ++p;
        if (*p)
            *p++ = '\0';
    }
    *a = nullptr;
    if (Argv[0]) {
        execvp(Argv[0], Argv);
        if (errno == ENOEXEC) {
            do_execfree();
            return run_shell(cmd);
        }
        if (dowarn)
            warn("Can't exec \"%s\": %s", Argv[0], std::strerror(errno));
    }
    do_execfree();
    return false;
}

bool do_aexec(SV* really, SV** mark, SV** sp)
{
    if (sp > mark) {
        do_execfree();
        Argv = static_cast<char**>(safemalloc(static_cast<size_t>(sp - mark + 1) * sizeof(char*)));
        char** a = Argv;
        while (++mark <= sp) {
            if (*mark && SvOK(*mark))
                *a++ = SvPV_nolen(*mark);
            else
                *a++ = const_cast<char*>("");
        }
        *a = nullptr;
        const char* program = Argv[0];
        if (really) {
            const char* r = SvPV_nolen(really);
            if (*r)
                program = r;
        }
        flush_before_fork();
        execvp(program, Argv);
        if (dowarn)
            warn("Can't exec \"%s\": %s", program, std::strerror(errno));
    }
    do_execfree();
    return false;
}

FILE* my_popen(const char* cmd, const char* mode)
{
    bool doexec = std::strcmp(cmd, "-") != 0;
    if (doexec)
        taint_env();
    taint_proper("Insecure %s%s", "EXEC");
    int p[2];
    if (pipe(p) < 0)
        return nullptr;
    const int This = *mode == 'w';   // the parent's end
    const int that = !This;          // the child's end
    flush_before_fork();
    pid_t pid;
    while ((pid = fork()) < 0) {
        if (errno != EAGAIN) {
            int e = errno;
            close(p[0]);
            close(p[1]);
            errno = e;
            if (!doexec)
                croak("Can't fork");
            return nullptr;
        }
        sleep(5);
    }
    if (pid == 0) {
        close(p[This]);
        const int want = *mode == 'r' ? 1 : 0;
        if (p[that] != want) {
            dup2(p[that], want);
            close(p[that]);
        }
        if (doexec) {
            try {
                do_exec(cmd);
            } catch (...) {
            }
            _exit(1);
        }
        if (GV* tmpgv = gv_fetchpv("$", GV_ADD, SVt_PV))
            sv_setiv(GvSV(tmpgv), static_cast<IV>(getpid()));
        forkprocess = 0;
        if (pidstatus)
            hv_clear(pidstatus);   // no children here
        return nullptr;
    }
    do_execfree();
    close(p[that]);
    if (p[that] < p[This]) {
        dup2(p[This], p[that]);
        close(p[This]);
        p[This] = p[that];
    }
    if (!fdpid)
        fdpid = newAV();
    sv_setiv(*av_fetch(fdpid, p[This], 1), static_cast<IV>(pid));
    forkprocess = static_cast<I32>(pid);
    return fdopen(p[This], mode);
}

I32 my_pclose(FILE* ptr)
{
    int fd = fileno(ptr);
    int pid = 0;
    if (fdpid && fd >= 0) {
        SV** svp = av_fetch(fdpid, fd, 0);
        if (svp && SvOK(*svp))
            pid = static_cast<int>(SvIV(*svp));
        av_store(fdpid, fd, newSV(0));
    }
    std::fclose(ptr);
    int status = 0;
    I32 result;
    {
        IgnoreSignal hup(SIGHUP), intr(SIGINT), quit(SIGQUIT);
        do {
            result = wait4pid(pid, &status, 0);
        } while (result == -1 && errno == EINTR);
    }
    return result < 0 ? result : status;
}

I32 wait4pid(int pid, int* statusp, int flags)
{
    if (!pid)
        return -1;
    if (pidstatus) {
        if (pid > 0) {
            char spid[16];
            int len = std::snprintf(spid, sizeof spid, "%d", pid);
            SV** svp = hv_fetch(pidstatus, spid, len, 0);
            if (svp && *svp != &sv_undef && SvOK(*svp)) {
                *statusp = static_cast<int>(SvIV(*svp));
                (void)hv_delete(pidstatus, spid, len, HV_DELETE_DISCARD);
                return pid;
            }
        } else {
            hv_iterinit(pidstatus);
            if (HE* entry = hv_iternext(pidstatus)) {
                I32 klen;
                const char* k = hv_iterkey(entry, &klen);
                std::string key(k, static_cast<size_t>(klen));
                SV* sv = hv_iterval(pidstatus, entry);
                *statusp = static_cast<int>(SvIV(sv));
                hv_iterinit(pidstatus);
                (void)hv_delete(pidstatus, key.data(), klen, HV_DELETE_DISCARD);
                return std::atoi(key.c_str());
            }
        }
    }
    // A handler that dies must not unwind through waitpid: it runs when the
    // call returns (restarted calls go on waiting for the child meanwhile).
    ++signals_held;
    I32 got = static_cast<I32>(waitpid(pid, statusp, flags));
    int saved_errno = errno;
    if (--signals_held == 0)
        deferred_signal_check();
    errno = saved_errno;
    return got;
}

void pidgone(int pid, int status)
{
    if (!pidstatus)
        pidstatus = newHV();
    char spid[16];
    int len = std::snprintf(spid, sizeof spid, "%d", pid);
    hv_store(pidstatus, spid, len, newSViv(status), 0);
}

// Process operators: backticks, glob (through csh), system and exec; and
// warn, the operator that reports on standard error without stopping.

namespace {

// Trims a line's buffer to its length + 1 when more than 20 bytes are spare.
void trim_spare(SV* sv)
{
    if (SvLEN(sv) > SvCUR(sv) + 21) {
        SvPVX(sv) = static_cast<char*>(saferealloc(SvPVX(sv), SvCUR(sv) + 1));
        SvLEN(sv) = SvCUR(sv) + 1;
    }
}

// The operands of system or exec, off the argument stack (converting them
// may run magic that moves it).  Slot 0 stands for the mark.
std::vector<SV*> take_list()
{
    SV** mark = stack_base + POPMARK();
    std::vector<SV*> args(mark, stack_sp + 1);
    args[0] = nullptr;
    stack_sp = mark;
    return args;
}

// The checks before system or exec runs anything: one string goes to the
// shell and must be clean; a list needs only a safe PATH when the program
// is looked up in it.
void taint_command(std::vector<SV*>& args, const char* word)
{
    if (!tainting || args.size() < 2)
        return;
    bool stacked = op->op_flags & OPFLAG_STACKED_OPERAND;
    if (!stacked && args.size() == 2) {
        (void)SvPV_nolen(args[1]);
        taint_env();
        taint_proper(no_security, word);
        return;
    }
    const char* program = SvPV_nolen(args[1]);
    if (*program != '/')
        taint_env();
}

// exec LIST, exec {PROGRAM} LIST or exec STRING; returns only on failure.
bool exec_list(std::vector<SV*>& args)
{
    SV** mark = args.data();
    SV** sp = mark + (args.size() - 1);
    if (op->op_flags & OPFLAG_STACKED_OPERAND) {
        SV* really = *++mark;
        return do_aexec(really, mark, sp);
    }
    if (sp - mark != 1)
        return do_aexec(nullptr, mark, sp);
    return do_exec(SvPV_nolen(*sp));
}

} // namespace

OP* pp_backtick()
{
    SV* cmdsv = *stack_sp--;
    const char* cmd = SvPV_nolen(cmdsv);
    taint_proper(no_security, "``");
    SV** sp;
    I32 want = running_want();
    SV* targ = pp_targ();
    FILE* fp = my_popen(cmd, "r");
    if (!fp) {
        statusvalue = static_cast<U32>(-1);
        if (want == WANT_LIST)
            return op->op_next;
        return pp_push(stack_sp, &sv_undef);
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
    return pp_push_targ(stack_sp, targ);
}

// The reading operator runs the csh command on the op's own handle and
// returns its NUL-separated names, with $/ a NUL for the while.
OP* pp_glob()
{
    OPEN_SCOPE();
    save_sptr(reinterpret_cast<SV**>(&last_in_gv));
    last_in_gv = static_cast<GV*>(*stack_sp--);
    save_sptr(&rs);
    rs = sv_2mortal(newSVpv("", 1));   // one NUL byte
    OP* next = do_readline();
    CLOSE_SCOPE();
    return next;
}

OP* pp_system()
{
    std::vector<SV*> args = take_list();
    taint_command(args, "system");
    flush_before_fork();
    // From the fork until the child is reaped a handler waits (see
    // wait4pid): one that dies then leaves neither a zombie nor SIGINT ignored.
    ++signals_held;
    pid_t childpid;
    while ((childpid = fork()) == -1) {
        if (errno != EAGAIN) {
            --signals_held;
            return pp_push(stack_sp, io_targ_int(-1));
        }
        sleep(5);
    }
    if (childpid == 0) {
        // the child only execs: a failure leaves it with status 255
        try {
            exec_list(args);
        } catch (...) {
        }
        _exit(-1);
    }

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
    {
        int saved_errno = errno;
        if (--signals_held == 0)
            deferred_signal_check();
        errno = saved_errno;
    }
    long long value;
    if (result < 0) {
        statusvalue = static_cast<U32>(-1);
        value = -1;
    } else {
        statusvalue = static_cast<U32>(status) & 0xffff;
        value = statusvalue;
    }
    return pp_push(stack_sp, io_targ_int(value));
}

OP* pp_exec()
{
    std::vector<SV*> args = take_list();
    taint_command(args, "exec");
    bool value = exec_list(args);
    return pp_push(stack_sp, io_targ_int(value ? 1 : 0));
}

OP* pp_warn()
{
    // by index: a value's magic may move the stack
    I32 markix = POPMARK();
    I32 top = static_cast<I32>(stack_sp - stack_base);
    std::string text;
    for (I32 i = markix + 1; i <= top; ++i) {
        SV* item = stack_base[i];
        if (!item)
            continue;
        STRLEN len;
        const char* s = SvPV(item, len);
        text.append(s, len);
    }
    stack_sp = stack_base + markix;
    if (text.empty()) {
        SV* err = errgv ? GvSV(errgv) : nullptr;
        if (err && SvPOK(err) && SvCUR(err)) {
            sv_catpv(err, "\t...caught");
            text.assign(SvPVX(err), SvCUR(err));
        }
    }
    if (text.empty())
        text = "Warning: something's wrong";
    warn("%s", text.c_str());
    return pp_push(stack_sp, &sv_yes);
}

// Process operators: fork, wait, waitpid, kill, getppid, getpgrp,
// setpgrp, getpriority and setpriority.

namespace {

OP* push_status(SV** sp, bool ok) { return pp_push(sp, io_targ_int(ok ? 1 : 0)); }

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
    return pp_push(stack_sp, io_targ_int(pid));
}

} // namespace

OP* pp_fork()
{
    flush_before_fork();
    pid_t childpid = fork();
    if (childpid < 0)
        return pp_push(stack_sp, &sv_undef);
    if (childpid == 0) {
        if (GV* tmpgv = gv_fetchpv("$", GV_ADD, SVt_PV)) {
            sv_setiv(GvSV(tmpgv), static_cast<IV>(getpid()));
            pp_set_magic(GvSV(tmpgv));
        }
        if (pidstatus)
            hv_clear(pidstatus);   // the parent's children are not ours
    }
    return pp_push(stack_sp, io_targ_int(childpid));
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
    auto [pid, flags] = pop_two();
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
            signo = signo == INT_MIN ? INT_MAX : -signo;   // no signal: kill fails with EINVAL
        for (size_t i = 1; i < args.size(); ++i) {
            int target = static_cast<int>(SvIV(args[i]));
            int rc;
            if (group)
                rc = target == INT_MIN ? (errno = ESRCH, -1) : killpg(target < 0 ? -target : target, signo);
            else
                rc = kill(target, signo);
            if (rc == 0)
                ++count;
        }
    }
    return pp_push(stack_sp, io_targ_int(count));
}

OP* pp_getppid() { return pp_push(stack_sp, io_targ_int(getppid())); }

OP* pp_getpgrp()
{
    SV** sp = stack_sp;
    SV* pid = io_maxarg() > 0 ? *sp-- : nullptr;
    stack_sp = sp;
    if (pid && SvIV(pid) != 0)
        croak("POSIX getpgrp can't take an argument");
    return pp_push(stack_sp, io_targ_int(getpgrp()));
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
    auto [which, who] = pop_two();
    int which_n = static_cast<int>(SvIV(which));
    id_t who_n = static_cast<id_t>(SvIV(who));
    errno = 0;   // -1 is also a priority: $! tells them apart
    int value = getpriority(static_cast<__priority_which_t>(which_n), who_n);
    return pp_push(stack_sp, io_targ_int(value));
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
