// The control room: truncate, flock, fcntl, ioctl, select with four
// operands (descriptor bit strings and a timeout) and syscall.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "compiler/opcode.h"
#include "runtime/ops/io.h"
#include "runtime/ops/system.h"
#include "runtime/pp.h"
#include "support/diag.h"
#include "support/taint.h"

namespace zarn {

namespace {

// Writes out what a handle's output stream holds, so that a call on the
// descriptor sees every byte printed before it.
void flush_output(GV* gv)
{
    IO* io = io_of(gv);
    if (io && IoOFP(io))
        std::fflush(IoOFP(io));
}

// The third operand of fcntl and ioctl passed as a buffer: at least 256
// bytes, with a guard byte past its end that the call must leave alone.
constexpr STRLEN control_buffer_size = 256;
constexpr char control_guard = 17;

OP* control_call(bool is_ioctl)
{
    auto [handle, function_sv, arg] = pop_operands<3>();
    unsigned long function = static_cast<unsigned long>(static_cast<long long>(SvNV(function_sv)));
    GV* gv = io_handle(handle);
    const char* name = op_desc[op->op_type];
    get_magic(arg);
    char* buf = nullptr;
    long number = 0;
    STRLEN len = 0;
    if (SvPOK(arg) || !SvNIOKp(arg)) {
        if (!SvOK(arg))
            sv_setpvn(arg, "", 0);
        SvPV_force(arg, len);
        if (len < control_buffer_size) {
            sized_buffer(arg, control_buffer_size);
            len = control_buffer_size;
        }
        buf = sv_grow(arg, len + 1);
        buf[len] = control_guard;
    } else {
        number = static_cast<long>(SvIV(arg));
    }
    taint_proper(no_security, is_ioctl ? "ioctl" : "fcntl");
    int fd = handle_fd(gv, is_ioctl ? "ioctl() on closed fd" : "fcntl() on closed fd");
    if (fd < 0)
        return pp_push(stack_sp, &sv_undef);
    flush_output(gv);
    long rc;
    if (is_ioctl)
        rc = buf ? ioctl(fd, function, buf) : ioctl(fd, function, number);
    else
        rc = buf ? fcntl(fd, static_cast<int>(function), buf)
                 : fcntl(fd, static_cast<int>(function), number);
    if (buf) {
        if (SvPVX(arg)[len] != control_guard)
            croak("Possible memory corruption: %s overflowed 3rd argument", name);
        buffer_filled(arg, len);
    }
    return push_true_result(rc);
}

// A descriptor set of select: the vector's bytes copied into an aligned
// buffer with room for at least 256 descriptors, zero beyond its end.
struct SelectVector {
    SV* sv = nullptr;
    STRLEN len = 0;
    std::vector<fd_mask> bits;
};

} // namespace

OP* pp_truncate()
{
    auto [target, length_sv] = pop_two();
    off_t length = static_cast<off_t>(SvNV(length_sv));
    GV* gv = (op->op_flags & OPFLAG_SPECIAL_FORM)
                 ? gv_fetchpv(SvPV_nolen(target), 0, SVt_PVIO)
                 : io_handle(target);
    errno = 0;
    bool ok;
    if (gv || (op->op_flags & OPFLAG_SPECIAL_FORM)) {
        int fd = handle_fd(gv, "truncate() on closed fd");
        if (fd >= 0)
            flush_output(gv);
        ok = fd >= 0 && ftruncate(fd, length) == 0;
    } else {
        ok = truncate(SvPV_nolen(target), length) == 0;
    }
    if (!ok && errno == 0)
        errno = EBADF;
    return pp_push(stack_sp, ok ? &sv_yes : &sv_undef);
}

OP* pp_flock()
{
    auto [handle, operation] = pop_two();
    GV* gv = io_handle(handle);
    int fd = handle_fd(gv, "flock() on closed fd");
    if (fd >= 0)
        flush_output(gv);
    bool ok = fd >= 0 && flock(fd, static_cast<int>(SvIV(operation))) == 0;
    return pp_push(stack_sp, io_targ_int(ok ? 1 : 0));
}

OP* pp_fcntl() { return control_call(false); }
OP* pp_ioctl() { return control_call(true); }

OP* pp_sselect()
{
    SV** sp = stack_sp;
    SV* timeout_sv = sp[0];
    SelectVector sets[3];
    for (int i = 0; i < 3; ++i)
        sets[i].sv = sp[i - 3];
    stack_sp = sp - 4;

    STRLEN longest = 0;
    for (SelectVector& v : sets) {
        get_magic(v.sv);
        if (SvOK(v.sv)) {
            SvPV_force(v.sv, v.len);
            longest = std::max(longest, v.len);
        }
    }
    int nfds = static_cast<int>(longest * 8);
    // Whole words, and never fewer than 256 descriptors' worth.
    STRLEN room = std::max<STRLEN>(32, (longest + sizeof(fd_mask) - 1) / sizeof(fd_mask) *
                                           sizeof(fd_mask));
    fd_set* passed[3];
    for (int i = 0; i < 3; ++i) {
        SelectVector& v = sets[i];
        passed[i] = nullptr;
        if (!SvOK(v.sv))
            continue;
        v.bits.assign(room / sizeof(fd_mask), 0);
        std::memcpy(v.bits.data(), SvPVX(v.sv), v.len);
        passed[i] = reinterpret_cast<fd_set*>(v.bits.data());
    }
    timeval limit{};
    timeval* limit_ptr = nullptr;
    get_magic(timeout_sv);
    if (SvOK(timeout_sv)) {
        NV seconds = SvNV(timeout_sv);
        if (!(seconds > 0))
            seconds = 0;
        if (seconds > 1e9)
            seconds = 1e9;   // a timeval holds it; nobody waits that long
        limit.tv_sec = static_cast<time_t>(seconds);
        limit.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
        limit_ptr = &limit;
    }
    int found = select(nfds, passed[0], passed[1], passed[2], limit_ptr);
    int saved = errno;
    for (SelectVector& v : sets) {
        if (v.bits.empty())
            continue;
        std::memcpy(SvPVX(v.sv), v.bits.data(), v.len);
        pp_set_magic(v.sv);
    }
    errno = saved;
    sp = stack_sp;
    EXTEND(sp, 2);
    *++sp = io_targ_int(found);
    if (limit_ptr && running_want() == WANT_LIST)
        *++sp = sv_2mortal(newSVnv(static_cast<NV>(limit.tv_sec) +
                                   static_cast<NV>(limit.tv_usec) / 1e6));
    return pp_next(sp);
}

OP* pp_syscall()
{
    ListOperands a = list_operands();
    if (a.count < 1)
        croak("Too few args to syscall");
    if (a.count > 8)
        croak("Too many args to syscall");
    if (tainting) {
        taint_operands(a.arg.data(), a.arg.data() + a.count - 1);
        taint_proper(no_security, "syscall");
    }
    // Arguments are the host's machine words: numbers as they are, strings
    // as the address of their bytes.
    long words[8] = {};
    for (I32 i = 0; i < a.count; ++i) {
        SV* sv = a.arg[i];
        get_magic(sv);
        if (i == 0 || SvNIOKp(sv))
            words[i] = static_cast<long>(static_cast<long long>(SvNV(sv)));
        else if (!SvOK(sv))
            words[i] = 0;
        else {
            // A constant passes a copy: what the call writes there is lost,
            // but the constant stays as the program wrote it.
            if (SvREADONLY(sv))
                sv = sv_mortalcopy(sv);
            STRLEN len;
            words[i] = reinterpret_cast<long>(SvPV_force(sv, len));
        }
    }
    errno = 0;
    long rc = syscall(words[0], words[1], words[2], words[3], words[4], words[5], words[6],
                      words[7]);
    return pp_push(stack_sp, io_targ_int(rc));
}

} // namespace zarn
