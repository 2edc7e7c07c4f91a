// die and its unwinding, eval STRING and eval BLOCK, require and do FILE.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/toke.h"
#include "driver/driver.h"
#include "runtime/pp.h"
#include "support/callflags.h"
#include "support/diag.h"
#include "support/taint.h"

namespace zarn {

// ---- die ----

// Runs $SIG{__DIE__} with the message unless it is already running; the
// message may live in the shared buffer, so the hook gets a copy.
static void call_die_hook(const char* message)
{
    // A nonzero CvDEPTH means the hook is already running, so a die inside it does not call it
    // again; a hook without a body is skipped too.
    if (!diehook)
        return;
    HV* st;
    GV* gv;
    CV* cv = sv_2cv(diehook, &st, &gv, 0);
    if (!cv || CvDEPTH(cv) || (!CvROOT(cv) && !CvXSUB(cv)))
        return;
    SV** sp = stack_sp;
    PUSHMARK(sp);
    XPUSHs(sp, sv_2mortal(newSVpv(message, 0)));
    stack_sp = sp;
    zarn_call_sv(cv, CALL_DISCARD);
}

static OP* die_with(const char* message)
{
    // Read before the hook runs, so the choice below rests on the state at the time of the die.
    I32 old_runlevel = runlevel;
    I32 old_in_eval = in_eval;
    // The hook may build messages of its own in the shared buffer.
    SV* copy = sv_2mortal(newSVpv(message, 0));
    call_die_hook(SvPVX(copy));
    if (in_eval) {
        I32 ix = find_eval_context(cxstack_ix);
        if (ix >= 0)
            unwind_sort_stacks(ix);
    }
    OP* resume = die_where(SvPVX(copy));
    // With an outer run loop active, or an eval but no op to resume at, the C++ frames in between
    // must be left, so restartop carries the op and the throw does the rest. Otherwise the op is
    // returned, which is why op functions write return die(...).
    if ((!resume && old_in_eval) || old_runlevel > 1) {
        restartop = resume;
        throw JumpOut{JUMP_DIE};
    }
    return resume;
}

OP* die(const char* pat, ...)
{
    va_list args;
    va_start(args, pat);
    char* message = vmess(pat, args);
    va_end(args);
    return die_with(message);
}

OP* pp_die()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    std::string text;
    for (SV** p = mark + 1; p <= sp; ++p) {
        // Null slots add no text. If the text comes out empty, a message already in the error
        // variable is extended in place, so a second bare die appends to it again.
        if (!*p)
            continue;
        STRLEN len;
        const char* s = SvPV(*p, len);
        text.append(s, len);
    }
    stack_sp = mark;
    if (text.empty()) {
        SV* err = GvSV(errgv);
        if (err && SvPOK(err) && SvCUR(err)) {
            sv_catpv(err, "\t...propagated");
            text.assign(SvPVX(err), SvCUR(err));
        }
    }
    if (text.empty())
        text = "Died";
    // Passed through %s so that percent signs in the message are not taken as formats.
    return die("%s", text.c_str());
}

// ---- compiling an eval or a required file ----

// A compile-time line number kept across a nested compile.
struct SavedCopLine {
    U16 value;
};

static void restore_cop_line(void* p)
{
    SavedCopLine* s = static_cast<SavedCopLine*>(p);
    compiling.cop_line = s->value;
    safefree(s);
}

static void save_cop_line()
{
    // The record lives on the heap because it must outlast this call; restore_cop_line frees it
    // when the scope closes.
    SavedCopLine* s = static_cast<SavedCopLine*>(safemalloc(sizeof(SavedCopLine)));
    s->value = compiling.cop_line;
    save_destructor(restore_cop_line, s);
}

// Pops the eval block pushed for a compile that failed.  A required
// file that did not compile is forgotten, so that a later require
// tries it again instead of taking it as loaded.
static void pop_failed_eval()
{
    I32 saved_sp;
    PMOP* newpm;
    CONTEXT* cx = pop_block(saved_sp, newpm);
    in_eval = cx->blk.eval.saved_in_eval;
    eval_root = cx->blk.eval.saved_eval_root;
    curpm = newpm;
    stack_sp = stack_base + saved_sp;
    pop_return();
    // A string eval has no file name, so this touches the table for required and done files alone.
    if (const char* name = cx->blk.eval.file_name)
        hv_delete(GvHVn(incgv), name, static_cast<I32>(std::strlen(name)), HV_DELETE_DISCARD);
}

