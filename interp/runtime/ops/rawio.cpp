// Raw reads and writes, tied handles and dbm files.  read and sysread
// fill a scalar at an offset (fread on the stream, read on the
// descriptor); syswrite writes a piece of a string with one write.  A
// handle tied with `tie *FH, CLASS` sends print, printf, line input, getc,
// read, sysread, syswrite and close to the tie object's methods.
// dbmopen ties a hash to AnyDBM_File, dbmclose unties it.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "compiler/opcode.h"
#include "runtime/doio.h"
#include "runtime/ops/io.h"
#include "runtime/pp.h"
#include "support/callflags.h"
#include "support/diag.h"
#include "support/taint.h"
#include "values/mg.h"

namespace zarn {

// ---- tied handles ----

namespace {

SV* tie_object_of(GV* gv)
{
    if (!gv || SvTYPE(gv) != SVt_PVGV || !SvMAGIC(gv))
        return nullptr;
    MAGIC* mg = mg_find(gv, 'q');
    return mg && mg->mg_object ? mg->mg_object : nullptr;
}

} // namespace

// The tie sits on the glob that was tied; an alias made by *ALIAS = *FH
// shares its handle, and so its tie.
SV* tied_handle(GV* gv)
{
    if (SV* obj = tie_object_of(gv))
        return obj;
    GV* egv = gv && SvTYPE(gv) == SVt_PVGV && GvGP(gv) ? GvEGV(gv) : nullptr;
    return egv && egv != gv ? tie_object_of(egv) : nullptr;
}

OP* tied_handle_call(I32 baseix, SV* obj, const char* method, SV** args, I32 nargs, I32 want)
{
    // The arguments may sit in the slots the results go to: hold them first.
    std::vector<SV*> held(args, args + nargs);
    OPEN_SCOPE();   // the call saves the current op: restored when this closes
    SV** sp = stack_base + baseix;
    PUSHMARK(sp);
    EXTEND(sp, nargs + 1);
    *++sp = obj;
    for (SV* arg : held)
        *++sp = arg;
    stack_sp = sp;
    I32 count = zarn_call_method(method, want == WANT_LIST ? WANT_LIST : 0);
    CLOSE_SCOPE();
    // The call, and the copy of a magical result, may have moved the stack.
    if (want == WANT_LIST)
        return pp_next(stack_base + baseix + count);
    SV* result = count > 0 ? sv_mortalcopy(stack_base[baseix + count]) : &sv_undef;
    return pp_push(stack_base + baseix, result);
}

// ---- read, sysread ----

namespace {

// The handle operand of a list operator: a glob, a reference to one, or a
// handle's name.
GV* handle_operand(SV* sv)
{
    if (GV* gv = io_handle(sv))
        return gv;
    if (sv && SvOK(sv) && !SvROK(sv))
        return gv_fetchpv(SvPV_nolen(sv), GV_ADD, SVt_PVIO);
    return nullptr;
}

void warn_closed(const char* what, GV* gv)
{
    if (dowarn)
        warn("%s on closed filehandle <%s>", what, gv ? GvNAME(GvEGVx(gv)) : "");
}

// A position given from the end of the string (negative) made absolute;
// beyond either end dies.
STRLEN string_offset(IV offset, STRLEN len, bool may_pass_end)
{
    if (offset < 0) {
        if (static_cast<STRLEN>(-(offset + 1)) >= len)
            croak("Offset outside string");
        return len + static_cast<STRLEN>(offset);
    }
    if (!may_pass_end && static_cast<STRLEN>(offset) > len)
        croak("Offset outside string");
    return static_cast<STRLEN>(offset);
}

// The operands of read, sysread and syswrite: handle, scalar, length and
// an optional offset; for a tied handle only the handle is looked at.
struct RawOperands {
    I32 markix;
    SV** args;
    I32 nargs;
    GV* gv;
    SV* tie_object;
    SV* buf;
    IV length;
    IV offset;
};

RawOperands raw_operands()
{
    RawOperands r{};
    r.markix = POPMARK();
    r.args = stack_base + r.markix + 1;
    r.nargs = static_cast<I32>(stack_sp - stack_base) - r.markix;
    r.gv = handle_operand(r.args[0]);
    r.tie_object = tied_handle(r.gv);
    if (r.tie_object)
        return r;
    // Held as values: the length's conversion may call out and move the stack.
    r.buf = r.args[1];
    SV* offset = r.nargs > 3 ? r.args[3] : nullptr;
    r.length = SvIV(r.args[2]);
    r.offset = offset ? SvIV(offset) : 0;
    r.args = nullptr;
    stack_sp = stack_base + r.markix;
    if (r.length < 0)
        croak("Negative length");
    return r;
}

// The tie object's method given the operands after the handle.
OP* tied_raw_call(const RawOperands& r, const char* method)
{
    return tied_handle_call(r.markix, r.tie_object, method, r.args + 1, r.nargs - 1, WANT_SCALAR);
}

OP* read_operator(bool raw)
{
    RawOperands r = raw_operands();
    if (r.tie_object)
        return tied_raw_call(r, "READ");
    GV* gv = r.gv;
    SV* buf = r.buf;
    errno = 0;
    IO* io = io_of(gv);
    FILE* fp = io ? IoIFP(io) : nullptr;
    if (!fp) {
        warn_closed(raw ? "Sysread" : "Read", gv);
        errno = EBADF;
        return pp_push(stack_sp, &sv_undef);
    }
    STRLEN cur;
    SvPV_force(buf, cur);
    STRLEN offset = string_offset(r.offset, cur, true);
    STRLEN want = static_cast<STRLEN>(r.length);
    if (want > SSIZE_MAX - offset - 1)
        return die("Out of memory during read");
    char* p = sv_grow(buf, offset + want + 1);
    if (offset > cur)
        std::memset(p + cur, 0, offset - cur);   // the gap reads as NUL bytes
    long count;
    if (raw) {
        count = ::read(fileno(fp), p + offset, want);
    } else {
        count = static_cast<long>(std::fread(p + offset, 1, want, fp));
        if (count == 0 && std::ferror(fp))
            count = -1;
    }
    if (count < 0) {
        p[cur] = '\0';
        return pp_push(stack_sp, &sv_undef);
    }
    SvCUR_set(buf, offset + static_cast<STRLEN>(count));
    p[offset + static_cast<STRLEN>(count)] = '\0';
    SvPOK_only(buf);
    if (tainting) {
        tainted = true;
        SvTAINT(buf);
    }
    pp_set_magic(buf);
    return pp_push(stack_sp, io_targ_int(count));
}

} // namespace

OP* pp_read() { return read_operator(false); }

OP* pp_sysread() { return read_operator(true); }

OP* pp_syswrite()
{
    RawOperands r = raw_operands();
    if (r.tie_object)
        return tied_raw_call(r, "WRITE");
    IO* io = io_of(r.gv);
    FILE* fp = io ? (IoOFP(io) ? IoOFP(io) : IoIFP(io)) : nullptr;
    if (!fp) {
        if (dowarn)
            warn("Syswrite on closed filehandle");
        errno = EBADF;
        return pp_push(stack_sp, &sv_undef);
    }
    STRLEN len;
    const char* s = SvPV(r.buf, len);
    STRLEN offset = string_offset(r.offset, len, false);
    STRLEN n = len - offset;
    if (static_cast<STRLEN>(r.length) < n)
        n = static_cast<STRLEN>(r.length);
    long count = ::write(fileno(fp), s + offset, n);
    if (count < 0)
        return pp_push(stack_sp, &sv_undef);
    return pp_push(stack_sp, io_targ_int(count));
}

// ---- dbmopen, dbmclose ----

namespace {

CV* dbm_tiehash()
{
    HV* stash = gv_stashpv("AnyDBM_File", 0);
    GV* gv = stash ? gv_fetchmethod(stash, "TIEHASH") : nullptr;
    CV* cv = gv && GvGP(gv) ? GvCV(gv) : nullptr;
    return cv && (CvROOT(cv) || CvXSUB(cv)) ? cv : nullptr;
}

SV* call_tiehash(CV* cv, SV* file, IV flags, SV* mode)
{
    SV** sp = stack_sp;
    PUSHMARK(sp);
    EXTEND(sp, 4);
    *++sp = sv_2mortal(newSVpv("AnyDBM_File", 0));
    *++sp = file;
    *++sp = sv_2mortal(newSViv(flags));
    *++sp = mode;
    stack_sp = sp;
    I32 count = zarn_call_sv(reinterpret_cast<SV*>(cv), 0);
    SV* obj = count > 0 ? sv_mortalcopy(*stack_sp) : &sv_undef;
    stack_sp -= count;
    return obj;
}

bool is_object(SV* sv) { return SvROK(sv) && SvOBJECT(SvRV(sv)); }

} // namespace

OP* pp_dbmopen()
{
    SV** sp = stack_sp;
    SV* hash = sp[-2];
    SV* file = sp[-1];
    SV* mode = sp[0];
    stack_sp = sp - 3;
    CV* cv = dbm_tiehash();
    if (!cv) {
        zarn_require_pv("AnyDBM_File.zu");
        cv = dbm_tiehash();
    }
    if (!cv)
        return die("No dbm on this machine");
    OPEN_SCOPE();
    // Read-write, created when missing, when a mode is given; else
    // read-write, and failing that read-only.
    SV* obj = call_tiehash(cv, file, SvTRUE(mode) ? 66 : 2, mode);
    if (!is_object(obj))
        obj = call_tiehash(cv, file, 0, mode);
    if (is_object(obj)) {
        sv_unmagic(hash, 'P');
        sv_magic(hash, obj, 'P', nullptr, 0);
    }
    CLOSE_SCOPE();
    return pp_push(stack_sp, is_object(obj) ? obj : &sv_undef);
}

OP* pp_dbmclose()
{
    SV** sp = stack_sp;
    SV* hash = *sp;
    if (SvTYPE(hash) >= SVt_PVMG)
        sv_unmagic(hash, 'P');
    return pp_result(sp, &sv_yes);
}

} // namespace zarn
