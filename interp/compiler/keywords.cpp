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
            if (same(name, "AUTOLOAD")) return KEY_AUTOLOAD;
            break;
        }
        break;
    case 'B':
        switch (length) {
        case 5:
            if (same(name, "BEGIN")) return KEY_BEGIN;
            break;
        }
        break;
    case 'C':
        switch (length) {
        case 4:
            if (same(name, "CORE")) return -KEY_CORE;
            break;
        }
        break;
    case 'D':
        switch (length) {
        case 7:
            if (same(name, "DESTROY")) return KEY_DESTROY;
            break;
        }
        break;
    case 'E':
        if (length == 2) {
            if (same(name, "EQ")) { deprecate("EQ"); return -KEY_eq; }
            if (same(name, "NE")) { deprecate("NE"); return -KEY_ne; }
            if (same(name, "GT")) { deprecate("GT"); return -KEY_gt; }
            if (same(name, "GE")) { deprecate("GE"); return -KEY_ge; }
            if (same(name, "LT")) { deprecate("LT"); return -KEY_lt; }
            if (same(name, "LE")) { deprecate("LE"); return -KEY_le; }
        }
        switch (length) {
        case 3:
            if (same(name, "END")) return KEY_END;
            break;
        }
        break;
    case '_':
        switch (length) {
        case 7:
            if (same(name, "__END__")) return KEY_SRC_END;
            break;
        case 8:
            if (same(name, "__LINE__")) return -KEY_SRC_LINE;
            if (same(name, "__FILE__")) return -KEY_SRC_FILE;
            if (same(name, "__DATA__")) return KEY_SRC_DATA;
            break;
        }
        break;
    case 'a':
        switch (length) {
        case 3:
            if (same(name, "abs")) return -KEY_abs;
            if (same(name, "and")) return -KEY_and;
            break;
        case 5:
            if (same(name, "alarm")) return -KEY_alarm;
            if (same(name, "atan2")) return -KEY_atan2;
            break;
        case 6:
            if (same(name, "accept")) return -KEY_accept;
            break;
        }
        break;
    case 'b':
        switch (length) {
        case 4:
            if (same(name, "bind")) return -KEY_bind;
            break;
        case 5:
            if (same(name, "bless")) return -KEY_bless;
            break;
        case 7:
            if (same(name, "binmode")) return -KEY_binmode;
            break;
        }
        break;
    case 'c':
        switch (length) {
        case 3:
            if (same(name, "chr")) return -KEY_chr;
            if (same(name, "cmp")) return -KEY_cmp;
            if (same(name, "cos")) return -KEY_cos;
            break;
        case 4:
            if (same(name, "chop")) return KEY_chop;
            break;
        case 5:
            if (same(name, "chdir")) return -KEY_chdir;
            if (same(name, "chmod")) return -KEY_chmod;
            if (same(name, "chomp")) return KEY_chomp;
            if (same(name, "chown")) return -KEY_chown;
            if (same(name, "close")) return -KEY_close;
            if (same(name, "crypt")) return -KEY_crypt;
            break;
        case 6:
            if (same(name, "caller")) return -KEY_caller;
            if (same(name, "chroot")) return -KEY_chroot;
            break;
        case 7:
            if (same(name, "connect")) return -KEY_connect;
            break;
        case 8:
            if (same(name, "closedir")) return -KEY_closedir;
            if (same(name, "continue")) return -KEY_continue;
            break;
        }
        break;
    case 'd':
        switch (length) {
        case 2:
            if (same(name, "do")) return KEY_do;
            break;
        case 3:
            if (same(name, "die")) return -KEY_die;
            break;
        case 4:
            if (same(name, "dump")) return -KEY_dump;
            break;
        case 6:
            if (same(name, "delete")) return KEY_delete;
            break;
        case 7:
            if (same(name, "dbmopen")) return -KEY_dbmopen;
            if (same(name, "defined")) return KEY_defined;
            break;
        case 8:
            if (same(name, "dbmclose")) return -KEY_dbmclose;
            break;
        }
        break;
    case 'e':
        switch (length) {
        case 2:
            if (same(name, "eq")) return -KEY_eq;
            break;
        case 3:
            if (same(name, "eof")) return -KEY_eof;
            if (same(name, "exp")) return -KEY_exp;
            break;
        case 4:
            if (same(name, "each")) return KEY_each;
            if (same(name, "else")) return KEY_else;
            if (same(name, "eval")) return KEY_eval;
            if (same(name, "exec")) return -KEY_exec;
            if (same(name, "exit")) return -KEY_exit;
            break;
        case 5:
            if (same(name, "elsif")) return KEY_elsif;
            break;
        case 6:
            if (same(name, "exists")) return KEY_exists;
            if (same(name, "elseif")) { warn("elseif should be elsif"); return 0; }
            break;
        case 8:
            if (same(name, "endgrent")) return -KEY_endgrent;
            if (same(name, "endpwent")) return -KEY_endpwent;
            break;
        case 9:
            if (same(name, "endnetent")) return -KEY_endnetent;
            break;
        case 10:
            if (same(name, "endhostent")) return -KEY_endhostent;
            if (same(name, "endservent")) return -KEY_endservent;
            break;
        case 11:
            if (same(name, "endprotoent")) return -KEY_endprotoent;
            break;
        }
        break;
    case 'f':
        switch (length) {
        case 3:
            if (same(name, "for")) return KEY_for;
            break;
        case 4:
            if (same(name, "fork")) return -KEY_fork;
            break;
        case 5:
            if (same(name, "fcntl")) return -KEY_fcntl;
            if (same(name, "flock")) return -KEY_flock;
            break;
        case 6:
            if (same(name, "fileno")) return -KEY_fileno;
            if (same(name, "format")) return KEY_format;
            break;
        case 7:
            if (same(name, "foreach")) return KEY_foreach;
            break;
        case 8:
            if (same(name, "formline")) return -KEY_formline;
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
            if (same(name, "ge")) return -KEY_ge;
            if (same(name, "gt")) return -KEY_gt;
            break;
        case 4:
            if (same(name, "glob")) return -KEY_glob;
            if (same(name, "goto")) return KEY_goto;
            if (same(name, "grep")) return KEY_grep;
            break;
        case 6:
            if (same(name, "gmtime")) return -KEY_gmtime;
            break;
        }
        break;
    case 'h':
        switch (length) {
        case 3:
            if (same(name, "hex")) return -KEY_hex;
            break;
        }
        break;
    case 'i':
        switch (length) {
        case 2:
            if (same(name, "if")) return KEY_if;
            break;
        case 3:
            if (same(name, "int")) return -KEY_int;
            break;
        case 5:
            if (same(name, "index")) return -KEY_index;
            if (same(name, "ioctl")) return -KEY_ioctl;
            break;
        }
        break;
    case 'j':
        switch (length) {
        case 4:
            if (same(name, "join")) return -KEY_join;
            break;
        }
        break;
    case 'k':
        switch (length) {
        case 4:
            if (same(name, "keys")) return KEY_keys;
            if (same(name, "kill")) return -KEY_kill;
            break;
        }
        break;
    case 'l':
        switch (length) {
        case 2:
            if (same(name, "lc")) return -KEY_lc;
            if (same(name, "le")) return -KEY_le;
            if (same(name, "lt")) return -KEY_lt;
            break;
        case 3:
            if (same(name, "log")) return -KEY_log;
            break;
        case 4:
            if (same(name, "last")) return KEY_last;
            if (same(name, "link")) return -KEY_link;
            break;
        case 5:
            if (same(name, "local")) return KEY_local;
            if (same(name, "lstat")) return -KEY_lstat;
            break;
        case 6:
            if (same(name, "length")) return -KEY_length;
            if (same(name, "listen")) return -KEY_listen;
            break;
        case 7:
            if (same(name, "lcfirst")) return -KEY_lcfirst;
            break;
        case 9:
            if (same(name, "localtime")) return -KEY_localtime;
            break;
        }
        break;
    case 'm':
        switch (length) {
        case 1:
            if (same(name, "m")) return KEY_m;
            break;
        case 2:
            if (same(name, "my")) return KEY_my;
            break;
        case 3:
            if (same(name, "map")) return KEY_map;
            break;
        case 5:
            if (same(name, "mkdir")) return -KEY_mkdir;
            break;
        case 6:
            if (same(name, "msgctl")) return -KEY_msgctl;
            if (same(name, "msgget")) return -KEY_msgget;
            if (same(name, "msgrcv")) return -KEY_msgrcv;
            if (same(name, "msgsnd")) return -KEY_msgsnd;
            break;
        }
        break;
    case 'n':
        switch (length) {
        case 2:
            if (same(name, "ne")) return -KEY_ne;
            if (same(name, "no")) return KEY_no;
            break;
        case 3:
            if (same(name, "not")) return -KEY_not;
            break;
        case 4:
            if (same(name, "next")) return KEY_next;
            break;
        }
        break;
    case 'o':
        switch (length) {
        case 2:
            if (same(name, "or")) return -KEY_or;
            break;
        case 3:
            if (same(name, "oct")) return -KEY_oct;
            if (same(name, "ord")) return -KEY_ord;
            break;
        case 4:
            if (same(name, "open")) return -KEY_open;
            break;
        case 7:
            if (same(name, "opendir")) return -KEY_opendir;
            break;
        }
        break;
    case 'p':
        switch (length) {
        case 3:
            if (same(name, "pop")) return KEY_pop;
            if (same(name, "pos")) return KEY_pos;
            break;
        case 4:
            if (same(name, "pack")) return -KEY_pack;
            if (same(name, "pipe")) return -KEY_pipe;
            if (same(name, "push")) return KEY_push;
            break;
        case 5:
            if (same(name, "print")) return KEY_print;
            break;
        case 6:
            if (same(name, "printf")) return KEY_printf;
            break;
        case 7:
            if (same(name, "package")) return KEY_package;
            break;
        case 9:
            if (same(name, "prototype")) return KEY_prototype;
            break;
        }
        break;
    case 'q':
        switch (length) {
        case 1:
            if (same(name, "q")) return KEY_q;
            break;
        case 2:
            if (same(name, "qq")) return KEY_qq;
            if (same(name, "qw")) return KEY_qw;
            if (same(name, "qx")) return KEY_qx;
            break;
        case 9:
            if (same(name, "quotemeta")) return -KEY_quotemeta;
            break;
        }
        break;
    case 'r':
        switch (length) {
        case 3:
            if (same(name, "ref")) return -KEY_ref;
            break;
        case 4:
            if (same(name, "rand")) return -KEY_rand;
            if (same(name, "read")) return -KEY_read;
            if (same(name, "recv")) return -KEY_recv;
            if (same(name, "redo")) return KEY_redo;
            break;
        case 5:
            if (same(name, "reset")) return -KEY_reset;
            if (same(name, "rmdir")) return -KEY_rmdir;
            break;
        case 6:
            if (same(name, "rename")) return -KEY_rename;
            if (same(name, "return")) return KEY_return;
            if (same(name, "rindex")) return -KEY_rindex;
            break;
        case 7:
            if (same(name, "readdir")) return -KEY_readdir;
            if (same(name, "require")) return -KEY_require;
            if (same(name, "reverse")) return -KEY_reverse;
            break;
        case 8:
            if (same(name, "readline")) return -KEY_readline;
            if (same(name, "readlink")) return -KEY_readlink;
            if (same(name, "readpipe")) return -KEY_readpipe;
            break;
        case 9:
            if (same(name, "rewinddir")) return -KEY_rewinddir;
            break;
        }
        break;
    case 's':
        switch (length) {
        case 1:
            if (same(name, "s")) return KEY_s;
            break;
        case 3:
            if (same(name, "sin")) return -KEY_sin;
            if (same(name, "sub")) return KEY_sub;
            break;
        case 4:
            if (same(name, "seek")) return -KEY_seek;
            if (same(name, "send")) return -KEY_send;
            if (same(name, "sort")) return KEY_sort;
            if (same(name, "sqrt")) return -KEY_sqrt;
            if (same(name, "stat")) return -KEY_stat;
            break;
        case 5:
            if (same(name, "semop")) return -KEY_semop;
            if (same(name, "shift")) return KEY_shift;
            if (same(name, "sleep")) return -KEY_sleep;
            if (same(name, "split")) return KEY_split;
            if (same(name, "srand")) return -KEY_srand;
            if (same(name, "study")) return KEY_study;
            break;
        case 6:
            if (same(name, "scalar")) return KEY_scalar;
            if (same(name, "select")) return -KEY_select;
            if (same(name, "semctl")) return -KEY_semctl;
            if (same(name, "semget")) return -KEY_semget;
            if (same(name, "shmctl")) return -KEY_shmctl;
            if (same(name, "shmget")) return -KEY_shmget;
            if (same(name, "socket")) return -KEY_socket;
            if (same(name, "splice")) return KEY_splice;
            if (same(name, "substr")) return -KEY_substr;
            if (same(name, "system")) return -KEY_system;
            break;
        case 7:
            if (same(name, "seekdir")) return -KEY_seekdir;
            if (same(name, "setpgrp")) return -KEY_setpgrp;
            if (same(name, "shmread")) return -KEY_shmread;
            if (same(name, "sprintf")) return -KEY_sprintf;
            if (same(name, "symlink")) return -KEY_symlink;
            if (same(name, "syscall")) return -KEY_syscall;
            if (same(name, "sysopen")) return -KEY_sysopen;
            if (same(name, "sysread")) return -KEY_sysread;
            break;
        case 8:
            if (same(name, "setgrent")) return -KEY_setgrent;
            if (same(name, "setpwent")) return -KEY_setpwent;
            if (same(name, "shmwrite")) return -KEY_shmwrite;
            if (same(name, "shutdown")) return -KEY_shutdown;
            if (same(name, "syswrite")) return -KEY_syswrite;
            break;
        case 9:
            if (same(name, "setnetent")) return -KEY_setnetent;
            break;
        case 10:
            if (same(name, "sethostent")) return -KEY_sethostent;
            if (same(name, "setservent")) return -KEY_setservent;
            if (same(name, "setsockopt")) return -KEY_setsockopt;
            if (same(name, "socketpair")) return -KEY_socketpair;
            break;
        case 11:
            if (same(name, "setpriority")) return -KEY_setpriority;
            if (same(name, "setprotoent")) return -KEY_setprotoent;
            break;
        }
        break;
    case 't':
        switch (length) {
        case 2:
            if (same(name, "tr")) return KEY_tr;
            break;
        case 3:
            if (same(name, "tie")) return KEY_tie;
            break;
        case 4:
            if (same(name, "tell")) return -KEY_tell;
            if (same(name, "tied")) return KEY_tied;
            if (same(name, "time")) return -KEY_time;
            break;
        case 5:
            if (same(name, "times")) return -KEY_times;
            break;
        case 7:
            if (same(name, "telldir")) return -KEY_telldir;
            break;
        case 8:
            if (same(name, "truncate")) return -KEY_truncate;
            break;
        }
        break;
    case 'u':
        switch (length) {
        case 2:
            if (same(name, "uc")) return -KEY_uc;
            break;
        case 3:
            if (same(name, "use")) return KEY_use;
            break;
        case 5:
            if (same(name, "umask")) return -KEY_umask;
            if (same(name, "undef")) return KEY_undef;
            if (same(name, "untie")) return KEY_untie;
            if (same(name, "until")) return KEY_until;
            if (same(name, "utime")) return -KEY_utime;
            break;
        case 6:
            if (same(name, "unless")) return KEY_unless;
            if (same(name, "unlink")) return -KEY_unlink;
            if (same(name, "unpack")) return -KEY_unpack;
            break;
        case 7:
            if (same(name, "ucfirst")) return -KEY_ucfirst;
            if (same(name, "unshift")) return KEY_unshift;
            break;
        }
        break;
    case 'v':
        switch (length) {
        case 3:
            if (same(name, "vec")) return -KEY_vec;
            break;
        case 6:
            if (same(name, "values")) return -KEY_values;
            break;
        }
        break;
    case 'w':
        switch (length) {
        case 4:
            if (same(name, "wait")) return -KEY_wait;
            if (same(name, "warn")) return -KEY_warn;
            break;
        case 5:
            if (same(name, "while")) return KEY_while;
            if (same(name, "write")) return -KEY_write;
            break;
        case 7:
            if (same(name, "waitpid")) return -KEY_waitpid;
            break;
        case 9:
            if (same(name, "wantarray")) return -KEY_wantarray;
            break;
        }
        break;
    case 'x':
        switch (length) {
        case 1:
            if (same(name, "x")) return -KEY_x;
            break;
        case 3:
            if (same(name, "xor")) return -KEY_xor;
            break;
        }
        break;
    case 'y':
        switch (length) {
        case 1:
            if (same(name, "y")) return KEY_y;
            break;
        }
        break;
    }
    return 0;
}

} // namespace zarn
