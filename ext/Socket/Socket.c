/* The native half of Socket: the address families, socket types, option
 * levels and names, message flags, shutdown directions and the FIONREAD
 * and FIONBIO requests of the host's headers, the packed INADDR_*
 * addresses, and the conversions between text, packed addresses and the
 * host's sockaddr_in, sockaddr_in6 and sockaddr_un layouts. */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "../ext.h"

/* Gives programs in the interpreter's language socket constants and address conversions as
   subroutines of package Socket. boot_Socket runs first: it turns the table of constants and a few
   fixed addresses into generated subroutines, then registers the native functions and puts the
   names on the package's export list. Each native function takes its argument window with xs_args,
   checks the operand count, reads the operands and leaves its results where the arguments were.
   The IPv4 and IPv6 structure functions share one pair of routines, steered by a constant layout
   record. Malformed packed operands end in a croak, while text or a host name that cannot be
   converted gives undef. */
static const XsConstant socket_constants[] = {
    XS_CONSTANT(AF_INET), XS_CONSTANT(AF_INET6), XS_CONSTANT(AF_UNIX), XS_CONSTANT(AF_LOCAL),
    XS_CONSTANT(AF_UNSPEC), XS_CONSTANT(PF_INET), XS_CONSTANT(PF_INET6), XS_CONSTANT(PF_UNIX),
    XS_CONSTANT(PF_LOCAL), XS_CONSTANT(PF_UNSPEC),
    XS_CONSTANT(SOCK_STREAM), XS_CONSTANT(SOCK_DGRAM), XS_CONSTANT(SOCK_RAW),
    XS_CONSTANT(SOCK_SEQPACKET), XS_CONSTANT(SOCK_NONBLOCK), XS_CONSTANT(SOCK_CLOEXEC),
    XS_CONSTANT(SOL_SOCKET), XS_CONSTANT(SOMAXCONN),
    XS_CONSTANT(SO_ACCEPTCONN), XS_CONSTANT(SO_BROADCAST), XS_CONSTANT(SO_DEBUG),
    XS_CONSTANT(SO_DONTROUTE), XS_CONSTANT(SO_ERROR), XS_CONSTANT(SO_KEEPALIVE),
    XS_CONSTANT(SO_LINGER), XS_CONSTANT(SO_OOBINLINE), XS_CONSTANT(SO_RCVBUF),
    XS_CONSTANT(SO_RCVLOWAT), XS_CONSTANT(SO_RCVTIMEO), XS_CONSTANT(SO_REUSEADDR),
    XS_CONSTANT(SO_REUSEPORT), XS_CONSTANT(SO_SNDBUF), XS_CONSTANT(SO_SNDLOWAT),
    XS_CONSTANT(SO_SNDTIMEO), XS_CONSTANT(SO_TYPE),
    XS_CONSTANT(MSG_OOB), XS_CONSTANT(MSG_PEEK), XS_CONSTANT(MSG_DONTROUTE),
    XS_CONSTANT(MSG_DONTWAIT), XS_CONSTANT(MSG_WAITALL), XS_CONSTANT(MSG_NOSIGNAL),
    XS_CONSTANT(MSG_TRUNC), XS_CONSTANT(MSG_EOR),
    XS_CONSTANT(SHUT_RD), XS_CONSTANT(SHUT_WR), XS_CONSTANT(SHUT_RDWR),
    XS_CONSTANT(IPPROTO_IP), XS_CONSTANT(IPPROTO_IPV6), XS_CONSTANT(IPPROTO_TCP),
    XS_CONSTANT(IPPROTO_UDP), XS_CONSTANT(IPPROTO_ICMP), XS_CONSTANT(IPPROTO_RAW),
    XS_CONSTANT(TCP_NODELAY), XS_CONSTANT(IPV6_V6ONLY),
    XS_CONSTANT(INET_ADDRSTRLEN), XS_CONSTANT(INET6_ADDRSTRLEN),
    XS_CONSTANT(FIONREAD), XS_CONSTANT(FIONBIO),
};

/* Drops the length, so the C library calls that take this text stop at its first NUL byte. */
static const char* text_of(SV* sv)
{
    STRLEN len;
    return SvPV(sv, &len);
}

static const char* bytes_of(SV* sv, STRLEN* len) { return SvPV(sv, len); }

