// %SIG: storing an element installs a disposition or a hook; a signal whose
// element names a subroutine is caught by sighandler, which calls it on a
// stack of its own.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "state/stacks.h"
#include "state/state.h"
#include "support/callflags.h"
#include "support/diag.h"
#include "values/av.h"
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

// A signal that arrived while a match was running waits for the match's
// next step (the matcher then runs it outside the signal context).
volatile sig_atomic_t deferred_sig;

void run_handler(int sig);

} // namespace

I32 signals_held;

void run_deferred_signal()
{
    int sig = deferred_sig;
    if (!sig)
        return;
    deferred_sig = 0;
    reg_interrupt = 0;
    run_handler(sig);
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
    if (!signalstack) {
        signalstack = newAV();
        AvFLAGS(signalstack) &= ~(AV_OWNS | AV_CAN_OWN);
        av_extend(signalstack, 30);
        av_fill(signalstack, 0);
    }
    // A handler may leave by die: the signal must not stay blocked then.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);

    AV* oldstack = stack;
    OP* saved_op = op;
    COP* saved_cop = curcop;
    bool switched = oldstack != signalstack;
    if (switched) {
        AvFILLp(signalstack) = 0;
        switch_stack(oldstack, signalstack);
    }
    struct Back {
        AV* oldstack;
        bool switched;
        OP* saved_op;
        COP* saved_cop;
        ~Back()
        {
            if (switched)
                switch_stack(signalstack, oldstack);
            op = saved_op;
            curcop = saved_cop;
        }
    } back{oldstack, switched, saved_op, saved_cop};
    SV** sp = stack_sp;
    PUSHMARK(sp);
    EXTEND(sp, 1);
    *++sp = sv_2mortal(newSVpv(name, 0));
    stack_sp = sp;
    int saved_errno = errno;
    zarn_call_sv(reinterpret_cast<SV*>(cv), CALL_DISCARD);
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
    if (rx_stack_floor || signals_held) {
        // Inside the matcher: let it call us back at its next step (or the
        // blocking call that holds signals: it runs the handler on return).
        deferred_sig = sig;
        reg_interrupt_hook = run_deferred_signal;
        reg_interrupt = 1;
        return;
    }
    run_handler(sig);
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
