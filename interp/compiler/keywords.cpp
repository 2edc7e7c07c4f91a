// keyword(): a decision tree in code (first character, then length, then
// the whole word), since the lexer calls it for every word it scans.
#include "compiler/keywords.h"

#include <cstring>

#include "compiler/opcode.h"
#include "compiler/toke.h"
#include "support/diag.h"

namespace zarn {

namespace {

struct KeywordRow {
    const char* text;
    KeywordKind kind;
    U16 op;
};

constexpr KeywordRow keyword_rows[] = {
    {"", SPECIAL, OP_null},
#define KEYWORD(id, text, reserved, kind, op) {text, kind, OP_##op},
#include "compiler/keywords.def"
#undef KEYWORD
};

} // namespace

KeywordKind keyword_kind(int code)
{
    return keyword_rows[code < 0 ? -code : code].kind;
}

U16 keyword_op(int code)
{
    return keyword_rows[code < 0 ? -code : code].op;
}

const char* keyword_text(int code)
{
    return keyword_rows[code < 0 ? -code : code].text;
}

int keyword(const char* name, int length)
{
    // The candidates of each branch have exactly `length` bytes.
    auto same = [name, length](const char* word) { return std::memcmp(name, word, length) == 0; };
    if (length <= 0)
        return 0;
    switch (name[0]) {
    case 'A':
        switch (length) {
        case 8:
            if (same("AUTOLOAD")) return KEY_AUTOLOAD;
            break;
        }
        break;
    case 'B':
        switch (length) {
        case 5:
            if (same("BEGIN")) return KEY_BEGIN;
            break;
        }
        break;
    case 'C':
        switch (length) {
        case 4:
            if (same("CORE")) return -KEY_CORE;
            break;
        }
        break;
    case 'D':
        switch (length) {
        case 7:
            if (same("DESTROY")) return KEY_DESTROY;
            break;
        }
        break;
    case 'E':
        if (length == 2 && same("EQ")) { deprecate("EQ"); return -KEY_eq; }
        switch (length) {
        case 3:
            if (same("END")) return KEY_END;
            break;
        }
        break;
    case '_':
        switch (length) {
        case 7:
            if (same("__END__")) return KEY_SRC_END;
            break;
        case 8:
            if (same("__LINE__")) return -KEY_SRC_LINE;
            if (same("__FILE__")) return -KEY_SRC_FILE;
            if (same("__DATA__")) return KEY_SRC_DATA;
            break;
        }
        break;
    case 'G':
        if (length == 2 && same("GT")) { deprecate("GT"); return -KEY_gt; }
        if (length == 2 && same("GE")) { deprecate("GE"); return -KEY_ge; }
        break;
    case 'L':
        if (length == 2 && same("LT")) { deprecate("LT"); return -KEY_lt; }
        if (length == 2 && same("LE")) { deprecate("LE"); return -KEY_le; }
        break;
    case 'N':
        if (length == 2 && same("NE")) { deprecate("NE"); return -KEY_ne; }
        break;
    case 'a':
        switch (length) {
        case 3:
            if (same("abs")) return -KEY_abs;
            if (same("and")) return -KEY_and;
            break;
        case 5:
            if (same("alarm")) return -KEY_alarm;
            if (same("atan2")) return -KEY_atan2;
            break;
        case 6:
            if (same("accept")) return -KEY_accept;
            break;
        }
        break;
    case 'b':
        switch (length) {
        case 4:
            if (same("bind")) return -KEY_bind;
            break;
        case 5:
            if (same("bless")) return -KEY_bless;
            break;
        case 7:
            if (same("binmode")) return -KEY_binmode;
            break;
        }
        break;
    case 'c':
        switch (length) {
        case 3:
            if (same("chr")) return -KEY_chr;
            if (same("cmp")) return -KEY_cmp;
            if (same("cos")) return -KEY_cos;
            break;
        case 4:
            if (same("chop")) return KEY_chop;
            break;
        case 5:
            if (same("chdir")) return -KEY_chdir;
            if (same("chmod")) return -KEY_chmod;
            if (same("chomp")) return KEY_chomp;
            if (same("chown")) return -KEY_chown;
            if (same("close")) return -KEY_close;
            if (same("crypt")) return -KEY_crypt;
            break;
        case 6:
            if (same("caller")) return -KEY_caller;
            if (same("chroot")) return -KEY_chroot;
            break;
        case 7:
            if (same("connect")) return -KEY_connect;
            break;
        case 8:
            if (same("closedir")) return -KEY_closedir;
            if (same("continue")) return -KEY_continue;
            break;
        }
        break;
    case 'd':
        switch (length) {
        case 2:
            if (same("do")) return KEY_do;
            break;
        case 3:
            if (same("die")) return -KEY_die;
            break;
        case 4:
            if (same("dump")) return -KEY_dump;
            break;
        case 6:
            if (same("delete")) return KEY_delete;
            break;
        case 7:
            if (same("dbmopen")) return -KEY_dbmopen;
            if (same("defined")) return KEY_defined;
            break;
        case 8:
            if (same("dbmclose")) return -KEY_dbmclose;
            break;
        }
        break;
    case 'e':
        switch (length) {
        case 2:
            if (same("eq")) return -KEY_eq;
            break;
        case 3:
            if (same("eof")) return -KEY_eof;
            if (same("exp")) return -KEY_exp;
            break;
        case 4:
            if (same("each")) return KEY_each;
            if (same("else")) return KEY_else;
            if (same("eval")) return KEY_eval;
            if (same("exec")) return -KEY_exec;
            if (same("exit")) return -KEY_exit;
            break;
        case 5:
            if (same("elsif")) return KEY_elsif;
            break;
        case 6:
            if (same("exists")) return KEY_exists;
            if (same("elseif")) { warn("elseif should be elsif"); return 0; }
            break;
        case 8:
            if (same("endgrent")) return -KEY_endgrent;
            if (same("endpwent")) return -KEY_endpwent;
            break;
        case 9:
            if (same("endnetent")) return -KEY_endnetent;
            break;
        case 10:
            if (same("endhostent")) return -KEY_endhostent;
            if (same("endservent")) return -KEY_endservent;
            break;
        case 11:
            if (same("endprotoent")) return -KEY_endprotoent;
            break;
        }
        break;
    case 'f':
        switch (length) {
        case 3:
            if (same("for")) return KEY_for;
            break;
        case 4:
            if (same("fork")) return -KEY_fork;
            break;
        case 5:
            if (same("fcntl")) return -KEY_fcntl;
            if (same("flock")) return -KEY_flock;
            break;
        case 6:
            if (same("fileno")) return -KEY_fileno;
            if (same("format")) return KEY_format;
            break;
        case 7:
            if (same("foreach")) return KEY_foreach;
            break;
        case 8:
            if (same("formline")) return -KEY_formline;
            break;
        }
        break;
    case 'g':
        // get... : the prefix decides, then the rest of the name
        if (length >= 4 && name[1] == 'e' && name[2] == 't') {
            const char* rest = name + 3;
            auto same_rest = [rest, length](const char* word) {
                return std::memcmp(rest, word, length - 3) == 0;
            };
            switch (length - 3) {
            case 1:
                if (same_rest("c")) return -KEY_getc;
                break;
            case 4:
                if (same_rest("pgrp")) return -KEY_getpgrp;
                if (same_rest("ppid")) return -KEY_getppid;
                break;
            case 5:
                if (same_rest("grent")) return -KEY_getgrent;
                if (same_rest("grgid")) return -KEY_getgrgid;
                if (same_rest("grnam")) return -KEY_getgrnam;
                if (same_rest("login")) return -KEY_getlogin;
                if (same_rest("pwent")) return -KEY_getpwent;
                if (same_rest("pwnam")) return -KEY_getpwnam;
                if (same_rest("pwuid")) return -KEY_getpwuid;
                break;
            case 6:
                if (same_rest("netent")) return -KEY_getnetent;
                break;
            case 7:
                if (same_rest("hostent")) return -KEY_gethostent;
                if (same_rest("servent")) return -KEY_getservent;
                if (same_rest("sockopt")) return -KEY_getsockopt;
                break;
            case 8:
                if (same_rest("peername")) return -KEY_getpeername;
                if (same_rest("priority")) return -KEY_getpriority;
                if (same_rest("protoent")) return -KEY_getprotoent;
                if (same_rest("sockname")) return -KEY_getsockname;
                break;
            case 9:
                if (same_rest("netbyaddr")) return -KEY_getnetbyaddr;
                if (same_rest("netbyname")) return -KEY_getnetbyname;
                break;
            case 10:
                if (same_rest("hostbyaddr")) return -KEY_gethostbyaddr;
                if (same_rest("hostbyname")) return -KEY_gethostbyname;
                if (same_rest("servbyname")) return -KEY_getservbyname;
                if (same_rest("servbyport")) return -KEY_getservbyport;
                break;
            case 11:
                if (same_rest("protobyname")) return -KEY_getprotobyname;
                break;
            case 13:
                if (same_rest("protobynumber")) return -KEY_getprotobynumber;
                break;
            }
            return 0;
        }
        switch (length) {
        case 2:
            if (same("ge")) return -KEY_ge;
            if (same("gt")) return -KEY_gt;
            break;
        case 4:
            if (same("glob")) return -KEY_glob;
            if (same("goto")) return KEY_goto;
            if (same("grep")) return KEY_grep;
            break;
        case 6:
            if (same("gmtime")) return -KEY_gmtime;
            break;
        }
        break;
    case 'h':
        switch (length) {
        case 3:
            if (same("hex")) return -KEY_hex;
            break;
        }
        break;
    case 'i':
        switch (length) {
        case 2:
            if (same("if")) return KEY_if;
            break;
        case 3:
            if (same("int")) return -KEY_int;
            break;
        case 5:
            if (same("index")) return -KEY_index;
            if (same("ioctl")) return -KEY_ioctl;
            break;
        }
        break;
    case 'j':
        switch (length) {
        case 4:
            if (same("join")) return -KEY_join;
            break;
        }
        break;
    case 'k':
        switch (length) {
        case 4:
            if (same("keys")) return KEY_keys;
            if (same("kill")) return -KEY_kill;
            break;
        }
        break;
    case 'l':
        switch (length) {
        case 2:
            if (same("lc")) return -KEY_lc;
            if (same("le")) return -KEY_le;
            if (same("lt")) return -KEY_lt;
            break;
        case 3:
            if (same("log")) return -KEY_log;
            break;
        case 4:
            if (same("last")) return KEY_last;
            if (same("link")) return -KEY_link;
            break;
        case 5:
            if (same("local")) return KEY_local;
            if (same("lstat")) return -KEY_lstat;
            break;
        case 6:
            if (same("length")) return -KEY_length;
            if (same("listen")) return -KEY_listen;
            break;
        case 7:
            if (same("lcfirst")) return -KEY_lcfirst;
            break;
        case 9:
            if (same("localtime")) return -KEY_localtime;
            break;
        }
        break;
    case 'm':
        switch (length) {
        case 1:
            if (same("m")) return KEY_m;
            break;
        case 2:
            if (same("my")) return KEY_my;
            break;
        case 3:
            if (same("map")) return KEY_map;
            break;
        case 5:
            if (same("mkdir")) return -KEY_mkdir;
            break;
        case 6:
            if (same("msgctl")) return -KEY_msgctl;
            if (same("msgget")) return -KEY_msgget;
            if (same("msgrcv")) return -KEY_msgrcv;
            if (same("msgsnd")) return -KEY_msgsnd;
            break;
        }
        break;
    case 'n':
        switch (length) {
        case 2:
            if (same("ne")) return -KEY_ne;
            if (same("no")) return KEY_no;
            break;
        case 3:
            if (same("not")) return -KEY_not;
            break;
        case 4:
            if (same("next")) return KEY_next;
            break;
        }
        break;
    case 'o':
        switch (length) {
        case 2:
            if (same("or")) return -KEY_or;
            break;
        case 3:
            if (same("oct")) return -KEY_oct;
            if (same("ord")) return -KEY_ord;
            break;
        case 4:
            if (same("open")) return -KEY_open;
            break;
        case 7:
            if (same("opendir")) return -KEY_opendir;
            break;
        }
        break;
    case 'p':
        switch (length) {
        case 3:
            if (same("pop")) return KEY_pop;
            if (same("pos")) return KEY_pos;
            break;
        case 4:
            if (same("pack")) return -KEY_pack;
            if (same("pipe")) return -KEY_pipe;
            if (same("push")) return KEY_push;
            break;
        case 5:
            if (same("print")) return KEY_print;
            break;
        case 6:
            if (same("printf")) return KEY_printf;
            break;
        case 7:
            if (same("package")) return KEY_package;
            break;
        case 9:
            if (same("prototype")) return KEY_prototype;
            break;
        }
        break;
    case 'q':
        switch (length) {
        case 1:
            if (same("q")) return KEY_q;
            break;
        case 2:
            if (same("qq")) return KEY_qq;
            if (same("qw")) return KEY_qw;
            if (same("qx")) return KEY_qx;
            break;
        case 9:
            if (same("quotemeta")) return -KEY_quotemeta;
            break;
        }
        break;
    case 'r':
        switch (length) {
        case 3:
            if (same("ref")) return -KEY_ref;
            break;
        case 4:
            if (same("rand")) return -KEY_rand;
            if (same("read")) return -KEY_read;
            if (same("recv")) return -KEY_recv;
            if (same("redo")) return KEY_redo;
            break;
        case 5:
            if (same("reset")) return -KEY_reset;
            if (same("rmdir")) return -KEY_rmdir;
            break;
        case 6:
            if (same("rename")) return -KEY_rename;
            if (same("return")) return KEY_return;
            if (same("rindex")) return -KEY_rindex;
            break;
        case 7:
            if (same("readdir")) return -KEY_readdir;
            if (same("require")) return -KEY_require;
            if (same("reverse")) return -KEY_reverse;
            break;
        case 8:
            if (same("readline")) return -KEY_readline;
            if (same("readlink")) return -KEY_readlink;
            if (same("readpipe")) return -KEY_readpipe;
            break;
        case 9:
            if (same("rewinddir")) return -KEY_rewinddir;
            break;
        }
        break;
    case 's':
        switch (length) {
        case 1:
            if (same("s")) return KEY_s;
            break;
        case 3:
            if (same("sin")) return -KEY_sin;
            if (same("sub")) return KEY_sub;
            break;
        case 4:
            if (same("seek")) return -KEY_seek;
            if (same("send")) return -KEY_send;
            if (same("sort")) return KEY_sort;
            if (same("sqrt")) return -KEY_sqrt;
            if (same("stat")) return -KEY_stat;
            break;
        case 5:
            if (same("semop")) return -KEY_semop;
            if (same("shift")) return KEY_shift;
            if (same("sleep")) return -KEY_sleep;
            if (same("split")) return KEY_split;
            if (same("srand")) return -KEY_srand;
            if (same("study")) return KEY_study;
            break;
        case 6:
            if (same("scalar")) return KEY_scalar;
            if (same("select")) return -KEY_select;
            if (same("semctl")) return -KEY_semctl;
            if (same("semget")) return -KEY_semget;
            if (same("shmctl")) return -KEY_shmctl;
            if (same("shmget")) return -KEY_shmget;
            if (same("socket")) return -KEY_socket;
            if (same("splice")) return KEY_splice;
            if (same("substr")) return -KEY_substr;
            if (same("system")) return -KEY_system;
            break;
        case 7:
            if (same("seekdir")) return -KEY_seekdir;
            if (same("setpgrp")) return -KEY_setpgrp;
            if (same("shmread")) return -KEY_shmread;
            if (same("sprintf")) return -KEY_sprintf;
            if (same("symlink")) return -KEY_symlink;
            if (same("syscall")) return -KEY_syscall;
            if (same("sysopen")) return -KEY_sysopen;
            if (same("sysread")) return -KEY_sysread;
            break;
        case 8:
            if (same("setgrent")) return -KEY_setgrent;
            if (same("setpwent")) return -KEY_setpwent;
            if (same("shmwrite")) return -KEY_shmwrite;
            if (same("shutdown")) return -KEY_shutdown;
            if (same("syswrite")) return -KEY_syswrite;
            break;
        case 9:
            if (same("setnetent")) return -KEY_setnetent;
            break;
        case 10:
            if (same("sethostent")) return -KEY_sethostent;
            if (same("setservent")) return -KEY_setservent;
            if (same("setsockopt")) return -KEY_setsockopt;
            if (same("socketpair")) return -KEY_socketpair;
            break;
        case 11:
            if (same("setpriority")) return -KEY_setpriority;
            if (same("setprotoent")) return -KEY_setprotoent;
            break;
        }
        break;
    case 't':
        switch (length) {
        case 2:
            if (same("tr")) return KEY_tr;
            break;
        case 3:
            if (same("tie")) return KEY_tie;
            break;
        case 4:
            if (same("tell")) return -KEY_tell;
            if (same("tied")) return KEY_tied;
            if (same("time")) return -KEY_time;
            break;
        case 5:
            if (same("times")) return -KEY_times;
            break;
        case 7:
            if (same("telldir")) return -KEY_telldir;
            break;
        case 8:
            if (same("truncate")) return -KEY_truncate;
            break;
        }
        break;
    case 'u':
        switch (length) {
        case 2:
            if (same("uc")) return -KEY_uc;
            break;
        case 3:
            if (same("use")) return KEY_use;
            break;
        case 5:
            if (same("umask")) return -KEY_umask;
            if (same("undef")) return KEY_undef;
            if (same("untie")) return KEY_untie;
            if (same("until")) return KEY_until;
            if (same("utime")) return -KEY_utime;
            break;
        case 6:
            if (same("unless")) return KEY_unless;
            if (same("unlink")) return -KEY_unlink;
            if (same("unpack")) return -KEY_unpack;
            break;
        case 7:
            if (same("ucfirst")) return -KEY_ucfirst;
            if (same("unshift")) return KEY_unshift;
            break;
        }
        break;
    case 'v':
        switch (length) {
        case 3:
            if (same("vec")) return -KEY_vec;
            break;
        case 6:
            if (same("values")) return -KEY_values;
            break;
        }
        break;
    case 'w':
        switch (length) {
        case 4:
            if (same("wait")) return -KEY_wait;
            if (same("warn")) return -KEY_warn;
            break;
        case 5:
            if (same("while")) return KEY_while;
            if (same("write")) return -KEY_write;
            break;
        case 7:
            if (same("waitpid")) return -KEY_waitpid;
            break;
        case 9:
            if (same("wantarray")) return -KEY_wantarray;
            break;
        }
        break;
    case 'x':
        switch (length) {
        case 1:
            if (same("x")) return -KEY_x;
            break;
        case 3:
            if (same("xor")) return -KEY_xor;
            break;
        }
        break;
    case 'y':
        switch (length) {
        case 1:
            if (same("y")) return KEY_y;
            break;
        }
        break;
    }
    return 0;
}

} // namespace zarn
