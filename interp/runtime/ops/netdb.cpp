// The database room: the user and group databases (getpw*, getgr*), the
// network databases (hosts, networks, protocols, services) with their
// set…ent/end…ent calls, and getlogin.  In list context a lookup gives the
// entry's fields; in scalar context the …byname forms give the number (for
// hosts the first address) and the others the name.  A failed lookup is
// an empty list or undefined.
#include <arpa/inet.h>
#include <cerrno>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "compiler/opcode.h"
#include "runtime/ops/io.h"
#include "runtime/ops/system.h"
#include "runtime/pp.h"

namespace zarn {

namespace {

SV* mortal_text(const char* s) { return sv_2mortal(newSVpv(s ? s : "", 0)); }

SV* mortal_bytes(const char* s, size_t len)
{
    return sv_2mortal(newSVpv(s, static_cast<STRLEN>(len)));
}

// A null-terminated list of names, joined by single spaces.
SV* mortal_joined(char* const* names)
{
    std::string text;
    for (char* const* p = names; p && *p; ++p) {
        if (!text.empty())
            text += ' ';
        text += *p;
    }
    return mortal_bytes(text.data(), text.size());
}

// Which field answers in scalar context.
enum class ScalarField { name, number };

// Pushes an entry's fields (list context) or the one field that answers
// in scalar context: the first for the name, `number` for the number.
OP* push_entry(const std::vector<SV*>& fields, ScalarField answer, size_t number)
{
    SV** sp = stack_sp;
    if (want_context() != WANT_LIST) {
        size_t i = answer == ScalarField::name ? 0 : number;
        return pp_push(sp, i < fields.size() ? fields[i] : &sv_undef);
    }
    EXTEND(sp, static_cast<int>(fields.size()));
    for (SV* sv : fields)
        *++sp = sv;
    return pp_next(sp);
}

// A failed lookup: nothing in list context, undefined in scalar context.
OP* push_nothing()
{
    if (want_context() == WANT_LIST)
        return pp_next(stack_sp);
    return pp_push(stack_sp, &sv_undef);
}

OP* push_host(const hostent* h, ScalarField answer)
{
    if (!h) {
        statusvalue = static_cast<U32>(h_errno);
        return push_nothing();
    }
    std::vector<SV*> fields{mortal_text(h->h_name), mortal_joined(h->h_aliases),
                            mortal_int(h->h_addrtype), mortal_int(h->h_length)};
    for (char* const* addr = h->h_addr_list; addr && *addr; ++addr)
        fields.push_back(mortal_bytes(*addr, static_cast<size_t>(h->h_length)));
    return push_entry(fields, answer, 4);
}

OP* push_net(const netent* n, ScalarField answer)
{
    if (!n)
        return push_nothing();
    return push_entry({mortal_text(n->n_name), mortal_joined(n->n_aliases),
                       mortal_int(n->n_addrtype), mortal_int(n->n_net)},
                      answer, 3);
}

OP* push_proto(const protoent* p, ScalarField answer)
{
    if (!p)
        return push_nothing();
    return push_entry({mortal_text(p->p_name), mortal_joined(p->p_aliases),
                       mortal_int(p->p_proto)},
                      answer, 2);
}

OP* push_serv(const servent* s, ScalarField answer)
{
    if (!s)
        return push_nothing();
    return push_entry({mortal_text(s->s_name), mortal_joined(s->s_aliases),
                       mortal_int(ntohs(static_cast<uint16_t>(s->s_port))),
                       mortal_text(s->s_proto)},
                      answer, 2);
}

OP* push_passwd(const passwd* pw, ScalarField answer)
{
    if (!pw)
        return push_nothing();
    return push_entry({mortal_text(pw->pw_name), mortal_text(pw->pw_passwd),
                       mortal_int(pw->pw_uid), mortal_int(pw->pw_gid), mortal_text(""),
                       mortal_text(""), mortal_text(pw->pw_gecos), mortal_text(pw->pw_dir),
                       mortal_text(pw->pw_shell)},
                      answer, 2);
}

OP* push_group(const group* gr, ScalarField answer)
{
    if (!gr)
        return push_nothing();
    return push_entry({mortal_text(gr->gr_name), mortal_text(gr->gr_passwd),
                       mortal_int(gr->gr_gid), mortal_joined(gr->gr_mem)},
                      answer, 2);
}

// The name operand of a …byname lookup.
const char* name_operand() { return SvPV_nolen(pop_one()); }

// The set…ent calls of the network databases take a stay-open flag; they,
// the end…ent calls and setpwent/setgrent give true.
OP* set_entries(void (*call)(int))
{
    call(SvTRUE(pop_one()) ? 1 : 0);
    return pp_push(stack_sp, &sv_yes);
}

OP* rewind_entries(void (*call)())
{
    call();
    return pp_push(stack_sp, &sv_yes);
}

} // namespace

OP* pp_ghbyname() { return push_host(gethostbyname(name_operand()), ScalarField::number); }

OP* pp_ghbyaddr()
{
    auto [addr_sv, type_sv] = pop_two();
    STRLEN len;
    const char* addr = SvPV(addr_sv, len);
    int type = static_cast<int>(SvIV(type_sv));
    return push_host(gethostbyaddr(addr, len, type), ScalarField::name);
}

OP* pp_ghostent() { return push_host(gethostent(), ScalarField::name); }

OP* pp_gnbyname() { return push_net(getnetbyname(name_operand()), ScalarField::number); }

OP* pp_gnbyaddr()
{
    auto [net_sv, type_sv] = pop_two();
    uint32_t net = static_cast<uint32_t>(static_cast<long long>(SvNV(net_sv)));
    return push_net(getnetbyaddr(net, static_cast<int>(SvIV(type_sv))), ScalarField::name);
}

OP* pp_gnetent() { return push_net(getnetent(), ScalarField::name); }

OP* pp_gpbyname() { return push_proto(getprotobyname(name_operand()), ScalarField::number); }

OP* pp_gpbynumber()
{
    return push_proto(getprotobynumber(static_cast<int>(SvIV(pop_one()))), ScalarField::name);
}

OP* pp_gprotoent() { return push_proto(getprotoent(), ScalarField::name); }

OP* pp_gsbyname()
{
    auto [name_sv, proto_sv] = pop_two();
    std::string name = SvPV_nolen(name_sv);
    return push_serv(getservbyname(name.c_str(), SvPV_nolen(proto_sv)), ScalarField::number);
}

// The port is given in host order, as lookups return it.
OP* pp_gsbyport()
{
    auto [port_sv, proto_sv] = pop_two();
    int port = htons(static_cast<uint16_t>(SvIV(port_sv)));
    return push_serv(getservbyport(port, SvPV_nolen(proto_sv)), ScalarField::name);
}

OP* pp_gservent() { return push_serv(getservent(), ScalarField::name); }

OP* pp_shostent() { return set_entries(sethostent); }
OP* pp_snetent() { return set_entries(setnetent); }
OP* pp_sprotoent() { return set_entries(setprotoent); }
OP* pp_sservent() { return set_entries(setservent); }
OP* pp_ehostent() { return rewind_entries(endhostent); }
OP* pp_enetent() { return rewind_entries(endnetent); }
OP* pp_eprotoent() { return rewind_entries(endprotoent); }
OP* pp_eservent() { return rewind_entries(endservent); }

OP* pp_gpwnam() { return push_passwd(getpwnam(name_operand()), ScalarField::number); }

OP* pp_gpwuid()
{
    uid_t uid = static_cast<uid_t>(static_cast<long long>(SvNV(pop_one())));
    return push_passwd(getpwuid(uid), ScalarField::name);
}

OP* pp_gpwent() { return push_passwd(getpwent(), ScalarField::name); }

OP* pp_spwent() { return rewind_entries(setpwent); }

OP* pp_epwent() { return rewind_entries(endpwent); }

OP* pp_ggrnam() { return push_group(getgrnam(name_operand()), ScalarField::number); }

OP* pp_ggrgid()
{
    gid_t gid = static_cast<gid_t>(static_cast<long long>(SvNV(pop_one())));
    return push_group(getgrgid(gid), ScalarField::name);
}

OP* pp_ggrent() { return push_group(getgrent(), ScalarField::name); }

OP* pp_sgrent() { return rewind_entries(setgrent); }

OP* pp_egrent() { return rewind_entries(endgrent); }

OP* pp_getlogin()
{
    const char* name = getlogin();
    if (!name)
        return pp_push(stack_sp, &sv_undef);
    SV* targ = pp_targ();
    sv_setpv(targ, name);
    return pp_push_targ(stack_sp, targ);
}

} // namespace zarn
