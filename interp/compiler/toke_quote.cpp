// Delimited constructs (strings, patterns, substitutions, transliterations,
// here-documents, <...>) and the sub-lexing of their interpolated text.
#include <cstdio>
#include <string>

#include "compiler/pad.h"
#include "compiler/toke_internal.h"
#include "runtime/scope.h"
#include "support/alloc.h"

namespace zarn {

// Cuts quoted constructs out of the source buffer and then feeds their text back to the lexer as a
// nested source. The scan functions leave the text in lex_stuff (a second part in lex_repl), a
// prepared op in lex_op and the op type in yylval.ival, and return the position after the
// construct. begin_sublex must run next: depending on that type it returns a finished term or
// makes the text the current buffer. There scan_string_piece produces the constant pieces between
// interpolated variables, and end_sublex moves on to the replacement or restores the outer buffer.
[[noreturn]] void missing_terminator(char* text)
{
    std::string shown;
    if (text) {
        shown = text;
        // The terminator as searched for, without its newlines.
        if (!shown.empty() && shown.back() == '\n')
            shown.pop_back();
        // A here-document searched for inside a string has a leading newline too: "\nEOT\n" is
        // shown as EOT.
        if (!shown.empty() && shown.front() == '\n')
            shown.erase(0, 1);
    } else if (multi_close < 32 || multi_close == 127) {
        shown += '^';
        // Flipping bit 64 gives the caret form: 10 becomes ^J, 127 becomes ^?.
        shown += static_cast<char>(multi_close ^ 64);
    } else {
        shown += static_cast<char>(multi_close);
    }
    char quote = shown.find('"') != std::string::npos ? '\'' : '"';
    croak("Can't find string terminator %c%s%c anywhere before EOF", quote, shown.c_str(), quote);
}

// Copies the text between delimiters into a new SV and returns the position after the closer, or
// null at the end of input, with the line number put back to the start. Brackets nest, other
// delimiters close at their next unescaped use. The first free one of lex_stuff and lex_repl takes
// the SV, so a construct must start with lex_stuff empty.
char* scan_delimited(char* start)
{
    char* s = start;
    if (is_space(*s))
        s = skip_blanks(s);
    note_line();
    char open = *s;
    char term = open;
    switch (open) {
    case '(': term = ')'; break;
    case '[': term = ']'; break;
    case '{': term = '}'; break;
    case '<': term = '>'; break;
    default: break;
    }
    multi_start = curcop->cop_line;
    multi_open = static_cast<unsigned char>(open);
    multi_close = static_cast<unsigned char>(term);
    if (s >= bufend) {
        // Nothing at all to open the construct with.
        multi_close = 0;
        return nullptr;
    }

    SV* sv = newSV(80);
    sv_upgrade(sv, SVt_PVIV);
    sv_setpvn(sv, "", 0);
    // The closing delimiter is kept in the integer slot. As an unsigned char it cannot equal the
    // negative STUFF_ marks.
    SvIVX(sv) = static_cast<unsigned char>(term);
    s++;
    I32 brackets = 1;
    for (;;) {
        // The output never outgrows the input, so the rest of the buffer plus the NUL is room
        // enough. Growing can move the string, so the write position is taken again after it.
        sv_grow(sv, SvCUR(sv) + (bufend - s) + 2);
        char* to = SvPVX(sv) + SvCUR(sv);
        if (open == term) {
            for (; s < bufend; s++, to++) {
                // Text that does not come from a file can hold many lines in one buffer, so
                // newlines are counted here; for a file the count goes up at each refill below.
                if (*s == '\n' && !rsfp)
                    curcop->cop_line++;
                // An escaped delimiter loses its backslash, any other escape is copied as a pair.
                // Taking pairs whole means that in 'a\\' the second backslash does not escape the
                // closing quote.
                if (*s == '\\' && s + 1 < bufend && term != '\\') {
                    if (s[1] == term)
                        s++;
                    else
                        *to++ = *s++;
                } else if (*s == term) {
                    break;
                }
                *to = *s;
            }
        } else {
            for (; s < bufend; s++, to++) {
                if (*s == '\n' && !rsfp)
                    curcop->cop_line++;
                if (*s == '\\' && s + 1 < bufend && term != '\\') {
                    if (s[1] == term)
                        s++;
                    else
                        *to++ = *s++;
                } else if (*s == term && --brackets <= 0) {
                    break;
                } else if (*s == open) {
                    brackets++;
                }
                *to = *s;
            }
        }
        *to = '\0';
        SvCUR_set(sv, static_cast<STRLEN>(to - SvPVX(sv)));
        if (s < bufend)
            break;
        // Inside a nested text the construct must end in that text; reading on would overwrite
        // linestr with a line of the file.
        if (!rsfp || lex_inwhat || !read_source_line(linestr, rsfp, false)) {
            SvREFCNT_dec(sv);
            curcop->cop_line = static_cast<U16>(multi_start);
            return nullptr;
        }
        // The read replaced the contents of linestr, so every pointer into it is set anew.
        oldoldbufptr = oldbufptr = bufptr = s = SvPVX(linestr);
        bufend = s + SvCUR(linestr);
        curcop->cop_line++;
        store_debugger_line(linestr);
    }
    multi_end = curcop->cop_line;
    s++;
    if (lex_stuff)
        lex_repl = sv;
    else
        lex_stuff = sv;
    return s;
}

// Turns each double backslash into one, in place, and leaves other backslashes alone: the four
// characters a\\b become a\b, while \n stays two characters. The write position never passes the
// read position.
void collapse_backslashes(SV* sv)
{
    if (!sv || !SvPOK(sv) || !SvLEN(sv))
        return;
    if (SvTYPE(sv) >= SVt_PVIV && SvIVX(sv) == STUFF_NO_ESCAPES)
        return;
    char* s = SvPVX(sv);
    char* send = s + SvCUR(sv);
    while (s < send && *s != '\\')
        s++;
    if (s == send)
        return;
    char* d = s;
    while (s < send) {
        if (*s == '\\' && s + 1 < send && s[1] == '\\')
            s++;
        *d++ = *s++;
    }
    *d = '\0';
    SvCUR_set(sv, static_cast<STRLEN>(d - SvPVX(sv)));
}

namespace {

// Clearing the pointer matters as much as the release: a leftover lex_stuff would make
// scan_delimited file the next construct's text as a second part.
void drop_stuff()
{
    if (lex_stuff)
        SvREFCNT_dec(lex_stuff);
    lex_stuff = nullptr;
}

void drop_repl()
{
    if (lex_repl)
        SvREFCNT_dec(lex_repl);
    lex_repl = nullptr;
}

} // namespace

char* scan_match(char* start)
{
    char* s = scan_delimited(start);
    if (!s) {
        drop_stuff();
        croak("Search pattern not terminated");
    }
    PMOP* pm = cPMOP(newPMOP(OP_match, 0));
    if (multi_open == '?')
        pm->op_pmflags |= PATFLAG_MATCH_ONCE;
    // strchr finds the NUL as well, so *s is tested first to stop at the end of the buffer.
    while (*s && std::strchr("iogmsx", *s))
        pmflag(&pm->op_pmflags, *s++);
    pm->op_pmpermflags = pm->op_pmflags;
    lex_op = pm;
    yylval.ival = OP_match;
    return s;
}

char* scan_substitution(char* start)
{
    char* s = scan_delimited(start);
    if (!s) {
        drop_stuff();
        croak("Substitution pattern not terminated");
    }
    // In s/a/b/ the middle delimiter closes the pattern and opens the replacement, so it is read
    // again. In s{a}{b} the closer differs from the opener and the second part brings its own
    // pair.
    if (s[-1] == multi_open)
        s--;
    I32 first_start = multi_start;
    s = scan_delimited(s);
    if (!s) {
        drop_stuff();
        drop_repl();
        croak("Substitution replacement not terminated");
    }
    // The second scan moved multi_start, but begin_sublex numbers lines from the start of the
    // whole construct.
    multi_start = first_start;
    PMOP* pm = cPMOP(newPMOP(OP_subst, 0));
    int evals = 0;
    while (*s && std::strchr("iogmsex", *s)) {
        if (*s == 'e') {
            s++;
            evals++;
        } else {
            pmflag(&pm->op_pmflags, *s++);
        }
    }
    if (evals) {
        // s///e: the replacement is code, s///ee evaluates its result again.
        pm->op_pmflags |= PATFLAG_EVAL_REPLACEMENT;
        SV* repl = newSV(0);
        sv_upgrade(repl, SVt_PVIV);
        sv_setpvn(repl, "", 0);
        // For s///ee, evals is 1 in the first round and 0 in the second, giving "eval do { ... }";
        // a single e gives "do { ... }".
        while (evals-- > 0)
            sv_catpv(repl, evals ? "eval " : "do ");
        sv_catpvn(repl, "{ ", 2);
        sv_catsv(repl, lex_repl);
        sv_catpvn(repl, " }", 2);
        // end_sublex looks for this mark to lex the replacement as an expression instead of string
        // text.
        SvIVX(repl) = STUFF_IS_CODE;
        SvREFCNT_dec(lex_repl);
        lex_repl = repl;
    }
    pm->op_pmpermflags = pm->op_pmflags;
    lex_op = pm;
    yylval.ival = OP_subst;
    return s;
}

char* scan_transliteration(char* start)
{
    yylval.ival = OP_null;
    char* s = scan_delimited(start);
    if (!s) {
        drop_stuff();
        croak("Translation pattern not terminated");
    }
    if (s[-1] == multi_open)
        s--;
    s = scan_delimited(s);
    if (!s) {
        drop_stuff();
        drop_repl();
        croak("Translation replacement not terminated");
    }
    // 256 16-bit entries, filled when the op is finished.
    char* table = static_cast<char*>(safemalloc(512));
    std::memset(table, 0, 512);
    OP* o = newPVOP(OP_trans, 0, table);
    U8 flags = 0;
    while (*s == 'c' || *s == 'd' || *s == 's') {
        if (*s == 'c')
            flags |= OPPRIV_TRANS_COMPLEMENT;
        else if (*s == 'd')
            flags |= OPPRIV_TRANS_DELETE;
        else
            flags |= OPPRIV_TRANS_SQUEEZE;
        s++;
    }
    o->op_private = flags;
    lex_op = o;
    yylval.ival = OP_trans;
    return s;
}

// Collects the body into lex_stuff and rejoins the rest of the line that held the <<, so lexing
// goes on there. From a file the body is read line by line; otherwise it is cut out of linestr.
char* scan_heredoc(char* s)
{
    s += 2;
    // Inside an interpolated string the body must be in the string itself.
    const bool from_file = rsfp && !lex_inwhat;
    std::string term;
    // With the newline in front, the search inside a string matches the terminator only at the
    // start of a line.
    if (!from_file)
        term += '\n';
    char* peek = s;
    while (is_blank(*peek))
        peek++;
    char type;
    // Blanks before the word are skipped only when a quote follows; otherwise s stays on the blank
    // and the terminator is empty, which means the body ends at the first empty line.
    if (*peek && std::strchr("`'\"", *peek)) {
        s = peek;
        type = *s++;
        while (s < bufend && *s != type)
            term += *s++;
        if (s < bufend)
            s++;
    } else {
        if (*s == '\\') {
            s++;
            type = '\'';
        } else {
            type = '"';
        }
        if (!is_word_char(*s))
            deprecate("bare << to mean <<\"\"");
        while (is_word_char(*s))
            term += *s++;
    }
    // Leaves room in tokenbuf for the newline added next and the NUL.
    if (term.size() >= TOKENBUF_SIZE - 2)
        croak("Delimiter for here document is too long");
    term += '\n';
    std::memcpy(tokenbuf, term.c_str(), term.size() + 1);
    const size_t len = term.size();

    SV* herewas;
    char* nl = from_file ? nullptr : static_cast<char*>(std::memchr(s, '\n', bufend - s));
    if (from_file || !nl) {
        herewas = newSVpv(s, static_cast<STRLEN>(bufend - s));
    } else {
        // One character before the rest of the line is taken along; the s++ at the end of the
        // function steps over it. s itself then lands on the newline before the body.
        s--;
        herewas = newSVpv(s, static_cast<STRLEN>(nl - s));
    }
    s += SvCUR(herewas);

    I32 op_type = OP_scalar;
    note_line();
    multi_start = curcop->cop_line;
    multi_open = multi_close = '<';
    SV* body = newSV(80);
    sv_upgrade(body, SVt_PVIV);
    sv_setpvn(body, "", 0);
    SvIVX(body) = 0;
    if (type == '\'') {
        op_type = OP_const;
        SvIVX(body) = STUFF_NO_ESCAPES;
    } else if (type == '`') {
        op_type = OP_backtick;
        SvIVX(body) = '\\';
    }
    if (!from_file) {
        char* d = s;
        // The search starts on the newline that ends the << line, so an empty body is found at
        // once.
        while (s < bufend && (*s != tokenbuf[0] || static_cast<size_t>(bufend - s) < len
                              || std::memcmp(s, tokenbuf, len) != 0)) {
            if (*s++ == '\n')
                curcop->cop_line++;
        }
        if (s >= bufend) {
            SvREFCNT_dec(body);
            SvREFCNT_dec(herewas);
            curcop->cop_line = static_cast<U16>(multi_start);
            missing_terminator(tokenbuf);
        }
        // In "\nabc\nEOT\n" d is 0 and s stops at 4, so the body is the 4 characters "abc\n", its
        // last newline included.
        sv_setpvn(body, d + 1, static_cast<STRLEN>(s - d));
        // Moves to the newline that ends the terminator line; what follows is joined to the saved
        // part, which removes body and terminator from linestr.
        s += len - 1;
        sv_catpvn(herewas, s, static_cast<STRLEN>(bufend - s));
        sv_setsv(linestr, herewas);
        oldoldbufptr = oldbufptr = bufptr = s = SvPVX(linestr);
        bufend = SvPVX(linestr) + SvCUR(linestr);
    }
    // For a file s starts out equal to bufend, so at least one line is read; in the other case
    // linestr has been refilled and the loop is skipped.
    while (s >= bufend) {
        if (!from_file || !read_source_line(linestr, rsfp, false)) {
            SvREFCNT_dec(body);
            SvREFCNT_dec(herewas);
            curcop->cop_line = static_cast<U16>(multi_start);
            missing_terminator(tokenbuf);
        }
        oldoldbufptr = oldbufptr = bufptr = s = SvPVX(linestr);
        curcop->cop_line++;
        store_debugger_line(linestr);
        bufend = SvPVX(linestr) + SvCUR(linestr);
        // tokenbuf includes the newline, so a line that merely begins with the terminator word
        // does not match.
        if (static_cast<size_t>(bufend - s) >= len && std::memcmp(s, tokenbuf, len) == 0) {
            // The terminator line becomes a space, followed by the rest of
            // the line that held the <<.
            STRLEN at = SvCUR(linestr) - 1;
            SvPVX(linestr)[at] = ' ';
            sv_catsv(linestr, herewas);
            s = SvPVX(linestr) + at;
            oldoldbufptr = oldbufptr = bufptr = SvPVX(linestr);
            bufend = SvPVX(linestr) + SvCUR(linestr);
        } else {
            // Keeps the loop condition true, so that the next line is read.
            s = bufend;
            sv_catsv(body, linestr);
        }
    }
    multi_end = curcop->cop_line;
    s++;
    SvREFCNT_dec(herewas);
    lex_stuff = body;
    yylval.ival = op_type;
    return s;
}

// Decides between reading a handle and globbing: <STDIN> and <$fh> become a finished readline op,
// <*.c> is scanned again as delimited text to be interpolated.
char* scan_angle_operator(char* start)
{
    char* end = static_cast<char*>(std::memchr(start + 1, '>', bufend - start - 1));
    if (!end)
        croak("Unterminated <> operator");
    size_t len = end - (start + 1);
    const char* text = start + 1;
    const char* d = text;
    if (*d == '$')
        d++;
    while (d < end && (is_word_char(*d) || *d == '\'' || *d == ':'))
        d++;
    if (d != end || len >= TOKENBUF_SIZE - 2) {
        // Anything but a handle name is a file glob.
        yylval.ival = OP_glob;
        if (!cshlen && cshname)
            cshlen = static_cast<I32>(std::strlen(cshname));
        char* s = scan_delimited(start);
        if (!s)
            croak("Glob not terminated");
        return s;
    }
    std::memcpy(tokenbuf, text, len);
    tokenbuf[len] = '\0';
    // An empty <> reads ARGV.
    if (!len)
        std::strcpy(tokenbuf, "ARGV");
    if (tokenbuf[0] == '$') {
        // A lexical of that name comes first; slot 0 means there is none, and the global variable
        // is used.
        PadOffset slot = pad_findmy(tokenbuf);
        if (slot) {
            OP* o = newOP(OP_padsv, 0);
            o->op_targ = slot;
            lex_op = newUNOP(OP_readline, 0, newUNOP(OP_rv2gv, 0, o));
        } else {
            GV* gv = gv_fetchpv(tokenbuf + 1, GV_ADD, SVt_PV);
            lex_op = newUNOP(OP_readline, 0, newUNOP(OP_rv2gv, 0, newUNOP(OP_rv2sv, 0, newGVOP(OP_gv, 0, gv))));
        }
    } else {
        GV* gv = gv_fetchpv(tokenbuf, GV_ADD, SVt_PVIO);
        lex_op = newUNOP(OP_readline, 0, newGVOP(OP_gv, 0, gv));
    }
    // Tells begin_sublex that lex_op is already the complete term.
    yylval.ival = OP_null;
    return end + 1;
}

// Copies text up to the next variable, case escape or the end, resolving escapes on the way, and
// returns where it stopped. yylval.opval is set only if that lies beyond bufptr; otherwise the
// string is dropped.
char* scan_string_piece(char* start)
{
    char* send = bufend;
    char* s = start;
    SV* sv = newSV(static_cast<STRLEN>(send - start) + 2);
    sv_setpvn(sv, "", 0);
    sv_grow(sv, static_cast<STRLEN>(send - start) + 2);
    char* d = SvPVX(sv);
    bool dorange = false;
    const bool in_trans = lex_inwhat == OP_trans;
    // In a pattern, a backslash before one of these characters is kept for the regex compiler;
    // outside patterns the set is empty.
    const char* leave = lex_inpat ? "\\.^$@AGZdDwWsSbB+*?|()-nrtfeaxc0123456789[{]} \t\n\r\f\v#" : "";

    // A range whose end is the last character is expanded after s has reached send, hence the
    // second condition.
    while (s < send || dorange) {
        if (in_trans) {
            if (dorange) {
                // d[-2] and d[-1] are the two ends of a-z.
                STRLEN at = static_cast<STRLEN>(d - SvPVX(sv));
                // A reversed range (Z-A) would take back more than it
                // writes and walk the output below its start.
                if (at < 2)
                    croak("Invalid range in transliteration operator");
                if (static_cast<unsigned char>(d[-2]) > static_cast<unsigned char>(d[-1]))
                    croak("Invalid range \"%c-%c\" in transliteration operator", d[-2], d[-1]);
                // A range has at most 256 characters. The growth can move the string, so d is
                // worked out again from the offset and put on the first end: for a-e, "ae" is
                // overwritten with "abcde".
                sv_grow(sv, SvLEN(sv) + 256);
                d = SvPVX(sv) + at - 2;
                // An int counter can pass 255, so a range that ends at byte 255 still ends the
                // loop.
                int first = static_cast<unsigned char>(d[0]);
                int last = static_cast<unsigned char>(d[1]);
                for (int i = first; i <= last; i++)
                    *d++ = static_cast<char>(i);
                dorange = false;
                continue;
            }
            // A hyphen at the start or end is literal. Otherwise it is skipped, the code below
            // copies the end character, which may be an escape, and the next round expands the
            // range.
            if (*s == '-' && s + 1 < send && s != start) {
                dorange = true;
                s++;
            }
        } else if (*s == '(' && lex_inpat && s[1] == '?' && s[2] == '#') {
            // A (?#...) comment is copied as it is, so a $ or @ in it does not start a variable.
            while (s < send && *s != ')')
                *d++ = *s++;
            continue;
        } else if (*s == '#' && lex_inpat && (lex_inpat->op_pmflags & PATFLAG_EXTENDED_SYNTAX)) {
            while (s + 1 < send && *s != '\n')
                *d++ = *s++;
        } else if (*s == '@' && s[1] && (is_word_char(s[1]) || std::strchr(":'{$", s[1]))) {
            break;
        } else if (*s == '$') {
            // In a string each $ stops the piece. In a pattern it is an anchor at the end or
            // before ) | space, newline or tab, as in /foo$|bar/.
            if (!lex_inpat)
                break;
            if (s + 1 < send && !std::strchr(")| \n\t", s[1]))
                break;
        }
        if (*s == '\\' && s + 1 < send) {
            s++;
            if (*leave && std::strchr(leave, *s)) {
                *d++ = '\\';
                *d++ = *s++;
                continue;
            }
            // In a replacement \1 means $1: the backslash in the buffer is overwritten with $ and
            // the piece ends there, so a variable is read next. \10 has a second digit and is
            // taken as octal, character 8.
            if (lex_inwhat == OP_subst && !lex_inpat && is_digit(*s) && *s != '0' && !is_digit(s[1])) {
                if (dowarn)
                    warn("\\%c better written as $%c", *s, *s);
                *--s = '$';
                break;
            }
            if (!in_trans && std::strchr("lLuUEQ", *s)) {
                // Steps back onto the backslash, so the case escape is still whole for whoever
                // reads on.
                --s;
                break;
            }
            switch (*s) {
            case '-':
                *d++ = *s++;
                continue;
            default:
                *d++ = *s++;
                continue;
            case '0': case '1': case '2': case '3':
            case '4': case '5': case '6': case '7': {
                I32 used;
                // At most three octal digits, and none beyond the text: \101 is 65, 'A'.
                I32 avail = static_cast<I32>(send - s) < 3 ? static_cast<I32>(send - s) : 3;
                *d++ = static_cast<char>(scan_oct(s, avail, &used));
                s += used;
                continue;
            }
            case 'x': {
                ++s;
                I32 used;
                I32 avail = static_cast<I32>(send - s) < 2 ? static_cast<I32>(send - s) : 2;
                *d++ = static_cast<char>(scan_hex(s, avail, &used));
                s += used;
                continue;
            }
            case 'c':
                s++;
                if (s < send) {
                    char c = *s++;
                    if (std::islower(static_cast<unsigned char>(c)))
                        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    *d++ = static_cast<char>(c ^ 64);
                }
                continue;
            case 'b': *d++ = '\b'; break;
            case 'n': *d++ = '\n'; break;
            case 'r': *d++ = '\r'; break;
            case 'f': *d++ = '\f'; break;
            case 't': *d++ = '\t'; break;
            case 'e': *d++ = '\033'; break;
            case 'a': *d++ = '\007'; break;
            }
            s++;
            continue;
        }
        if (s < send)
            *d++ = *s++;
    }
    *d = '\0';
    SvCUR_set(sv, static_cast<STRLEN>(d - SvPVX(sv)));
    SvPOK_only(sv);
    if (s > bufptr)
        yylval.opval = newSVOP(OP_const, 0, sv);
    else
        SvREFCNT_dec(sv);
    return s;
}

// Takes over what a scan function left behind. Ready ops and plain constants come back as one
// TK_TERM; anything else opens a scope in which the text is lexed as the arguments of a function
// or pattern op, up to the ')' from end_sublex.
int begin_sublex()
{
    I32 op_type = yylval.ival;
    if (op_type == OP_null) {
        yylval.opval = lex_op;
        lex_op = nullptr;
        return TK_TERM;
    }
    if (op_type == OP_const || op_type == OP_readline) {
        collapse_backslashes(lex_stuff);
        yylval.opval = newSVOP(op_type, 0, lex_stuff);
        lex_stuff = nullptr;
        return TK_TERM;
    }

    push_scope();
    // bufend too (it is in the list): a scope that the parser ends under the
    // string (after error recovery threw away tokens) must find the outer
    // buffer whole.
    save_lexer_variables();
    save_loop_scopes();

    // The outer linestr must have been saved by now. The text belongs to the new scope, which
    // frees it when it ends.
    linestr = lex_stuff;
    lex_stuff = nullptr;
    bufend = bufptr = oldbufptr = oldoldbufptr = SvPVX(linestr);
    bufend += SvCUR(linestr);
    save_freesv(linestr);

    lex_dojoin = 0;
    lex_brackets = 0;
    lex_fakebrack = 0;
    // The nested text gets stacks of its own, because the outer ones are still in use and come
    // back with the saved variables.
    lex_brackstack = New<char>(120);
    lex_brackstack_size = 120;
    lex_casestack = New<char>(12);
    lex_casestack_size = 12;
    own_lexer_stacks();
    lex_casemods = 0;
    *lex_casestack = '\0';
    lex_starts = 0;
    lex_state = LS_STRING_TEXT;
    curcop->cop_line = static_cast<U16>(multi_start);
    lex_inwhat = op_type;
    // Only match and substitution prepare a PMOP; the lex_op of a transliteration is another kind
    // of op and must not be read as one.
    lex_inpat = (op_type == OP_match || op_type == OP_subst) ? cPMOP(lex_op) : nullptr;

    expect = EX_TERM;
    nextval[nexttoke].ival = 0;
    // Opens the argument list that end_sublex closes.
    queue_token('(');
    if (lex_op) {
        yylval.opval = lex_op;
        lex_op = nullptr;
        return TK_PATTERN_OP;
    }
    yylval.ival = op_type;
    return TK_FUNC_PAREN;
}

// Called when the nested text is used up, possibly several times for one construct: each step
// below that still has work returns a token, and the scope is left only when none remains.
int end_sublex()
{
    // If nothing was produced yet, as for an empty string, the parser still needs an operand and
    // gets an empty constant. The increment lets the next call go on.
    if (!lex_starts++) {
        expect = EX_OPERATOR;
        yylval.opval = newSVOP(OP_const, 0, newSVpv("", 0));
        return TK_TERM;
    }
    // Case escapes still open are closed first, through the lexer state that handles them.
    if (lex_casemods) {
        lex_state = LS_CASE_ESCAPE;
        return yylex();
    }
    if (lex_repl && (lex_inwhat == OP_subst || lex_inwhat == OP_trans)) {
        // On to the replacement part.
        linestr = lex_repl;
        // From here scan_string_piece treats the text as a string and not as a pattern, which also
        // turns on its \1 rewriting.
        lex_inpat = nullptr;
        bufend = bufptr = oldbufptr = oldoldbufptr = SvPVX(linestr);
        bufend += SvCUR(linestr);
        save_freesv(linestr);
        lex_dojoin = 0;
        lex_brackets = 0;
        lex_fakebrack = 0;
        lex_casemods = 0;
        *lex_casestack = '\0';
        lex_starts = 0;
        if (SvIVX(linestr) == STUFF_IS_CODE) {
            lex_state = LS_VAR_EXPR;
            // Code supplies its own term, so the empty constant above must not be added.
            lex_starts++;
        } else {
            lex_state = LS_STRING_TEXT;
        }
        // With lex_repl cleared, the next call gets past this branch and closes the construct.
        lex_repl = nullptr;
        return ',';
    }
    // Brings back the outer linestr, from which the end of the buffer is then computed, so the
    // order matters.
    pop_scope();
    bufend = SvPVX(linestr) + SvCUR(linestr);
    expect = EX_OPERATOR;
    return ')';
}

} // namespace zarn