/* inet_aton(HOST): the packed address of a dotted quad or a host name. */
static void xs_inet_aton(CV* cv)
{
    (void)cv;
    /* Taking the window pops the mark, so it must happen exactly once per call and before any
       operand is read. */
    XsArgs a = xs_args();
    xs_usage(a, 1, 1, "Socket::inet_aton(host)");
    const char* host = text_of(xs_arg(a, 0));
    struct in_addr addr;
    if (inet_aton(host, &addr)) {
        xs_return_one(a, xs_mortal_bytes(&addr, sizeof addr));
        return;
    }
    struct hostent* h = gethostbyname(host);
    /* Only the first address of the host entry is used, and only if it is IPv4 of exactly four
       bytes. A failed lookup gives undef, not a croak. */
    if (h && h->h_addrtype == AF_INET && h->h_length == (int)sizeof addr && h->h_addr_list[0])
        xs_return_one(a, xs_mortal_bytes(h->h_addr_list[0], sizeof addr));
    else
        xs_return_undef(a);
}

/* The packed IPv4 address operand: exactly the host's in_addr. */
static struct in_addr in_addr_of(SV* sv, const char* function)
{
    STRLEN len;
    const char* bytes = bytes_of(sv, &len);
    struct in_addr addr;
    if (len != sizeof addr)
        Zarn_croak("Bad arg length for %s, length is %d, should be %d", function, (int)len,
                   (int)sizeof addr);
    /* Copied instead of cast, since the string's bytes need not be aligned for an in_addr. */
    memcpy(&addr, bytes, sizeof addr);
    return addr;
}

/* inet_ntoa(PACKED): the dotted quad. */
static void xs_inet_ntoa(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_usage(a, 1, 1, "Socket::inet_ntoa(ip_address)");
    struct in_addr addr = in_addr_of(xs_arg(a, 0), "Socket::inet_ntoa");
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr, text, sizeof text);
    xs_return_one(a, Zarn_sv_2mortal(Zarn_newSVpv(text, 0)));
}

/* inet_pton(FAMILY, TEXT) and inet_ntop(FAMILY, PACKED): either family. */
static void xs_inet_pton(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_usage(a, 2, 2, "Socket::inet_pton(family, text)");
    int family = (int)SvIV(xs_arg(a, 0));
    /* The IPv6 structure serves as the buffer for both families: an IPv4 result fills its first 4
       bytes, an IPv6 result all 16. */
    struct in6_addr addr;
    /* inet_pton answers 1 on success, 0 for malformed text and -1 for an unsupported family; the
       last two both become undef. */
    if (inet_pton(family, text_of(xs_arg(a, 1)), &addr) != 1) {
        xs_return_undef(a);
        return;
    }
    xs_return_one(a, xs_mortal_bytes(&addr, family == AF_INET6 ? 16 : 4));
}

static void xs_inet_ntop(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_usage(a, 2, 2, "Socket::inet_ntop(family, address)");
    int family = (int)SvIV(xs_arg(a, 0));
    STRLEN len;
    const char* bytes = bytes_of(xs_arg(a, 1), &len);
    /* Every family other than AF_INET6 is held to 4 bytes here. An unsupported family with a
       4-byte operand passes this check and gets undef from the inet_ntop failure below. */
    STRLEN want = family == AF_INET6 ? sizeof(struct in6_addr) : sizeof(struct in_addr);
    if (len != want)
        Zarn_croak("Bad address length for Socket::inet_ntop, length is %d, should be %d",
                   (int)len, (int)want);
    struct in6_addr addr;
    /* The check above makes len 4 or 16, so the copy stays inside the 16-byte buffer. */
    memcpy(&addr, bytes, len);
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(family, &addr, text, sizeof text)) {
        xs_return_undef(a);
        return;
    }
    xs_return_one(a, Zarn_sv_2mortal(Zarn_newSVpv(text, 0)));
}

/* A packed address operand of the given family and at least `size` bytes,
 * copied out so that its fields may be read aligned. */
