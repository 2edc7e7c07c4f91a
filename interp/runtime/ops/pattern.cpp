// The pattern room: run-time compilation of patterns, match and
// substitution.
//
// Group positions of the last successful match stay readable through $1,
// $& and friends after the operator has returned, so whenever a match ran
// on text the program may change afterwards (the subject of //g, the
// subject of s///), the positions are moved into a private copy owned by
// the pattern before the operator finishes.
#include <cstring>
#include <string>
#include <vector>

#include "compiler/opcode.h"
#include "regex/regcomp.h"
#include "runtime/pp.h"
#include "support/diag.h"
#include "values/magic.h"
#include "values/sv_internal.h"

namespace zarn {

namespace {

// Restores `multiline` however the operator is left.
struct MultilineScope {
    bool saved = multiline;
    ~MultilineScope() { multiline = saved; }
};

void set_multiline(const PMOP* pm)
{
    if (pm->op_pmflags & (PATFLAG_MULTI_LINE | PATFLAG_DOT_MATCHES_NEWLINE))
        multiline = pm->op_pmflags & PATFLAG_MULTI_LINE;
}

// The group positions of one successful match, kept while a loop searches
// again (a failed search leaves the pattern's positions undefined).
struct MatchSnap {
    char* small[24];
    std::vector<char*> big;
    char** p = nullptr;
    U32 n = 0;
    U32 last_group = 0;
    char* begin = nullptr;
    char* end = nullptr;

    void take(const regexp* rx)
    {
        n = rx->paren_count + 1;
        if (!p) {
            if (2 * n <= sizeof small / sizeof *small) {
                p = small;
            } else {
                big.resize(2 * n);
                p = big.data();
            }
        }
        std::memcpy(p, rx->group_start, n * sizeof(char*));
        std::memcpy(p + n, rx->group_end, n * sizeof(char*));
        last_group = rx->last_group;
        begin = rx->subject_begin;
        end = rx->subject_end;
    }
    void restore(regexp* rx) const
    {
        if (!p)
            return;
        std::memcpy(rx->group_start, p, n * sizeof(char*));
        std::memcpy(rx->group_end, p + n, n * sizeof(char*));
        rx->last_group = last_group;
        rx->subject_begin = begin;
        rx->subject_end = end;
    }
};

// Moves the positions of the last match into a copy owned by the pattern:
// the whole subject when $&, $` or $' are in use, else only the span of the
// groups.
void keep_groups(regexp* rx)
{
    if (!rx->paren_count && !sawampersand)
        return;
    char* lo = rx->subject_begin;
    char* hi = rx->subject_end;
    if (!sawampersand) {
        lo = hi = nullptr;
        for (U32 i = 0; i <= rx->paren_count; ++i) {
            if (!rx->group_start[i] || !rx->group_end[i])
                continue;
            if (!lo || rx->group_start[i] < lo)
                lo = rx->group_start[i];
            if (!hi || rx->group_end[i] > hi)
                hi = rx->group_end[i];
        }
        if (!lo)
            lo = hi = rx->subject_begin;
        if (hi < lo)
            hi = lo;
    }
    if (!lo)
        return;
    char* copy = savepvn(lo, static_cast<STRLEN>(hi - lo));
    for (U32 i = 0; i <= rx->paren_count; ++i) {
        if (rx->group_start[i] && rx->group_end[i]) {
            rx->group_start[i] = copy + (rx->group_start[i] - lo);
            rx->group_end[i] = copy + (rx->group_end[i] - lo);
        } else {
            rx->group_start[i] = rx->group_end[i] = nullptr;
        }
    }
    safefree(rx->subject_copy);
    rx->subject_copy = copy;
    rx->subject_begin = copy;
    rx->subject_end = copy + (hi - lo);
}

// The pre-check on the constant substring: false when the match cannot
// succeed from `from`.
bool short_present(PMOP* pm, char* from, char* strend)
{
    if (!pm->op_pmshort || !(pm->op_pmflags & PATFLAG_PRESCAN))
        return true;
    return fbm_instr(reinterpret_cast<unsigned char*>(from), reinterpret_cast<unsigned char*>(strend),
                     pm->op_pmshort) != nullptr;
}

// The empty pattern stands for the last successfully matched one.
void last_successful(PMOP*& pm, regexp*& rx)
{
    if (rx && !rx->pattern_text_len && curpm && curpm->op_pmregexp) {
        pm = curpm;
        rx = pm->op_pmregexp;
    }
}

MAGIC* pos_record(SV* sv, bool create)
{
    MAGIC* mg = SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv) ? mg_find(sv, 'g') : nullptr;
    if (!mg && create && !sv_is_immortal(sv)) {
        sv_magic(sv, nullptr, 'g', nullptr, 0);
        mg = mg_find(sv, 'g');
    }
    return mg;
}

} // namespace

