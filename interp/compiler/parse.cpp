// The parser's entry point and error reporting, and the start of a
// subroutine's compilation unit.
#include <cstdio>
#include <string>
#include <vector>

#include "compiler/grammar_glue.h"
#include "compiler/toke_internal.h"
#include "driver/driver.h"
#include "runtime/scope.h"
#include "values/av.h"

namespace zarn {

namespace {

// The stack blocks of the innermost running parse.
struct ParseStacks {
    // A null entry is a free slot; the others are blocks the parse has not yet released.
    void* blocks[4];
    ParseStacks* outer;
    std::vector<OP*> discarded;   // pattern ops freed when the parse ends
};
// Head of a chain linked through outer, whose records live in the yyparse frames. It is null while
// no parse runs.
ParseStacks* current_stacks;

const char* current_file_name()
{
    GV* gv = curcop->cop_filegv;
    if (gv && GvGP(gv) && GvSV(gv) && SvPOK(GvSV(gv)))
        return SvPVX(GvSV(gv));
    // Skips the first two characters of the glob's name; the length test ensures that something is
    // left after them.
    if (gv && GvNAME(gv) && GvNAMELEN(gv) > 2)
        return GvNAME(gv) + 2;
    return origfilename ? origfilename : "-";
}

int yyerror_with(const char* message, int lookahead);

} // namespace

// The block is noted in the running parse's record so that yyparse can release it if an error is
// thrown before parser_stack_free is reached.
void* parser_stack_alloc(size_t size)
{
    void* block = safemalloc(size);
    if (current_stacks) {
        for (void*& slot : current_stacks->blocks) {
            if (!slot) {
                slot = block;
                break;
            }
        }
    }
    return block;
}

void parser_stack_free(void* block)
{
    if (current_stacks) {
        // The slot is cleared before the block is freed, otherwise the cleanup in yyparse would
        // free it a second time.
        for (void*& slot : current_stacks->blocks)
            if (slot == block)
                slot = nullptr;
    }
    safefree(block);
}

namespace {

// A discarded op may come from a subroutine whose pad is gone: its target
// slots are left alone rather than freed in whatever pad is current.
// Iterative: a half-built tree may be as deep as the program's nesting.
void forget_pad_slots(OP* root)
{
    // Each entry is the head of a sibling chain. Null entries are harmless, since the inner loop
    // then ends at once.
    std::vector<OP*> todo{root};
    while (!todo.empty()) {
        OP* o = todo.back();
        todo.pop_back();
        for (; o; o = o->op_sibling) {
            if (o->op_flags & OPFLAG_HAS_CHILDREN)
                todo.push_back(cUNOP(o)->op_first);
            // The replacement tree hangs off its own field and is not among the children, so it is
            // queued separately.
            if (o->op_type == OP_subst)
                todo.push_back(cPMOP(o)->op_pmreplroot);
            // In a nulled op this field holds the former op type and not a pad slot, so it is
            // kept.
            if (o->op_type != OP_null)
                o->op_targ = 0;
        }
    }
}

} // namespace

void discard_op(OP* o)
{
    if (!o)
        return;
    OP* sibling = o->op_sibling;
    // The op is detached while its slots are cleared, so that siblings, which are not being
    // discarded, keep their targets.
    o->op_sibling = nullptr;
    forget_pad_slots(o);
    o->op_sibling = sibling;
    // A pattern op discarded during a parse is only parked here and is freed when that parse ends;
    // with no parse running it is freed at once.
    if (current_stacks && (o->op_type == OP_match || o->op_type == OP_subst)) {
        current_stacks->discarded.push_back(o);
        return;
    }
    op_free(o);
}

void drop_queued_tokens()
{
    while (nexttoke > 0) {
        --nexttoke;
        // Only these token types carry an op as their value; for the others there is nothing to
        // free.
        switch (nexttype[nexttoke]) {
        case TK_BAREWORD: case TK_METHOD_NAME: case TK_TERM: case TK_PATTERN_OP: case TK_LEXICAL_VAR:
        case TK_SUB_NOARGS: case TK_SUB_UNARY: case TK_SUB_BLOCKARG:
            discard_op(nextval[nexttoke].opval);
            break;
        default:
            break;
        }
    }
    // With the queue empty, the lexer goes back to the state and expectation it had put aside for
    // the queued tokens.
    if (lex_state == LS_QUEUED) {
        lex_state = lex_defer;
        expect = lex_expect;
    }
}

const char* parser_message(const char* bison_text)
{
    if (std::strcmp(bison_text, "memory exhausted") == 0)
        return "Out of memory for yacc stack";
    return bison_text;
}

// Parses can nest: each call links its own record in front of the outer one. Any nonzero result of
// the generated parser is reduced to 1.
int yyparse()
{
    ParseStacks stacks = {{nullptr, nullptr, nullptr, nullptr}, current_stacks, {}};
    current_stacks = &stacks;
    // A fatal error thrown out of the parse still releases its stacks.
    struct Release {
        ParseStacks* stacks;
        // Runs on normal return and on a throw, while the record it points to still exists. It
        // calls op_free directly, because discard_op would append to the list being walked. The
        // outer record becomes current only after that.
        ~Release()
        {
            for (void* block : stacks->blocks)
                if (block)
                    safefree(block);
            for (OP* o : stacks->discarded)
                op_free(o);
            current_stacks = stacks->outer;
        }
    } release{&stacks};
    return zarn_gram_parse() == 0 ? 0 : 1;
}

// Lets the number scanner build the op from the text "1". The result arrives in yylval, so the
// previous token value there is overwritten.
OP* constant_one()
{
    char one[] = "1";
    scan_num(one);
    return yylval.opval;
}

int parser_error(const char* message, int lookahead)
{
    // bison marks "no lookahead" with -2.
    return yyerror_with(message, lookahead < 0 ? -1 : lookahead);
}

int yyerror(const char* message)
{
    return yyerror_with(message, -1);
}

namespace {

// Builds the message with the best available hint of where the error is, sends it to one of three
// places and counts it. It returns normally until the tenth error, which croaks.
int yyerror_with(const char* message, int lookahead)
{
    std::string context;
    // Prefers the text from two tokens back, provided that it is under 200 bytes and the three
    // positions differ; the next branch tries one token back.
    if (bufptr > oldoldbufptr && bufptr - oldoldbufptr < 200 && oldoldbufptr != oldbufptr
        && oldbufptr != bufptr) {
        while (is_space(*oldoldbufptr))
            oldoldbufptr++;
        context = "near \"";
        // Skipping blanks may move the start past bufptr, and the length is then taken as 0
        // instead of a negative number.
        context.append(oldoldbufptr, bufptr > oldoldbufptr ? bufptr - oldoldbufptr : 0);
        context += '"';
    } else if (bufptr > oldbufptr && bufptr - oldbufptr < 200) {
        while (is_space(*oldbufptr))
            oldbufptr++;
        context = "near \"";
        context.append(oldbufptr, bufptr > oldbufptr ? bufptr - oldbufptr : 0);
        context += '"';
    } else if (lookahead > 255) {
        context = "next token ???";
    } else if (lookahead == 0 || (lookahead == ';' && !rsfp)) {
        context = "at EOF";
    } else if (lookahead == -1 || (lookahead & 127) == 127) {
        if (lex_state == LS_CODE || (lex_state == LS_QUEUED && lex_defer == LS_CODE))
            context = "at end of line";
        else if (lex_inpat)
            context = "within pattern";
        else
            context = "within string";
    } else {
        char next[16];
        // Adding 64 turns a control code into its caret letter, so 10 prints as ^J.
        if (lookahead < 32)
            std::snprintf(next, sizeof next, "next char ^%c", lookahead + 64);
        else
            std::snprintf(next, sizeof next, "next char %c", lookahead);
        context = next;
    }

    int n = std::snprintf(buf, sizeof buf, "%s at %s line %d, %s\n", message, current_file_name(),
                          static_cast<int>(curcop->cop_line), context.c_str());
    // A message that was cut off still ends in a newline.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf)
        buf[sizeof buf - 2] = '\n', buf[sizeof buf - 1] = '\0';
    if (curcop->cop_line == multi_end && multi_start < multi_end) {
        size_t used = std::strlen(buf);
        std::snprintf(buf + used, sizeof buf - used,
                      "  (Might be a runaway multi-line %c%c string starting on line %ld)\n",
                      multi_open, multi_close, static_cast<long>(multi_start));
        multi_end = 0;
    }

    // Bit 2 is set by yywarn and turns the message into a warning. Within an eval the text is
    // appended to $@, so several errors accumulate there.
    if (in_eval & 2) {
        warn("%s", buf);
    } else if (in_eval) {
        GV* errgv = gv_fetchpv("@", GV_ADD, SVt_PV);
        sv_catpv(GvSV(errgv), buf);
    } else {
        std::fputs(buf, stderr);
    }
    if (++error_count >= 10)
        croak("%s has too many errors.\n", current_file_name());
    in_my = false;
    return 0;
}

} // namespace

int yywarn(const char* message)
{
    // Cancels the increment in yyerror_with, so a warning leaves the count unchanged: 3 becomes 2
    // and then 3 again.
    --error_count;
    in_eval |= 2;
    yyerror(message);
    in_eval &= ~2;
    return 0;
}

namespace {

// A value the scope stack puts back when the scope is left.
template <class T>
struct SavedValue {
    T* where;
    T value;
};

template <class T>
void restore_saved(void* p)
{
    SavedValue<T>* s = static_cast<SavedValue<T>*>(p);
    *s->where = s->value;
    safefree(s);
}

template <class T>
void save_value(T* where)
{
    SavedValue<T>* s = New<SavedValue<T>>(1);
    s->where = where;
    s->value = *where;
    // The scope stack owns the record from here on, and restore_saved frees it. The variable must
    // outlive the scope.
    save_destructor(restore_saved<T>, s);
}

} // namespace

I32 start_subparse()
{
    // Taken before anything is saved, so that unwinding the save stack to the returned index
    // restores the whole state of the enclosing unit.
    I32 floor = savestack_ix;
    CV* outside = compcv;
    save_value(&subline);
    save_item(subname);
    // Pad offsets are unsigned; the save stack keeps them as I32 words.
    save_I32(reinterpret_cast<I32*>(&padix));
    save_I32(reinterpret_cast<I32*>(&padix_floor));
    save_ptr(&curpad);
    save_aptr(&comppad);
    save_aptr(&comppad_name);
    save_ptr(&compcv);
    save_I32(&comppad_name_fill);
    save_I32(reinterpret_cast<I32*>(&min_intro_pending));
    save_I32(reinterpret_cast<I32*>(&max_intro_pending));
    save_value(&pad_reset_pending);

    compcv = reinterpret_cast<CV*>(newSV(0));
    sv_upgrade(compcv, SVt_PVCV);
    // Replaces the current pad and resets the allocation counters, so every save above has to come
    // first.
    pad_new_for(compcv);
    subline = curcop->cop_line;
    // The new sub holds a counted reference to the enclosing one. Lookup of outer lexicals climbs
    // this link, which is why the old compcv was read before being replaced.
    CvOUTSIDE(compcv) = outside ? reinterpret_cast<CV*>(SvREFCNT_inc(outside)) : nullptr;
    return floor;
}

} // namespace zarn
