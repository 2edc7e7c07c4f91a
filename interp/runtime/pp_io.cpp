// Handle operators: open, sysopen, close, pipe, fileno, umask, binmode,
// eof, getc, tell, seek, printf and select with one operand or none.
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "compiler/opcode.h"
#include "driver/driver.h"
#include "runtime/cx.h"
#include "runtime/doio.h"
#include "runtime/doop.h"
#include "runtime/pp_io.h"
#include "support/diag.h"
#include "support/taint.h"
#include "values/hv.h"

namespace zarn {

// Runs the filehandle operators on the value stack: operands come off the top, a handle operand is
// resolved to a glob, a do_ routine or a stdio call does the work, and io_return hands back the
// result. The shortened stack is generally stored in stack_sp before operands are converted or
// streams touched, since that work may run magic and use the stack itself. The operators also meet
// through shared globals: eof, tell and seek set last_in_gv for later calls without an operand,
// while select switches the defoutgv that printf and close fall back on.
I32 io_want()
{
    // A negative op_want means the op carries no context of its own, so the context of the running
    // call decides.
    I32 w = op_want(op);
    if (w >= 0)
        return w;
    // The walk goes from the innermost frame outwards and passes over frames that are neither sub
    // nor eval, because the caller's wish is recorded on those two kinds.
    for (I32 i = cxstack_ix; i >= 0; --i)
        if (cxstack[i].cx_type == CXt_SUB || cxstack[i].cx_type == CXt_EVAL)
            return cxstack[i].blk.want;
    return WANT_SCALAR;
}

SV* io_targ_int(long long value)
{
    SV* targ = pp_targ();
    // Values outside 32 bits go in as floating point: 2147483647 stays an integer, 2147483648
    // becomes an NV instead of wrapping negative.
    if (value >= -2147483647LL - 1 && value <= 2147483647LL)
        sv_setiv(targ, static_cast<IV>(value));
    else
        sv_setnv(targ, static_cast<NV>(value));
    pp_set_magic(targ);
    return targ;
}

namespace {

// A handle operand that must be a glob.
GV* need_handle(SV* sv)
{
    GV* gv = io_handle(sv);
    if (!gv)
        croak("Can't use an undefined value as %s reference", "filehandle");
    return gv;
}

} // namespace

OP* pp_open()
{
    SV** sp = stack_sp;
    SV* name = nullptr;
    // The name lies above the handle, so it is popped first; with one operand it is read from the
    // glob's own scalar instead.
    if (io_maxarg() > 1)
        name = *sp--;
    GV* gv = need_handle(*sp--);
    if (!name)
        name = GvSV(gv);
    stack_sp = sp;   // the operands are off the stack before any magic runs
    STRLEN len;
    const char* tmps = SvPV(name, len);
    bool ok = do_open(gv, tmps, static_cast<I32>(len), false, 0, 0, nullptr);
    // Magic or do_open may have moved the stack, so the local pointer is read again before a
    // result is pushed.
    sp = stack_sp;
    if (ok) {
        IoLINES(GvIOp(gv)) = 0;
        return io_return(sp, io_targ_int(forkprocess));
    }
    // A failed open with forkprocess at 0 still returns a defined 0, which the script can tell
    // from the undef of an ordinary failure.
    if (forkprocess == 0)
        return io_return(sp, io_targ_int(0));
    return io_return(sp, &sv_undef);
}

OP* pp_close()
{
    SV** sp = stack_sp;
    GV* gv = io_maxarg() == 0 ? defoutgv : io_handle(*sp--);
    stack_sp = sp;
    // Without a handle do_close is not called, so errno is set here for the script to see.
    bool ok = gv ? do_close(gv, true) : (errno = EBADF, false);
    return io_return(stack_sp, pp_bool(ok));
}

OP* pp_pipe_op()
{
    SV** sp = stack_sp;
    // The operands were pushed reader first, so the writer is on top.
    GV* wgv = need_handle(sp[0]);
    GV* rgv = need_handle(sp[-1]);
    sp -= 2;
    stack_sp = sp;
    SV* result = sv_newmortal();
    do_pipe(result, rgv, wgv);
    return io_return(stack_sp, SvTRUE(result) ? &sv_yes : &sv_undef);
}

OP* pp_fileno()
{
    SV** sp = stack_sp;
    IO* io = io_of(io_handle(*sp--));
    // fileno needs a real stream, so an unknown or closed handle answers undef before the call.
    if (!io || !IoIFP(io))
        return io_return(sp, &sv_undef);
    return io_return(sp, io_targ_int(fileno(IoIFP(io))));
}

OP* pp_binmode()
{
    SV** sp = stack_sp;
    IO* io = io_of(io_handle(*sp--));
    // No stream mode is changed; the result just tells whether the handle has an input stream.
    return io_return(sp, io && IoIFP(io) ? &sv_yes : &sv_undef);
}

// The handle of eof and tell: the operand, which becomes the last-read
// handle, or the last-read handle itself.
static GV* last_read_handle(SV**& sp)
{
    if (io_maxarg() <= 0)
        return last_in_gv;
    // sp is a reference, so this pop also shortens the caller's stack. A handle that resolves to
    // null is stored as well and replaces the earlier one.
    GV* gv = io_handle(*sp--);
    last_in_gv = gv;
    return gv;
}

OP* pp_eof()
{
    SV** sp = stack_sp;
    GV* gv = last_read_handle(sp);
    stack_sp = sp;
    bool at_end = !gv || do_eof(gv);
    return io_return(stack_sp, pp_bool(at_end));
}

OP* pp_tell()
{
    SV** sp = stack_sp;
    GV* gv = last_read_handle(sp);
    stack_sp = sp;
    long pos = do_tell(gv);
    return io_return(stack_sp, io_targ_int(pos));
}

OP* pp_seek()
{
    SV** sp = stack_sp;
    SV* whence_sv = sp[0];
    SV* offset_sv = sp[-1];
    GV* gv = io_handle(sp[-2]);
    stack_sp = sp - 3;
    int whence = static_cast<int>(SvIV(whence_sv));
    NV offset = SvNV(offset_sv);
    last_in_gv = gv;
    // The cast drops a fraction: an offset of 10.9 seeks to 10.
    bool ok = do_seek(gv, static_cast<long>(offset), whence);
    return io_return(stack_sp, pp_bool(ok));
}

OP* pp_select()
{
    SV** sp = stack_sp;
    GV* newdefout = io_maxarg() > 0 ? io_handle(*sp--) : nullptr;
    stack_sp = sp;
    SV* result = &sv_undef;
    if (defoutgv) {
        // The result describes the old default handle, so it must be built before setdefout runs
        // below.
        GV* egv = GvGP(defoutgv) ? GvEGVx(defoutgv) : defoutgv;
        HV* hv = GvSTASH(egv);
        if (hv) {
            SV** gvp = hv_fetch(hv, GvNAME(egv), GvNAMELEN(egv), 0);
            // A name is returned only while the stash entry still leads to this same glob;
            // otherwise the name would find another handle, and a reference is returned.
            if (gvp && *gvp == egv) {
                SV* targ = pp_targ();
                sv_setpvn(targ, "", 0);
                gv_efullname(targ, defoutgv);
                result = targ;
            } else {
                result = sv_2mortal(newRV(egv));
            }
        }
    }
    if (newdefout) {
        if (!GvIOp(newdefout))
            gv_IOadd(newdefout);
        setdefout(newdefout);
    }
    return io_return(stack_sp, result);
}

OP* pp_sysopen()
{
    SV** sp = stack_sp;
    int perm = 0666;
    SV* perm_sv = nullptr;
    // The permission operand is optional and on top, so it has to come off before the flags and
    // the path.
    if (io_maxarg() > 3)
        perm_sv = *sp--;
    SV* flags_sv = *sp--;
    SV* path_sv = *sp--;
    GV* gv = need_handle(*sp--);
    stack_sp = sp;
    if (perm_sv)
        perm = static_cast<int>(SvIV(perm_sv));
    int flags = static_cast<int>(SvIV(flags_sv));
    STRLEN len;
    const char* path = SvPV(path_sv, len);
    if (do_open(gv, path, static_cast<I32>(len), true, flags, perm, nullptr)) {
        IoLINES(GvIOp(gv)) = 0;
        return io_return(stack_sp, &sv_yes);
    }
    return io_return(stack_sp, &sv_undef);
}

OP* pp_umask()
{
    SV** sp = stack_sp;
    mode_t previous;
    // umask can be read only by setting it, so the mask is 0 for a moment and then put back.
    if (io_maxarg() < 1) {
        previous = umask(0);
        umask(previous);
    } else {
        SV* mask = *sp--;
        stack_sp = sp;
        mode_t wanted = static_cast<mode_t>(SvIV(mask));
        taint_proper(no_security, "umask");
        previous = umask(wanted);
    }
    stack_sp = sp;
    return io_return(stack_sp, io_targ_int(previous));
}

OP* pp_getc()
{
    SV** sp = stack_sp;
    GV* gv = stdingv;
    if (io_maxarg() > 0) {
        gv = io_handle(*sp--);
        if (!gv)
            gv = argvgv;
    }
    stack_sp = sp;
    // do_eof answers first, so the read below is reached only for a handle that still has input.
    if (!gv || do_eof(gv))
        return io_return(stack_sp, &sv_undef);
    int c = std::getc(IoIFP(GvIOp(gv)));
    if (c == EOF)
        return io_return(stack_sp, &sv_undef);
    SV* targ = pp_targ();
    char byte = static_cast<char>(c);
    // The explicit length of 1 keeps a zero byte as a character.
    sv_setpvn(targ, &byte, 1);
    if (tainting) {
        tainted = true;
        SvTAINT(targ);
    }
    pp_set_magic(targ);
    return io_return(stack_sp, targ);
}

// printf writes the formatted text as it stands: $# is for the numbers
// print writes, not for text printf has formatted already.
OP* pp_prtf()
{
    // The mark is kept as an index because formatting may move the stack, which would leave a
    // pointer dangling.
    I32 markix = POPMARK();
    I32 first = markix + 1;
    GV* gv = defoutgv;
    if (op->op_flags & OPFLAG_STACKED_OPERAND)
        gv = io_handle(stack_base[first++]);
    IO* io = io_of(gv);
    FILE* fp = io ? IoOFP(io) : nullptr;
    bool ok = false;
    if (!fp) {
        if (dowarn && gv) {
            SV* name = sv_newmortal();
            gv_fullname(name, gv);
            if (!io)
                warn("Filehandle %s never opened", SvPV_nolen(name));
            else if (IoIFP(io))
                warn("Filehandle %s opened only for input", SvPV_nolen(name));
            else
                warn("printf on closed filehandle %s", SvPV_nolen(name));
        }
        errno = EBADF;
    } else {
        SV* text = sv_newmortal();
        // The count includes the format. With the handle at index 5, the format at 6 and two
        // values at 7 and 8, first is 6 and count is 3.
        I32 count = static_cast<I32>(stack_sp - stack_base) - first + 1;
        if (count > 0)
            do_sprintf(text, count, stack_base + first);
        STRLEN len;
        const char* s = SvPV(text, len);
        // ferror also makes the result false when an earlier write left the stream in error.
        ok = (len == 0 || std::fwrite(s, 1, len, fp) == len) && !std::ferror(fp);
        if (ok && (IoFLAGS(io) & IO_AUTOFLUSH) && std::fflush(fp) == EOF)
            ok = false;
    }
    stack_sp = stack_base + markix;
    return io_return(stack_sp, ok ? &sv_yes : &sv_undef);
}

} // namespace zarn
