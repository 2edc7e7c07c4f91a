// %SIG: storing an element installs a disposition or a hook; a signal whose
// element names a subroutine is caught by sighandler, which records it; its
// handler runs at the next safe point, on a stack of its own.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "state/stacks.h"
#include "state/state.h"
#include "support/callflags.h"
#include "support/diag.h"
#include "values/av.h"
#include "values/callout.h"
#include "values/hv.h"
#include "values/magic.h"
#include "values/regexp.h"
#include "values/sv_internal.h"
#include "values/tmps.h"

namespace zarn {

const char* const sig_name[] = {
    "ZERO", "HUP",  "INT",  "QUIT", "ILL",  "TRAP", "ABRT",   "BUS",  "FPE",   "KILL", "USR1",
    "SEGV", "USR2", "PIPE", "ALRM", "TERM", "STKFLT", "CHLD", "CONT", "STOP",  "TSTP", "TTIN",
    "TTOU", "URG",  "XCPU", "XFSZ", "VTALRM", "PROF", "WINCH", "IO",  "PWR",   "UNUSED",
    "IOT",  "CLD",  "POLL", nullptr,
};
static const int sig_num[] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 6,  17, 29,
};

I32 whichsig(const char* name)
{
    for (int i = 1; sig_name[i]; ++i)
        if (std::strcmp(name, sig_name[i]) == 0)
            return sig_num[i];
    return 0;
}

namespace {

// Signals that arrived and whose handlers wait for the next safe point:
// the run loop's next step, a running match's next step, or the end of a
// blocking call that holds signals.  The operating system's handler only
// records them here.
volatile sig_atomic_t arrived[NSIG];

void run_handler(int sig);

} // namespace

void run_deferred_signal()
{
    if (signals_held)
        return;   // the blocking call runs them when it returns
    sig_pending = 0;
    reg_interrupt = 0;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!arrived[sig])
            continue;
        arrived[sig] = 0;
        try {
            run_handler(sig);
        } catch (...) {
            sig_pending = SIGNAL_WAITING;   // a handler that died leaves the others waiting
            throw;
        }
    }
}

namespace {

void run_handler(int sig)
{
    const char* name = sig > 0 && sig < 32 ? sig_name[sig] : "ZERO";
    if (!siggv)
        return;
    HV* sigs = GvHVn(siggv);
    SV** svp = hv_fetch(sigs, name, static_cast<I32>(std::strlen(name)), 1);
    HV* st;
    GV* gv = nullptr;
    CV* cv = svp ? sv_2cv(*svp, &st, &gv, 1) : nullptr;
    if ((!cv || !CvROOT(cv)) && (sig == SIGCHLD)) {
        const char* other = std::strcmp(name, "CHLD") == 0 ? "CLD" : "CHLD";
        if (SV** osvp = hv_fetch(sigs, other, static_cast<I32>(std::strlen(other)), 0)) {
            cv = sv_2cv(*osvp, &st, &gv, 1);
        }
    }
    if (!cv || (!CvROOT(cv) && !CvXSUB(cv))) {
        if (dowarn)
            warn("SIG%s handler \"%s\" not defined.\n", name, gv ? GvNAME(GvEGVx(gv)) : "__ANON__");
        return;
    }
    SV* arg = sv_2mortal(newSVpv(name, 0));
    Callout call;
    call.code = reinterpret_cast<SV*>(cv);
    call.args = &arg;
    call.nargs = 1;
    // The outermost handler runs on the signal stack (goto knows it).
    if (stack != signalstack)
        call.on_stack = signalstack;
    int saved_errno = errno;
    run_callout(call);
    errno = saved_errno;
}

void install(int sig, void (*handler)(int))
{
    struct sigaction act {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    // An alarm is meant to interrupt a blocking call.
    act.sa_flags = sig == SIGALRM ? 0 : SA_RESTART;
    sigaction(sig, &act, nullptr);
}

SV** hook_slot(const char* name)
{
    if (std::strcmp(name, "__DIE__") == 0)
        return &diehook;
    if (std::strcmp(name, "__WARN__") == 0)
        return &warnhook;
    if (std::strcmp(name, "__PARSE__") == 0)
        return &parsehook;
    croak("No such hook: %s", name);
}

} // namespace

void sighandler(int sig)
{
    if (sig > 0 && sig < NSIG)
        arrived[sig] = 1;
    reg_interrupt_hook = run_deferred_signal;
    reg_interrupt = 1;
    sig_pending = SIGNAL_WAITING;
}

int magic_setsig(SV* sv, MAGIC* mg)
{
    const char* name = mg->mg_text;
    if (!name)
        return 0;
    SV** hook = nullptr;
    int sig = 0;
    if (*name == '_') {
        hook = hook_slot(name);
        if (*hook) {
            SV* old = *hook;
            *hook = nullptr;
            sv_free(old);
        }
    } else {
        sig = whichsig(name);
        if (!sig) {
            if (dowarn || std::strcmp(name, "ALARM") == 0)
                warn("No such signal: SIG%s", name);
            return 0;
        }
    }
    if (SvTYPE(sv) == SVt_PVGV || SvROK(sv)) {
        if (hook)
            *hook = sv_newref(sv);
        else
            install(sig, sighandler);
        return 0;
    }
    STRLEN len;
    const char* s = SvPV(sv, len);
    if (std::strcmp(s, "IGNORE") == 0) {
        if (!hook)
            install(sig, SIG_IGN);
    } else if (!len || std::strcmp(s, "DEFAULT") == 0) {
        if (!hook)
            install(sig, SIG_DFL);
    } else {
        if (!std::strchr(s, ':') && !std::strchr(s, '\'')) {
            std::string full = "main::";
            full.append(s, len);
            sv_setpvn(sv, full.data(), full.size());
        }
        if (hook)
            *hook = sv_newref(sv);
        else
            install(sig, sighandler);
    }
    return 0;
}

MGVTBL vtbl_sig = {nullptr, nullptr, nullptr, nullptr, nullptr};
MGVTBL vtbl_sigelem = {nullptr, magic_setsig, nullptr, nullptr, nullptr};

static const bool vtbls_installed = [] {
    magic_vtbls[U8('S')] = &vtbl_sig;
    magic_vtbls[U8('s')] = &vtbl_sigelem;
    return true;
}();

} // namespace zarn
