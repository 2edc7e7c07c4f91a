// print and line input: the operators, with the separators $, and $\ and
// the ARGV loop; writing and reading one record are the I/O layer's.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "driver/driver.h"
#include "runtime/doio.h"
#include "runtime/pp.h"
#include "support/diag.h"
#include "values/overload.h"

namespace zarn {

// The shell glob runs (the lexer keeps its name).

static void close_handle(GV* gv) { do_close(gv, false); }

// The text belongs to a mortal, so the pointer holds until the temporaries are next freed; the
// callers pass it straight to warn.
static const char* full_name(GV* gv)
{
    SV* name = sv_newmortal();
    gv_fullname(name, gv);
    return SvPVX(name);
}

// The stack holds an optional handle and then the items above the mark. All are replaced by one
// value: sv_yes when every write succeeded, otherwise sv_undef.
OP* pp_print()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    SV** item = mark + 1;
    GV* gv = defoutgv;
    if (op->op_flags & OPFLAG_STACKED_OPERAND) {
        // The handle comes first and may be a glob, a reference to one, or a name to look up;
        // stepping item past it keeps it from being printed.
        SV* h = *item++;
        if (h && SvTYPE(h) == SVt_PVGV)
            gv = static_cast<GV*>(h);
        else if (h && SvROK(h) && SvTYPE(SvRV(h)) == SVt_PVGV)
            gv = static_cast<GV*>(SvRV(h));
        else
            gv = h && SvOK(h) ? gv_fetchpv(SvPV_nolen(h), GV_ADD, SVt_PVIO) : nullptr;
    }
    IO* io = gv && GvGP(gv) ? GvIOp(gv) : nullptr;
    SV* result = &sv_undef;
    if (!io) {
        if (dowarn && gv)
            warn("Filehandle %s never opened", full_name(gv));
        // Set after the warning, whose own output could change errno.
        errno = EBADF;
    } else if (FILE* fp = IoOFP(io)) {
        bool ok = true;
        bool with_ofs = ofs && ofslen;
        for (; item <= sp; ++item) {
            if (!do_print(*item, fp)) {
                ok = false;
                break;
            }
            // $, goes between items, not after the last: three items a, b, c with "-" give a-b-c.
            if (with_ofs && item < sp &&
                (std::fwrite(ofs, 1, ofslen, fp) != ofslen || std::ferror(fp))) {
                ok = false;
                break;
            }
        }
        if (ok && orslen && ors && std::fwrite(ors, 1, orslen, fp) != orslen)
            ok = false;
        // Flushing here lets a write error that buffering would hide turn this print's result into
        // a failure.
        if (ok && (IoFLAGS(io) & IO_AUTOFLUSH) && std::fflush(fp) == EOF)
            ok = false;
        if (ok)
            result = &sv_yes;
    } else {
        if (dowarn) {
            if (IoIFP(io))
                warn("Filehandle %s opened only for input", full_name(gv));
            else
                warn("print on closed filehandle %s", full_name(gv));
        }
        errno = EBADF;
    }
    sp = mark;
    XPUSHs(sp, result);
    stack_sp = sp;
    return op->op_next;
}

// ---- line input ----

// Gives back the spare room of a line's buffer (never below its text).
static void shrink_buffer(SV* sv, STRLEN size)
{
    // An offset string's pointer is not the start of its allocation, and a zero SvLEN means the
    // buffer is not the scalar's own; neither may go to saferealloc. Requiring size above SvCUR
    // keeps room for the closing NUL.
    if (SvOOK(sv) || !SvLEN(sv) || size >= SvLEN(sv) || size <= SvCUR(sv))
        return;
    SvPVX(sv) = static_cast<char*>(saferealloc(SvPVX(sv), size));
    SvLEN(sv) = size;
}

// Appends the pattern to the glob command, where it sits inside /bin/sh
// single quotes and is then read by csh: a quote would end the sh quoting
// and csh's command characters would start commands of their own, so
// both reach csh backslashed, as literal characters of the pattern.
// Wildcards, braces, ~ and $ keep their globbing meaning.
static void append_glob_pattern(SV* cmd, SV* pattern)
{
    STRLEN len;
    const char* s = SvPV(pattern, len);
    for (const char* end = s + len; s < end; ++s) {
        if (*s == '\'')
            sv_catpvn(cmd, "\\'\\''", 5);   // \ then '\'' : csh sees \'
        else if (*s == '\n' || std::strchr(";|&<>()`\"", *s)) {
            sv_catpvn(cmd, "\\", 1);
            sv_catpvn(cmd, s, 1);
        } else {
            sv_catpvn(cmd, s, 1);
        }
    }
}

// A glob pattern's characters that the shell would have expanded.
static bool has_glob_chars(const char* s)
{
    for (; *s; ++s)
        if (std::strchr("$&*(){}[]'\";\\|?<>~`", *s))
            return true;
    return false;
}

