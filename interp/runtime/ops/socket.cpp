// The socket room: socket, socketpair, bind, connect, listen, accept,
// shutdown, getsockopt, setsockopt, getsockname, getpeername, send and
// recv.  A socket handle has type 's' and two streams on its one
// descriptor, one for reading and one for writing, so that line input and
// print work on it as on any handle.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "compiler/opcode.h"
#include "runtime/doio.h"
#include "runtime/ops/io.h"
#include "runtime/ops/system.h"
#include "runtime/pp.h"
#include "support/diag.h"
#include "support/taint.h"

namespace zarn {

namespace {

// Room for any address family's address (the host's sockaddr_storage).
using AddressBuffer = sockaddr_storage;

// The handle made ready for a new descriptor: an I/O body, any open stream
// closed first.
void fresh_socket_handle(GV* gv)
{
    IO* io = GvIOn(gv);
    if (IoIFP(io))
        do_close(gv, false);
}

// Puts the two streams of a socket handle on fd; on failure the
// descriptor is closed.
bool attach_socket(GV* gv, int fd)
{
    IO* io = GvIOn(gv);
    FILE* in = fdopen(fd, "r");
    FILE* out = in ? fdopen(fd, "w") : nullptr;
    if (!out) {
        int saved = errno;
        if (in)
            std::fclose(in);
        else
            close(fd);
        errno = saved;
        return false;
    }
    IoIFP(io) = in;
    IoOFP(io) = out;
    IoTYPE(io) = 's';
    fcntl(fd, F_SETFD, fd > maxsysfd ? FD_CLOEXEC : 0);
    return true;
}

OP* push_truth(bool ok) { return pp_push(stack_sp, ok ? &sv_yes : &sv_undef); }

// The operands of bind and connect: the descriptor and the packed address.
struct AddressOperands {
    int fd;
    const char* addr;
    STRLEN len;
};

AddressOperands address_operands(const char* closed, const char* taint_word)
{
    SV* addr_sv = stack_sp[0];
    GV* gv = io_handle(stack_sp[-1]);
    stack_sp -= 2;
    AddressOperands a{-1, nullptr, 0};
    a.addr = SvPV(addr_sv, a.len);
    taint_proper(no_security, taint_word);
    a.fd = handle_fd(gv, closed);
    return a;
}

// getsockname and getpeername: the address, as the call wrote it.
OP* socket_name(int (*call)(int, sockaddr*, socklen_t*))
{
    GV* gv = io_handle(pop_one());
    int fd = handle_fd(gv, "get{sock, peer}name() on closed fd");
    AddressBuffer addr;
    socklen_t len = sizeof addr;
    if (fd < 0 || call(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0)
        return pp_push(stack_sp, &sv_undef);
    SV* result = sv_newmortal();
    sv_setpvn(result, reinterpret_cast<const char*>(&addr), len < sizeof addr ? len : sizeof addr);
    return pp_push(stack_sp, result);
}

} // namespace

OP* pp_socket()
{
    auto [handle, domain_sv, type_sv, protocol_sv] = pop_operands<4>();
    int protocol = static_cast<int>(SvIV(protocol_sv));
    int type = static_cast<int>(SvIV(type_sv));
    int domain = static_cast<int>(SvIV(domain_sv));
    GV* gv = io_handle(handle);
    if (!gv) {
        errno = EBADF;
        return push_truth(false);
    }
    fresh_socket_handle(gv);
    taint_proper(no_security, "socket");
    int fd = socket(domain, type, protocol);
    return push_truth(fd >= 0 && attach_socket(gv, fd));
}

OP* pp_sockpair()
{
    auto [first_handle, second_handle, domain_sv, type_sv, protocol_sv] = pop_operands<5>();
    int protocol = static_cast<int>(SvIV(protocol_sv));
    int type = static_cast<int>(SvIV(type_sv));
    int domain = static_cast<int>(SvIV(domain_sv));
    GV* second = io_handle(second_handle);
    GV* first = io_handle(first_handle);
    if (!first || !second) {
        errno = EBADF;
        return push_truth(false);
    }
    fresh_socket_handle(first);
    fresh_socket_handle(second);
    taint_proper(no_security, "socketpair");
    int fds[2];
    if (socketpair(domain, type, protocol, fds) < 0)
        return push_truth(false);
    if (!attach_socket(first, fds[0])) {
        close(fds[1]);
        return push_truth(false);
    }
    if (!attach_socket(second, fds[1])) {
        do_close(first, false);
        return push_truth(false);
    }
    return push_truth(true);
}

OP* pp_bind()
{
    AddressOperands a = address_operands("bind() on closed fd", "bind");
    return push_truth(a.fd >= 0 &&
                      bind(a.fd, reinterpret_cast<const sockaddr*>(a.addr), a.len) >= 0);
}

OP* pp_connect()
{
    AddressOperands a = address_operands("connect() on closed fd", "connect");
    return push_truth(a.fd >= 0 &&
                      connect(a.fd, reinterpret_cast<const sockaddr*>(a.addr), a.len) >= 0);
}

OP* pp_listen()
{
    auto [handle, backlog] = pop_two();
    int fd = handle_fd(io_handle(handle), "listen() on closed fd");
    return push_truth(fd >= 0 && listen(fd, static_cast<int>(SvIV(backlog))) >= 0);
}

OP* pp_accept()
{
    auto [new_sv, listening_sv] = pop_two();
    GV* new_gv = io_handle(new_sv);
    int fd = handle_fd(io_handle(listening_sv), "accept() on closed fd");
    if (fd < 0 || !new_gv) {
        errno = EBADF;
        return pp_push(stack_sp, &sv_undef);
    }
    fresh_socket_handle(new_gv);
    AddressBuffer addr;
    socklen_t len = sizeof addr;
    int conn = accept(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (conn < 0 || !attach_socket(new_gv, conn))
        return pp_push(stack_sp, &sv_undef);
    SV* targ = pp_targ();
    sv_setpvn(targ, reinterpret_cast<const char*>(&addr), len < sizeof addr ? len : sizeof addr);
    return pp_push_targ(stack_sp, targ);
}

OP* pp_shutdown()
{
    auto [handle, how] = pop_two();
    int fd = handle_fd(io_handle(handle), "shutdown() on closed fd");
    bool ok = fd >= 0 && shutdown(fd, static_cast<int>(SvIV(how))) >= 0;
    return pp_push(stack_sp, io_targ_int(ok ? 1 : 0));
}

OP* pp_gsockopt()
{
    auto [handle, level_sv, option_sv] = pop_operands<3>();
    int option = static_cast<int>(SvIV(option_sv));
    int level = static_cast<int>(SvIV(level_sv));
    GV* gv = io_handle(handle);
    int fd = handle_fd(gv, "[gs]etsockopt() on closed fd");
    char buf[256];
    socklen_t len = sizeof buf;
    if (fd < 0 || getsockopt(fd, level, option, buf, &len) < 0)
        return pp_push(stack_sp, &sv_undef);
    SV* result = sv_newmortal();
    sv_setpvn(result, buf, len < sizeof buf ? len : sizeof buf);
    return pp_push(stack_sp, result);
}

OP* pp_ssockopt()
{
    auto [handle, level_sv, option_sv, value] = pop_operands<4>();
    int option = static_cast<int>(SvIV(option_sv));
    int level = static_cast<int>(SvIV(level_sv));
    GV* gv = io_handle(handle);
    get_magic(value);
    // Packed bytes pass as they are; a number (even one also used as a
    // string) passes as the host's int.
    const void* buf = nullptr;
    socklen_t len = 0;
    int number = 0;
    if (SvPOKp(value) && !SvNIOKp(value)) {
        STRLEN n;
        buf = SvPV(value, n);
        len = n;
    } else if (SvOK(value)) {
        number = static_cast<int>(SvIV(value));
        buf = &number;
        len = sizeof number;
    }
    int fd = handle_fd(gv, "[gs]etsockopt() on closed fd");
    return push_truth(fd >= 0 && setsockopt(fd, level, option, buf, len) >= 0);
}

OP* pp_getsockname() { return socket_name(getsockname); }
OP* pp_getpeername() { return socket_name(getpeername); }

OP* pp_send()
{
    ListOperands a = list_operands();
    GV* gv = io_handle(a.arg[0]);
    STRLEN len;
    const char* msg = SvPV(a.arg[1], len);
    // Reading the flags or the address may run code that assigns to the
    // message: then its bytes are copied first.
    std::string held;
    SV* flag_sv = a.arg[2];
    if (sv_read_may_call_out(flag_sv) || !(SvIOK(flag_sv) || SvNOK(flag_sv)) ||
        (a.count > 3 && sv_read_may_call_out(a.arg[3]))) {
        held.assign(msg, len);
        msg = held.data();
    }
    int flags = static_cast<int>(SvIV(flag_sv));
    int fd = handle_fd(gv, "Send on closed socket");
    if (fd < 0)
        return pp_push(stack_sp, &sv_undef);
    if (IoOFP(GvIOp(gv)))
        std::fflush(IoOFP(GvIOp(gv)));   // keep the order of printed and sent bytes
    ssize_t sent;
    if (a.count > 3) {
        STRLEN alen;
        const char* addr = SvPV(a.arg[3], alen);
        sent = sendto(fd, msg, len, flags, reinterpret_cast<const sockaddr*>(addr), alen);
    } else {
        sent = send(fd, msg, len, flags);
    }
    return push_count_or_undef(sent);
}

OP* pp_recv()
{
    ListOperands a = list_operands();
    GV* gv = io_handle(a.arg[0]);
    SV* buffer = a.arg[1];
    IV length = SvIV(a.arg[2]);
    int flags = static_cast<int>(SvIV(a.arg[3]));
    if (length < 0)
        croak("Negative length");
    errno = 0;
    int fd = handle_fd(gv, "recv() on closed fd");
    if (fd < 0)
        return pp_push(stack_sp, &sv_undef);
    char* buf = sized_buffer(buffer, static_cast<STRLEN>(length));
    AddressBuffer addr;
    socklen_t alen = sizeof addr;
    ssize_t got = recvfrom(fd, buf, static_cast<size_t>(length), flags,
                           reinterpret_cast<sockaddr*>(&addr), &alen);
    if (got < 0) {
        buffer_filled(buffer, 0);
        return pp_push(stack_sp, &sv_undef);
    }
    buffer_filled(buffer, static_cast<STRLEN>(got));
    if (tainting) {
        tainted = true;   // bytes from outside the program
        SvTAINT(buffer);
    }
    SV* targ = pp_targ();
    sv_setpvn(targ, reinterpret_cast<const char*>(&addr), alen < sizeof addr ? alen : sizeof addr);
    return pp_push_targ(stack_sp, targ);
}

} // namespace zarn