OP* pp_regcomp()
{
    SV* tmpstr = pop_one();
    PMOP* pm = cPMOP(cLOGOP(op)->op_other);
    STRLEN len;
    char* t = SvPV(tmpstr, len);
    regexp* rx = pm->op_pmregexp;
    if (!rx || !rx->pattern_text || static_cast<STRLEN>(rx->pattern_text_len) != len ||
        std::memcmp(rx->pattern_text, t, len) != 0) {
        if (rx) {
            pregfree(rx);
            pm->op_pmregexp = nullptr;
        }
        pm->op_pmflags = pm->op_pmpermflags;
        // The source may be the subject of the match itself: compile a copy.
        std::vector<char> text(t, t + len);
        text.push_back('\0');
        pm->op_pmregexp = pregcomp(text.data(), text.data() + len, pm);
    }
    rx = pm->op_pmregexp;
    if (rx && (rx->pattern_text_len || !curpm)) {
        if (rx->pattern_text_len == 3 && std::memcmp(rx->pattern_text, "\\s+", 3) == 0)
            pm->op_pmflags |= PATFLAG_SPLIT_ON_SPACE;
        else
            pm->op_pmflags &= ~PATFLAG_SPLIT_ON_SPACE;
    }
    if (pm->op_pmflags & PATFLAG_COMPILE_ONCE) {
        pm->op_pmflags &= ~PATFLAG_RUNTIME_PATTERN;
        hoistmust(pm);
        cLOGOP(op)->op_first->op_next = op->op_next;
    }
    return op->op_next;
}

OP* pp_match()
{
    SV** sp = stack_sp;
    PMOP* pm = cPMOP(op);
    SV* targ = (op->op_flags & OPFLAG_STACKED_OPERAND) ? *sp-- : GvSV(defgv);
    I32 gimme = want_context();
    const I32 asked = gimme;
    const I32 oldsave = savestack_ix;
    STRLEN len;
    // Reading the subject (FETCH, an "uninitialized" warning's hook) and
    // matching (a signal handler at the matcher's check point) may call out
    // and move the stack: the top is found again by offset.
    const ptrdiff_t top = sp - stack_base;
    char* s = SvPV(targ, len);
    sp = stack_base + top;
    if (!s)
        return die("panic: do_match");
    char* strend = s + len;
    regexp* rx = pm->op_pmregexp;
    if (!rx || (pm->op_pmflags & PATFLAG_MATCHED)) {
        stack_sp = sp;
        goto fail;
    }
    last_successful(pm, rx);
    {
        const bool global = pm->op_pmflags & PATFLAG_GLOBAL_MATCH;
        char* from = s;
        I32 minend = 0;
        MAGIC* mg = nullptr;
        if (global) {
            mg = pos_record(targ, false);
            if (mg && mg->mg_textlen >= 0) {
                from = s + (static_cast<STRLEN>(mg->mg_textlen) > len ? len : mg->mg_textlen);
                minend = mg->mg_flags & 1;
            }
        } else if (!rx->paren_count) {
            gimme = WANT_SCALAR;
        }
        MultilineScope ml;
        set_multiline(pm);

        bool matched = short_present(pm, from, strend) &&
            pregexec(rx, from, strend, s, minend, (SvFLAGS(targ) & SVF_STUDIED) ? targ : nullptr, global);
        sp = stack_base + top;
        if (!matched) {
            stack_sp = sp;
            if (mg)
                mg->mg_textlen = -1;   // a failed //g starts afresh
            goto fail;
        }
        curpm = pm;
        if (pm->op_pmflags & PATFLAG_MATCH_ONCE)
            pm->op_pmflags |= PATFLAG_MATCHED;

        if (gimme == WANT_SCALAR) {
            if (global) {
                mg = pos_record(targ, true);
                if (mg) {
                    mg->mg_textlen = static_cast<I32>(rx->group_end[0] - s);
                    mg->mg_flags = static_cast<U8>((mg->mg_flags & ~1) |
                                                   (rx->group_start[0] == rx->group_end[0] ? 1 : 0));
                }
                keep_groups(rx);
            }
            XPUSHs(sp, &sv_yes);
            stack_sp = sp;
            UNWIND_SAVES(oldsave);
            deferred_signal_check();
            return op->op_next;
        }

        // List context: the groups of each match, or the whole match when
        // there are none; //g repeats from the end of the last match.
        MatchSnap snap;
        for (;;) {
            U32 n = rx->paren_count;
            if (n) {
                EXTEND(sp, static_cast<int>(n));
                for (U32 i = 1; i <= n; ++i) {
                    char* gs = rx->group_start[i];
                    char* ge = rx->group_end[i];
                    SV* v = sv_newmortal();
                    if (gs && ge && ge >= gs)
                        sv_setpvn(v, gs, static_cast<STRLEN>(ge - gs));
                    *++sp = v;
                }
            } else {
                XPUSHs(sp, sv_2mortal(newSVpv(rx->group_start[0],
                                              static_cast<STRLEN>(rx->group_end[0] - rx->group_start[0]))));
            }
            if (!global)
                break;
            snap.take(rx);
            char* next = rx->group_end[0];
            I32 empty = rx->group_start[0] == rx->group_end[0];
            if (next > strend || !pregexec(rx, next, strend, s, empty, nullptr, 1)) {
                snap.restore(rx);
                break;
            }
        }
        if (global) {
            // A list //g leaves no position behind.
            if ((mg = pos_record(targ, false)))
                mg->mg_textlen = -1;
            keep_groups(rx);
        }
        stack_sp = sp;
        UNWIND_SAVES(oldsave);
        deferred_signal_check();
        return op->op_next;
    }

fail:
    UNWIND_SAVES(oldsave);
    deferred_signal_check();
    if (asked == WANT_LIST)
        return op->op_next;    // a failed list match is the empty list
    sp = stack_sp;
    return pp_push(sp, &sv_no);
}

