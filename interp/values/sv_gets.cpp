// Line input under $/: one record from a stream into a scalar.
//
// The record is copied straight out of the stream's read buffer (a search
// for the separator's last byte, then one copy per buffer), so a line costs
// one memchr and one memcpy, not a call per character.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "state/state.h"
#include "support/diag.h"
#include "values/io.h"
#include "values/magic.h"
#include "values/sv.h"

namespace zarn {

namespace {

// Appends the bytes [p, p + n) at offset `cur` of the scalar's buffer.
inline STRLEN put_bytes(SV* sv, STRLEN cur, const char* p, STRLEN n)
{
    char* buf = SvPVX(sv);
    if (!buf || SvLEN(sv) < cur + n + 1) {
        STRLEN want = cur + n + 1;
        if (want < SvLEN(sv) * 2 && SvLEN(sv) < 0x40000000)
            want = SvLEN(sv) * 2;   // long records grow geometrically
        buf = sv_grow(sv, want);
    }
    std::memcpy(buf + cur, p, n);
    return cur + n;
}

// Whether the value ends with the whole separator.
inline bool ends_with(SV* sv, STRLEN cur, const char* sep, STRLEN seplen)
{
    return cur >= seplen && std::memcmp(SvPVX(sv) + cur - seplen, sep, seplen) == 0;
}

// A read that a signal interrupted (an alarm: its handler is installed so
// that blocking calls return): the handler runs now, outside the signal,
// and the read goes on where it was.  A handler that dies leaves from here
// as a tie method would.
bool interrupted(FILE* fp)
{
    if (!std::ferror(fp) || errno != EINTR || !sig_pending)
        return false;
    clearerr(fp);
    deferred_signal_check();
    return true;
}

// Reads into sv from offset cur until the separator's last byte has been
// stored (or end of file without a separator); returns the new length.
STRLEN read_chunks(SV* sv, FILE* fp, STRLEN cur, const char* sep, STRLEN seplen)
{
    const int last = seplen ? static_cast<unsigned char>(sep[seplen - 1]) : -1;
#if defined(__GLIBC__)
    for (;;) {
        if (fp->_IO_read_ptr >= fp->_IO_read_end) {
            int c = getc_unlocked(fp);   // refills the buffer
            if (c == EOF) {
                if (interrupted(fp))
                    continue;
                return cur;
            }
            ungetc(c, fp);
        }
        char* p = fp->_IO_read_ptr;
        STRLEN avail = static_cast<STRLEN>(fp->_IO_read_end - p);
        STRLEN take = avail;
        bool hit = false;
        if (last >= 0) {
            const void* at = std::memchr(p, last, avail);
            if (at) {
                take = static_cast<STRLEN>(static_cast<const char*>(at) - p) + 1;
                hit = true;
            }
        }
        cur = put_bytes(sv, cur, p, take);
        fp->_IO_read_ptr += take;
        if (hit && (seplen == 1 || ends_with(sv, cur, sep, seplen)))
            return cur;
    }
#else
    char block[8192];
    for (;;) {
        STRLEN n = 0;
        int c = EOF;
        while (n < sizeof block && (c = getc(fp)) != EOF) {
            block[n++] = static_cast<char>(c);
            if (c == last)
                break;
        }
        cur = put_bytes(sv, cur, block, n);
        if (c == EOF && n < sizeof block && !interrupted(fp))
            return cur;
        if (c == last && (seplen == 1 || ends_with(sv, cur, sep, seplen)))
            return cur;
    }
#endif
}

// Skips newlines; false at end of file.
bool skip_newlines(FILE* fp)
{
    int c;
    do {
        c = getc(fp);
    } while (c == '\n' || (c == EOF && interrupted(fp)));
    if (c == EOF)
        return false;
    ungetc(c, fp);
    return true;
}

} // namespace

char* sv_gets(SV* sv, FILE* fp, I32 append)
{
    if (SvREADONLY(sv) && curcop != &compiling)
        croak("%s", no_modify);
    if (SvROK(sv))
        sv_unref(sv);
    if (SvTYPE(sv) < SVt_PV)
        sv_upgrade(sv, SVt_PV);
    if (SvOOK(sv))
        sv_backoff(sv);

    STRLEN offset = append > 0 ? static_cast<STRLEN>(append) : 0;
    if (!SvPOKp(sv) || !SvPVX(sv))
        offset = 0;
    else if (offset > SvCUR(sv))
        offset = SvCUR(sv);

    const char* sep = nullptr;
    STRLEN seplen = 0;
    bool paragraph = false;
    char own_sep[16];
    if (rs && SvOK(rs)) {
        sep = SvPV(rs, seplen);
        if (seplen == 0) {
            paragraph = true;
            sep = "\n\n";
            seplen = 2;
        } else if (rs == sv) {
            // reading into $/ itself: keep the separator apart
            if (seplen > sizeof own_sep)
                seplen = sizeof own_sep;
            std::memcpy(own_sep, sep, seplen);
            sep = own_sep;
        }
    }

    if (!io_readable(fp)) {
        // reading would mark the stream failed for its writes too
        errno = EBADF;
        return nullptr;
    }
    if (paragraph && !skip_newlines(fp))
        return nullptr;

    STRLEN cur = read_chunks(sv, fp, offset, sep, seplen);
    if (!SvPVX(sv))
        sv_grow(sv, 1);
    SvCUR_set(sv, cur);
    SvPVX(sv)[cur] = '\0';
    SvPOK_only(sv);

    if (paragraph && !std::feof(fp))
        (void)skip_newlines(fp);

    if (cur == offset)
        return nullptr;
    return SvPVX(sv);
}

} // namespace zarn