// The caller must already have opened a scope and pushed the return op and the eval block. On
// success the first op of the compiled code is returned and pp_leaveeval takes those down; on
// failure they are taken down here.
static OP* eval_compile(I32 want, bool is_require)
{
    OP* saved_op = op;
    in_eval = 1;
    start_subparse();
    save_freesv(compcv);
    if (curcop->cop_stash != curstash) {
        save_hptr(&curstash);
        curstash = curcop->cop_stash;
    }
    // The old list is saved before the new one is put in, so the enclosing compile gets its own
    // back when the scope closes.
    save_aptr(&beginav);
    beginav = newAV();
    save_freesv(beginav);
    save_I32(&error_count);

    eval_root = nullptr;
    error_count = 0;
    // Messages during the parse take their file and line from compiling.
    curcop = &compiling;
    compiling.cop_arybase = 0;
    SV* saved_rs = rs;
    // The source is read with newline as the record separator, whatever the program has set; the
    // old value comes back right after the parse.
    rs = newSVpv("\n", 1);
    sv_setpvn(GvSV(errgv), "", 0);

    int failed = yyparse();

    SvREFCNT_dec(rs);
    rs = saved_rs;
    // A parse can finish and still have counted errors, so the parser's result alone does not
    // decide.
    if (failed || error_count || !eval_root) {
        op = saved_op;
        if (eval_root) {
            op_free(eval_root);
            eval_root = nullptr;
        }
        // Must come before CLOSE_SCOPE: the block's file_name is freed with that scope and is
        // still needed to delete the entry.
        pop_failed_eval();
        lex_end();
        CLOSE_SCOPE();
        SV* err = GvSV(errgv);
        if (is_require) {
            if (!SvPOK(err) || !SvCUR(err))
                sv_setpv(err, "Compilation failed in require\n");
            // The failed eval is already popped, so this die reaches an enclosing one. A string
            // eval or do FILE goes on instead, with undef or an empty list and the message in the
            // error variable.
            return die("%s", SvPVX(err));
        }
        if (!SvPOK(err) || !SvCUR(err))
            sv_setpv(err, "syntax error\n");
        SV** sp = stack_sp;
        if (want != WANT_LIST)
            XPUSHs(sp, &sv_undef);
        stack_sp = sp;
        return op->op_next;
    }
    op = saved_op;
    compiling.cop_line = 0;
    save_freeop(eval_root);
    // The context is known only at run time, so it is applied to the finished tree here.
    if (want == WANT_LIST)
        list(eval_root);
    else
        scalar(eval_root);
    return eval_start;
}

static CONTEXT* push_eval_block(SV** sp, I32 want, I32 entry, char* file_name)
{
    // Records the outer in_eval and eval_root, so it must be called before they are changed.
    // file_name is kept as a bare pointer and must outlive the block.
    CONTEXT* cx = push_block(CXt_EVAL, sp, static_cast<U8>(want));
    BLOCK_EVAL& ev = cx->blk.eval;
    ev.saved_in_eval = in_eval;
    ev.entry_op_type = entry;
    ev.file_name = file_name;
    ev.saved_eval_root = eval_root;
    ev.saved_linestr = linestr;
    return cx;
}

// The debugger keeps the text of each eval, line by line.
static void save_eval_lines(GV* filegv, SV* text)
{
    AV* lines = GvAVn(filegv);
    STRLEN len;
    const char* s = SvPV(text, len);
    const char* end = s + len;
    // Lines are numbered from 1 and keep their newline: "a\nb" stores "a\n" at 1 and "b" at 2.
    I32 ix = 1;
    while (s < end) {
        const char* nl = static_cast<const char*>(std::memchr(s, '\n', static_cast<size_t>(end - s)));
        const char* stop = nl ? nl + 1 : end;
        av_store(lines, ix++, newSVpv(s, static_cast<STRLEN>(stop - s)));
        s = stop;
    }
}

