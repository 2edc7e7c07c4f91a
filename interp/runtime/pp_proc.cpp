// Process operators: backticks, glob (through csh), system and exec; and
// warn, the operator that reports on standard error without stopping.
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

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
            return io_return(stack_sp, io_targ_int(-1));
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
    return io_return(stack_sp, io_targ_int(value));
}

OP* pp_exec()
{
    std::vector<SV*> args = take_list();
    taint_command(args, "exec");
    bool value = exec_list(args);
    return io_return(stack_sp, io_targ_int(value ? 1 : 0));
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
    return io_return(stack_sp, &sv_yes);
}

} // namespace zarn
