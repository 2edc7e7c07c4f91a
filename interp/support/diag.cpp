// Diagnostics: the message buffer and its position suffix, croak and warn
// with the user's __DIE__ and __WARN__ hooks.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "state/ops.h"
#include "state/stacks.h"
#include "state/state.h"
#include "support/callflags.h"
#include "support/diag.h"
#include "values/callout.h"
#include "values/gv.h"
#include "values/sv.h"
#include "values/tmps.h"

namespace zarn {

// A "%s" message may be of any length: it is built here instead of in buf.
static char* long_text;
static size_t long_size;

static char* long_reserve(size_t n)
{
    if (n > long_size) {
        long_text = static_cast<char*>(long_text ? saferealloc(long_text, n) : safemalloc(n));
        long_size = n;
    }
    return long_text;
}

// The position suffix: " at FILE line N[, <HANDLE> line|chunk N].\n", or
// " during global destruction.\n".  Written with snprintf into out; returns
// the length it needs (which may exceed size).
static size_t position_suffix(char* out, size_t size)
{
    if (dirty)
        return size_t(std::snprintf(out, size, " during global destruction.\n"));
    size_t n = 0;
    auto add = [&](int written) {
        if (written > 0)
            n += size_t(written);
    };
    auto rest = [&]() { return n < size ? size - n : 0; };
    auto at = [&]() { return n < size ? out + n : nullptr; };
    if (curcop && curcop->cop_line) {
        const char* file = "";
        GV* filegv = curcop->cop_filegv;
        if (filegv && SvTYPE(filegv) == SVt_PVGV && GvGP(filegv) && GvSV(filegv) && SvPOK(GvSV(filegv)))
            file = SvPVX(GvSV(filegv));
        add(std::snprintf(at(), rest(), " at %s line %ld", file, static_cast<long>(curcop->cop_line)));
    }
    GV* in = last_in_gv;
    if (in && SvTYPE(in) == SVt_PVGV && GvGP(in) && GvIOp(in) && IoLINES(GvIOp(in))) {
        const char* name = GvNAME(in);
        bool argv = GvNAMELEN(in) == 4 && std::memcmp(name, "ARGV", 4) == 0;
        bool newline = rs && SvPOK(rs) && SvCUR(rs) == 1 && SvPVX(rs)[0] == '\n';
        add(std::snprintf(at(), rest(), ", <%s> %s %ld", argv ? "" : name, newline ? "line" : "chunk",
                          static_cast<long>(IoLINES(GvIOp(in)))));
    }
    add(std::snprintf(at(), rest(), ".\n"));
    return n;
}

char* vmess(const char* pat, va_list args)
{
    if (std::strcmp(pat, "%s") == 0) {
        const char* text = va_arg(args, const char*);
        if (!text)
            text = "(null)";
        std::string own;
        if (long_text && text >= long_text && text < long_text + long_size) {
            own = text;   // growing the buffer would move the text away
            text = own.c_str();
        }
        size_t len = std::strlen(text);
        if (len && text[len - 1] == '\n') {
            char* out = long_reserve(len + 1);
            std::memcpy(out, text, len + 1);
            return out;
        }
        size_t need = position_suffix(nullptr, 0);
        char* out = long_reserve(len + need + 1);
        std::memmove(out, text, len);
        position_suffix(out + len, need + 1);
        return out;
    }
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(buf, sizeof buf, pat, args);
    if (n < 0)
        n = 0;
    size_t len = size_t(n);
    char* text = buf;
    size_t size = sizeof buf;
    if (len >= sizeof buf) {
        // Too long for buf (a long file name, say): formatted in full into
        // the growable buffer instead of being cut.
        size = len + 1;
        text = long_reserve(size);
        std::vsnprintf(text, size, pat, again);
    }
    va_end(again);
    if (len && text[len - 1] == '\n')
        return text;
    size_t need = position_suffix(nullptr, 0);
    if (len + need >= size) {
        if (text == buf) {
            text = long_reserve(len + need + 1);
            std::memcpy(text, buf, len);
        } else {
            text = long_reserve(len + need + 1);
        }
    }
    position_suffix(text + len, need + 1);
    return text;
}

char* mess(const char* pat, va_list* args)
{
    return vmess(pat, *args);
}

// The subroutine a __DIE__ or __WARN__ hook names, unless it is running.
static CV* idle_hook(SV* hook)
{
    if (!hook || !stack_base)
        return nullptr;
    // A reference to anything but code names no hook (and must not make
    // sv_2cv croak from inside croak).
    if (SvROK(hook) && (!SvRV(hook) || SvTYPE(SvRV(hook)) != SVt_PVCV))
        return nullptr;
    HV* stash;
    GV* gv;
    CV* cv = sv_2cv(hook, &stash, &gv, 0);
    return cv && CvDEPTH(cv) == 0 && (CvROOT(cv) || CvXSUB(cv)) ? cv : nullptr;
}

// The hook runs on a stack of its own: the operator that warned still
// holds pointers into its stack.
static void call_hook(CV* cv, SV* message)
{
    Callout call;
    call.code = reinterpret_cast<SV*>(cv);
    call.args = &message;
    call.nargs = 1;
    run_callout(call);
}

void croak_with(char* message)
{
    if (CV* cv = idle_hook(diehook)) {
        // The hook may format messages of its own: keep ours apart.
        SV* msv = sv_2mortal(newSVpv(message, 0));
        call_hook(cv, msv);
        message = SvPVX(msv);
    }
    if (in_eval) {
        restartop = die_where(message);
        throw JumpOut{JUMP_DIE};
    }
    int err = errno;   // the exit status below, whatever printing does to errno
    std::fputs(message, stderr);
    std::fflush(stderr);
    if (e_tmpname) {
        if (e_fp) {
            std::fclose(e_fp);
            e_fp = nullptr;
        }
        unlink(e_tmpname);
        safefree(e_tmpname);
        e_tmpname = nullptr;
    }
    statusvalue >>= 8;
    U32 status = (err & 255) ? U32(err) : (statusvalue & 255) ? statusvalue : 255;
    my_exit(status);
}

void croak(const char* pat, ...)
{
    va_list args;
    va_start(args, pat);
    char* message = vmess(pat, args);
    va_end(args);
    croak_with(message);
}

void warn(const char* pat, ...)
{
    va_list args;
    va_start(args, pat);
    char* message = vmess(pat, args);
    va_end(args);
    if (CV* cv = idle_hook(warnhook)) {
        call_hook(cv, sv_2mortal(newSVpv(message, 0)));
        return;
    }
    std::fputs(message, stderr);
    std::fflush(stderr);
}

} // namespace zarn