OP* pp_entereval()
{
    I32 want = want_context();
    SV** sp = stack_sp;
    SV* text = *sp;
    STRLEN len = 0;
    // Nothing is compiled for a missing or empty text: scalar context gets undef, list context an
    // empty list.
    if (!text || !SvOK(text) || (SvPV(text, len), len == 0)) {
        *sp = &sv_undef;
        if (want == WANT_LIST)
            --sp;
        stack_sp = sp;
        return op->op_next;
    }
    --sp;
    stack_sp = sp;
    taint_proper(no_security, "eval");

    OPEN_SCOPE();
    save_cop_line();
    lex_start(text);
    MARK_TEMPS();
    save_sptr(reinterpret_cast<SV**>(&compiling.cop_filegv));
    char name[40];
    std::snprintf(name, sizeof name, "_<(eval %ld)", static_cast<long>(++evalseq));
    // The symbol carries the two-character prefix while the file name goes without it: evalseq 7
    // gives "_<(eval 7)" and the file "(eval 7)". save_delete below removes the symbol at scope
    // close and gets a heap copy, since name is a local array.
    compiling.cop_filegv = gv_fetchfile(name + 2);
    compiling.cop_line = 1;
    save_delete(defstash, savepv(name), static_cast<I32>(std::strlen(name)));
    save_I32(reinterpret_cast<I32*>(&hints));
    // For this op op_targ holds the hints to compile with.
    hints = op->op_targ;

    push_return(op->op_next);
    push_eval_block(sp, want, OP_entereval, nullptr);
    if (zarndb && curstash != debstash)
        save_eval_lines(compiling.cop_filegv, linestr);
    return eval_compile(want, false);
}

OP* pp_leaveeval()
{
    I32 saved_sp;
    PMOP* newpm;
    CONTEXT* cx = pop_block(saved_sp, newpm);
    in_eval = cx->blk.eval.saved_in_eval;
    eval_root = cx->blk.eval.saved_eval_root;
    OP* retop = pop_return();
    I32 want = cx->blk.want;
    I32 entry = cx->blk.eval.entry_op_type;
    SV** base = stack_base + saved_sp;
    // Done before CLOSE_SCOPE, which frees the compiled tree and undoes the eval's saves.
    SV** sp = block_results(base, stack_sp, want, false,
                            want != WANT_LIST && (op->op_private & OPPRIV_VOID_CONTEXT));
    stack_sp = sp;
    curpm = newpm;
    if (entry == OP_require || entry == OP_dofile) {
        bool ok = want == WANT_LIST ? sp > base : (sp > base && slot_true(*sp));
        if (!ok) {
            const char* name = cx->blk.eval.file_name ? cx->blk.eval.file_name : "";
            hv_delete(GvHVn(incgv), name, static_cast<I32>(std::strlen(name)), HV_DELETE_DISCARD);
            if (entry == OP_require)
                return die("%s did not return a true value", name);
        }
    }
    lex_end();
    CLOSE_SCOPE();
    // Cleared last, so anything left there while the scope was closing is wiped too.
    sv_setpvn(GvSV(errgv), "", 0);
    return retop;
}

// The body is already part of the surrounding tree, so nothing is compiled. The pushed return op
// is where execution resumes after a die; pp_leavetry discards it and simply goes on to its own
// next op.
OP* pp_entertry()
{
    I32 want = want_context();
    OPEN_SCOPE();
    MARK_TEMPS();
    push_return(cLOGOP(op)->op_other->op_next);
    push_eval_block(stack_sp, want, OP_entertry, nullptr);
    eval_root = op;
    in_eval = 1;
    sv_setpvn(GvSV(errgv), "", 0);
    return op->op_next;
}

OP* pp_leavetry()
{
    I32 saved_sp;
    PMOP* newpm;
    CONTEXT* cx = pop_block(saved_sp, newpm);
    in_eval = cx->blk.eval.saved_in_eval;
    eval_root = cx->blk.eval.saved_eval_root;
    pop_return();
    I32 want = cx->blk.want;
    stack_sp = block_results(stack_base + saved_sp, stack_sp, want, true,
                             want != WANT_LIST && (op->op_private & OPPRIV_VOID_CONTEXT));
    curpm = newpm;
    CLOSE_SCOPE();
    sv_setpvn(GvSV(errgv), "", 0);
    return op->op_next;
}