static void sockaddr_of(SV* sv, int family, void* out, size_t size, const char* function)
{
    STRLEN len;
    const char* bytes = bytes_of(sv, &len);
    sa_family_t got = 0;
    if (len >= sizeof got)
        memcpy(&got, bytes, sizeof got);
    /* The length test comes first, so an operand too short to hold the family field is refused
       whatever family is wanted. */
    if (len < offsetof(struct sockaddr, sa_data) || got != family)
        Zarn_croak("Bad address for %s: not of family %d", function, family);
    /* Short input is not refused once its family matches: the missing tail reads as zeros, and
       bytes beyond size are ignored. An IPv4 operand cut after its port therefore unpacks with
       address 0.0.0.0. */
    memset(out, 0, size);
    memcpy(out, bytes, len < size ? len : size);
}

/* Where an Internet family's structure keeps its port and address. */
typedef struct {
    int family;
    /* The offsets count bytes from the start of the structure. On Linux IPv4 has size 16, port at
       2 and a 4-byte address at 4; IPv6 has size 28, port at 2 and a 16-byte address at 8. */
    size_t size, port_at, addr_at, addr_len;
    const char* pack_name;
    const char* unpack_name;
} InetLayout;

static const InetLayout inet4 = {AF_INET, sizeof(struct sockaddr_in),
                                 offsetof(struct sockaddr_in, sin_port),
                                 offsetof(struct sockaddr_in, sin_addr), sizeof(struct in_addr),
                                 "Socket::pack_sockaddr_in", "Socket::unpack_sockaddr_in"};
static const InetLayout inet6 = {AF_INET6, sizeof(struct sockaddr_in6),
                                 offsetof(struct sockaddr_in6, sin6_port),
                                 offsetof(struct sockaddr_in6, sin6_addr),
                                 sizeof(struct in6_addr), "Socket::pack_sockaddr_in6",
                                 "Socket::unpack_sockaddr_in6"};

/* pack_sockaddr_in(PORT, PACKED), pack_sockaddr_in6: the host's structure,
 * the port in network order. */
static void pack_inet(const InetLayout* l)
{
    XsArgs a = xs_args();
    /* The count is checked by hand because the message needs the function name from the layout,
       while xs_usage takes a finished text. */
    if (a.items != 2)
        Zarn_croak("Usage: %s(port, ip_address)", l->pack_name);
    STRLEN len;
    const char* bytes = bytes_of(xs_arg(a, 1), &len);
    if (len != l->addr_len)
        Zarn_croak("Bad arg length for %s, length is %d, should be %d", l->pack_name, (int)len,
                   (int)l->addr_len);
    struct sockaddr_storage ss;
    /* Zeroing first gives the fields not set here, such as sin_zero or the IPv6 flow label and
       scope, a defined value in the result. */
    memset(&ss, 0, sizeof ss);
    ss.ss_family = (sa_family_t)l->family;
    uint16_t port = htons((uint16_t)SvIV(xs_arg(a, 0)));
    memcpy((char*)&ss + l->port_at, &port, sizeof port);
    memcpy((char*)&ss + l->addr_at, bytes, len);
    /* sockaddr_storage has room for either family; just the first l->size bytes are returned. */
    xs_return_one(a, xs_mortal_bytes(&ss, l->size));
}

/* unpack_sockaddr_in(SOCKADDR), unpack_sockaddr_in6: (port, packed). */
static void unpack_inet(const InetLayout* l)
{
    XsArgs a = xs_args();
    if (a.items != 1)
        Zarn_croak("Usage: %s(sockaddr)", l->unpack_name);
    struct sockaddr_storage ss;
    /* The operand is copied out before the results are written, since the first result slot is the
       very stack slot that held the argument. */
    sockaddr_of(xs_arg(a, 0), l->family, &ss, l->size, l->unpack_name);
    uint16_t port;
    memcpy(&port, (char*)&ss + l->port_at, sizeof port);
    SV** out = xs_results(a, 2);
    /* Port bytes 00 50 come back as the integer 80. */
    out[0] = xs_mortal_int(ntohs(port));
    out[1] = xs_mortal_bytes((char*)&ss + l->addr_at, l->addr_len);
    xs_return(a, 2);
}

/* A registered function receives nothing but its CV, so these four wrappers exist to bind each
   name to its layout. */
static void xs_pack_sockaddr_in(CV* cv) { (void)cv; pack_inet(&inet4); }
static void xs_unpack_sockaddr_in(CV* cv) { (void)cv; unpack_inet(&inet4); }
static void xs_pack_sockaddr_in6(CV* cv) { (void)cv; pack_inet(&inet6); }
static void xs_unpack_sockaddr_in6(CV* cv) { (void)cv; unpack_inet(&inet6); }

