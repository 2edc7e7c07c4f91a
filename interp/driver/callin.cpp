// The call-in interface: native code (the driver, extensions, hooks) reaches
// the program's variables and calls its subroutines, methods and code
// strings.  Each call drives the entersub, method or entereval operator
// with a temporary op of its own and runs the loop until the callee returns.
#include <cstring>
#include <string>

#include "state/ops.h"
#include "compiler/op_build.h"
#include "compiler/opcode.h"
#include "compiler/toke.h"
#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "runtime/cx.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "support/diag.h"
#include "support/callflags.h"
#include "values/av.h"
#include "values/callout.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/sv.h"

namespace zarn {

SV* zarn_get_sv(const char* name, I32 create)
{
    GV* gv = gv_fetchpv(name, create, SVt_PV);
    return gv ? GvSV(gv) : nullptr;
}

AV* zarn_get_av(const char* name, I32 create)
{
    GV* gv = gv_fetchpv(name, create, SVt_PVAV);
    if (create)
        return GvAVn(gv);
    return gv ? GvAV(gv) : nullptr;
}

HV* zarn_get_hv(const char* name, I32 create)
{
    GV* gv = gv_fetchpv(name, create, SVt_PVHV);
    if (create)
        return GvHVn(gv);
    return gv ? GvHV(gv) : nullptr;
}

CV* zarn_get_cv(const char* name, I32 create)
{
    GV* gv = gv_fetchpv(name, create, SVt_PVCV);
    if (create && !GvCV(gv)) {
        // As "sub NAME;": a declared subroutine without a body.
        return newSUB(start_subparse(), newSVOP(OP_const, 0, newSVpv(name, 0)), nullptr, nullptr);
    }
    return gv ? GvCV(gv) : nullptr;
}

static U8 call_flags(I32 flags)
{
    U8 f = OPFLAG_WANT_KNOWN;
    if (!(flags & CALL_NOARGS))
        f |= OPFLAG_STACKED_OPERAND;
    if (flags & WANT_LIST)
        f |= OPFLAG_WANT_LIST;
    return f;
}

// Enters an eval block as the eval operator would, for CALL_EVAL.
static void enter_call_eval(LOGOP* myop, I32 flags)
{
    myop->op_other = myop;
    --markstack_ptr;   // the mark is out of the way while the block is pushed
    U8 want = (myop->op_flags & OPFLAG_WANT_LIST) ? WANT_LIST : WANT_SCALAR;
    OPEN_SCOPE();
    MARK_TEMPS();
    push_return(myop->op_next);
    CONTEXT* cx = push_context(CXt_EVAL);
    cx->blk.saved_sp = static_cast<I32>(stack_sp - stack_base);
    cx->blk.saved_cop = curcop;
    cx->blk.saved_retstack_ix = retstack_ix;
    cx->blk.saved_mark_offset = static_cast<I32>(markstack_ptr - markstack);
    cx->blk.saved_scopestack_ix = scopestack_ix;
    cx->blk.saved_curpm = curpm;
    cx->blk.want = want;
    cx->blk.eval.saved_in_eval = in_eval;
    cx->blk.eval.entry_op_type = myop->op_type;
    cx->blk.eval.file_name = nullptr;
    cx->blk.eval.saved_eval_root = eval_root;
    cx->blk.eval.saved_linestr = linestr;
    eval_root = myop;
    in_eval = (flags & CALL_KEEPERR) ? (1 | 4) : 1;
    if (!(flags & CALL_KEEPERR))
        sv_setpvn(GvSV(errgv), "", 0);
    ++markstack_ptr;
}

// Pops the eval block of enter_call_eval when a die has not done so.
static void leave_call_eval(I32 scope_at_entry)
{
    if (scopestack_ix <= scope_at_entry)
        return;
    CONTEXT* cx = &cxstack[cxstack_ix--];
    curcop = cx->blk.saved_cop;
    markstack_ptr = markstack + cx->blk.saved_mark_offset;
    scopestack_ix = cx->blk.saved_scopestack_ix;
    retstack_ix = cx->blk.saved_retstack_ix;
    in_eval = cx->blk.eval.saved_in_eval;
    eval_root = cx->blk.eval.saved_eval_root;
    curpm = cx->blk.saved_curpm;
    pop_return();
    CLOSE_SCOPE();
}

// The temporary op lives in the caller's frame: whichever way a call is
// left, the current op must not keep pointing at it.
struct CurrentOpRestore {
    OP* saved;
    ~CurrentOpRestore() { op = saved; }
};

// How a call under CALL_EVAL treats an exit of the code it runs.
struct ExitRule {
    I32 saved_in_eval;   // in_eval before the call
    bool passes;         // BEGIN and END blocks: calllist handles the exit
};

// Code run from native code called exit: a zero status ends the program,
// any other is an error of the caller.
[[noreturn]] static void callback_exited(const ExitRule& rule)
{
    in_eval = rule.saved_in_eval;   // my_exit popped the call's eval block
    if (rule.passes)
        throw JumpOut{JUMP_EXIT};
    curstash = defstash;
    FREE_TEMPS();
    if (statusvalue)
        croak("Callback called exit");
    my_exit(0);
}

// Runs from the op the first operator returned; under a handler, a die
// caught by an eval inside resumes at restartop.  Returns false when a die
// reached the handler's own eval.
static bool run_protected(OP* first, const ExitRule* rule)
{
    OP* next = first;
    for (;;) {
        if (!rule) {
            if (next) {
                op = next;
                runops();
            }
            return true;
        }
        try {
            ExitHandler handler;
            if (next) {
                op = next;
                runops();
            }
            return true;
        } catch (JumpOut& jump) {
            if (jump.code == JUMP_EXIT)
                callback_exited(*rule);
            if (jump.code != JUMP_DIE)
                throw;
            if (!restartop)
                return false;
            next = restartop;
            restartop = nullptr;
        }
    }
}

// The first operator of a call under a handler; false when a die reached
// the call's own eval before anything ran.
static bool start_protected(PPADDR first_op, const ExitRule& rule, OP** first)
{
    try {
        ExitHandler handler;
        *first = first_op();
        return true;
    } catch (JumpOut& jump) {
        if (jump.code == JUMP_EXIT)
            callback_exited(rule);
        if (jump.code != JUMP_DIE)
            throw;
        *first = restartop;
        restartop = nullptr;
        return *first != nullptr;
    }
}

static I32 call_sv(SV* sv, I32 flags, bool exit_passes)
{
    callout_moves_stack();
    I32 oldmark = TOPMARK();
    bool discard = flags & CALL_DISCARD;
    bool evaluate = flags & CALL_EVAL;
    ExitRule rule{in_eval, exit_passes};
    if (discard) {
        OPEN_SCOPE();
        MARK_TEMPS();
    }
    I32 scope_at_entry = scopestack_ix;
    CurrentOpRestore restore_op{op};
    // The current op is a pointer-sized word on the save stack.
    save_pptr(reinterpret_cast<char**>(&op));

    LOGOP myop{};
    myop.op_type = OP_entersub;
    myop.op_ppaddr = ppaddr[OP_entersub];
    myop.op_flags = call_flags(flags);
    myop.op_next = nullptr;
    op = &myop;
    SV** sp = stack_sp;
    EXTEND(sp, 1);
    *++sp = sv;
    stack_sp = sp;

    bool finished;
    if (evaluate) {
        enter_call_eval(&myop, flags);
        OP* first = nullptr;
        finished = start_protected(ppaddr[OP_entersub], rule, &first)
                   && run_protected(first, &rule);
    } else {
        finished = run_protected(ppaddr[OP_entersub](), nullptr);
    }

    I32 count;
    if (finished) {
        count = static_cast<I32>(stack_sp - (stack_base + oldmark));
        if (evaluate && !(flags & CALL_KEEPERR))
            sv_setpvn(GvSV(errgv), "", 0);
    } else {
        stack_sp = stack_base + oldmark;
        if (flags & WANT_LIST) {
            count = 0;
        } else {
            count = 1;
            *++stack_sp = &sv_undef;
        }
    }
    if (evaluate)
        leave_call_eval(scope_at_entry);
    if (discard) {
        stack_sp = stack_base + oldmark;
        count = 0;
        FREE_TEMPS();
        CLOSE_SCOPE();
    }
    return count;
}

I32 zarn_call_sv(SV* sv, I32 flags)
{
    return call_sv(sv, flags, false);
}

I32 call_block_sv(SV* sv, I32 flags)
{
    return call_sv(sv, flags, true);
}

I32 zarn_call_pv(const char* name, I32 flags)
{
    return zarn_call_sv(zarn_get_cv(name, 1), flags);
}

I32 zarn_call_argv(const char* name, I32 flags, char** argv)
{
    SV** sp = stack_sp;
    PUSHMARK(sp);
    for (; argv && *argv; ++argv) {
        EXTEND(sp, 1);
        *++sp = sv_2mortal(newSVpv(*argv, 0));
    }
    stack_sp = sp;
    return zarn_call_pv(name, flags);
}

I32 zarn_call_method(const char* name, I32 flags)
{
    SV** sp = stack_sp;
    EXTEND(sp, 1);
    *++sp = sv_2mortal(newSVpv(name, 0));
    stack_sp = sp;
    UNOP myop{};
    bool borrowed = !op;
    if (borrowed)
        op = &myop;
    ppaddr[OP_method]();
    if (borrowed)
        op = nullptr;
    SV* cv = *stack_sp--;
    return zarn_call_sv(cv, flags);
}

static I32 eval_sv(SV* sv, I32 flags)
{
    I32 oldmark = static_cast<I32>(stack_sp - stack_base);
    bool discard = flags & CALL_DISCARD;
    if (discard) {
        OPEN_SCOPE();
        MARK_TEMPS();
    }
    CurrentOpRestore restore_op{op};
    save_pptr(reinterpret_cast<char**>(&op));

    UNOP myop{};
    myop.op_type = OP_entereval;
    myop.op_ppaddr = ppaddr[OP_entereval];
    myop.op_flags = call_flags(flags);
    myop.op_next = nullptr;
    op = &myop;
    SV** sp = stack_sp;
    EXTEND(sp, 1);
    *++sp = sv;
    stack_sp = sp;

    ExitRule rule{in_eval, false};
    OP* first = nullptr;
    bool finished = start_protected(ppaddr[OP_entereval], rule, &first) && run_protected(first, &rule);

    I32 count;
    if (finished) {
        count = static_cast<I32>(stack_sp - (stack_base + oldmark));
    } else {
        stack_sp = stack_base + oldmark;
        if (flags & WANT_LIST) {
            count = 0;
        } else {
            count = 1;
            *++stack_sp = &sv_undef;
        }
    }
    if ((flags & CALL_EVAL) && !(flags & CALL_KEEPERR))
        sv_setpvn(GvSV(errgv), "", 0);
    if (discard) {
        stack_sp = stack_base + oldmark;
        count = 0;
        FREE_TEMPS();
        CLOSE_SCOPE();
    }
    return count;
}

I32 zarn_eval_sv(SV* sv, I32 flags)
{
    return eval_sv(sv, flags);
}

void zarn_require_pv(const char* name)
{
    std::string text = "require '";
    for (const char* p = name; *p; ++p) {
        if (*p == '\\' || *p == '\'')
            text += '\\';
        text += *p;
    }
    text += '\'';
    SV* sv = sv_2mortal(newSVpv(text.c_str(), static_cast<STRLEN>(text.size())));
    zarn_eval_sv(sv, CALL_DISCARD);
}

} // namespace zarn