// ---- require and do FILE ----

static bool is_explicit_path(const char* name)
{
    // Such names are opened as they stand, while "a/b" is still looked up in the search list.
    return name[0] == '/' || !std::strncmp(name, "./", 2) || !std::strncmp(name, "../", 3);
}

// Serves require and do FILE, told apart by op_type: do FILE skips the check for a loaded file and
// gives undef when none is found.
OP* pp_require()
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    bool is_require = op->op_type == OP_require;

    if ((SvNOKp(sv) || SvIOKp(sv)) && !SvPOKp(sv)) {
        NV wanted = SvNV(sv);
        // The small tolerance lets a request pass that exceeds the running version by less than
        // 0.00000999, so rounding does not fail it.
        if (std::atof(patchlevel) + 0.00000999 < wanted) {
            STRLEN vlen;
            const char* v = SvPV(sv, vlen);
            return die("Zarn %s required--this is only version %s, stopped", v, patchlevel);
        }
        *sp = &sv_yes;
        return op->op_next;
    }
    STRLEN len;
    const char* name = SvPV(sv, len);
    taint_proper(no_security, "require");
    if (!len)
        return die("Null filename used");
    std::string file(name, len);

    if (is_require) {
        SV** svp = hv_fetch(GvHVn(incgv), file.c_str(), static_cast<I32>(file.size()), 0);
        if (svp && *svp != &sv_undef) {
            *sp = &sv_yes;
            return op->op_next;
        }
    }

    FILE* fp = nullptr;
    std::string tryname = file;
    if (is_explicit_path(file.c_str())) {
        fp = std::fopen(file.c_str(), "r");
    } else if (AV* inc = GvAVn(incgv)) {
        for (I32 i = 0; i <= AvFILL(inc) && !fp; ++i) {
            SV** dir = av_fetch(inc, i, 0);
            if (!dir || !*dir)
                continue;
            std::string path = SvPV_nolen(*dir);
            path += '/';
            path += file;
            fp = std::fopen(path.c_str(), "r");
            if (fp) {
                // A leading "./" is dropped: directory "." and file "x.zi" give "./x.zi", recorded
                // as "x.zi".
                tryname = path.compare(0, 2, "./") ? path : path.substr(2);
            }
        }
    }

    if (!fp) {
        if (!is_require) {
            *sp = &sv_undef;
            return op->op_next;
        }
        std::string msg = "Can't locate " + file + " in @INC";
        // The trailing space ties the test to the end of the file name, as " in @INC" follows it.
        // The first hint itself contains ".zi ", so a .h name gets both hints.
        if (msg.find(".h ") != std::string::npos)
            msg += " (change .h to .zi maybe?)";
        if (msg.find(".zi ") != std::string::npos)
            msg += " (did you run h2zi?)";
        return die("%s", msg.c_str());
    }

    OPEN_SCOPE();
    save_cop_line();
    save_sptr(reinterpret_cast<SV**>(&compiling.cop_filegv));
    compiling.cop_filegv = gv_fetchfile(tryname.c_str());
    // Entered before the file runs, so a nested require of the same name finds it loaded; the
    // failure paths delete it again.
    hv_store(GvHVn(incgv), file.c_str(), static_cast<I32>(file.size()),
             newSVsv(GvSV(compiling.cop_filegv)), 0);
    MARK_TEMPS();
    SV* text = newSVpv("", 0);
    save_freesv(text);
    lex_start(text);
    save_aptr(&rsfp_filters);
    rsfp_filters = nullptr;
    rsfp = fp;
    // The block keeps this pointer after the local string is gone, so it needs a copy, owned by
    // the scope opened above.
    char* namecopy = savepv(file.c_str());
    save_freepv(namecopy);
    save_I32(reinterpret_cast<I32*>(&hints));
    // The file does not inherit the hints of the code that asks for it.
    hints = 0;
    push_return(op->op_next);
    --sp;
    stack_sp = sp;
    push_eval_block(sp, WANT_SCALAR, op->op_type, namecopy);
    compiling.cop_line = 0;
    return eval_compile(WANT_SCALAR, is_require);
}

OP* pp_dofile() { return pp_require(); }

} // namespace zarn
