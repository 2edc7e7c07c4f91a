// Format declarations: the picture lines between `format NAME =` and the
// closing `.`, handed to the grammar as `; formline PICTURE , args ;`.
#include "compiler/toke_internal.h"
#include "driver/driver.h"

namespace zarn {

namespace {

// A line holding only `.` or `}` (and blanks) ends the format.
bool is_format_end(const char* s)
{
    if (s >= bufend || (*s != '.' && *s != '}'))
        return false;
    const char* t = s + 1;
    while (is_blank(*t))
        t++;
    return *t == '\n' || t >= bufend;
}

} // namespace

// Gathers one picture into a string, adding whole lines until one with a field (`@` or `^`) has
// gone in, so literal lines ahead of it share its picture. The tokens are queued back to front,
// because the last one queued is the first handed out.
char* scan_picture_lines(char* s)
{
    SV* stuff = newSVpv("", 0);
    bool needargs = false;
    // Text from an eval string or a quote-like construct may hold many lines, so each is cut at
    // its newline; from a file, linestr holds one line.
    bool string_source = (in_eval && !rsfp) || lex_inwhat;
    bool unterminated = false;

    while (!needargs) {
        if (is_format_end(s))
            break;
        char* eol;
        if (string_source) {
            if (s >= bufend) {
                yyerror("Format not terminated");
                unterminated = true;
                break;
            }
            eol = static_cast<char*>(std::memchr(s, '\n', bufend - s));
            eol = eol ? eol + 1 : bufend;
        } else {
            eol = bufend = SvPVX(linestr) + SvCUR(linestr);
        }
        if (*s != '#') {
            bool stop = false;
            for (char* t = s; t < eol; t++) {
                // With text already gathered, `@<< ~~` sets needargs at the `@` and clears it
                // here. s has not moved, so the next call starts with this line.
                if (t[0] == '~' && t[1] == '~' && SvCUR(stuff)) {
                    // ~~ must start a picture of its own.
                    needargs = false;
                    stop = true;
                    break;
                }
                if (*t == '@' || *t == '^')
                    needargs = true;
            }
            if (stop)
                break;
            sv_catpvn(stuff, s, static_cast<STRLEN>(eol - s));
        }
        s = eol;
        if (rsfp && !lex_inwhat) {
            char* line = read_source_line(linestr, rsfp, false);
            // Reading replaces the contents of linestr, so the pointers into it are set again.
            // This happens after a field line too, which leaves its argument line loaded.
            oldoldbufptr = oldbufptr = bufptr = SvPVX(linestr);
            bufend = bufptr + SvCUR(linestr);
            if (!line) {
                s = bufptr;
                yyerror("Format not terminated");
                unterminated = true;
                break;
            }
            s = bufptr;
            store_debugger_line(linestr);
        } else if (!string_source) {
            // Neither a file nor an eval string: the text is all there is.
            if (s >= bufend) {
                yyerror("Format not terminated");
                unterminated = true;
                break;
            }
        }
        note_new_line(s);
    }

    if (SvCUR(stuff) && !unterminated) {
        expect = EX_TERM;
        // Arguments follow a field line and are lexed as ordinary code; a picture without fields
        // has none, so the lexer stays in the picture state.
        if (needargs) {
            lex_state = LS_CODE;
            nextval[nexttoke].ival = 0;
            queue_token(',');
        } else {
            lex_state = LS_FORMAT_PICTURE;
        }
        nextval[nexttoke].opval = newSVOP(OP_const, 0, stuff);
        queue_token(TK_TERM);
        nextval[nexttoke].ival = OP_formline;
        queue_token(TK_LIST_OP);
    } else {
        SvREFCNT_dec(stuff);
        lex_formbrack = 0;
        bufptr = s;
    }
    return s;
}

} // namespace zarn
