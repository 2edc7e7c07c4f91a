// Reading the program: lines from the stream or through source filters,
// line directives, white space and comments across lines, the debugger's
// copies of the source lines.
#include <cstdlib>

#include "compiler/toke_internal.h"
#include "driver/driver.h"
#include "values/av.h"

namespace zarn {

// Source text reaches the lexer one line at a time. skip_blanks refills linestr through
// read_source_line, which takes a line straight from rsfp or, once filter_add has created
// rsfp_filters, through filter_read. Each refill resets the shared buffer pointers, then
// note_new_line adjusts the line number before store_debugger_line files a copy under it. At end
// of input, closing text is supplied once and the stream is closed. The counter here goes up on
// every read_source_line call, including one that finds no more input.
U32 source_generation;

namespace {

// Appends one line (up to and including "\n") from fp to sv.
// Returns false when nothing was read.
bool append_line(SV* sv, FILE* fp)
{
    STRLEN start = SvCUR(sv);
    STRLEN cur = start;
    for (;;) {
        int c = getc_unlocked(fp);
        if (c == EOF)
            break;
        // Keeps room for this character and the final NUL. Growth is by half plus 80, so a full
        // 100-byte line asks for 230.
        if (cur + 2 > SvLEN(sv))
            sv_grow(sv, cur + 80 + (cur >> 1));
        SvPVX(sv)[cur++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    // With nothing read into a scalar that has no buffer, the terminator below still needs one
    // byte.
    if (SvLEN(sv) == 0)
        sv_grow(sv, 1);
    SvPVX(sv)[cur] = '\0';
    SvCUR_set(sv, cur);
    SvPOK_only(sv);
    return cur > start;
}

} // namespace

char* read_source_line(SV* sv, FILE* fp, bool append)
{
    source_generation++;
    if (!SvPOK(sv))
        sv_setpvn(sv, "", 0);
    if (!append)
        SvCUR_set(sv, 0);
    // The chain starts at index 0. Filters append to sv, so it must already be a string, emptied
    // unless the caller is appending.
    if (rsfp_filters) {
        if (filter_read(0, sv, 0) > 0)
            return SvPVX(sv);
        return nullptr;
    }
    if (!append_line(sv, fp))
        return nullptr;
    return SvPVX(sv);
}

// A new line starts at s: count it, and follow a `# line N "file"` directive.
void note_new_line(char* s)
{
    curcop->cop_line++;
    if (*s++ != '#')
        return;
    while (is_blank(*s))
        s++;
    bool has_line = false;
    if (std::strncmp(s, "line ", 5) == 0) {
        has_line = true;
        s += 5;
        while (is_blank(*s))
            s++;
    }
    if (!is_digit(*s))
        return;
    char* digits = s;
    while (is_digit(*s))
        s++;
    while (is_blank(*s))
        s++;
    char* t;
    if (*s == '"' && (t = std::strchr(s + 1, '"'))) {
        s++;
    } else {
        // An unquoted file name counts only after the word "line"; a comment such as "# 3 items"
        // changes nothing.
        if (!has_line)
            return;
        for (t = s; *t && !is_space(*t); t++) {}
    }
    // The name is terminated in place inside the line buffer, so the overwritten character must go
    // back before lexing continues.
    char saved = *t;
    *t = '\0';
    if (t > s)
        curcop->cop_filegv = gv_fetchfile(s);
    else
        curcop->cop_filegv = gv_fetchfile(origfilename ? origfilename : "-");
    *t = saved;
    curcop->cop_line = static_cast<U16>(std::atoi(digits) - 1);
}

void store_debugger_line(SV* line)
{
    // Lines compiled while in the debugger's own package are not recorded.
    if (!zarndb || curstash == debstash || !curcop->cop_filegv)
        return;
    SV* copy = newSV(0);
    sv_upgrade(copy, SVt_PVMG);
    sv_setsv(copy, line);
    av_store(GvAVn(curcop->cop_filegv), curcop->cop_line, copy);
}

void close_source_file()
{
    if (!rsfp)
        return;
    if (preprocess && !in_eval)
        close_program_stream(rsfp);
    else if (rsfp == stdin)
        clearerr(stdin);
    else
        std::fclose(rsfp);
    rsfp = nullptr;
}

char* skip_blanks(char* s)
{
    // Inside a picture, newlines and "#" are content, so only blanks on the current line are
    // skipped.
    if (in_picture_region()) {
        while (s < bufend && is_blank(*s))
            s++;
        return s;
    }
    for (;;) {
        while (s < bufend && is_space(*s))
            s++;
        if (s < bufend && *s == '#') {
            while (s < bufend && *s != '\n')
                s++;
            if (s < bufend)
                s++;
            continue;
        }
        // Another line is fetched only when the buffer is used up, a stream is open and the lexer
        // is in plain code.
        if (s < bufend || !rsfp || lex_state != LS_CODE)
            return s;
        if (!read_source_line(linestr, rsfp, false)) {
            if (minus_n || minus_p) {
                // Closes the loop that -n or -p put around the program: -p yields
                // ";}continue{print;}" and -n just ";}". Clearing both flags keeps this from being
                // added twice.
                sv_setpv(linestr, minus_p ? ";}continue{print" : "");
                sv_catpv(linestr, ";}");
                minus_n = minus_p = false;
            } else {
                sv_setpv(linestr, ";");
            }
            oldoldbufptr = oldbufptr = bufptr = s = SvPVX(linestr);
            bufend = s + SvCUR(linestr);
            close_source_file();
            return s;
        }
        // Reading may have moved the buffer, so every pointer into it is set afresh.
        oldoldbufptr = oldbufptr = bufptr = s = SvPVX(linestr);
        bufend = s + SvCUR(linestr);
        note_new_line(s);
        store_debugger_line(linestr);
    }
}

// ---- source filters ----

SV* filter_add(filter_t funcp, SV* datasv)
{
    if (!funcp) {
        // A debugging hook: the data is the trace level.
        filter_debug = datasv ? static_cast<I32>(std::atoi(SvPV_nolen(datasv))) : 0;
        return nullptr;
    }
    if (!rsfp_filters)
        rsfp_filters = newAV();
    if (!datasv)
        datasv = newSV(0);
    if (SvTYPE(datasv) != SVt_PVIO && !sv_upgrade(datasv, SVt_PVIO))
        croak("Can't upgrade filter_add data to SVt_PVIO");
    // The function pointer is kept in the directory-handle slot of the IO body; filter_del and
    // filter_read cast it back from there.
    IoDIRP(reinterpret_cast<IO*>(datasv)) = reinterpret_cast<void*>(funcp);
    IoFLAGS(reinterpret_cast<IO*>(datasv)) |= IO_FILTER_FUNCTION;
    if (filter_debug)
        warn("filter_add func %lx (%s)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(funcp)),
             SvPOK(datasv) ? SvPVX(datasv) : "");
    // Newest first: adding A, then B gives B at index 0 and A at 1, so B can draw its input from A
    // by reading at idx + 1.
    av_unshift(rsfp_filters, 1);
    av_store(rsfp_filters, 0, datasv);
    return datasv;
}

void filter_del(filter_t funcp)
{
    if (filter_debug)
        warn("filter_del func %lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(funcp)));
    if (!rsfp_filters || AvFILL(rsfp_filters) < 0)
        return;
    SV** first = av_fetch(rsfp_filters, 0, 0);
    if (first && *first && SvTYPE(*first) == SVt_PVIO
        && IoDIRP(reinterpret_cast<IO*>(*first)) == reinterpret_cast<void*>(funcp)) {
        // The newest filter sits at index 0.
        SV* gone = av_shift(rsfp_filters);
        if (gone)
            SvREFCNT_dec(gone);
        return;
    }
    croak("filter_del can only delete in reverse order (currently)");
}

// A positive result is the whole length of buf_sv, earlier content included; 0 means end of input
// and -1 an error or no filter list. A positive maxlen asks for a block of at most that many
// bytes, otherwise one line is read.
I32 filter_read(int idx, SV* buf_sv, int maxlen)
{
    if (!rsfp_filters)
        return -1;
    if (idx > AvFILL(rsfp_filters)) {
        // Past the last filter: the program stream itself, appended to buf_sv.
        if (filter_debug)
            warn("filter_read %d: from rsfp\n", idx);
        if (!rsfp)
            return 0;
        if (!SvPOK(buf_sv))
            sv_setpvn(buf_sv, "", 0);
        if (maxlen > 0) {
            STRLEN old_len = SvCUR(buf_sv);
            // The extra byte holds the NUL written after the block.
            sv_grow(buf_sv, old_len + maxlen + 1);
            size_t got = std::fread(SvPVX(buf_sv) + old_len, 1, maxlen, rsfp);
            if (got == 0)
                return std::ferror(rsfp) ? -1 : 0;
            SvCUR_set(buf_sv, static_cast<STRLEN>(old_len + got));
            SvPVX(buf_sv)[SvCUR(buf_sv)] = '\0';
        } else {
            STRLEN old_len = SvCUR(buf_sv);
            if (!append_line(buf_sv, rsfp) && SvCUR(buf_sv) == old_len)
                return std::ferror(rsfp) ? -1 : 0;
        }
        return static_cast<I32>(SvCUR(buf_sv));
    }
    SV** slot = av_fetch(rsfp_filters, idx, 0);
    if (!slot || !*slot || *slot == &sv_undef || SvTYPE(*slot) != SVt_PVIO) {
        if (filter_debug)
            warn("filter_read %d: skipped (filter deleted)\n", idx);
        return filter_read(idx + 1, buf_sv, maxlen);
    }
    SV* datasv = *slot;
    filter_t funcp = reinterpret_cast<filter_t>(IoDIRP(reinterpret_cast<IO*>(datasv)));
    if (filter_debug)
        warn("filter_read %d: via function %lx (%s)\n", idx,
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(funcp)), SvPOK(datasv) ? SvPVX(datasv) : "");
    return funcp(idx, buf_sv, maxlen);
}

} // namespace zarn
