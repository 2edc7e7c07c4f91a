// Process exit and the runner of BEGIN and END blocks.  Every way of
// ending goes through my_exit, which leaves by JumpOut with code 2 to the
// innermost handler (zarn_parse, zarn_run, calllist), so END blocks run
// exactly once.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "compiler/op_build.h"
#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "runtime/cx.h"
#include "runtime/doio.h"
#include "runtime/pp.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "support/diag.h"
#include "support/callflags.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/sv.h"

namespace zarn {

int exit_handlers = 0;

void my_exit(U32 status)
{
    statusvalue = status & 0xffff;
    if (cxstack && cxstack_ix >= 0) {
        dounwind(0);
        CONTEXT* cx = &cxstack[cxstack_ix--];
        curcop = cx->blk.saved_cop;
        markstack_ptr = markstack + cx->blk.saved_mark_offset;
        scopestack_ix = cx->blk.saved_scopestack_ix;
        retstack_ix = cx->blk.saved_retstack_ix;
        curpm = cx->blk.saved_curpm;
        CLOSE_SCOPE();
    }
    if (exit_handlers == 0)
        std::exit(static_cast<int>(flush_output_at_exit(statusvalue) & 0xff));
    throw JumpOut{JUMP_EXIT};
}

void my_unexec()
{
    std::fflush(nullptr);
    kill(getpid(), SIGABRT);
}

// ---- BEGIN and END blocks ----

void calllist(AV* list)
{
    line_t oldline = curcop ? curcop->cop_line : 0;
    const char* failure = list == beginav ? "BEGIN failed--compilation aborted"
                                          : "END failed--cleanup aborted";
    while (AvFILL(list) >= 0) {
        CV* cv = static_cast<CV*>(av_shift(list));
        save_freesv(cv);
        bool failed = false;
        bool exited = false;
        try {
            ExitHandler handler;
            PUSHMARK(stack_sp);
            call_block_sv(cv, CALL_EVAL | CALL_DISCARD);
            SV* err = GvSV(errgv);
            failed = err && SvPOK(err) && SvCUR(err) > 0;
        } catch (JumpOut& jump) {
            curcop = &compiling;
            curcop->cop_line = oldline;
            if (jump.code == JUMP_EXIT) {
                curstash = defstash;
                if (endav)
                    calllist(endav);
                FREE_TEMPS();
                exited = true;
            } else if (jump.code == JUMP_DIE && !restartop) {
                std::fputs("panic: restartop\n", stderr);
                FREE_TEMPS();
                continue;
            } else {
                throw;
            }
        }
        // Out of this handler: the errors below go to the outer one.  An
        // exit inside END sets the status the program ends with; the END
        // blocks after it have run already.
        if (exited) {
            if (list != beginav)
                return;
            if (statusvalue)
                croak("%s", failure);
            my_exit(0);
        }
        if (failed) {
            curcop = &compiling;
            curcop->cop_line = oldline;
            SV* err = GvSV(errgv);
            sv_catpv(err, failure);
            STRLEN len;
            croak("%s", SvPV(err, len));
        }
    }
}

} // namespace zarn
