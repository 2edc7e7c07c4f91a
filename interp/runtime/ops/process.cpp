// Running commands: exec with or without the shell, pipes to and from
// commands (and forks of the interpreter itself), and the bookkeeping of
// child statuses reaped before anybody asked for them.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "compiler/toke_internal.h"
#include "values/magic.h"
#include "driver/driver.h"
#include "runtime/doio.h"
#include "support/diag.h"
#include "support/taint.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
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

} // namespace zarn