namespace {

// The subject of s///: made a plain modifiable string.
char* force_subject(SV* targ, STRLEN& len)
{
    if (SvREADONLY(targ) || sv_is_immortal(targ))
        croak("%s", no_modify);
    if (!SvPOK(targ) || SvTYPE(targ) == SVt_PVGV || SvROK(targ))
        return sv_pvn_force(targ, &len);
    return SvPV(targ, len);
}

// Gives `dstr`'s buffer to the subject, which becomes a plain string.
void take_result(SV* targ, SV* dstr)
{
    sv_usepvn(targ, SvPVX(dstr), SvCUR(dstr));
    // dstr no longer owns its buffer.
    SvPVX(dstr) = nullptr;
    SvLEN(dstr) = 0;
    SvCUR(dstr) = 0;
    SvOK_off(dstr);
}

} // namespace

OP* pp_subst()
{
    SV** sp = stack_sp;
    PMOP* pm = cPMOP(op);
    const I32 oldsave = savestack_ix;
    SV* repl = nullptr;
    if (pm->op_pmflags & PATFLAG_CONSTANT_REPLACEMENT)
        repl = *sp--;
    SV* targ = (op->op_flags & OPFLAG_STACKED_OPERAND) ? *sp-- : GvSV(defgv);
    stack_sp = sp;
    // The replacement's text first, kept aside: its conversion may warn and
    // the hook assign to the subject, whose text is read after that (and
    // made a string, which may move the replacement's when they are one).
    std::string replacement;
    if (repl) {
        STRLEN n;
        const char* text = SvPV(repl, n);
        replacement.assign(text, n);
    }
    const char* c = replacement.data();
    STRLEN clen = static_cast<STRLEN>(replacement.size());
    STRLEN len;
    char* s = force_subject(targ, len);
    regexp* rx = pm->op_pmregexp;
    if (!rx || !s)
        return die("panic: do_subst");
    last_successful(pm, rx);
    char* strend = s + len;
    const I32 maxiters = static_cast<I32>(len) + 10;
    const bool first_only = !(pm->op_pmflags & PATFLAG_GLOBAL_MATCH);
    MultilineScope ml;
    set_multiline(pm);

    if (!short_present(pm, s, strend)) {
        sp = stack_sp;   // reading the subject or matching may have moved the stack
        XPUSHs(sp, &sv_no);
        stack_sp = sp;
        UNWIND_SAVES(oldsave);
        return op->op_next;
    }

    if (repl) {
        // Constant replacement: build the result in a new string.  The
        // subject is left alone until the end, so it is a stable text.
        if (!pregexec(rx, s, strend, s, 0, (SvFLAGS(targ) & SVF_STUDIED) ? targ : nullptr, 1)) {
            sp = stack_sp;   // reading the subject or matching may have moved the stack
            XPUSHs(sp, &sv_no);
            stack_sp = sp;
            UNWIND_SAVES(oldsave);
            return op->op_next;
        }
        curpm = pm;
        SV* dstr = sv_2mortal(newSV(len + 1));
        sv_setpvn(dstr, s, static_cast<STRLEN>(rx->group_start[0] - s));
        I32 iters = 0;
        MatchSnap snap;
        char* m;
        for (;;) {
            if (++iters > maxiters)
                return die("Substitution loop");
            m = rx->group_end[0];
            sv_catpvn(dstr, c, clen);
            if (first_only)
                break;
            snap.take(rx);
            I32 empty = rx->group_start[0] == rx->group_end[0];
            if (m > strend || !pregexec(rx, m, strend, s, empty, nullptr, 1)) {
                snap.restore(rx);
                break;
            }
            sv_catpvn(dstr, m, static_cast<STRLEN>(rx->group_start[0] - m));
        }
        if (m < strend)
            sv_catpvn(dstr, m, static_cast<STRLEN>(strend - m));
        keep_groups(rx);
        SvFLAGS_off(targ, SVF_STUDIED);
        take_result(targ, dstr);
        pp_set_magic(targ);
        sp = stack_sp;
        XPUSHs(sp, first_only ? &sv_yes : sv_2mortal(newSViv(iters)));
        stack_sp = sp;
        UNWIND_SAVES(oldsave);
        return op->op_next;
    }

    // Replacement expression: match against a private copy of the subject,
    // so that the replacement may change the subject freely, and resume in
    // substcont after each evaluation.
    SV* orig = newSVpv(s, len);
    save_freesv(orig);
    char* os = SvPVX(orig);
    char* oend = os + len;
    if (!pregexec(rx, os, oend, os, 0, nullptr, 1)) {
        sp = stack_sp;
        XPUSHs(sp, &sv_no);
        stack_sp = sp;
        UNWIND_SAVES(oldsave);
        return op->op_next;
    }
    curpm = pm;
    SV* dstr = newSV(len + 1);
    save_freesv(dstr);
    sv_setpvn(dstr, "", 0);
    CONTEXT* cx = push_subst_block();
    BLOCK_SUBST& b = cx->subst;
    b.repl_count = 0;
    b.repl_limit = maxiters;
    b.no_copy_needed = !rx->paren_count && !sawampersand;
    b.first_only = first_only;
    b.saved_save_ix = oldsave;
    b.subject_start = os;
    b.result_string = dstr;
    b.subject = targ;
    b.resume_pos = os;
    b.match_start = rx->group_start[0];
    b.subject_end = oend;
    b.saved_subject_copy = nullptr;
    b.pattern = rx;
    return pp_substcont();
}

