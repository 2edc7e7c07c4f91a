// Stand-ins for the operators not built yet: each croaks
// "panic: pp_<name> not built yet". When you write a real operator, delete
// its name from this list; nothing else changes. The stand-ins are weak
// aliases, so a real pp_<name> elsewhere already takes their place at link
// time (and pp_not_built stops reporting it) before the name is deleted.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "compiler/opcode.h"
#include "runtime/pp_stub.h"
#include "support/diag.h"

// clang-format off
#define ZARN_NOT_BUILT(X) \
    X(wantarray) X(gvsv) X(gv) X(gelem) X(padsv) X(padav) X(padhv) X(padany) X(pushre) X(rv2gv) \
    X(rv2sv) X(av2arylen) X(rv2cv) X(anoncode) X(prototype) X(refgen) X(srefgen) X(ref) \
    X(bless) X(backtick) X(glob) X(readline) X(rcatline) X(regcmaybe) X(regcomp) X(match) \
    X(subst) X(substcont) X(trans) X(sassign) X(aassign) X(chop) X(schop) X(chomp) X(schomp) \
    X(defined) X(undef) X(pos) X(preinc) X(predec) X(postinc) X(postdec) X(rand) \
    X(srand) X(substr) X(vec) X(index) X(rindex) X(sprintf) X(formline) X(crypt) X(rv2av) \
    X(aelemfast) X(aelem) X(aslice) X(each) X(values) X(keys) X(delete) X(exists) X(rv2hv) \
    X(helem) X(hslice) X(unpack) X(pack) X(split) X(join) X(list) X(lslice) X(anonlist) \
    X(anonhash) X(splice) X(push) X(pop) X(shift) X(unshift) X(sort) X(reverse) X(grepstart) \
    X(grepwhile) X(mapstart) X(mapwhile) X(range) X(flip) X(flop) X(and) X(or) X(xor) \
    X(cond_expr) X(andassign) X(orassign) X(method) X(entersub) X(leavesub) X(caller) X(warn) \
    X(die) X(reset) X(lineseq) X(nextstate) X(dbstate) X(unstack) X(enter) X(leave) X(scope) \
    X(enteriter) X(iter) X(enterloop) X(leaveloop) X(return) X(last) X(next) X(redo) X(dump) \
    X(goto) X(exit) X(open) X(close) X(pipe_op) X(fileno) X(umask) X(binmode) X(tie) X(untie) \
    X(tied) X(dbmopen) X(dbmclose) X(sselect) X(select) X(getc) X(read) X(enterwrite) \
    X(leavewrite) X(prtf) X(print) X(sysopen) X(sysread) X(syswrite) X(send) X(recv) X(eof) \
    X(tell) X(seek) X(truncate) X(fcntl) X(ioctl) X(flock) X(socket) X(sockpair) X(bind) \
    X(connect) X(listen) X(accept) X(shutdown) X(gsockopt) X(ssockopt) X(getsockname) \
    X(getpeername) X(lstat) X(stat) X(ftrread) X(ftrwrite) X(ftrexec) X(fteread) X(ftewrite) \
    X(fteexec) X(ftis) X(fteowned) X(ftrowned) X(ftzero) X(ftsize) X(ftmtime) X(ftatime) \
    X(ftctime) X(ftsock) X(ftchr) X(ftblk) X(ftfile) X(ftdir) X(ftpipe) X(ftlink) X(ftsuid) \
    X(ftsgid) X(ftsvtx) X(fttty) X(fttext) X(ftbinary) X(chdir) X(chown) X(chroot) X(unlink) \
    X(chmod) X(utime) X(rename) X(link) X(symlink) X(readlink) X(mkdir) X(rmdir) X(open_dir) \
    X(readdir) X(telldir) X(seekdir) X(rewinddir) X(closedir) X(fork) X(wait) X(waitpid) \
    X(system) X(exec) X(kill) X(getppid) X(getpgrp) X(setpgrp) X(getpriority) X(setpriority) \
    X(time) X(tms) X(localtime) X(gmtime) X(alarm) X(sleep) X(shmget) X(shmctl) X(shmread) \
    X(shmwrite) X(msgget) X(msgctl) X(msgsnd) X(msgrcv) X(semget) X(semctl) X(semop) X(require) \
    X(dofile) X(entereval) X(leaveeval) X(entertry) X(leavetry) X(ghbyname) X(ghbyaddr) \
    X(ghostent) X(gnbyname) X(gnbyaddr) X(gnetent) X(gpbyname) X(gpbynumber) X(gprotoent) \
    X(gsbyname) X(gsbyport) X(gservent) X(shostent) X(snetent) X(sprotoent) X(sservent) \
    X(ehostent) X(enetent) X(eprotoent) X(eservent) X(gpwnam) X(gpwuid) X(gpwent) X(spwent) \
    X(epwent) X(ggrnam) X(ggrgid) X(ggrent) X(sgrent) X(egrent) X(getlogin) X(syscall)
// clang-format on

// The bodies have C names of their own, so that the weak pp_ aliases can
// point at them and pp_not_built can tell a stand-in from a real operator.
#define ZARN_STUB_BODY(name) \
    extern "C" [[gnu::used]] zarn::OP* zarn_stub_##name() { \
        zarn::croak("panic: pp_" #name " not built yet"); \
    }
ZARN_NOT_BUILT(ZARN_STUB_BODY)
#undef ZARN_STUB_BODY

namespace zarn {

#define ZARN_STUB_ALIAS(name) OP* pp_##name() __attribute__((weak, alias("zarn_stub_" #name)));
ZARN_NOT_BUILT(ZARN_STUB_ALIAS)
#undef ZARN_STUB_ALIAS

bool pp_not_built(PPADDR fn) {
    // Sorted once, searched by halves: folding asks for every op it meets.
    static const std::vector<uintptr_t> stubs = [] {
        std::vector<uintptr_t> v = {
#define ZARN_STUB_ADDR(name) reinterpret_cast<uintptr_t>(&zarn_stub_##name),
            ZARN_NOT_BUILT(ZARN_STUB_ADDR)
#undef ZARN_STUB_ADDR
        };
        std::sort(v.begin(), v.end());
        return v;
    }();
    return std::binary_search(stubs.begin(), stubs.end(), reinterpret_cast<uintptr_t>(fn));
}

} // namespace zarn
