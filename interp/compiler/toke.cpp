// The lexer's driver: starting a text, the token queue, the modes of an
// interpolated string, and the character dispatch of program text.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "compiler/pad.h"
#include "compiler/toke_internal.h"
#include "driver/driver.h"
#include "runtime/scope.h"
#include "support/alloc.h"
#include "values/av.h"

namespace zarn {


namespace {

// Restores the program stream of the enclosing compile when a scope that
// called lex_start ends.
void restore_source_file(void* saved)
{
    // The saved value is the outer stream. A nested stream is closed only if it differs from that
    // one, since the outer compile still reads from it. Standard input stays open and just has its
    // end-of-file and error marks cleared, so that it can be read again.
    FILE* old = static_cast<FILE*>(saved);
    if (rsfp == stdin)
        clearerr(stdin);
    else if (rsfp && rsfp != old)
        std::fclose(rsfp);
    rsfp = old;
}

// Holds the address of the line field itself, not of curcop. If curcop points elsewhere by the
// time the scope ends, the number still goes back into the statement it was taken from.
struct SavedLine {
    U16* where;
    U16 value;
};

void restore_line(void* p)
{
    SavedLine* s = static_cast<SavedLine*>(p);
    *s->where = s->value;
    safefree(s);
}

// One pointer variable and the value to put back into it. The value is copied as a bare pointer,
// without touching any reference count.
struct SavedPointer {
    void** where;
    void* value;
};

void restore_pointer(void* p)
{
    SavedPointer* s = static_cast<SavedPointer*>(p);
    *s->where = s->value;
    safefree(s);
}

// The token queue of an enclosing compile, kept while a nested one runs.
struct SavedQueue {
    I32 count;
    // The copies below move sizeof nexttype and sizeof nextval bytes, so these two arrays must be
    // at least as large as the global queue. Enlarging the queue means enlarging them too.
    I32 types[5];
    TokenValue values[5];
    I32 state, defer, defer_expect, expectation;
};

// Scope destructor that undoes save_token_queue. It puts back the queued tokens together with
// lex_defer and lex_expect, which yylex needs once the queue runs empty, and then frees the
// record.
void restore_queue(void* p)
{
    SavedQueue* q = static_cast<SavedQueue*>(p);
    nexttoke = q->count;
    std::memcpy(nexttype, q->types, sizeof nexttype);
    std::memcpy(nextval, q->values, sizeof nextval);
    lex_defer = q->defer;
    lex_expect = q->defer_expect;
    expect = q->expectation;
    safefree(q);
}

// Must run before lex_start clears nexttoke and expect, because it copies their values as they are
// at the moment of the call.
void save_token_queue()
{
    SavedQueue* q = New<SavedQueue>(1);
    q->count = nexttoke;
    std::memcpy(q->types, nexttype, sizeof nexttype);
    std::memcpy(q->values, nextval, sizeof nextval);
    q->defer = lex_defer;
    q->defer_expect = lex_expect;
    q->expectation = expect;
    save_destructor(restore_queue, q);
}

} // namespace

// The bracket and case stacks of a text belong to the scope that started
// lexing it, whatever they have grown into meanwhile (blocks that end in
// between must not take them along).
void free_lexer_stacks(void*)
{
    // The stack pointers are read when the scope ends, not when the destructor is registered. A
    // stack that growing has moved in the meantime is therefore freed at its current address.
    safefree(lex_brackstack);
    safefree(lex_casestack);
}

void own_lexer_stacks()
{
    save_destructor(free_lexer_stacks, nullptr);
}

// Carries out the end of scope that lex_right_brace has put off. A nonzero slot is the variable of
// a foreach loop, and that one name gets its end mark. Slot 0 stands for a C-style for, where
// pad_leavemy gets the fill level the names had before. With nothing pending it does nothing, so
// it may be called at any time.
void end_loop_scope()
{
    if (!loop_scope_closing_pending)
        return;
    loop_scope_closing_pending = false;
    PadOffset slot = loop_scope_closing.slot;
    if (!slot) {
        pad_leavemy(loop_scope_closing.fill);
    } else if (comppad_name && static_cast<I32>(slot) <= AvFILLp(comppad_name)) {
        SV* name = AvARRAY(comppad_name)[slot];
        // A slot may be empty or hold the shared sv_undef. Writing a number into sv_undef would
        // change it for everyone who uses it.
        if (name && name != &sv_undef)
            SvIVX(name) = static_cast<IV>(cop_seqmax);
    }
    // Moves the counter past the end mark just written. If it stood at 40, the name ends at 40 and
    // whatever is compiled next counts from 41, outside the name's range.
    cop_seqmax++;
}

// Gives a nested text its own view of the loop bookkeeping. Raising loop_scope_base to the current
// count hides the outer entries: with two outer loops open, base and count are both 2, and
// lex_right_brace pops only while the count is above 2.
void save_loop_scopes()
{
    // A pending end belongs to the outer text and is not among the variables saved below. It has
    // to be carried out now, or the first yylex call of the nested text would apply it to the
    // wrong pad.
    end_loop_scope();
    save_I32(&loop_scope_base);
    save_I32(&loop_scope_count);
    save_I32(&for_paren_depth);
    save_I32(&for_init_seen);
    save_I32(&for_name_fill);
    loop_scope_base = loop_scope_count;
    // lex_brackets does not go below 0, so -1 matches no depth: a `;` or `)` of the new text is
    // not taken for part of an outer for.
    for_paren_depth = -1;
}

void save_line_number()
{
    SavedLine* s = New<SavedLine>(1);
    s->where = &curcop->cop_line;
    s->value = curcop->cop_line;
    save_destructor(restore_line, s);
}

void save_pointer(void** where)
{
    SavedPointer* s = New<SavedPointer>(1);
    s->where = where;
    s->value = *where;
    save_destructor(restore_pointer, s);
}

// Generates one save call for each lexer variable by including the state list with special macro
// definitions. Entries for other kinds of state expand to nothing. A lexer variable added to the
// list is thus saved and restored according to its last argument, without any change here.
void save_lexer_variables()
{
#define ZARN_LEX_SAVE_none(name)
#define ZARN_LEX_SAVE_I32(name) save_I32(&name);
#define ZARN_LEX_SAVE_ptr(name) save_ptr(&name);
#define ZARN_LEX_SAVE_pptr(name) save_pptr(&name);
#define ZARN_LEX_SAVE_sptr(name) save_sptr(&name);
#define ZARN_STATE(type, name, init)
#define ZARN_STATE_ARRAY(type, name, n, init)
#define ZARN_PUBLIC(type, name, init)
#define ZARN_PUBLIC_ARRAY(type, name, n, init)
// The save argument is pasted into a macro name. An entry whose save argument is I32 becomes
// save_I32(&name), and one marked none produces no code, so its value is not restored.
#define ZARN_LEX(type, name, init, save) ZARN_LEX_SAVE_##save(name)
#define ZARN_LEX_ARRAY(type, name, n, init, save) ZARN_LEX_SAVE_##save(name)
#include "zarn/state/all.def"
#undef ZARN_LEX_SAVE_none
#undef ZARN_LEX_SAVE_I32
#undef ZARN_LEX_SAVE_ptr
#undef ZARN_LEX_SAVE_pptr
#undef ZARN_LEX_SAVE_sptr
    save_line_number();
}

// Makes text the current input and puts the lexer in its starting state. Everything is saved first
// and reset afterwards, so the caller needs an open scope whose end brings the outer lexer back.
// The mutable buffer is linestr; the position pointers all point into it.
void lex_start(SV* text)
{
    save_lexer_variables();
    // Only the pointer of the outer stream is remembered here. The null assigned to rsfp at the
    // end must not close that stream, which is still being read.
    save_destructor(restore_source_file, rsfp);
    // Also the queue and the expectation, so that a compile nested in
    // another (BEGIN, eval) leaves the outer one exactly as it was.
    save_token_queue();
    save_loop_scopes();

    nexttoke = 0;
    lex_state = LS_CODE;
    lex_defer = 0;
    expect = EX_STATEMENT;
    lex_brackets = 0;
    lex_fakebrack = 0;
    // Fresh stacks are allocated rather than clearing the existing ones, because an enclosing
    // compile may still have its open brackets and case escapes in those.
    lex_brackstack = New<char>(120);
    lex_brackstack_size = 120;
    lex_casestack = New<char>(12);
    lex_casestack_size = 12;
    own_lexer_stacks();
    lex_casemods = 0;
    *lex_casestack = '\0';
    lex_dojoin = 0;
    lex_starts = 0;
    if (lex_stuff)
        SvREFCNT_dec(lex_stuff);
    lex_stuff = nullptr;
    if (lex_repl)
        SvREFCNT_dec(lex_repl);
    lex_repl = nullptr;
    lex_inpat = nullptr;
    lex_inwhat = 0;

    linestr = text;
    if (SvREADONLY(linestr))
        linestr = sv_2mortal(newSVsv(linestr));
    STRLEN len;
    char* s = SvPV(linestr, len);
    // The parser needs a final `;`. The newline before it ends a trailing comment, which would
    // otherwise swallow it: `f() # x` becomes `f() # x`, a newline and `;`. A string that is not a
    // temporary is copied first, so the caller's value is not changed. Empty text gets nothing
    // appended.
    if (len && s[len - 1] != ';') {
        if (!SvTEMP(linestr))
            linestr = sv_2mortal(newSVsv(linestr));
        sv_catpvn(linestr, "\n;", 2);
    }
    SvFLAGS_off(linestr, SVF_TEMP);
    // lex_string_text reads an integer from linestr to learn how a string was quoted, so the value
    // needs a type with room for both a string and an integer.
    if (SvTYPE(linestr) < SVt_PVIV)
        sv_upgrade(linestr, SVt_PVIV);
    if (!SvPOK(linestr))
        sv_setpvn(linestr, "", 0);
    // The pointers are taken last because appending and upgrading may move the string's buffer.
    // Any later code that replaces the contents of linestr has to set them again, as
    // reset_buffer_positions does.
    oldoldbufptr = oldbufptr = bufptr = SvPVX(linestr);
    bufend = bufptr + SvCUR(linestr);
    if (rs)
        SvREFCNT_dec(rs);
    rs = newSVpv("\n", 1);
    // With a null rsfp, end_of_buffer treats the end of linestr as the end of the input. A caller
    // that wants to read from a file has to set rsfp after this call.
    rsfp = nullptr;
}

// Empty because the destructors and saves that lex_start registers do the cleaning up when the
// scope ends.
void lex_end() {}

// ---- the token queue ----

void queue_token(int kind)
{
    // The queue is a stack: yylex returns the token queued last. Callers queue in the reverse of
    // the order the parser is to see, and store the token's value in nextval[nexttoke] before the
    // call, since the index moves on here.
    nexttype[nexttoke] = kind;
    nexttoke++;
    // The state and expectation to return to are recorded with the first token only; a second one
    // would overwrite lex_defer with LS_QUEUED. It also means that a caller must set lex_state and
    // expect before queuing if they are to hold after the queue empties.
    if (lex_state != LS_QUEUED) {
        lex_defer = lex_state;
        lex_expect = expect;
        lex_state = LS_QUEUED;
    }
}

void queue_bareword(const char* word, STRLEN len, int kind)
{
    OP* o = newSVOP(OP_const, 0, newSVpv(word, len));
    o->op_private |= OPPRIV_BAREWORD;
    nextval[nexttoke].opval = o;
    queue_token(kind);
}

// Queues the word at start, if there is one, as a token of the given kind and returns the position
// behind it. With no word there, nothing is queued and the position after the blanks is returned.
// If check_keyword finds a keyword, nothing is queued either and the word is left to be lexed
// normally.
char* queue_word(char* start, int kind, bool check_keyword, bool allow_package, bool allow_quote)
{
    U32 generation = source_generation;
    char* s = skip_blanks(start);
    // A new line replaced the buffer: the old position is gone.
    if (generation != source_generation)
        start = s;
    if (is_word_start(*s) || (allow_package && *s == ':' && s[1] == ':')
        || (allow_quote && *s == '\'' && is_word_start(s[1]))) {
        STRLEN len;
        s = scan_name(s, tokenbuf, allow_package, &len);
        if (check_keyword && keyword(tokenbuf, static_cast<int>(len)))
            return start;
        if (kind == TK_METHOD_NAME) {
            s = skip_blanks(s);
            if (*s == '(') {
                expect = EX_TERM;
            } else {
                // A method without parentheses gets an empty argument list. Queuing `)` and then
                // `(`, with the name after them, makes the parser read name, `(`, `)`, so
                // `$x->foo` looks like `$x->foo()`. The expectation is set first because
                // queue_token records it.
                expect = EX_OPERATOR;
                nextval[nexttoke].ival = 0;
                queue_token(')');
                nextval[nexttoke].ival = 0;
                queue_token('(');
            }
        }
        queue_bareword(tokenbuf, len, kind);
    }
    return s;
}

void queue_identifier(const char* name, int sigil)
{
    STRLEN len = std::strlen(name);
    // An empty name queues nothing. Callers therefore test tokenbuf themselves to tell `*name`
    // from a form such as `*{...}`.
    if (!len)
        return;
    OP* o = newSVOP(OP_const, 0, newSVpv(name, len));
    o->op_private |= OPPRIV_BAREWORD;
    nextval[nexttoke].opval = o;
    queue_token(TK_BAREWORD);
    // With a sigil the symbol is created at once, in the kind that fits: scalar, array or hash for
    // `$`, `@` and `%`, and a plain glob for the others, such as `&` and `*`. Without one, only
    // the word is handed on.
    if (sigil) {
        o->op_private |= OPPRIV_NAME_ENTERED;
        I32 type = sigil == '$' ? SVt_PV : sigil == '@' ? SVt_PVAV : sigil == '%' ? SVt_PVHV : SVt_PVGV;
        gv_fetchpv(name, GV_ADD, type);
    }
}

// ---- token forms that remember the operator ----

int emit_named_unary(char* s, I32 optype)
{
    yylval.ival = optype;
    expect = EX_TERM;
    bufptr = s;
    // Remembers where this operator's token began. One token later yylex has moved that position
    // into oldoldbufptr, and warn_ambiguous_unary compares the two to see whether the operator
    // came directly before.
    last_uni = oldbufptr;
    last_lop_op = optype;
    // Looks ahead without consuming: bufptr is already set, so the blanks and the parenthesis are
    // lexed again by the next call.
    while (is_blank(*s))
        s++;
    return *s == '(' ? TK_FUNC_UNARY_PAREN : TK_NAMED_UNARY;
}

int list_operator_token(char* s, I32 optype, I32 next_expect)
{
    yylval.ival = optype;
    note_line();
    expect = next_expect;
    bufptr = s;
    last_lop = oldbufptr;
    last_lop_op = optype;
    // When tokens are queued, the parser gets those next and not the text at s, so a `(` found
    // there would say nothing about this operator's arguments.
    if (nexttoke)
        return TK_LIST_OP;
    while (is_blank(*s))
        s++;
    return *s == '(' ? TK_FUNC_PAREN : TK_LIST_OP;
}

void deprecate(const char* what)
{
    if (dowarn)
        warn("Use of %s is deprecated", what);
}

// Warns when a named unary operator is followed by something that could
// be read either as its argument or as an infix operator.
void warn_ambiguous_unary()
{
    // Applies only if the token just before the current one was a named unary operator. A `(`
    // between its name and bufptr settles the meaning, and no warning is given.
    if (!last_uni || oldoldbufptr != last_uni)
        return;
    // The recorded position is taken before blanks are skipped, so it may point at them. The scan
    // below accepts `-` as well as word characters, which keeps a file test such as `-s` whole in
    // the message.
    while (is_space(*last_uni))
        last_uni++;
    char* s = last_uni;
    while (is_word_char(*s) || *s == '-')
        s++;
    char* paren = static_cast<char*>(std::memchr(last_uni, '(', bufptr - last_uni));
    if (paren && paren < bufptr)
        return;
    warn("Warning: Use of \"%.*s\" without parens is ambiguous", static_cast<int>(s - last_uni), last_uni);
}

// A term found where an operator was expected.
void complain_no_operator(const char* what, char* s)
{
    // bufptr is moved behind the term just for the report and put back at the end. The hint
    // depends on what came before: a term whose token starts the line suggests a missing
    // semicolon, a word standing directly before it suggests an undeclared sub, and anything else
    // a missing operator.
    char* saved = bufptr;
    char* prev = oldbufptr;
    bufptr = s;
    char message[64];
    std::snprintf(message, sizeof message, "%s found where operator expected", what);
    yywarn(message);
    if (prev == SvPVX(linestr)) {
        warn("\t(Missing semicolon on previous line?)\n");
    } else if (oldoldbufptr && oldoldbufptr < prev && is_word_char(*oldoldbufptr)) {
        char* t = oldoldbufptr;
        while (is_word_char(*t) || *t == ':')
            t++;
        if (t == prev || (t < prev && is_space(*t)))
            warn("\t(Do you need to predeclare %.*s?)\n", static_cast<int>(t - oldoldbufptr), oldoldbufptr);
        else
            warn("\t(Missing operator before %.*s?)\n", static_cast<int>(s - prev), prev);
    } else {
        // s need not lie behind prev, and a negative precision would make the format print the
        // whole rest of the buffer; 0 prints nothing instead.
        warn("\t(Missing operator before %.*s?)\n", static_cast<int>(s > prev ? s - prev : 0), prev);
    }
    bufptr = saved;
}

namespace {

void grow_bracket_stack()
{
    // Grows while one slot is still spare. With the initial size of 120, the push at depth 119
    // makes the stack 139 long.
    if (lex_brackets + 1 >= lex_brackstack_size) {
        lex_brackstack_size = lex_brackets + 20;
        lex_brackstack = Renew(lex_brackstack, lex_brackstack_size);
    }
}


} // namespace

// The value pushed is what the lexer should expect after the closing bracket, not after the
// opening one. lex_right_brace pops it into expect. It is stored in a char, so the EX_ values must
// fit in one.
void push_bracket(I32 expectation)
{
    grow_bracket_stack();
    lex_brackstack[lex_brackets++] = static_cast<char>(expectation);
}

namespace {

void grow_case_stack()
{
    // Leaves room for the new letter and the terminating NUL, since the stack is also searched as
    // a string with strchr. With the initial size of 12 it grows at 10 open escapes, to 22.
    if (lex_casemods + 2 >= lex_casestack_size) {
        lex_casestack_size = lex_casemods + 12;
        lex_casestack = Renew(lex_casestack, lex_casestack_size);
    }
}

void reset_buffer_positions(char* s)
{
    // Has to follow every replacement of linestr's contents, as the old positions may point into a
    // freed buffer. Setting all three alike also means that no earlier token is remembered.
    oldoldbufptr = oldbufptr = bufptr = s;
    bufend = SvPVX(linestr) + SvCUR(linestr);
}

// Builds the first line the lexer sees when reading a program file: the
// debugger hook, the -M/-m lines and the -n/-p loop head.
void build_preamble()
{
    // Set first, so that end_of_buffer goes on to read real lines the next time. handle_first_line
    // clears it again when the `#!` line turns on a switch that changes the preamble.
    preambled = true;
    if (zarndb) {
        const char* db = std::getenv("ZARN5DB");
        sv_setpv(linestr, db ? db : "BEGIN { require 'zarn5db.zs' }");
    } else {
        sv_setpv(linestr, "");
    }
    if (SvCUR(linestr))
        sv_catpv(linestr, ";");
    if (preambleav) {
        // The lines are taken out of the array as they are added, each closed with `;`, and the
        // array is then released. A preamble built a second time does not contain them again.
        while (AvFILL(preambleav) >= 0) {
            SV* line = av_shift(preambleav);
            if (line) {
                sv_catsv(linestr, line);
                SvREFCNT_dec(line);
            }
            sv_catpv(linestr, ";");
        }
        SvREFCNT_dec(preambleav);
        preambleav = nullptr;
    }
    if (minus_n || minus_p) {
        // The loop is left open here. fake_end_of_file supplies the closing brace when the program
        // text ends.
        sv_catpv(linestr, "LINE: while (<>) {");
        if (minus_l)
            sv_catpv(linestr, "chomp;");
        if (minus_a) {
            if (minus_F) {
                std::string split = "@F=split(";
                // A pattern that brings its own delimiter is used as it stands, any other is put
                // in single quotes: `/,/` gives `@F=split(/,/);` and `:` gives `@F=split(':');`.
                const char* pat = splitstr ? splitstr : " ";
                if (*pat == '/' || *pat == '\'' || *pat == '"') {
                    split += pat;
                } else {
                    split += '\'';
                    split += pat;
                    split += '\'';
                }
                split += ");";
                sv_catpv(linestr, split.c_str());
            } else {
                sv_catpv(linestr, "@F=split(' ');");
            }
        }
    }
    sv_catpv(linestr, "\n");
    reset_buffer_positions(SvPVX(linestr));
    store_debugger_line(linestr);
}

// The `#!` line names another interpreter: run it on this program.
[[noreturn]] void exec_other_interpreter(char* s)
{
    // Cuts the line into a command and at most one argument by writing NULs into the buffer, then
    // adds the original arguments from index 1. `#!/bin/sh -e` on a program started with `prog a`
    // runs `/bin/sh -e prog a`. The position after the command is computed before its blank is
    // overwritten.
    s += 2;
    if (*s == ' ')
        s++;
    char* cmd = s;
    while (s < bufend && !is_space(*s))
        s++;
    char* after = s < bufend ? s + 1 : s;
    *s = '\0';
    std::vector<char*> args;
    args.push_back(cmd);
    s = after;
    while (s < bufend && is_space(*s))
        s++;
    if (s < bufend) {
        args.push_back(s);
        while (s < bufend && !is_space(*s))
            s++;
        *s = '\0';
    }
    for (int i = 1; origargv && i < origargc; i++)
        args.push_back(origargv[i]);
    args.push_back(nullptr);
    // execv returns only when it fails, so the error below is not reached after a successful
    // start.
    execv(cmd, args.data());
    croak("Can't exec %s", cmd);
}

// Line 1 of a program file: switches on a `#!` line.
// Returns true when the line was consumed and lexing must start over.
bool handle_first_line(char*& s)
{
    while (s < bufend && is_space(*s))
        s++;
    // One leading colon is skipped, but `::` is kept because it can begin a qualified name.
    if (*s == ':' && s[1] != ':')
        s++;
    if (in_eval || s[0] != '#' || s[1] != '!')
        return false;
    // The name followed by a switch is looked for first. In `#!/opt/zarn/bin/zarn -w` the plain
    // search would stop at the directory and the switch would be missed.
    char* d = std::strstr(s, "zarn -");
    if (!d)
        d = std::strstr(s, "zarn");
    if (!d && !minus_c && !std::strstr(s, "indir") && origargv && origargv[0]
        && std::strstr(origargv[0], "zarn"))
        exec_other_interpreter(s);
    if (!d)
        return false;
    // The earlier settings are kept to notice what the `#!` line newly turned on. The debugger
    // hook and the -n/-p loop belong in the preamble, which was built before this line was read.
    // In that case the line is dropped and preambled cleared, and the next end of buffer builds
    // the preamble anew.
    int old_db = zarndb;
    bool old_n = minus_n, old_p = minus_p;
    while (*d && !is_space(*d))
        d++;
    while (is_blank(*d))
        d++;
    if (*d++ != '-')
        return false;
    while (d && *d)
        d = moreswitches(d);
    if ((zarndb && !old_db) || ((minus_n || minus_p) && !(old_n || old_p))) {
        sv_setpv(linestr, "");
        reset_buffer_positions(SvPVX(linestr));
        s = bufptr;
        preambled = false;
        if (zarndb)
            gv_fetchfile(origfilename ? origfilename : "-");
        return true;
    }
    return false;
}

// End of the program text, real or faked (^D, ^Z, __END__).
int fake_end_of_file(char*& s)
{
    // Returns -1 when there is still text to lex, else the `;` that closes an unfinished last
    // statement. For -n that text is `;}`, and for -p it is `;}continue{print;}`, which matches
    // the loop opened by build_preamble. The flags are cleared so that it is supplied once.
    close_source_file();
    if (!in_eval && (minus_n || minus_p)) {
        sv_setpv(linestr, minus_p ? ";}continue{print" : "");
        sv_catpv(linestr, ";}");
        reset_buffer_positions(SvPVX(linestr));
        s = bufptr;
        minus_n = minus_p = false;
        return -1;
    }
    sv_setpv(linestr, "");
    reset_buffer_positions(SvPVX(linestr));
    s = bufptr;
    return ';';
}

// The end of the buffer: the next line, the preamble, or the end of input.
// Returns a token, or -1 to go on lexing at s.
int end_of_buffer(char*& s)
{
    // The text of a string being sub-lexed ends here: lines of the file
    // never continue it.
    if (!rsfp || lex_inwhat) {
        // Returning 0 tells the parser that the input has ended. Brackets still open at this point
        // can no longer be closed, so they are reported first.
        last_uni = nullptr;
        last_lop = nullptr;
        if (lex_brackets)
            yyerror("Missing right bracket");
        bufptr = s;
        return 0;
    }
    if (s++ < bufend)
        return -1;   // a stray NUL
    // The buffer is about to be replaced, and these two point into the old one.
    last_uni = nullptr;
    last_lop = nullptr;
    if (!in_eval && !preambled) {
        build_preamble();
        s = bufptr;
        return -1;
    }
    // Usually runs once. While documentation is being skipped it keeps reading, until a `=cut`
    // line, which is blanked, or a `#!` line naming zarn, which is kept and lexed. Each line is
    // noted even when skipped, so line numbers stay right.
    do {
        if (!read_source_line(linestr, rsfp, false))
            return fake_end_of_file(s);
        s = SvPVX(linestr);
        if (doextract) {
            if (s[0] == '#' && s[1] == '!' && std::strstr(s, "zarn"))
                doextract = false;
            if (s[0] == '=' && std::strncmp(s, "=cut", 4) == 0) {
                sv_setpv(linestr, "");
                s = SvPVX(linestr);
                doextract = false;
            }
        }
        note_new_line(s);
    } while (doextract);
    reset_buffer_positions(s);
    store_debugger_line(linestr);
    if (curcop->cop_line == 1 && handle_first_line(s))
        return -1;
    if (in_picture_region()) {
        bufptr = s;
        lex_state = LS_FORMAT_PICTURE;
        return yylex();
    }
    return -1;
}

// `=` at the start of a line where a statement is expected: documentation.
void skip_documentation(char*& s)
{
    // Text held in memory is all in the buffer, so the end of the documentation can be searched
    // for here. If there is no `=cut`, the rest of the text is skipped. A file has only its
    // current line in the buffer, so doextract tells end_of_buffer to discard the lines that
    // follow.
    if (in_eval && !rsfp) {
        char* end = bufend;
        while (s < end) {
            if (*s++ == '\n') {
                note_new_line(s);
                if (std::strncmp(s, "=cut", 4) == 0) {
                    char* nl = static_cast<char*>(std::memchr(s, '\n', end - s));
                    s = nl ? nl + 1 : end;
                    note_new_line(s);
                    return;
                }
            }
        }
        return;
    }
    s = bufend;
    doextract = true;
}

// Closes the innermost case escape. One that enclosed no text still gets
// an argument, an empty string, and counts as a piece of the string.
int close_case_escape()
{
    if (lex_starts)
        return ')';
    // The empty string is returned now and the `)` waits in the queue behind it. Setting
    // lex_starts to 1 makes the next piece of the string come with a concatenation operator.
    lex_starts = 1;
    nextval[nexttoke].ival = 0;
    queue_token(')');
    yylval.opval = newSVOP(OP_const, 0, newSVpv("", 0));
    return TK_TERM;
}

int lex_case_escape()
{
    char* s = bufptr;
    if (s == bufend || s[1] == 'E') {
        if (lex_casemods) {
            char old = lex_casestack[--lex_casemods];
            lex_casestack[lex_casemods] = '\0';
            if (s != bufend && std::strchr("LUQ", old)) {
                bufptr = s + 2;
                lex_state = LS_STRING_TEXT;
            }
            return close_case_escape();
        }
        if (s != bufend)
            bufptr = s + 2;
        lex_state = LS_STRING_TEXT;
        return yylex();
    }
    s++;
    // \L\u and \U\l mean \u\L and \l\U.
    if ((s[0] == 'L' && s[1] == '\\' && s[2] == 'u') || (s[0] == 'U' && s[1] == '\\' && s[2] == 'l')) {
        char t = s[0];
        s[0] = s[2];
        s[2] = t;
    }
    if ((*s == 'L' || *s == 'U') && (std::strchr(lex_casestack, 'L') || std::strchr(lex_casestack, 'U'))) {
        // `\L` and `\U` do not nest. The innermost escape is closed and bufptr stays where it is,
        // so this same escape is seen again on the next call, until neither of the two is open.
        lex_casestack[--lex_casemods] = '\0';
        return close_case_escape();
    }
    I32 optype;
    switch (*s) {
    case 'l': optype = OP_lcfirst; break;
    case 'u': optype = OP_ucfirst; break;
    case 'L': optype = OP_lc; break;
    case 'U': optype = OP_uc; break;
    case 'Q': optype = OP_quotemeta; break;
    default: croak("panic: yylex");
    }
    grow_case_stack();
    lex_casestack[lex_casemods++] = *s;
    lex_casestack[lex_casemods] = '\0';
    // Set before anything is queued, because queue_token records lex_state as the state to return
    // to.
    lex_state = LS_STRING_TEXT;
    nextval[nexttoke].ival = 0;
    queue_token('(');
    nextval[nexttoke].ival = optype;
    queue_token(TK_FUNC_PAREN);
    bufptr = s + 1;
    // The call to the case function is itself a piece of the string. In `ab\Ucd` the concatenation
    // goes out first, ahead of the queued function and parenthesis. lex_starts drops to 0 since
    // nothing has been read inside the parentheses yet.
    if (lex_starts) {
        lex_starts = 0;
        yylval.ival = OP_concat;
        expect = EX_TERM;
        return TK_ADDITIVE;
    }
    return yylex();
}

int lex_var_start()
{
    if (bufptr == bufend)
        return end_sublex();
    expect = EX_TERM;
    lex_dojoin = *bufptr == '@';
    lex_state = LS_VAR_EXPR;
    if (lex_dojoin) {
        // join($", ...
        nextval[nexttoke].ival = 0;
        // Queued back to front, so that the parser reads the function, `(`, `$`, the name and the
        // comma. The matching `)` comes from yylex, which tests lex_dojoin when the variable's
        // expression ends.
        queue_token(',');
        queue_identifier("\"", '$');
        nextval[nexttoke].ival = 0;
        queue_token('$');
        nextval[nexttoke].ival = 0;
        queue_token('(');
        nextval[nexttoke].ival = OP_join;
        queue_token(TK_FUNC_PAREN);
    }
    // Counts the pieces so far. The first piece of a string stands alone and each later one is
    // preceded by a concatenation: in `a$b` the text makes the count 1, so `$b` is announced by
    // the operator.
    if (lex_starts++) {
        yylval.ival = OP_concat;
        expect = EX_TERM;
        return TK_ADDITIVE;
    }
    return yylex();
}

int lex_string_text()
{
    if (bufptr == bufend)
        return end_sublex();
    char* s;
    // The integer in linestr being a single quote means that nothing is interpolated: the whole
    // text becomes one constant. Backslashes are left alone in a pattern, where they still have a
    // meaning.
    if (SvIVX(linestr) == '\'') {
        SV* sv = newSVsv(linestr);
        if (!lex_inpat)
            collapse_backslashes(sv);
        yylval.opval = newSVOP(OP_const, 0, sv);
        s = bufend;
    } else {
        s = scan_string_piece(bufptr);
        // LS_VAR_START also serves for the end of the text, because lex_var_start checks for that
        // before it looks for a variable.
        lex_state = *s == '\\' ? LS_CASE_ESCAPE : LS_VAR_START;
    }
    // A string that begins with a variable or an escape has no text in front of it, and no token
    // is made for the empty piece. Otherwise the text is queued, so that the concatenation can be
    // returned before it.
    if (s != bufptr) {
        nextval[nexttoke] = yylval;
        expect = EX_TERM;
        queue_token(TK_TERM);
        bufptr = s;
        if (lex_starts++) {
            // Inside a string a following '=' is text: never the OP= form.
            yylval.ival = OP_concat;
            return TK_ADDITIVE;
        }
        return yylex();
    }
    bufptr = s;
    return yylex();
}

// A construct that may need sub-lexing ends at s: its token is a term.
int term_via_sublex(char* s)
{
    bufptr = s;
    note_line();
    expect = EX_OPERATOR;
    return begin_sublex();
}

} // namespace

// A `'`, `"` or `` ` `` string, or a here-document, has been scanned.
static int quoted_term(char* s, const char* what, I32 optype)
{
    if (!s)
        missing_terminator(nullptr);
    if (expect == EX_OPERATOR) {
        if (lex_formbrack && lex_brackets == lex_formbrack) {
            // A comma-less format argument list: read the string again
            // after the comma.
            SvREFCNT_dec(lex_stuff);
            lex_stuff = nullptr;
            expect = EX_TERM;
            deprecate("comma-less variable list");
            return ',';
        }
        complain_no_operator(what, s);
    }
    yylval.ival = optype;
    return term_via_sublex(s);
}

// '-': a file test (-e, -M ...), --, ->, binary or unary minus.
static int lex_minus(char* s)
{
    int tmp;
    // A file test is a single letter with no word character behind it: `-e $f` qualifies, `-exp`
    // does not.
    if (s[1] && std::isalpha(static_cast<unsigned char>(s[1])) && !is_word_char(s[2])) {
        s++;
        bufptr = s;
        tmp = *s++;
        while (s < bufend && is_blank(*s))
            s++;
        if (s[0] == '=' && s[1] == '>') {
            if (dowarn)
                warn("Ambiguous use of -%c => resolved to \"-%c\" =>", tmp, tmp);
            // bufptr was set to the letter, so the letter is read again from there as a plain
            // word. The parser sees `-` followed by that word, as in `-e => 1`.
            s = queue_word(bufptr, TK_BAREWORD, false, false, false);
            return emit_before_term(s, '-');
        }
        I32 ft;
        switch (tmp) {
        case 'r': ft = OP_fteread; break;
        case 'w': ft = OP_ftewrite; break;
        case 'x': ft = OP_fteexec; break;
        case 'o': ft = OP_fteowned; break;
        case 'R': ft = OP_ftrread; break;
        case 'W': ft = OP_ftrwrite; break;
        case 'X': ft = OP_ftrexec; break;
        case 'O': ft = OP_ftrowned; break;
        case 'e': ft = OP_ftis; break;
        case 'z': ft = OP_ftzero; break;
        case 's': ft = OP_ftsize; break;
        case 'f': ft = OP_ftfile; break;
        case 'd': ft = OP_ftdir; break;
        case 'l': ft = OP_ftlink; break;
        case 'p': ft = OP_ftpipe; break;
        case 'S': ft = OP_ftsock; break;
        case 'u': ft = OP_ftsuid; break;
        case 'g': ft = OP_ftsgid; break;
        case 'k': ft = OP_ftsvtx; break;
        case 'b': ft = OP_ftblk; break;
        case 'c': ft = OP_ftchr; break;
        case 't': ft = OP_fttty; break;
        case 'T': ft = OP_fttext; break;
        case 'B': ft = OP_ftbinary; break;
        case 'M': gv_fetchpv("\024", GV_ADD, SVt_PV); ft = OP_ftmtime; break;
        case 'A': gv_fetchpv("\024", GV_ADD, SVt_PV); ft = OP_ftatime; break;
        case 'C': gv_fetchpv("\024", GV_ADD, SVt_PV); ft = OP_ftctime; break;
        default: croak("Unrecognized file test: -%c", tmp);
        }
        last_uni = oldbufptr;
        last_lop_op = OP_fteread;
        yylval.ival = ft;
        return emit_before_term(s, TK_NAMED_UNARY);
    }
    tmp = *s++;
    if (*s == tmp) {
        s++;
        if (expect == EX_OPERATOR)
            return emit_term(s, TK_POST_DEC);
        return emit_before_term(s, TK_PRE_DEC);
    }
    if (*s == '>') {
        // After the arrow a name is a method. A `$` starts a term that holds the method. Anything
        // else, such as `[` or `{`, is lexed as what follows a complete term.
        s = skip_blanks(s + 1);
        if (is_word_start(*s)) {
            s = queue_word(s, TK_METHOD_NAME, false, true, false);
            return emit(s, TK_ARROW);
        }
        if (*s == '$')
            return emit_before_term(s, TK_ARROW);
        return emit_term(s, TK_ARROW);
    }
    if (expect == EX_OPERATOR)
        return emit_assignable(s, TK_ADDITIVE, OP_subtract);
    // bufptr still points where the token began, blanks included, so this asks whether a blank
    // follows the minus or none precedes it. After a named unary operator `op`, the form `op -1`
    // passes quietly, while `op - 1` and `op-1` may be meant as subtraction.
    if (is_space(*s) || !is_space(*bufptr))
        warn_ambiguous_unary();
    return emit_before_term(s, '-');
}

// ')': before a block it also ends the scope rules of `for my`, C-style for
// and conditions that declared lexicals.
static int lex_close_paren(char* s)
{
    int tmp;
    tmp = *s++;
    // Blanks and line ends are skipped so that a brace on a later line still counts as opening the
    // block.
    s = skip_blanks(s);
    if (*s == '{') {
        // The recorded depth is the one before the brace is pushed. At depth 2 the entry says 2,
        // the brace makes it 3, and when the matching `}` brings it back to 2, lex_right_brace
        // recognises the end of the loop.
        if (loop_variable_pending) {
            // `for my $x (LIST) {`: $x is visible in the block, not in LIST.
            loop_variable_pending = false;
            pad_intro_pending();
            cop_seqmax++;   // as a statement boundary would: lookups from here see it
            if (loop_scope_count < LOOP_SCOPE_MAX)
                loop_scopes[loop_scope_count++] = {loop_variable_slot, lex_brackets, 0};
        } else if (for_paren_depth == lex_brackets) {
            // The block of a C-style for: what its initialiser declared
            // ends with it.
            if (for_init_seen && loop_scope_count < LOOP_SCOPE_MAX)
                loop_scopes[loop_scope_count++] = {0, lex_brackets, for_name_fill};
            for_paren_depth = -1;
        } else if (min_intro_pending) {
            // `while (my $line = <F>) {`, `if ((my $x = f()) > 1) {`: what
            // the condition declared is seen in the block it guards, not
            // only after the whole statement.
            intro_my();
        }
        return emit_before_block(s, tmp);
    }
    return emit_term(s, tmp);
}

// '{' (s at the brace): a hash subscript or constructor, a block, or the
// block of a format; what it opens is pushed on the bracket stack.
static int lex_left_brace(char* s)
{
    s++;
    switch (expect) {
    case EX_TERM:
        if (lex_formbrack) {
            // Steps back onto the brace: the parser gets a `do` first, and the next call lexes the
            // same brace as the start of its block.
            s--;
            return emit_before_term_or_block(s, TK_DO);
        }
        // If a list operator came directly before, the braces give its handle or block and a term
        // follows them. Otherwise they are a complete value and an operator follows.
        push_bracket(oldoldbufptr == last_lop ? EX_TERM : EX_OPERATOR);
        return emit_before_term(s, TK_HASH_BRACE);
    case EX_OPERATOR:
        while (s < bufend && is_blank(*s))
            s++;
        // A lone word in braces is queued as a string, even if it is a keyword or a sub: `{shift}`
        // means the key `shift`. The queued word reaches the parser after the `{` returned below.
        if (s < bufend && is_word_start(*s)) {
            STRLEN len;
            char* d = scan_name(s, tokenbuf, false, &len);
            while (d < bufend && is_blank(*d))
                d++;
            if (*d == '}') {
                if (dowarn && (keyword(tokenbuf, static_cast<int>(len)) || is_defined_sub(tokenbuf)))
                    warn("Ambiguous use of {%s} resolved to {\"%s\"}", tokenbuf, tokenbuf);
                s = queue_word(s, TK_BAREWORD, false, true, false);
            }
        }
        [[fallthrough]];
    case EX_BLOCK:
        push_bracket(EX_STATEMENT);
        expect = EX_STATEMENT;
        break;
    case EX_TERM_OR_BLOCK:
        push_bracket(EX_OPERATOR);
        expect = EX_STATEMENT;
        break;
    // Here a brace may open a hash or a block, and the first item decides. `{}` is a hash, and so
    // is one whose first word or quoted string is followed by `=>`. A comma counts unless the item
    // starts with a lowercase letter, which may be a function: `{ Foo, 1 }` is a hash, `{ foo, 1
    // }` a block.
    default: {
        push_bracket(oldoldbufptr == last_lop ? EX_TERM : EX_OPERATOR);
        s = skip_blanks(s);
        if (*s == '}')
            return emit_before_term(s, TK_HASH_BRACE);
        char* t = s;
        if (std::isalpha(static_cast<unsigned char>(*s))) {
            while (t < bufend && is_word_char(*t))
                t++;
        } else if (*s == '\'' || *s == '"') {
            char* close = std::strchr(s + 1, *s);
            t = close ? close + 1 : s;
        }
        while (t < bufend && is_space(*t))
            t++;
        if ((*t == ',' && !std::islower(static_cast<unsigned char>(*s))) || (t[0] == '=' && t[1] == '>'))
            return emit_before_term(s, TK_HASH_BRACE);
        if (expect == EX_REF) {
            expect = EX_TERM;
        } else {
            // It turned out to be a block, so the entry pushed above is corrected: a new statement
            // follows its closing brace.
            lex_brackstack[lex_brackets - 1] = EX_STATEMENT;
            expect = EX_STATEMENT;
        }
        break;
    }
    }
    yylval.ival = curcop->cop_line;
    if (is_space(*s) || *s == '#')
        copline = COPLINE_NONE;
    return emit(s, '{');
}

// '}' (s at the brace): closes what the bracket stack says, ends loop
// variables' scopes, ends interpolated expressions.
static int lex_right_brace(char* s)
{
    // Also called for the dot that ends a format and from the picture scanner, so the character
    // stepped over here need not be a brace.
    s++;
    if (lex_brackets <= 0) {
        yyerror("Unmatched right bracket");
        if (lex_inwhat) {
            // A brace inside an interpolated string never closes a block
            // outside it (that would end the string's scope under it).
            bufptr = s;
            return yylex();
        }
    } else {
        // Pops the expectation that push_bracket stored. After this, lex_brackets is again the
        // depth outside the block, and the loop entries are compared with that.
        expect = lex_brackstack[--lex_brackets];
        if (loop_scope_count > loop_scope_base && loop_scopes[loop_scope_count - 1].depth == lex_brackets) {
            // The block of `for my $x` (or of `for (my $i = 0; ...)`) ends: so does $x.
            // The parser has not yet built the block's last statement
            // (it does so with this `}` as look-ahead), so the variable
            // ends when the next token is asked for.
            end_loop_scope();
            loop_scope_closing = loop_scopes[--loop_scope_count];
            loop_scope_closing_pending = true;
        }
    }
    if (lex_brackets < lex_formbrack)
        lex_formbrack = 0;
    // At depth 0 a variable's expression inside a string is complete unless another subscript or
    // an arrow follows. `$h{a}{b}` goes on, while in `$h{a} x` the rest is text. With
    // lex_fakebrack set, the brace produces no token at all.
    if (lex_state == LS_VAR_EXPR && lex_brackets == 0) {
        if (lex_fakebrack) {
            lex_state = LS_VAR_END;
            bufptr = s;
            return yylex();
        }
        if (*s != '[' && *s != '{' && (*s != '-' || s[1] != '>'))
            lex_state = LS_VAR_END;
    }
    if (lex_brackets < lex_fakebrack) {
        bufptr = s;
        lex_fakebrack = 0;
        return yylex();
    }
    // The `;` is returned first and the `}` waits in the queue. The last statement of a block is
    // thus ended even when the program leaves out its semicolon.
    nextval[nexttoke].ival = 0;
    queue_token('}');
    return emit(s, ';');
}

// '&': &&, &&=, bit and, or a sub called with &.
static int lex_ampersand(char* s)
{
    s++;
    if (*s == '&') {
        s++;
        yylval.ival = 0;
        expect = EX_TERM;
        if (*s == '=') {
            yylval.ival = OP_andassign;
            return emit(s + 1, TK_ASSIGN);
        }
        return emit(s, TK_AND_AND);
    }
    if (expect == EX_OPERATOR) {
        // A name after `&` at the very start of a line, where an operator was expected, hints at a
        // semicolon missing on the line before. The line number is lowered during the warning so
        // that it names that line.
        if (dowarn && std::isalpha(static_cast<unsigned char>(*s)) && bufptr == SvPVX(linestr)) {
            curcop->cop_line--;
            warn("%s", warn_nosemi);
            curcop->cop_line++;
        }
        return emit_assignable(s, TK_BIT_AND, OP_bit_and);
    }
    // scan_variable_name is given the sigil too, hence s - 1. If it leaves tokenbuf empty, the `&`
    // applies to an expression, as in `&$code`, and no name is queued.
    s = scan_variable_name(s - 1, tokenbuf, true);
    if (*tokenbuf) {
        expect = EX_OPERATOR;
        queue_identifier(tokenbuf, '&');
    } else {
        yylval.ival = AMPERSAND_CALL_FLAG;
        return emit_before_ref(s, '&');
    }
    yylval.ival = AMPERSAND_CALL_FLAG;
    return emit_term(s, '&');
}

// '=': ==, =>, =~, assignment, POD (returns -1: read on), a format's
// opening line.
static int lex_equals(char* s)
{
    int tmp;
    s++;
    tmp = *s++;
    if (tmp == '=') {
        yylval.ival = OP_eq;
        return emit_before_term(s, TK_EQUALITY);
    }
    if (tmp == '>')
        return emit_before_term(s, ',');
    if (tmp == '~') {
        yylval.ival = OP_match;
        return emit_before_term(s, TK_MATCH);
    }
    if (dowarn && tmp && is_space(*s) && std::strchr("+-*/%.^&|<", tmp))
        warn("Reversed %c= operator", tmp);
    // The character after `=` was read only for the tests above. From here s is directly behind
    // the `=`, which is why the next test looks for the line's start at s[-2].
    s--;
    if (expect == EX_STATEMENT && std::isalpha(static_cast<unsigned char>(tmp))
        && (s == SvPVX(linestr) + 1 || s[-2] == '\n')) {
        skip_documentation(s);
        bufptr = s;
        return -1;
    }
    // The `=` that ends a format's opening line acts as an opening brace. Stepping back onto it
    // lets lex_left_brace skip it like one, and EX_BLOCK makes it choose a block.
    if (lex_brackets < lex_formbrack) {
        char* t = s;
        while (is_blank(*t))
            t++;
        if (*t == '\n' || *t == '#') {
            s--;
            expect = EX_BLOCK;
            return lex_left_brace(s);
        }
    }
    yylval.ival = 0;
    return emit_before_term(s, TK_ASSIGN);
}

// '<': <FH>, <<HERE, <<, <=, <=>, <.
static int lex_less(char* s)
{
    int tmp;
    if (expect != EX_OPERATOR) {
        if (s[1] != '<' && !std::memchr(s, '>', bufend - s))
            warn_ambiguous_unary();
        if (s[1] == '<')
            s = scan_heredoc(s);
        else
            s = scan_angle_operator(s);
        return term_via_sublex(s);
    }
    s++;
    tmp = *s++;
    if (tmp == '<')
        return emit_assignable(s, TK_SHIFT, OP_left_shift);
    if (tmp == '=') {
        // Three characters are tried before two and two before one: `<=>` compares in three ways,
        // `<=` in two, and for a single `<` the extra character is given back below.
        if (*s == '>') {
            yylval.ival = OP_ncmp;
            return emit_before_term(s + 1, TK_EQUALITY);
        }
        yylval.ival = OP_le;
        return emit_before_term(s, TK_RELATIONAL);
    }
    s--;
    yylval.ival = OP_lt;
    return emit_before_term(s, TK_RELATIONAL);
}

// A number (s at its first digit or dot).
static int lex_number(char* s)
{
    s = scan_num(s);
    if (expect == EX_OPERATOR)
        complain_no_operator("Number", s);
    return emit_term(s, TK_TERM);
}

// '.': .., ..., concatenation, a format's closing dot, or a number like .5.
static int lex_dot(char* s)
{
    int tmp;
    // A dot alone on its line stands for the closing brace of the format's block, the counterpart
    // of the `=` that opened it.
    if (in_picture_region() && s[1] == '\n' && (s == SvPVX(linestr) || s[-1] == '\n')) {
        lex_formbrack = 0;
        expect = EX_STATEMENT;
        return lex_right_brace(s);
    }
    // `.5` is a number where a term is expected; behind a complete term, as in `$x .5`, the dot
    // joins strings.
    if (expect == EX_OPERATOR || !is_digit(s[1])) {
        tmp = *s++;
        if (*s == tmp) {
            s++;
            if (*s == tmp) {
                s++;
                yylval.ival = OPFLAG_SPECIAL_FORM;
            } else {
                yylval.ival = 0;
            }
            return emit_before_term(s, TK_RANGE);
        }
        if (expect != EX_OPERATOR)
            warn_ambiguous_unary();
        return emit_assignable(s, TK_ADDITIVE, OP_concat);
    }
    return lex_number(s);
}

// '"': a string; interpolating only when it holds $, @ or a backslash.
static int lex_double_quote(char* s)
{
    s = scan_delimited(s);
    I32 optype = OP_const;
    if (s) {
        // Counts by length, so a NUL in the string does not stop the search. `"abc"` becomes a
        // plain constant, `"a\n"` needs sub-lexing. If no end was found, s is null and quoted_term
        // reports it.
        STRLEN len = SvCUR(lex_stuff);
        const char* d = SvPVX(lex_stuff);
        for (; len; len--, d++) {
            if (*d == '$' || *d == '@' || *d == '\\') {
                optype = OP_stringify;
                break;
            }
        }
    }
    return quoted_term(s, "String", optype);
}

int yylex()
{
    char* s;
    int tmp;

    end_loop_scope();
retry:
    switch (lex_state) {
    case LS_QUEUED:
        // Takes the token queued last. With the final one, the state and expectation that
        // queue_token recorded come back into force.
        nexttoke--;
        yylval = nextval[nexttoke];
        if (!nexttoke) {
            lex_state = lex_defer;
            expect = lex_expect;
            lex_defer = LS_CODE;
        }
        return nexttype[nexttoke];
    case LS_CASE_ESCAPE:
        return lex_case_escape();
    case LS_VAR_START:
        return lex_var_start();
    case LS_VAR_END_MAYBE:
        // After a variable in a string, a bracket may be a subscript or ordinary text. If
        // guess_subscript takes it for a subscript, it is lexed below as program text; otherwise
        // the variable ends here.
        if (guess_subscript(bufptr)) {
            lex_state = LS_VAR_EXPR;
            break;
        }
        [[fallthrough]];
    case LS_VAR_END:
        // Closes the argument list of the join that lex_var_start opened for an array. The flag is
        // cleared first, so the `)` is returned once.
        if (lex_dojoin) {
            lex_dojoin = 0;
            lex_state = LS_STRING_TEXT;
            return ')';
        }
        [[fallthrough]];
    case LS_STRING_TEXT:
        return lex_string_text();
    case LS_FORMAT_PICTURE:
        lex_state = LS_CODE;
        s = scan_picture_lines(bufptr);
        if (!lex_formbrack) {
            if (s < bufend && (*s == '.' || *s == '}'))
                return lex_right_brace(s);   // s is at the `.` or `}` that ends the format
            // The text ended inside the picture: close its block anyway.
            if (lex_brackets > 0)
                expect = lex_brackstack[--lex_brackets];
            nextval[nexttoke].ival = 0;
            queue_token('}');
            return emit(s, ';');
        }
        expect = EX_TERM;
        bufptr = s;
        return ';';
    default:
        break;
    }

    s = bufptr;
    // Shifts the remembered token starts by one. Comparing oldoldbufptr with last_lop or last_uni
    // elsewhere relies on this happening once for each token lexed from program text.
    oldoldbufptr = oldbufptr;
    oldbufptr = s;

again:
    switch (*s) {
    case '\0':
        if (s != bufend && s < bufend) {
            s++;
            goto again;
        }
        tmp = end_of_buffer(s);
        if (tmp >= 0)
            return tmp;
        bufptr = s;
        // Goes back to the state switch rather than on with the character, because reading new
        // text may have changed the buffer and the state.
        goto retry;
    case 4:
    case 26:
        tmp = fake_end_of_file(s);
        if (tmp >= 0)
            return tmp;
        bufptr = s;
        goto retry;
    case ' ': case '\t': case '\v': case '\f': case '\r':
        s++;
        goto again;
    case '#':
    case '\n':
        // When reading a file, the buffer holds one line, so the rest of it can be dropped and
        // end_of_buffer fetches the next. An eval's text or an expression in a string may have
        // more lines behind this one, so just the current line is skipped.
        if (lex_state != LS_VAR_EXPR && !(in_eval && !rsfp)) {
            s = bufend;
            goto again;
        }
        while (s < bufend && *s != '\n')
            s++;
        if (s < bufend)
            s++;
        note_new_line(s);
        if (in_picture_region()) {
            bufptr = s;
            lex_state = LS_FORMAT_PICTURE;
        }
        bufptr = s;
        goto retry;
    case '-':
        return lex_minus(s);
    case '+':
        tmp = *s++;
        if (*s == tmp) {
            s++;
            if (expect == EX_OPERATOR)
                return emit_term(s, TK_POST_INC);
            return emit_before_term(s, TK_PRE_INC);
        }
        if (expect == EX_OPERATOR)
            return emit_assignable(s, TK_ADDITIVE, OP_add);
        if (is_space(*s) || !is_space(*bufptr))
            warn_ambiguous_unary();
        return emit_before_term(s, '+');
    case '*':
        if (expect != EX_OPERATOR) {
            // Where a term is expected, `*` begins a glob. The expectation is set before the name
            // is queued, so that an operator is expected once the queue is empty.
            s = scan_variable_name(s, tokenbuf, true);
            expect = EX_OPERATOR;
            queue_identifier(tokenbuf, '*');
            if (!*tokenbuf)
                return emit_before_ref(s, '*');
            return emit_term(s, '*');
        }
        s++;
        if (*s == '*')
            return emit_assignable(s + 1, TK_POWER, OP_pow);
        return emit_assignable(s, TK_MULTIPLICATIVE, OP_multiply);
    case '%':
        if (expect != EX_OPERATOR)
            return lex_percent(s);
        return emit_assignable(s + 1, TK_MULTIPLICATIVE, OP_modulo);
    case '^':
        return emit_assignable(s + 1, TK_BIT_OR, OP_bit_xor);
    case '[':
        push_bracket(EX_OPERATOR);
        return emit_before_term(s + 1, '[');
    case '~':
    case ',':
        tmp = *s++;
        return emit_before_term(s, tmp);
    case ':':
        if (s[1] == ':')
            return lex_word(s);
        return emit_before_term(s + 1, ':');
    case '(':
        // Pretends that the parenthesis is not there: the next token will find the operator's
        // position in oldoldbufptr. The brace in `print({...} ...)` is then treated like the one
        // in `print {...} ...`.
        if (last_lop == oldoldbufptr || last_uni == oldoldbufptr)
            oldbufptr = oldoldbufptr;
        else
            expect = EX_TERM;
        return emit(s + 1, '(');
    case ';':
        note_line();
        // Only the first `;` at the depth of the for's parentheses ends the initialiser;
        // for_init_seen excludes the second. The flag also tells lex_close_paren that this is a
        // C-style for whose names end with the block.
        if (for_paren_depth == lex_brackets && !for_init_seen) {
            // After `for (INIT;` the condition, the step and the block see INIT's lexicals.
            for_init_seen = 1;
            intro_my();
        }
        return emit_before_term(s + 1, ';');
    case ')':
        return lex_close_paren(s);
    case ']':
        // Lowers the depth without reading the stored expectation, since an operator follows a
        // subscript and a list constructor alike.
        s++;
        if (lex_brackets <= 0)
            yyerror("Unmatched right bracket");
        else
            --lex_brackets;
        if (lex_state == LS_VAR_EXPR && lex_brackets == 0) {
            if (*s != '[' && *s != '{' && (*s != '-' || s[1] != '>'))
                lex_state = LS_VAR_END;
        }
        return emit_term(s, ']');
    case '{':
        return lex_left_brace(s);
    case '}':
        return lex_right_brace(s);
    case '&':
        return lex_ampersand(s);
    case '|':
        s++;
        if (*s == '|') {
            s++;
            yylval.ival = 0;
            expect = EX_TERM;
            if (*s == '=') {
                yylval.ival = OP_orassign;
                return emit(s + 1, TK_ASSIGN);
            }
            return emit(s, TK_OR_OR);
        }
        return emit_assignable(s, TK_BIT_OR, OP_bit_or);
    case '=':
        tmp = lex_equals(s);
        if (tmp >= 0)
            return tmp;
        // A negative result means that documentation was skipped. lex_equals has already moved
        // bufptr, so lexing starts again from there.
        goto retry;
    case '!':
        s++;
        tmp = *s++;
        if (tmp == '=') {
            yylval.ival = OP_ne;
            return emit_before_term(s, TK_EQUALITY);
        }
        if (tmp == '~') {
            // Shares its token with `=~`; the value, OP_not here and OP_match there, tells the
            // parser to negate the result.
            yylval.ival = OP_not;
            return emit_before_term(s, TK_MATCH);
        }
        s--;
        return emit_before_term(s, '!');
    case '<':
        return lex_less(s);
    case '>':
        s++;
        tmp = *s++;
        if (tmp == '>')
            return emit_assignable(s, TK_SHIFT, OP_right_shift);
        if (tmp == '=') {
            yylval.ival = OP_ge;
            return emit_before_term(s, TK_RELATIONAL);
        }
        s--;
        yylval.ival = OP_gt;
        return emit_before_term(s, TK_RELATIONAL);
    case '$':
        return lex_dollar(s);
    case '@':
        return lex_at(s);
    case '/':
        // What is expected decides the meaning: behind a complete term it divides, elsewhere it
        // opens a pattern.
        if (expect == EX_OPERATOR)
            return emit_assignable(s + 1, TK_MULTIPLICATIVE, OP_divide);
        warn_ambiguous_unary();
        s = scan_match(s);
        return term_via_sublex(s);
    case '?':
        if (expect == EX_OPERATOR)
            return emit_before_term(s + 1, '?');
        warn_ambiguous_unary();
        s = scan_match(s);
        return term_via_sublex(s);
    case '.':
        return lex_dot(s);
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return lex_number(s);
    case '\'':
        s = scan_delimited(s);
        return quoted_term(s, "String", OP_const);
    case '"':
        return lex_double_quote(s);
    case '`':
        s = scan_delimited(s);
        if (!cshlen && cshname)
            cshlen = static_cast<I32>(std::strlen(cshname));
        return quoted_term(s, "Backticks", OP_backtick);
    case '\\':
        s++;
        if (dowarn && lex_inwhat == OP_subst && !lex_inpat && is_digit(*s))
            warn("Can't use \\%c to mean $%c in expression", *s, *s);
        if (expect == EX_OPERATOR)
            complain_no_operator("Backslash", s);
        return emit_before_term(s, TK_BACKSLASH);
    case 'x':
        // In `$a x3` the `x` is the repetition operator although it is written together with its
        // count. Only the `x` is consumed, and the digits are lexed next as a number.
        if (is_digit(s[1]) && expect == EX_OPERATOR)
            return emit_assignable(s + 1, TK_MULTIPLICATIVE, OP_repeat);
        return lex_word(s);
    default:
        if (is_word_start(*s))
            return lex_word(s);
        // The character is skipped after the warning and lexing goes on with the next one, so a
        // stray byte does not end the compile here.
        warn("Unrecognized character \\%03o ignored", static_cast<unsigned char>(*s));
        s++;
        goto again;
    }
}

} // namespace zarn