OP* pp_substcont()
{
    SV** sp = stack_sp;
    CONTEXT* cx = &cxstack[cxstack_ix];
    if (cx->cx_type != CXt_SUBST)
        return die("panic: substcont");
    BLOCK_SUBST& b = cx->subst;
    PMOP* pm = op->op_type == OP_subst ? cPMOP(op) : cPMOP(cLOGOP(op)->op_other);
    regexp* rx = b.pattern;
    SV* dstr = b.result_string;

    if (b.repl_count++) {
        if (b.repl_limit < b.repl_count)
            return die("Substitution loop");
        STRLEN rlen;
        SV* value = *sp--;
        const char* r = SvPV(value, rlen);
        sv_catpvn(dstr, r, rlen);
        stack_sp = sp;
        char* m = b.resume_pos;
        bool again = false;
        if (!b.first_only && m <= b.subject_end) {
            MultilineScope ml;
            set_multiline(pm);
            MatchSnap snap;
            snap.take(rx);
            again = pregexec(rx, m, b.subject_end, b.subject_start, b.match_start == m, nullptr, 1);
            if (!again)
                snap.restore(rx);
            else
                curpm = pm;
        }
        if (!again) {
            sv_catpvn(dstr, m, static_cast<STRLEN>(b.subject_end - m));
            SV* targ = b.subject;
            I32 count = b.repl_count - 1;
            I32 saved = b.saved_save_ix;
            // $1 and friends outlive the private copy of the subject.
            keep_groups(rx);
            if (SvREADONLY(targ))
                return die("%s", no_modify);
            SvFLAGS_off(targ, SVF_STUDIED);
            take_result(targ, dstr);
            pp_set_magic(targ);
            cxstack_ix--;
            sp = stack_sp;
            XPUSHs(sp, sv_2mortal(newSViv(count)));
            stack_sp = sp;
            UNWIND_SAVES(saved);
            return pm->op_next;
        }
    }
    b.match_start = rx->group_start[0];
    sv_catpvn(dstr, b.resume_pos, static_cast<STRLEN>(b.match_start - b.resume_pos));
    b.resume_pos = rx->group_end[0];
    return pm->op_pmreplstart;
}

} // namespace zarn
