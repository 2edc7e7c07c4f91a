// Words and variables: keyword dispatch, barewords, subroutine calls,
// indirect objects and method calls, and the $ @ % sigils.
#include <cstdio>
#include <fcntl.h>
#include <string>

#include "compiler/pad.h"
#include "compiler/toke_internal.h"
#include "driver/driver.h"
#include "values/av.h"

namespace zarn {


namespace {

[[noreturn]] void name_too_long()
{
    croak("Identifier too long");
}

// Copies one character of a name, refusing names longer than tokenbuf.
inline void put_name_char(char*& d, const char* limit, char c)
{
    if (d >= limit)
        name_too_long();
    *d++ = c;
}

} // namespace

// Copies the word at s into dest with a closing NUL and returns the place after it. With
// allow_package an old-style `'` becomes `::`, so `Foo'bar` is stored as `Foo::bar`; a separator
// needs a word after it, so `Foo::` stops after `Foo`. If no word character is at s, dest is empty
// and the length 0.
char* scan_name(char* s, char* dest, bool allow_package, STRLEN* lenp)
{
    char* d = dest;
    const char* limit = tokenbuf + TOKENBUF_SIZE - 3;
    // A dest inside tokenbuf appends to a name already there, so the room is measured to the end
    // of tokenbuf. A dest outside it must be TOKENBUF_SIZE bytes long.
    if (dest < tokenbuf || dest >= tokenbuf + TOKENBUF_SIZE)
        limit = dest + TOKENBUF_SIZE - 3;
    for (;;) {
        if (is_word_char(*s)) {
            put_name_char(d, limit, *s++);
        } else if (allow_package && *s == '\'' && is_word_start(s[1])) {
            put_name_char(d, limit, ':');
            put_name_char(d, limit, ':');
            s++;
        } else if (allow_package && s[0] == ':' && s[1] == ':' && is_word_start(s[2])) {
            put_name_char(d, limit, ':');
            put_name_char(d, limit, ':');
            s += 2;
        } else {
            break;
        }
    }
    *d = '\0';
    if (lenp)
        *lenp = static_cast<STRLEN>(d - dest);
    return s;
}

bool is_defined_sub(const char* name)
{
    GV* gv = gv_fetchpv(name, 0, SVt_PVCV);
    return gv && GvGP(gv) && GvCV(gv);
}

// Reads the name after the sigil at s into dest. An empty dest on return means that no plain name
// follows, as in `$$ref` or `${ expr }`; lex_dollar, lex_at and lex_percent then emit the bare
// sigil and leave the operand to be lexed next.
char* scan_variable_name(char* s, char* dest, bool check_unary)
{
    const char* limit = dest + TOKENBUF_SIZE - 4;
    char sigil = *s++;
    char* bracket = nullptr;
    if (lex_brackets == 0)
        lex_fakebrack = 0;
    if (is_space(*s))
        s = skip_blanks(s);
    char* d = dest;
    if (is_digit(*s)) {
        while (is_digit(*s))
            put_name_char(d, limit, *s++);
    } else {
        for (;;) {
            if (is_word_char(*s)) {
                put_name_char(d, limit, *s++);
            } else if (*s == '\'' && is_word_start(s[1])) {
                put_name_char(d, limit, ':');
                put_name_char(d, limit, ':');
                s++;
            } else if (s[0] == ':' && s[1] == ':') {
                // Unlike in scan_name, no word need follow the `::`, so `%Foo::` keeps its
                // trailing colons.
                put_name_char(d, limit, *s++);
                put_name_char(d, limit, *s++);
            } else {
                break;
            }
        }
    }
    *d = '\0';
    d = dest;
    if (*d) {
        if (lex_state != LS_CODE)
            lex_state = LS_VAR_END_MAYBE;
        return s;
    }
    // A `$` before another name, `$`, `{` or `::` is a dereference and is left unread with dest
    // empty. Before anything else, as in `$$;`, it falls through and becomes the name itself.
    if (*s == '$' && s[1] && (is_word_char(s[1]) || s[1] == '$' || s[1] == '{' || (s[1] == ':' && s[2] == ':')))
        return s;
    if (*s == '{') {
        bracket = s;
        s++;
    } else if (check_unary) {
        warn_ambiguous_unary();
    }
    if (s < bufend)
        *d = *s++;
    d[1] = '\0';
    // `^W` becomes one control character: W is 87, and 87 ^ 64 is 23.
    if (*d == '^' && (std::isupper(static_cast<unsigned char>(*s)) || (*s && std::strchr("[\\]^_?", *s))))
        *d = static_cast<char>(*s++ ^ 64);
    if (bracket) {
        // The character just taken was a blank, as in `${ name }`, so the first one after the
        // blanks replaces it.
        if (is_space(s[-1])) {
            while (s < bufend && is_blank(*s))
                s++;
            *d = *s;
            if (s < bufend)
                s++;
        }
        if (is_word_start(*d)) {
            d++;
            while (is_word_char(*s) || *s == ':')
                put_name_char(d, limit, *s++);
            *d = '\0';
            while (s < bufend && is_blank(*s))
                s++;
            // `${name[1]}` means the element `$name[1]`: the opening brace is pushed as a bracket,
            // and lex_fakebrack keeps the level it gets.
            if (*s == '[' || *s == '{') {
                if (dowarn && keyword(dest, static_cast<int>(d - dest))) {
                    const char* what = *s == '[' ? "[...]" : "{...}";
                    warn("Ambiguous use of %c{%s%s} resolved to %c%s%s", sigil, dest, what, sigil, dest, what);
                }
                lex_fakebrack = lex_brackets + 1;
                push_bracket(EX_OPERATOR);
                return s;
            }
        } else {
            d[1] = '\0';
        }
        if (*s == '}') {
            s++;
            if (lex_state == LS_VAR_EXPR && !lex_brackets)
                lex_state = LS_VAR_END;
            if (dowarn && (keyword(dest, static_cast<int>(std::strlen(dest))) || is_defined_sub(dest))) {
                if (sigil == '#')
                    sigil = '@';
                warn("Ambiguous use of %c{%s} resolved to %c%s", sigil, dest, sigil, dest);
            }
        } else {
            // ${ expression }: the parser handles it.
            s = bracket;
            *dest = '\0';
        }
    } else if (lex_state == LS_VAR_EXPR && !lex_brackets && !guess_subscript(s)) {
        lex_state = LS_VAR_END;
    }
    return s;
}

namespace {

// A variable name inside a subscript guess: letters, digits, _ and ::.
std::string peek_variable_name(const char* s, const char* end)
{
    std::string name;
    s++;
    while (s < end && (is_word_char(*s) || (s[0] == ':' && s[1] == ':'))) {
        if (*s == ':') {
            name += "::";
            s += 2;
        } else {
            name += *s++;
        }
        if (name.size() > 250)
            break;
    }
    return name;
}

} // namespace

// Decides whether the text at s is a subscript of the variable just read. Outside patterns a `[`
// or `{` counts as one; inside a pattern `{` is checked against the quantifier forms, and `[` is
// scored as subscript or character class. Marks of a class raise weight, marks of an index lower
// it, and a result below 0 means subscript.
bool guess_subscript(char* s)
{
    if (lex_brackets)
        return true;
    if (s[0] == '-' && s[1] == '>' && (s[2] == '[' || s[2] == '{'))
        return true;
    if (*s != '{' && *s != '[')
        return false;
    if (!lex_inpat)
        return true;
    if (*s == '{') {
        // {n}, {n,} and {n,m} are quantifiers.
        s++;
        // `{3}` and `{3,5}` reach the closing brace and give false; `{3x}` stops at the x and
        // gives true, as does `{key}` at once.
        if (!is_digit(*s))
            return true;
        while (is_digit(*s))
            s++;
        if (*s == ',')
            s++;
        while (is_digit(*s))
            s++;
        return *s != '}';
    }
    s++;
    if (*s == ']' || *s == '^')
        return false;
    char* send = static_cast<char*>(std::memchr(s, ']', bufend - s));
    if (!send)
        return true;
    int weight = 2;
    unsigned char seen[256] = {};
    unsigned int un_char = 0;
    unsigned int last_un_char;
    // `[$i]` starts at 2, loses 3 here and 10 in the loop for a short name, and ends at -11: a
    // subscript. `[5]` loses 100, and `[12]` loses 10 and regains 5 for consecutive characters,
    // ending at -3.
    if (*s == '$') {
        weight -= 3;
    } else if (is_digit(*s)) {
        if (s[1] != ']') {
            if (is_digit(s[1]) && s[2] == ']')
                weight -= 10;
        } else {
            weight -= 100;
        }
    }
    for (; s < send; s++) {
        last_un_char = un_char;
        un_char = static_cast<unsigned char>(*s);
        switch (*s) {
        case '@':
        case '&':
        case '$':
            // seen counts earlier occurrences, so the first `$` costs nothing here and a second
            // one 10; a class has little use for repeats.
            weight -= seen[un_char] * 10;
            if (is_word_char(s[1])) {
                std::string name = peek_variable_name(s, send);
                if (name.size() > 1 && gv_fetchpv(name.c_str(), 0, SVt_PV))
                    weight -= 100;
                else
                    weight -= 10;
            } else if (*s == '$' && s[1] && std::strchr("[#!%*<>()-=", s[1])) {
                if (!s[2] || std::strchr("])} =", s[2]))
                    weight -= 10;
                else
                    weight -= 1;
            }
            break;
        case '\\':
            un_char = 254;
            if (s[1]) {
                if (std::strchr("wds]", s[1]))
                    weight += 100;
                else if (seen['\''] || seen['"'])
                    weight += 1;
                else if (std::strchr("rnftbxcav", s[1]))
                    weight += 40;
                else if (is_digit(s[1])) {
                    weight += 40;
                    while (s[1] && is_digit(s[1]) && s + 1 < send)
                        s++;
                }
            } else {
                weight += 100;
            }
            break;
        case '-':
            if (s[1] == '\\')
                weight += 50;
            // For `[0-9]` the `0` before the dash adds 30 and the `9` after it another 30, giving
            // 62 from the initial 2: a character class.
            if (!last_un_char || std::strchr("aA01! ", static_cast<int>(last_un_char)))
                weight += 30;
            if (s[1] && std::strchr("zZ79~", s[1]))
                weight += 30;
            break;
        default:
            if (!is_word_char(static_cast<int>(last_un_char))
                && !(last_un_char && std::strchr("$@&", static_cast<int>(last_un_char)))
                && std::isalpha(static_cast<unsigned char>(*s)) && s[1]
                && std::isalpha(static_cast<unsigned char>(s[1]))) {
                char word[TOKENBUF_SIZE];
                int n = 0;
                while (s < send && std::isalpha(static_cast<unsigned char>(*s)) && n < TOKENBUF_SIZE - 1)
                    word[n++] = *s++;
                word[n] = '\0';
                // A run of letters is read whole; a keyword, as in `[shift]`, takes off 150 and
                // all but settles on a subscript.
                if (keyword(word, n))
                    weight -= 150;
                if (s >= send)
                    break;
            }
            if (un_char == last_un_char + 1)
                weight += 5;
            weight -= seen[un_char];
            break;
        }
        seen[un_char]++;
    }
    return weight < 0;
}

// Tests whether the word in tokenbuf, with the text at start after it, is an indirect-object call
// such as `new Foo(1)`; gv is the glob of the word's name, or null. It returns the method token,
// with expect and bufptr set and a class name queued, or 0 with both unchanged. The method's own
// name stays in yylval, where lex_ordinary_word put it.
int guess_method_call(char* start, GV* gv)
{
    if (gv) {
        if (GvIOp(gv))
            return 0;
        if (!GvCV(gv))
            gv = nullptr;
    }
    char second[TOKENBUF_SIZE];
    STRLEN len;
    char* s = scan_name(start, second, true, &len);
    if (*start == '$') {
        // `new $class` is a method call unless new is a known sub, the last list operator was
        // print, or the word starts with a capital. bufptr goes back to the `$`, so the variable
        // is lexed next as the invocant.
        if (gv || last_lop_op == OP_print || std::isupper(static_cast<unsigned char>(*tokenbuf)))
            return 0;
        s = skip_blanks(s);
        bufptr = start;
        expect = EX_REF;
        return *s == '(' ? TK_METHOD_CALL_PAREN : TK_METHOD_NAME;
    }
    // A second word that is a keyword, as in `foo if ...`, or a defined sub has a meaning of its
    // own and is not taken for a class.
    if (keyword(second, static_cast<int>(len)))
        return 0;
    GV* indirgv = gv_fetchpv(second, 0, SVt_PVCV);
    if (indirgv && GvCV(indirgv))
        return 0;
    // A filehandle or a package name makes it a method call.
    if (!gv || (indirgv && GvIOp(indirgv)) || gv_stashpv(second, 0)) {
        s = skip_blanks(s);
        expect = EX_TERM;   // before queuing: the arguments after the class are terms
        queue_bareword(second, len, TK_BAREWORD);
        bufptr = s;
        return *s == '(' ? TK_METHOD_CALL_PAREN : TK_METHOD_NAME;
    }
    return 0;
}

// Looks ahead from a built-in's name without consuming text. It warns when a parenthesised list
// after one blank is followed by more of an expression, and croaks on a comma after what should be
// a handle or sub name.
void check_no_comma(char* s, const char* name, const char* what)
{
    if (dowarn && s[0] == ' ' && s[1] == '(') {
        int level = 1;
        char* w = s + 2;
        for (; *w && level; w++) {
            if (*w == '(')
                ++level;
            else if (*w == ')')
                --level;
        }
        // `print (1+2)*3` stops at the `*`, which is not among the accepted followers, and warns.
        // The letters o and a let `or` and `and` through.
        while (*w && is_space(*w))
            w++;
        if (!*w || !std::strchr(";|})]oa!=", *w))
            warn("%s (...) interpreted as function", name);
    }
    while (s < bufend && is_space(*s))
        s++;
    if (*s == '(')
        s++;
    while (s < bufend && is_space(*s))
        s++;
    if (is_word_start(*s)) {
        char* w = s++;
        while (is_word_char(*s))
            s++;
        std::string word(w, s);
        while (s < bufend && is_space(*s))
            s++;
        // `print FH, 1` croaks, but `print time, 1` passes, because a keyword or a defined sub may
        // be a call that yields the first item.
        if (*s == ',') {
            if (keyword(word.c_str(), static_cast<int>(word.size())) || is_defined_sub(word.c_str()))
                return;
            croak("No comma allowed after %s", what);
        }
    }
}

// ---- variables ----

namespace {

// The token for a variable named in tokenbuf (sigil in byte 0).
// Queues it (a lexical's pad op or the name) and returns `sigil_token`.
int queue_variable(char* s, int sigil_token, bool as_term)
{
    // The expectation after the queued name is the one in force when the
    // queue empties.
    if (as_term)
        expect = EX_OPERATOR;
    // A name with a package part is not looked up in the pad. Slot 0 stands for no lexical found
    // and leads to the global path below.
    bool qualified = std::strchr(tokenbuf, ':') != nullptr;
    if (in_my) {
        if (qualified)
            croak("\"my\" variable %s can't be in a package", tokenbuf);
        OP* o = newOP(OP_padany, 0);
        o->op_targ = pad_allocmy(tokenbuf);
        nextval[nexttoke].opval = o;
        queue_token(TK_LEXICAL_VAR);
        if (in_my_loop_variable) {
            // Only the loop variable is declared: the list is an expression,
            // and the variable is seen from the loop's block on.
            in_my = false;
            in_my_loop_variable = false;
            loop_variable_pending = true;
            loop_variable_slot = o->op_targ;
        }
    } else {
        PadOffset slot = qualified ? 0 : pad_findmy(tokenbuf);
        if (slot) {
            // sort hands its operands over in the package's `$a` and `$b`, which a lexical of that
            // name would hide. The check is textual: it looks for `<=>` or `cmp` in the current
            // line, or in an eval from oldoldbufptr on.
            if (tokenbuf[0] == '$' && (tokenbuf[1] == 'a' || tokenbuf[1] == 'b') && !tokenbuf[2]) {
                const char* from = (in_eval && oldoldbufptr) ? oldoldbufptr : SvPVX(linestr);
                const char* line_end = static_cast<const char*>(std::memchr(from, '\n', bufend - from));
                if (!line_end)
                    line_end = bufend;
                std::string line(from, line_end);
                if (line.find("<=>") != std::string::npos || line.find("cmp") != std::string::npos)
                    croak("Can't use \"my %s\" in sort comparison", tokenbuf);
            }
            OP* o = newOP(OP_padany, 0);
            o->op_targ = slot;
            nextval[nexttoke].opval = o;
            queue_token(TK_LEXICAL_VAR);
        } else {
            // In interpolated text `@name` may be meant literally, so it is an error unless the
            // array exists. If a `{` subscript has turned byte 0 into `%`, the hash is looked for
            // instead.
            if (sigil_token == '@' && lex_state != LS_CODE && !lex_brackets) {
                GV* gv = gv_fetchpv(tokenbuf + 1, 0, SVt_PVAV);
                if (!gv || !GvGP(gv) || (tokenbuf[0] == '@' ? !GvAV(gv) : !GvHV(gv))) {
                    char message[TOKENBUF_SIZE + 64];
                    std::snprintf(message, sizeof message, "Literal @%s now requires backslash", tokenbuf + 1);
                    yyerror(message);
                }
            }
            queue_identifier(tokenbuf + 1, tokenbuf[0]);
        }
    }
    if (as_term)
        return emit_term(s, sigil_token);
    return emit(s, sigil_token);
}

// After the name of a scalar or array: is a subscript following, and so
// is this an element of the array or hash of that name?
void adjust_sigil_for_subscript(char* s)
{
    // The name looked up is that of the container, so `$x[0]` searches for `@x` and `$x{k}` for
    // `%x`, while the token returned stays `$`. Where a reference is expected, the guess is made
    // just for a variable directly after the last list operator.
    if ((expect != EX_REF || oldoldbufptr == last_lop) && guess_subscript(s)) {
        if (*s == '[') {
            tokenbuf[0] = '@';
            if (dowarn) {
                char* t = s + 1;
                while (is_space(*t) || is_word_char(*t) || *t == '$')
                    t++;
                if (*t++ == ',') {
                    char* from = skip_blanks(bufptr);
                    while (t < bufend && *t != ']')
                        t++;
                    warn("Multidimensional syntax %.*s not supported", static_cast<int>(t - from) + 1, from);
                }
            }
        } else if (*s == '{') {
            tokenbuf[0] = '%';
            if (dowarn && std::strcmp(tokenbuf + 1, "SIG") == 0) {
                char* t = std::strchr(s, '}');
                if (t && (t = std::strchr(t, '='))) {
                    for (t++; is_space(*t); t++) {}
                    if (is_word_start(*t)) {
                        char word[TOKENBUF_SIZE];
                        STRLEN len;
                        t = scan_name(t, word, true, &len);
                        if (*t != '(' && is_defined_sub(word))
                            warn("You need to quote \"%s\"", word);
                    }
                }
            }
        }
    }
}

// A variable where an operator was expected: on a format's argument line
// it starts the next item, as if after a comma; elsewhere it is an error.
bool implied_comma(const char* what, char* s)
{
    if (expect != EX_OPERATOR)
        return false;
    // Inside nested brackets the depths differ, and a missing operator stays an error. bufptr is
    // not advanced, so the variable is read again as a term after the comma.
    if (lex_formbrack && lex_brackets == lex_formbrack) {
        expect = EX_TERM;
        deprecate("comma-less variable list");
        return true;
    }
    complain_no_operator(what, s);
    return false;
}

} // namespace

// Lexes what starts with `$`: `$#name`, the array base `$[`, a dereference, a scalar or an
// element. The name is read into tokenbuf from byte 1 on, with the sigil in byte 0 deciding which
// variable is looked up.
int lex_dollar(char* s)
{
    if (s[1] == '#' && (std::isalpha(static_cast<unsigned char>(s[2])) || (s[2] && std::strchr("_{$:", s[2])))) {
        tokenbuf[0] = '@';
        s = scan_variable_name(s + 1, tokenbuf + 1, false);
        if (implied_comma("Array length", s))
            return ',';
        if (!tokenbuf[1])
            return emit_before_ref(s, TK_ARRAY_LAST_INDEX);
        if (!std::strchr(tokenbuf + 1, ':')) {
            PadOffset slot = pad_findmy(tokenbuf);
            if (slot) {
                OP* o = newOP(OP_padany, 0);
                o->op_targ = slot;
                nextval[nexttoke].opval = o;
                expect = EX_OPERATOR;
                queue_token(TK_LEXICAL_VAR);
                return emit(s, TK_ARRAY_LAST_INDEX);
            }
        }
        expect = EX_OPERATOR;
        queue_identifier(tokenbuf + 1, '@');
        return emit(s, TK_ARRAY_LAST_INDEX);
    }

    tokenbuf[0] = '$';
    s = scan_variable_name(s, tokenbuf + 1, false);
    if (implied_comma("Scalar", s))
        return ',';
    if (!tokenbuf[1]) {
        if (s == bufend)
            yyerror("Final $ should be \\$ or $name");
        return emit_before_ref(s, '$');
    }
    if (tokenbuf[1] == '[' && !tokenbuf[2]) {
        OP* o = newSVOP(OP_const, 0, newSViv(compiling.cop_arybase));
        o->op_private |= OPPRIV_ARRAY_BASE;
        yylval.opval = o;
        return emit_term(s, TK_TERM);
    }

    // skip_blanks may read a new line: decide on the blank before it does.
    bool blank_follows = is_space(*s);
    // In interpolated text a blank is part of the string, so `"$x [1]"` keeps it and shows no
    // subscript.
    if (lex_state == LS_CODE)
        s = skip_blanks(s);
    adjust_sigil_for_subscript(s);

    expect = EX_OPERATOR;
    if (lex_state == LS_CODE && blank_follows) {
        // `print $x -1` has a minus with no blank after it, so a term is expected and $x is the
        // handle; `print $x - 1` keeps EX_OPERATOR and subtracts. The guess needs a blank after
        // the variable, and grep is left out because its first argument is not a handle.
        bool follows_list_op = last_lop == oldoldbufptr;
        if (follows_list_op && last_lop_op != OP_grepstart) {
            // `print $fh "text"`: the variable was a filehandle.
            if (*s && std::strchr("$@\"'`q", *s))
                expect = EX_TERM;
            else if (*s && std::strchr("&*<%", *s) && is_word_start(s[1]))
                expect = EX_TERM;
            else if (is_digit(*s))
                expect = EX_TERM;
            else if (*s == '.' && is_digit(s[1]))
                expect = EX_TERM;
            else if (*s && std::strchr("/?-+", *s) && !is_space(s[1]))
                expect = EX_TERM;
            else if (s[0] == '<' && s[1] == '<' && !is_space(s[2]))
                expect = EX_TERM;
        }
    }
    return queue_variable(s, '$', false);
}

// Lexes an array or a slice: `@x[1,2]` still names `@x`, but `@x{...}` takes its values from `%x`,
// so byte 0 changes. An empty name leaves a bare `@` for a dereference.
int lex_at(char* s)
{
    if (expect == EX_OPERATOR)
        complain_no_operator("Array", s);
    tokenbuf[0] = '@';
    s = scan_variable_name(s, tokenbuf + 1, false);
    if (!tokenbuf[1]) {
        if (s == bufend)
            yyerror("Final @ should be \\@ or @name");
        return emit_before_ref(s, '@');
    }
    if (lex_state == LS_CODE)
        s = skip_blanks(s);
    if ((expect != EX_REF || oldoldbufptr == last_lop) && guess_subscript(s)) {
        if (*s == '{')
            tokenbuf[0] = '%';
        if (dowarn && (*s == '[' || *s == '{')) {
            char* t = s + 1;
            // A comma is not accepted here, so `@x[1]` warns and `@x[1,2]`, a real slice, does
            // not.
            while (*t && (is_word_char(*t) || std::strchr(" \t$#+-'\"", *t)))
                t++;
            if (*t == '}' || *t == ']') {
                t++;
                char* from = skip_blanks(bufptr);
                warn("Scalar value %.*s better written as $%.*s", static_cast<int>(t - from), from,
                     static_cast<int>(t - from - 1), from + 1);
            }
        }
    }
    return queue_variable(s, '@', true);
}

// Lexes a hash. No subscript is guessed, and check_unary is set so that a punctuation name outside
// braces goes through warn_ambiguous_unary.
int lex_percent(char* s)
{
    tokenbuf[0] = '%';
    s = scan_variable_name(s, tokenbuf + 1, true);
    if (!tokenbuf[1]) {
        if (s == bufend)
            yyerror("Final % should be \\% or %name");
        return emit_before_ref(s, '%');
    }
    return queue_variable(s, '%', true);
}

// ---- words ----

namespace {

// Scans a quote-like construct and hands it to begin_sublex. For q, qq and qx, yylval carries the
// op that says how the text in lex_stuff is used; bufptr is moved past the construct first, so
// lexing can resume there once the body is done.
int lex_quote_like(int code, char* s)
{
    switch (code) {
    case KEY_q:
        s = scan_delimited(s);
        if (!s)
            missing_terminator(nullptr);
        yylval.ival = OP_const;
        break;
    case KEY_qq:
        s = scan_delimited(s);
        if (!s)
            missing_terminator(nullptr);
        yylval.ival = OP_stringify;
        // The delimiter is kept in the string's integer slot, where `'` turns interpolation off.
        // qq interpolates with any delimiter, so it is cleared; qx leaves it, so `qx'...'` stays
        // literal.
        if (SvIVX(lex_stuff) == '\'')
            SvIVX(lex_stuff) = 0;
        break;
    case KEY_qx:
        s = scan_delimited(s);
        if (!s)
            missing_terminator(nullptr);
        yylval.ival = OP_backtick;
        if (!cshlen && cshname)
            cshlen = static_cast<I32>(std::strlen(cshname));
        break;
    case KEY_m:
        s = scan_match(s);
        break;
    case KEY_s:
        s = scan_substitution(s);
        break;
    default:   // tr, y
        s = scan_transliteration(s);
        break;
    }
    bufptr = s;
    note_line();
    expect = EX_OPERATOR;
    return begin_sublex();
}

// Turns `qw(a b)` into `split(" ", 'a b')`. The tokens are queued from the closing parenthesis
// back to the opening one, so the parser receives them in reading order after TK_FUNC_PAREN.
int lex_qw(char* s)
{
    s = scan_delimited(s);
    if (!s)
        missing_terminator(nullptr);
    nextval[nexttoke].ival = 0;
    queue_token(')');
    collapse_backslashes(lex_stuff);
    nextval[nexttoke].opval = newSVOP(OP_const, 0, lex_stuff);
    lex_stuff = nullptr;
    queue_token(TK_TERM);
    nextval[nexttoke].ival = 0;
    queue_token(',');
    nextval[nexttoke].opval = newSVOP(OP_const, 0, newSVpv(" ", 1));
    queue_token(TK_TERM);
    nextval[nexttoke].ival = 0;
    queue_token('(');
    yylval.ival = OP_split;
    note_line();
    expect = EX_TERM;
    bufptr = s;
    last_lop = oldbufptr;
    last_lop_op = OP_split;
    return TK_FUNC_PAREN;
}

// sub NAME, format NAME, BEGIN { ... }: s is where the name may start.
int lex_declaration(int code, char* s)
{
    s = skip_blanks(s);
    if (is_word_start(*s) || *s == '\'' || *s == ':') {
        char name[TOKENBUF_SIZE];
        STRLEN len;
        expect = EX_BLOCK;
        // The name is read into a local buffer to set subname, then read again from the same place
        // by queue_word, which queues it. A name with no package gets the current one, so `sub f`
        // in Foo is recorded as `Foo::f`.
        scan_name(s, name, true, &len);
        if (std::strchr(name, ':')) {
            sv_setpv(subname, name);
        } else {
            if (curstname)
                sv_setsv(subname, curstname);
            else
                sv_setpv(subname, "main");
            sv_catpvn(subname, "::", 2);
            sv_catpvn(subname, name, len);
        }
        s = queue_word(s, TK_BAREWORD, false, true, true);
    } else {
        expect = EX_TERM_OR_BLOCK;
        // `?` marks a sub without a name until the test below turns it into `__ANON__`.
        sv_setpv(subname, "?");
    }
    if (code == KEY_format) {
        s = skip_blanks(s);
        if (*s == '=')
            lex_formbrack = lex_brackets + 1;
        return emit_before_term(s, TK_FORMAT);
    }
    s = skip_blanks(s);
    bool prototype_was_scanned = false;
    if (*s == '(') {
        prototype_was_scanned = true;
        s = scan_delimited(s);
        if (!s) {
            if (lex_stuff)
                SvREFCNT_dec(lex_stuff);
            lex_stuff = nullptr;
            croak("Prototype not terminated");
        }
        // The prototype comes out after the queued name.
        OP* proto = newSVOP(OP_const, 0, lex_stuff);
        lex_stuff = nullptr;
        // The last token queued comes out first. A queued name sits in slot 0; it moves to slot 1
        // and the prototype goes beneath it, so the parser gets the name, then the prototype. This
        // relies on at most one token being queued here.
        if (nexttoke) {
            nextval[1] = nextval[0];
            nexttype[1] = nexttype[0];
            nextval[0].opval = proto;
            nexttype[0] = TK_TERM;
            nexttoke++;
        } else {
            nextval[nexttoke].opval = proto;
            queue_token(TK_TERM);
        }
    }
    if (*SvPVX(subname) == '?') {
        sv_setpv(subname, "__ANON__");
        return emit(s, TK_ANON_SUB);
    }
    // After the name only a prototype, the body or `;` may come: anything
    // else would reach the grammar as if it were the prototype.
    if (*s != '(' && *s != '{' && *s != ';' && s < bufend && !prototype_was_scanned) {
        char message[TOKENBUF_SIZE + 64];
        std::snprintf(message, sizeof message, "Illegal declaration of subroutine %s", SvPVX(subname));
        yyerror(message);
    }
    return emit_before_block(s, TK_SUB);
}

// __END__ and __DATA__ while reading a file: the rest of the file is DATA.
void hand_source_to_data(int code)
{
    std::string name = "main::DATA";
    if (code == KEY_SRC_DATA && curstash && HvNAME(curstash)) {
        name = HvNAME(curstash);
        name += "::DATA";
    }
    GV* gv = gv_fetchpv(name.c_str(), GV_ADD, SVt_PVIO);
    GvMULTI_on(gv);
    IO* io = GvIOn(gv);
    // The handle takes over rsfp itself, so reading goes on where the lexer stopped. rsfp is
    // cleared at the end, which keeps the lexer from reading or closing the stream it gave away.
    IoIFP(io) = rsfp;
    int fd = fileno(rsfp);
    if (fd > 2)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (preprocess)
        IoTYPE(io) = '|';
    else if (rsfp == stdin)
        IoTYPE(io) = '-';
    else
        IoTYPE(io) = '<';
    rsfp = nullptr;
}

// `chmod 755` warns because 755 is decimal, while `0755` is octal and passes. Variables and quoted
// strings are not judged.
void chmod_style_warning(char* s, const char* message)
{
    if (!dowarn)
        return;
    char* d = s;
    while (d < bufend && (is_space(*d) || *d == '('))
        d++;
    if (*d != '0' && is_digit(*d))
        yywarn(message);
}

int lex_ordinary_word(char* s, STRLEN len);

// The value of __FILE__.
SV* source_file_name()
{
    GV* file = curcop->cop_filegv;
    SV* name;
    // The scalar of the file's glob is preferred; failing that, the glob's name without its
    // two-character prefix; failing that, origfilename or `-`.
    if (file && GvGP(file) && GvSV(file) && SvPOK(GvSV(file)))
        name = newSVsv(GvSV(file));
    else if (file && GvNAME(file) && GvNAMELEN(file) > 2)
        name = newSVpv(GvNAME(file) + 2, 0);
    else
        name = newSVpv(origfilename ? origfilename : "-", 0);
    return name;
}

// __END__, __DATA__: the rest of the file is the DATA handle's.
int lex_source_end(int code, char* s)
{
    // `__END__` in an eval ends the eval's text and leaves the outer file alone. After a handover
    // rsfp is already null when close_source_file runs.
    if (rsfp && (!in_eval || code == KEY_SRC_DATA))
        hand_source_to_data(code);
    // The program text ends here.
    bufptr = s;
    close_source_file();
    // Under -n or -p the program is the body of a loop that is still open. For -p the added text
    // reads `;}continue{print;}`, for -n `;}`. Clearing both flags keeps it from being added
    // again.
    if (!in_eval && (minus_n || minus_p)) {
        sv_setpv(linestr, minus_p ? ";}continue{print" : "");
        sv_catpv(linestr, ";}");
        minus_n = minus_p = false;
    } else {
        sv_setpv(linestr, "");
    }
    oldoldbufptr = oldbufptr = bufptr = SvPVX(linestr);
    bufend = bufptr + SvCUR(linestr);
    if (SvCUR(linestr))
        return yylex();
    return ';';
}

// if, unless, while, until, elsif: the token carries the line.
int lex_conditional(int code, char* s)
{
    yylval.ival = curcop->cop_line;
    // At the start of a statement, `if {` opens a block (the old
    // `if BLOCK BLOCK` form), never an anonymous hash.
    bool block_next = false;
    if (expect == EX_STATEMENT && code != KEY_elsif) {
        char* t = s;
        while (t < bufend && is_space(*t))
            t++;
        block_next = *t == '{';
    }
    int kind = code == KEY_if ? TK_IF
               : code == KEY_unless ? TK_UNLESS
               : code == KEY_while ? TK_WHILE
               : code == KEY_until ? TK_UNTIL
               : TK_ELSIF;
    if (block_next)
        return emit_before_block(s, kind);
    return emit_before_term(s, kind);
}

// for, foreach: notes a lexical loop variable and a C-style header.
int lex_for(char* s)
{
    yylval.ival = curcop->cop_line;
    while (s < bufend && is_blank(*s))
        s++;
    // `for my $x (...)`: the loop variable is a lexical of the loop.
    if (s[0] == 'm' && s[1] == 'y' && is_blank(s[2])) {
        char* t = s + 2;
        while (t < bufend && is_blank(*t))
            t++;
        if (*t == '$') {
            // queue_variable resets both flags when it meets the variable. Moving s to the `$`
            // drops `my` from the token stream, so the grammar sees `for $x (...)` with a lexical.
            in_my = true;
            in_my_loop_variable = true;
            s = t;
        }
    }
    if (is_word_start(*s))
        croak("Missing $ on loop variable");
    if (*s == '(') {
        // Perhaps `for (INIT; COND; STEP)`: the first `;` at this depth tells.
        for_paren_depth = lex_brackets;
        for_init_seen = 0;
        // Index of the last pad name before the header is lexed; names declared in INIT come after
        // it.
        for_name_fill = comppad_name ? AvFILLp(comppad_name) : 0;
    }
    return emit_before_term(s, TK_FOR);
}

// What using a built-in implies before its token: the globs it will need,
// the counters the run loop reads, warnings about its argument.
void note_builtin_use(int code, char* s)
{
    switch (code) {
    case KEY_print:
    case KEY_printf:
        check_no_comma(s, tokenbuf, "filehandle");
        break;
    case KEY_chdir:
        gv_fetchpv("ENV", GV_ADD, SVt_PVHV);
        break;
    case KEY_dbmopen:
        gv_fetchpv("AnyDBM_File::ISA", GV_ADDMULTI, SVt_PVAV);
        break;
    case KEY_write:
        // This is the name scan_variable_name makes of `$^L`: L is 76, and 76 ^ 64 is 12, octal
        // 014. write uses it between pages.
        gv_fetchpv("\014", GV_ADD, SVt_PV);
        break;
    case KEY_die:
    case KEY_warn:
        hints |= HINT_BLOCK_SCOPE;
        break;
    case KEY_exec:
    case KEY_system:
    case KEY_glob:
    case KEY_readline:
    case KEY_readpipe:
        if (!cshlen && cshname)
            cshlen = static_cast<I32>(std::strlen(cshname));
        break;
    case KEY_study:
        sawstudy++;
        break;
    case KEY_vec:
        sawvec = true;
        break;
    case KEY_chmod:
        chmod_style_warning(s, "chmod: mode argument is missing initial 0");
        break;
    case KEY_umask:
        chmod_style_warning(s, "umask: argument is missing initial 0");
        break;
    case KEY_open: {
        char* d = s;
        while (is_blank(*d))
            d++;
        if (is_word_start(*d)) {
            char* w = d;
            while (is_word_char(*d))
                d++;
            char* t = d;
            while (t < bufend && is_space(*t))
                t++;
            // In `open FH || die` the `||` binds to FH and not to the result of open, so the die
            // would not run on failure.
            if (*t && std::strchr("|&*+-=!?:.", *t))
                warn("Precedence problem: open %.*s should be open(%.*s)", static_cast<int>(d - w), w,
                     static_cast<int>(d - w), w);
        }
        break;
    }
    default:
        break;
    }
}

// Turns a keyword code into a token; s is just past the word, whose text is in tokenbuf. Words
// with syntax of their own are handled in the first switch, and plain built-ins fall through to
// the second, which goes by keyword_kind. Code 0 means no keyword; a negative code must be made
// positive by the caller, as lex_word and the CORE case do.
int dispatch_keyword(int code, char* s, STRLEN len)
{
    if (code == 0)
        return lex_ordinary_word(s, len);
    I32 op = keyword_op(code);
    switch (code) {
    case KEY_SRC_LINE: {
        char line[16];
        std::snprintf(line, sizeof line, "%d", static_cast<int>(curcop->cop_line));
        yylval.opval = newSVOP(OP_const, 0, newSVpv(line, 0));
        return emit_term(s, TK_TERM);
    }
    case KEY_SRC_FILE:
        yylval.opval = newSVOP(OP_const, 0, source_file_name());
        return emit_term(s, TK_TERM);
    case KEY_SRC_DATA:
    case KEY_SRC_END:
        return lex_source_end(code, s);
    case KEY_AUTOLOAD:
    case KEY_DESTROY:
    case KEY_BEGIN:
    case KEY_END:
        // At the start of a statement `BEGIN {` is a sub without the word sub. bufptr still points
        // at BEGIN, so lex_declaration reads it as the name.
        if (expect == EX_STATEMENT)
            return lex_declaration(KEY_sub, bufptr);
        return lex_ordinary_word(s, len);
    case KEY_CORE:
        if (s[0] == ':' && s[1] == ':') {
            s += 2;
            STRLEN len2;
            s = scan_name(s, tokenbuf, false, &len2);
            // `CORE::name` goes straight to the built-in: making the code positive here skips the
            // check for an imported override in lex_word. A word that is no keyword gives 0 and
            // ends as an ordinary word.
            int inner = keyword(tokenbuf, static_cast<int>(len2));
            if (inner < 0)
                inner = -inner;
            return dispatch_keyword(inner, s, len2);
        }
        return lex_ordinary_word(s, len);
    case KEY_and:
        return emit_before_term(s, TK_LOW_AND);
    case KEY_or:
    case KEY_xor:
        yylval.ival = op;
        return emit_before_term(s, TK_LOW_OR);
    case KEY_not:
        return emit_before_term(s, TK_LOW_NOT);
    case KEY_cmp:
    case KEY_eq:
    case KEY_ne:
    case KEY_EQ:
    case KEY_NE:
        yylval.ival = op;
        return emit_before_term(s, TK_EQUALITY);
    case KEY_lt:
    case KEY_gt:
    case KEY_le:
    case KEY_ge:
    case KEY_LT:
    case KEY_GT:
    case KEY_LE:
    case KEY_GE:
        yylval.ival = op;
        return emit_before_term(s, TK_RELATIONAL);
    case KEY_x:
        if (expect == EX_OPERATOR)
            return emit_assignable(s, TK_MULTIPLICATIVE, OP_repeat);
        warn_ambiguous_unary();
        return lex_ordinary_word(s, len);
    case KEY_if:
    case KEY_unless:
    case KEY_while:
    case KEY_until:
    case KEY_elsif:
        return lex_conditional(code, s);
    case KEY_for:
    case KEY_foreach:
        return lex_for(s);
    case KEY_else:
        return emit_before_block(s, TK_ELSE);
    case KEY_continue:
        return emit_before_block(s, TK_CONTINUE);
    case KEY_do:
        s = skip_blanks(s);
        if (*s == '{')
            return emit_before_term_or_block(s, TK_DO);
        if (*s != '\'')
            s = queue_word(s, TK_BAREWORD, false, true, false);
        return emit_before_term(s, TK_DO);
    case KEY_local:
        yylval.ival = 0;
        return emit_before_term(s, TK_LOCAL);
    case KEY_my:
        // in_my stays set past this token, so queue_variable allocates the names that follow; ival
        // tells my (1) from local (0).
        in_my = true;
        yylval.ival = 1;
        return emit_before_term(s, TK_LOCAL);
    case KEY_package:
        s = queue_word(s, TK_BAREWORD, false, true, false);
        return emit_before_term(s, TK_PACKAGE);
    case KEY_use:
    case KEY_no:
        if (expect != EX_STATEMENT)
            yyerror(code == KEY_use ? "\"use\" not allowed in expression" : "\"no\" not allowed in expression");
        s = queue_word(s, TK_BAREWORD, false, true, false);
        yylval.ival = code == KEY_use ? 1 : 0;
        return emit_before_term(s, TK_USE);
    case KEY_sub:
    case KEY_format:
        return lex_declaration(code, s);
    case KEY_q:
    case KEY_qq:
    case KEY_qx:
    case KEY_m:
    case KEY_s:
    case KEY_tr:
    case KEY_y:
        return lex_quote_like(code, s);
    case KEY_qw:
        return lex_qw(s);
    case KEY_return:
        yylval.ival = OP_return;
        return emit_before_term(s, TK_LIST_OP);
    case KEY_eval:
        s = skip_blanks(s);
        expect = *s == '{' ? EX_TERM_OR_BLOCK : EX_TERM;
        yylval.ival = OP_entereval;
        bufptr = s;
        last_uni = oldbufptr;
        last_lop_op = OP_entereval;
        return *s == '(' ? TK_FUNC_UNARY_PAREN : TK_NAMED_UNARY;
    case KEY_grep:
        return list_operator_token(s, OP_grepstart, *s == '(' ? EX_TERM : EX_REF);
    case KEY_sort:
        check_no_comma(s, tokenbuf, "subroutine name");
        s = skip_blanks(s);
        if (*s == ';' || *s == ')')
            croak("sort is now a reserved word");
        expect = EX_TERM;
        s = queue_word(s, TK_BAREWORD, true, true, true);
        return list_operator_token(s, OP_sort, EX_REF);
    case KEY_require: {
        *tokenbuf = '\0';
        // tokenbuf was emptied first, since it still held `require` and would pass the test below
        // for a module name. If a word was queued, its package is created now, and
        // guess_method_call can then recognise it as a class.
        s = queue_word(s, TK_BAREWORD, true, true, false);
        if (is_word_start(*tokenbuf) && nexttoke)
            gv_stashpv(tokenbuf, 1);
        else if (*s == '<')
            yyerror("<> should be quotes");
        return emit_named_unary(s, OP_require);
    }
    default:
        note_builtin_use(code, s);
        break;
    }

    switch (keyword_kind(code)) {
    case UNI:
        return emit_named_unary(s, op);
    case LOP:
        return list_operator_token(s, op, EX_TERM);
    case LOPREF:
        return list_operator_token(s, op, EX_REF);
    case NULLARY:
        yylval.ival = op;
        return emit_term(s, TK_FUNC_NULLARY);
    case UNIPAREN:
        yylval.ival = op;
        expect = EX_OPERATOR;
        bufptr = s;
        return TK_FUNC_UNARY_PAREN;
    case LOOPX:
        s = queue_word(s, TK_BAREWORD, true, false, false);
        yylval.ival = op;
        return emit_before_term(s, TK_LOOP_CONTROL);
    case SPECIAL:
        // A SPECIAL word needs a case of its own in the first switch; one without it ends in the
        // panic below.
        break;
    }
    croak("panic: yylex");
}

// A word that is not (or not used as) a keyword; its name is in tokenbuf
// and s is just past it.
int lex_ordinary_word(char* s, STRLEN len)
{
    // bufptr still marks the start of the word, so this is the character before it, or NUL at the
    // start of the line. It tells `-word`, which is a string, from a plain word further down.
    char lastchar = bufptr == oldoldbufptr || bufptr == SvPVX(linestr) ? '\0' : bufptr[-1];

    if (*s == '\'' || (s[0] == ':' && s[1] == ':')) {
        STRLEN more;
        // The rest of a qualified name is appended at tokenbuf + len, so `Foo` becomes `Foo::bar`.
        // For `::name` lex_word passes length 0. Colons with no word after them leave more at 0
        // and croak.
        s = scan_name(s, tokenbuf + len, true, &more);
        if (!more)
            croak("Bad name after %s::", tokenbuf);
        len += more;
    }

    if (expect == EX_STATEMENT) {
        char* t = s;
        while (is_space(*t))
            t++;
        // A single colon makes a label, while `::` belongs to a name. tokenbuf is reused for later
        // words, so the label needs its own copy.
        if (*t == ':' && t[1] != ':') {
            yylval.pval = savepv(tokenbuf);
            note_line();
            bufptr = t + 1;
            return TK_LABEL;
        }
    } else if (expect == EX_OPERATOR) {
        if (bufptr == SvPVX(linestr)) {
            // A word at the start of a line where an operator was due suggests a missing semicolon
            // on the line before, so the warning is given with that line's number.
            curcop->cop_line--;
            warn("%s", warn_nosemi);
            curcop->cop_line++;
        } else {
            complain_no_operator("Bare word", s);
        }
    }

    GV* gv = gv_fetchpv(tokenbuf, 0, SVt_PVCV);
    if (gv && !GvGP(gv))
        gv = nullptr;
    note_line();
    OP* word = newSVOP(OP_const, 0, newSVpv(tokenbuf, 0));
    word->op_private = OPPRIV_BAREWORD;
    yylval.opval = word;

    bool indirect_object = false;
    // A word straight after a list or unary operator may be a handle, a class or sort's sub, as FH
    // in `print FH $x`. This is tried if a reference is expected or the operator's first operand
    // is a filehandle.
    if (oldoldbufptr && oldoldbufptr < bufptr && (oldoldbufptr == last_lop || oldoldbufptr == last_uni)
        && (expect == EX_REF
            || (opargs_operand(opargs[last_lop_op], 0) & ARGKIND_MASK) == ARGKIND_FILEHANDLE)) {
        bool immediate_paren = *s == '(';
        s = skip_blanks(s);
        if (std::isalpha(static_cast<unsigned char>(*s)) || *s == '$') {
            int t = guess_method_call(s, gv);
            if (t)
                return t;
        }
        // With no sub of that name and no parenthesis directly after it, the word is the indirect
        // object: a term follows it after a list operator, an operator after a unary one. For sort
        // it is taken even if the sub exists.
        if ((last_lop_op == OP_sort || (!immediate_paren && (!gv || !GvCV(gv))))
            && last_lop_op != OP_mapstart && last_lop_op != OP_grepstart) {
            expect = last_lop == oldoldbufptr ? EX_TERM : EX_OPERATOR;
            indirect_object = true;
        }
    }

    if (!indirect_object) {
        expect = EX_OPERATOR;
        s = skip_blanks(s);
        if (*s == '(') {
            note_line();
            // `foo(...)` is lexed as `&foo(...)`: the `&` is returned now and the queued name
            // comes next, with bufptr left at the parenthesis.
            nextval[nexttoke].opval = yylval.opval;
            expect = EX_OPERATOR;
            queue_token(TK_BAREWORD);
            yylval.ival = 0;
            bufptr = s;
            return '&';
        }
        if ((*s == '$' || *s == '{') && (!gv || !GvCV(gv))) {
            last_lop = oldbufptr;
            last_lop_op = OP_method;
            return emit_before_block(s, TK_METHOD_NAME);
        }
        if (std::isalpha(static_cast<unsigned char>(*s)) || *s == '$') {
            int t = guess_method_call(s, gv);
            if (t)
                return t;
        }
        if (gv && GvCV(gv)) {
            CV* cv = GvCV(gv);
            if (lastchar == '-')
                warn("Ambiguous use of -%s resolved as -&%s()", tokenbuf, tokenbuf);
            last_lop = oldbufptr;
            last_lop_op = OP_entersub;
            // Once the word is known to be a sub, its bareword constant is freed and a reference
            // to the sub takes its place in yylval.
            op_free(yylval.opval);
            yylval.opval = newCVREF(0, newGVOP(OP_gv, 0, gv));
            // The prototype decides how much is taken without parentheses. An empty one takes
            // nothing, so in `PI + 1` the `+` is an operator; `$` takes one argument; a leading
            // `&` lets a block stand for an anonymous sub.
            if (SvPOK(cv)) {
                STRLEN plen = SvCUR(cv);
                const char* proto = SvPVX(cv);
                if (!plen)
                    return emit_term(s, TK_SUB_NOARGS);
                if (plen == 1 && proto[0] == '$')
                    return emit_before_term(s, TK_SUB_UNARY);
                if (*proto == '&' && *s == '{') {
                    sv_setpv(subname, "__ANON__");
                    return emit_before_block(s, TK_SUB_BLOCKARG);
                }
            }
            nextval[nexttoke].opval = yylval.opval;
            expect = EX_TERM;
            queue_token(TK_BAREWORD);
            bufptr = s;
            return TK_SUB_CALL_NOAMP;
        }
        // Words with a use as plain names are exempt: after `-`, before `->`, or after accept,
        // pipe and socketpair. The rest count as errors, but lexing goes on so that more can be
        // reported.
        if ((hints & HINT_STRICT_SUBS) && lastchar != '-' && std::strncmp(s, "->", 2) != 0
            && last_lop_op != OP_accept && last_lop_op != OP_pipe_op && last_lop_op != OP_sockpair) {
            warn("Bareword \"%s\" not allowed while \"strict subs\" in use", tokenbuf);
            ++error_count;
        }
    }

    if (dowarn && lastchar != '-') {
        const char* d = tokenbuf;
        while (*d && std::islower(static_cast<unsigned char>(*d)))
            d++;
        if (!*d)
            warn(warn_reserved, tokenbuf);
    }
    if (lastchar && std::strchr("*%&", lastchar)) {
        warn("Operator or semicolon missing before %c%s", lastchar, tokenbuf);
        warn("Ambiguous use of %c resolved as operator %c", lastchar, lastchar);
    }
    bufptr = s;
    return TK_BAREWORD;
}

} // namespace

// Entry point for words. bufptr is set to the start of the word and stays there while it is
// classified, which lex_ordinary_word and the BEGIN case rely on. Qualified names are settled
// first, then words before `=>`, and keywords last, so `print::x` and `print => 1` are not taken
// for the built-in.
int lex_word(char* s)
{
    bufptr = s;
    STRLEN len;
    if (s[0] == ':' && s[1] == ':') {
        // ::name is a name in main.
        tokenbuf[0] = '\0';
        return lex_ordinary_word(s, 0);
    }
    s = scan_name(s, tokenbuf, false, &len);
    if (s[0] == ':' && s[1] == ':' && std::strcmp(tokenbuf, "CORE") != 0)
        return lex_ordinary_word(s, len);

    char* d = s;
    while (d < bufend && is_space(*d))
        d++;
    // A word before `=>` is a string, even if it is a keyword. The blanks are skipped up to bufend
    // without reading another line.
    if (d[0] == '=' && d[1] == '>') {
        note_line();
        if (dowarn && (keyword(tokenbuf, static_cast<int>(len)) || is_defined_sub(tokenbuf)))
            warn("Ambiguous use of %s => resolved to \"%s\" =>", tokenbuf, tokenbuf);
        OP* word = newSVOP(OP_const, 0, newSVpv(tokenbuf, 0));
        word->op_private = OPPRIV_BAREWORD;
        yylval.opval = word;
        return emit_term(s, TK_BAREWORD);
    }

    int code = keyword(tokenbuf, static_cast<int>(len));
    // A negative code marks a keyword that a sub may replace. The sub must be imported: one merely
    // defined in the package leaves the built-in in force. Code 0 then sends the word to
    // lex_ordinary_word, which finds the sub.
    if (code < 0) {
        GV* gv;
        if (expect != EX_OPERATOR && (s[0] != ':' || s[1] != ':')
            && (gv = gv_fetchpv(tokenbuf, 0, SVt_PVCV)) && GvGP(gv)
            && (GvFLAGS(gv) & GV_IMPORTED_CODE) && GvCV(gv))
            code = 0;
        else
            code = -code;
    }
    return dispatch_keyword(code, s, len);
}

} // namespace zarn