// Shared by readline, rcatline and glob, told apart by op_type. It reads from last_in_gv, which
// must be set beforehand. Scalar context yields one record, or undef at the end; list context
// pushes records until input runs out.
OP* do_readline()
{
    SV** sp = stack_sp;
    I32 type = op->op_type;
    SV* sv = (op->op_flags & OPFLAG_STACKED_OPERAND) ? *sp-- : pp_target();
    GV* gv = last_in_gv;
    IO* io = gv && SvTYPE(gv) == SVt_PVGV ? GvIOp(gv) : nullptr;
    FILE* fp = nullptr;
    I32 want = want_context();

    if (io) {
        fp = IoIFP(io);
        // The handle is still open from an earlier scalar glob, so this call reads that command's
        // next name.
        if (fp && type == OP_glob)
            --sp;   // the pattern is not needed again
        if (!fp) {
            if (IoFLAGS(io) & IO_ARGV_ITER) {
                // The start flag marks a new pass over the arguments: line counting restarts, and
                // an empty array gets "-" as its one entry.
                if (IoFLAGS(io) & IO_ARGV_START) {
                    IoFLAGS(io) &= static_cast<U8>(~IO_ARGV_START);
                    IoLINES(io) = 0;
                    AV* args = GvAVn(gv);
                    if (AvFILL(args) < 0)
                        av_push(args, newSVpv("-", 1));
                }
                fp = nextargv(gv);
                if (!fp) {
                    close_handle(gv);
                    // Setting the flag again lets a later read begin a new pass, and also silences
                    // the closed-handle warning below.
                    IoFLAGS(io) |= IO_ARGV_START;
                }
            } else if (type == OP_glob) {
                SV* pattern = *sp--;
                SV* cmd = sv_2mortal(newSVpv(cshname ? cshname : "/bin/csh", 0));
                // With nonomatch csh returns an unmatched pattern unchanged; the stat test further
                // down drops it.
                sv_catpv(cmd, " -cf 'set nonomatch; glob ");
                append_glob_pattern(cmd, pattern);
                sv_catpv(cmd, "' 2>/dev/null |");
                if (do_open(gv, SvPVX(cmd), static_cast<I32>(SvCUR(cmd)), false, 0, 0, nullptr))
                    fp = IoIFP(io);
            }
        }
    }
    if (!fp) {
        if (dowarn && io && !(IoFLAGS(io) & IO_ARGV_START))
            warn("Read on closed filehandle <%s>", GvNAME(GvEGVx(gv)));
        if (want != WANT_LIST) {
            SvOK_off(sv);
            set_magic(sv);
            XPUSHs(sp, sv);
        }
        stack_sp = sp;
        return op->op_next;
    }

    I32 offset = 0;
    bool had_buffer = true;
    if (want == WANT_LIST) {
        sv = sv_2mortal(newSV(80));
    } else {
        if (SvTYPE(sv) < SVt_PV)
            sv_upgrade(sv, SVt_PV);
        // Remembers whether the buffer was made here, since a variable's existing buffer is not
        // shrunk afterwards.
        if (!SvLEN(sv)) {
            had_buffer = false;
            sv_grow(sv, 80);
        }
        // Appending starts at the old length: with "abc" in the target, offset is 3 and the line
        // "de" makes "abcde".
        if (type == OP_rcatline && SvOK(sv)) {
            STRLEN len;
            SvPV_force(sv, len);
            offset = static_cast<I32>(len);
        }
    }
    for (;;) {
        if (!sv_gets(sv, fp, offset)) {
            // Clears the sticky end-of-file state so that a later read can try the stream again.
            std::clearerr(fp);
            if (IoFLAGS(io) & IO_ARGV_ITER) {
                fp = nextargv(gv);
                if (fp)
                    continue;
                close_handle(gv);
                IoFLAGS(io) |= IO_ARGV_START;
            } else if (type == OP_glob) {
                // Closing the handle makes the next glob start a new command.
                close_handle(gv);
            }
            if (want != WANT_LIST) {
                SvOK_off(sv);
                set_magic(sv);
                XPUSHs(sp, sv);
            }
            stack_sp = sp;
            return op->op_next;
        }
        ++IoLINES(io);
        if (tainting) {
            tainted = true;
            SvTAINT(sv);
        }
        if (type == OP_glob) {
            STRLEN len = SvCUR(sv);
            // pp_glob sets $/ to one NUL, so this strips the terminator from each name.
            if (rs && SvPOK(rs) && SvCUR(rs) && len && SvPVX(sv)[len - 1] == *SvPVX(rs)) {
                SvPVX(sv)[--len] = '\0';
                SvCUR_set(sv, len);
            }
            struct stat st;
            // A name without glob characters is returned even if no such file exists.
            if (has_glob_chars(SvPVX(sv)) && stat(SvPVX(sv), &st) < 0)
                continue;   // the shell handed back a pattern that matched nothing
        }
        XPUSHs(sp, sv);
        if (want != WANT_LIST) {
            // A 10-byte line is cut back to 80 bytes, a 60-byte one to 100.
            if (!had_buffer && SvLEN(sv) - SvCUR(sv) > 80)
                shrink_buffer(sv, SvCUR(sv) >= 60 ? SvCUR(sv) + 40 : 80);
            set_magic(sv);
            stack_sp = sp;
            return op->op_next;
        }
        // List lines are all held at once, so a 5-byte line in an 80-byte buffer shrinks to 6.
        if (SvLEN(sv) - SvCUR(sv) > 20)
            shrink_buffer(sv, SvCUR(sv) + 1);
        sv = sv_2mortal(newSV(80));
        offset = 0;
    }
}

// The handle must come off first, because do_readline expects any stacked target on top.
// last_in_gv stays set afterwards, and the flip-flop's line-number test reads it.
OP* pp_readline()
{
    last_in_gv = static_cast<GV*>(*stack_sp--);
    return do_readline();
}

// Pops no handle, so it reads from the one last_in_gv already names.
OP* pp_rcatline() { return do_readline(); }

} // namespace zarn
