// Where a fatal error goes: into $@ and out of the innermost eval, or to
// standard error and out of the program.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "compiler/op_build.h"
#include "compiler/opcode.h"
#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "runtime/cx.h"
#include "runtime/pp.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "support/diag.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/sv.h"

namespace zarn {

// In keep-error mode each distinct message is appended to $@ once, after
// "\t(in cleanup) "; %@ counts how often it came.
static void record_error(const char* message)
{
    SV* err = GvSV(errgv);
    if (!(in_eval & 4)) {
        sv_setpv(err, message);
        return;
    }
    SV** slot = hv_fetch(GvHVn(errgv), message, static_cast<I32>(std::strlen(message)), 1);
    if (!slot)
        return;
    SV* count = *slot;
    if (!SvIOK(count)) {
        sv_setiv(count, 0);
        sv_catpv(err, "\t(in cleanup) ");
        sv_catpv(err, message);
    }
    sv_setiv(count, SvIVX(count) + 1);
}

OP* die_where(const char* message)
{
    if (in_eval && cxstack) {
        record_error(message);
        I32 ix = find_eval_context(cxstack_ix);
        if (ix >= 0) {
            // An error raised inside a sort comparison runs on the sort's
            // stack; the eval's result belongs on the stack it was entered on.
            unwind_sort_stacks(ix);
            dounwind(ix);
            CONTEXT* cx = &cxstack[cxstack_ix--];
            curcop = cx->blk.saved_cop;
            markstack_ptr = markstack + cx->blk.saved_mark_offset;
            scopestack_ix = cx->blk.saved_scopestack_ix;
            retstack_ix = cx->blk.saved_retstack_ix;
            curpm = cx->blk.saved_curpm;
            if (cx->cx_type != CXt_EVAL) {
                std::fprintf(stderr, "panic: die %s", message);
                my_exit(1);
            }
            in_eval = cx->blk.eval.saved_in_eval;
            eval_root = cx->blk.eval.saved_eval_root;
            I32 entry = cx->blk.eval.entry_op_type;
            stack_sp = stack_base + cx->blk.saved_sp;
            if (cx->blk.want != WANT_LIST)
                *++stack_sp = &sv_undef;
            CLOSE_SCOPE();
            if (entry == OP_require) {
                STRLEN len;
                croak("%s", SvPV(GvSV(errgv), len));
            }
            return pop_return();
        }
    }
    std::fputs(message, stderr);
    std::fflush(stderr);
    remove_e_tmpfile();
    U32 old = statusvalue;
    statusvalue >>= 8;
    if (errno & 0xff)
        my_exit(static_cast<U32>(errno));
    if (old & 0xff00)
        my_exit(old >> 8);
    my_exit(255);
}

} // namespace zarn