/* pack_sockaddr_un(PATH): the host's struct sockaddr_un, cut after the
 * path as the kernel reports Unix addresses. */
static void xs_pack_sockaddr_un(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_usage(a, 1, 1, "Socket::pack_sockaddr_un(path)");
    STRLEN len;
    const char* path = bytes_of(xs_arg(a, 0), &len);
    struct sockaddr_un sun;
    /* A path that fills sun_path exactly is refused too, keeping one byte for the NUL. With the
       108-byte sun_path of Linux the longest accepted path is 107 bytes. */
    if (len >= sizeof sun.sun_path)
        Zarn_croak("Path too long for Socket::pack_sockaddr_un: %d bytes, at most %d", (int)len,
                   (int)sizeof sun.sun_path - 1);
    memset(&sun, 0, sizeof sun);
    sun.sun_family = AF_UNIX;
    memcpy(sun.sun_path, path, len);
    /* The length covers the family field, the path and one NUL that the memset left behind it. On
       Linux "/tmp/s" gives 2 + 6 + 1 = 9 bytes. */
    xs_return_one(a, xs_mortal_bytes(&sun, offsetof(struct sockaddr_un, sun_path) + len + 1));
}

/* unpack_sockaddr_un(SOCKADDR): the path. */
static void xs_unpack_sockaddr_un(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_usage(a, 1, 1, "Socket::unpack_sockaddr_un(sun_sv)");
    struct sockaddr_un sun;
    sockaddr_of(xs_arg(a, 0), AF_UNIX, &sun, sizeof sun, "Socket::unpack_sockaddr_un");
    size_t room = sizeof sun.sun_path;
    /* The path ends at its first NUL, or at the end of sun_path if there is none, which is why the
       search is bounded. */
    xs_return_one(a, xs_mortal_bytes(sun.sun_path, strnlen(sun.sun_path, room)));
}

/* Names stand without the package; registration prefixes "Socket::" and exports each. A new native
   function needs a row here to be callable. */
static const XsFunction socket_functions[] = {
    {"inet_aton", xs_inet_aton},
    {"inet_ntoa", xs_inet_ntoa},
    {"inet_pton", xs_inet_pton},
    {"inet_ntop", xs_inet_ntop},
    {"pack_sockaddr_in", xs_pack_sockaddr_in},
    {"unpack_sockaddr_in", xs_unpack_sockaddr_in},
    {"pack_sockaddr_in6", xs_pack_sockaddr_in6},
    {"unpack_sockaddr_in6", xs_unpack_sockaddr_in6},
    {"pack_sockaddr_un", xs_pack_sockaddr_un},
    {"unpack_sockaddr_un", xs_unpack_sockaddr_un},
};

void boot_Socket(CV* cv)
{
    (void)cv;
    XsArgs a = xs_args();
    xs_define_constants("Socket", "EXPORT", socket_constants, XS_COUNT(socket_constants));
    struct in_addr addr;
    /* The INADDR_ macros are in host order, and htonl puts them in the network order that the
       packed form uses: INADDR_LOOPBACK, 0x7f000001, becomes the bytes 7f 00 00 01. */
    addr.s_addr = htonl(INADDR_ANY);
    xs_define_bytes("Socket", "INADDR_ANY", &addr, sizeof addr);
    addr.s_addr = htonl(INADDR_LOOPBACK);
    xs_define_bytes("Socket", "INADDR_LOOPBACK", &addr, sizeof addr);
    addr.s_addr = htonl(INADDR_NONE);
    xs_define_bytes("Socket", "INADDR_NONE", &addr, sizeof addr);
    addr.s_addr = htonl(INADDR_BROADCAST);
    xs_define_bytes("Socket", "INADDR_BROADCAST", &addr, sizeof addr);
    /* The in6addr_ objects already hold their bytes in network order, so they need no conversion. */
    xs_define_bytes("Socket", "IN6ADDR_ANY", &in6addr_any, sizeof in6addr_any);
    xs_define_bytes("Socket", "IN6ADDR_LOOPBACK", &in6addr_loopback, sizeof in6addr_loopback);
    xs_define_functions("Socket", socket_functions, XS_COUNT(socket_functions), __FILE__);
    xs_return_one(a, &Zarn_sv_yes);
}
