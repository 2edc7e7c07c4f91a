// The pattern matcher: a recursive backtracking interpreter of the node
// program, behind prefilters that rule out most start positions cheaply
// (must string, start string, start class, anchoring, minimum length).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sys/resource.h>
#include <unordered_set>
#include <vector>

#include "regex/regcomp.h"
#include "runtime/scope.h"
#include "support/alloc.h"
#include "support/diag.h"
#include "values/gv.h"
#include "values/sv.h"

namespace zarn {

// One active counted group; it lives in the matching step that entered it.
struct repeat_frame {
    U32 group_floor;      // last_group on entry: groups above are checkpointed
    I32 count;            // iterations completed, -1 before the first
    I32 min;
    I32 max;
    bool lazy;
    char* body;           // first node of the loop body
    char* after;          // node after the loop
    char* last_start;     // where the last iteration began
    repeat_frame* outer;
};

// ---- recursion bound and interruption ----

size_t rx_stack_budget()
{
    static size_t budget = 0;
    if (!budget) {
        struct rlimit rl;
        size_t limit = 8u << 20;
        if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
            limit = static_cast<size_t>(rl.rlim_cur);
        // Half the stack for the engine, the rest for its callers.
        budget = limit / 2;
        if (budget > (64u << 20))
            budget = 64u << 20;
    }
    return budget;
}

void rx_fail(const char* msg)
{
    croak("/%.127s/: %s", regprecomp ? regprecomp : "", msg);
}

void rx_deep()
{
    rx_stack_floor = nullptr;   // the error's own handling may match again
    rx_fail("regexp recursion limit exceeded");
}

namespace {

// The pattern being run (for the interrupt hook, which may match again).
regexp* rx_prog;

// Everything a match in the hook could change under the running one: the
// matcher globals, the captures in progress and the record's subject copy
// (which the inner match must not free while this match reads it).
[[gnu::noinline]] void rx_interrupted()
{
    reg_interrupt = 0;
    if (!reg_interrupt_hook)
        rx_fail("regexp interrupted");

    char* bol = regbol;
    char* eol = regeol;
    char* till = regtill;
    char* input = reginput;
    char** startp = regstartp;
    char** endp = regendp;
    U32* lastparen = reglastparen;
    U32 last_group = *reglastparen;
    I32 size = regsize;
    I32 npar = regnpar;
    char prev = regprev;
    char* precomp = regprecomp;
    repeat_frame* repeat = current_repeat;
    bool ml = multiline;
    regexp* prog = rx_prog;
    std::vector<char*> groups(startp, startp + npar + 1);
    groups.insert(groups.end(), endp, endp + npar + 1);
    char* copy = prog->subject_copy;
    char* begin = prog->subject_begin;
    char* end = prog->subject_end;
    prog->subject_copy = nullptr;

    reg_interrupt_hook();

    if (prog->subject_copy != copy)
        safefree(prog->subject_copy);
    prog->subject_copy = copy;
    prog->subject_begin = begin;
    prog->subject_end = end;
    std::copy(groups.begin(), groups.begin() + npar + 1, startp);
    std::copy(groups.begin() + npar + 1, groups.end(), endp);
    regbol = bol;
    regeol = eol;
    regtill = till;
    reginput = input;
    regstartp = startp;
    regendp = endp;
    reglastparen = lastparen;
    *reglastparen = last_group;
    regsize = size;
    regnpar = npar;
    regprev = prev;
    regprecomp = precomp;
    current_repeat = repeat;
    multiline = ml;
    rx_prog = prog;
}

// ---- capture checkpoints on the save stack ----

inline void ss_push_ptr(void* p) { savestack[savestack_ix++].any_ptr = p; }
inline void ss_push_int(I32 i)
{
    savestack[savestack_ix].any_word = 0;
    savestack[savestack_ix++].any_i32 = i;
}
inline void* ss_pop_ptr() { return savestack[--savestack_ix].any_ptr; }
inline I32 ss_pop_int() { return savestack[--savestack_ix].any_i32; }

// The end is decided by position, never by the byte there: a NUL inside the
// subject is an ordinary character, and the byte at regeol is never read.
inline bool at_end(const char* pos, int) { return pos >= regeol; }
inline U8 uchar_at(const char* p) { return static_cast<U8>(*p); }
inline int char_at(const char* p) { return p < regeol ? static_cast<U8>(*p) : 0; }

I32 rx_repeat(char* p, I32 max);
bool rx_match(char* prog);

// Bytes taken by the node at p, fill byte before the next node included.
size_t rx_node_size(const char* p)
{
    U8 op = OP_OF(p);
    size_t n = 3;
    if (op == RN_LITERAL)
        n += 2 + static_cast<U8>(*OPERAND(p));
    else if (op == RN_CLASS)
        n += 32;
    else if (op < sizeof regarglen)
        n += regarglen[op];
    return n + (n & 1);   // a fill byte keeps the next node at an odd offset
}

// The groups an iteration of a counted group may change are those inside
// its body; groups below the first of them stay as they are.  last_group
// alone is not enough: in a loop inside a loop, the body's own groups were
// closed by the previous pass and would go unsaved.
U32 rx_group_floor(const char* body, const char* step, U32 last_group)
{
    for (const char* p = body; p < step; p += rx_node_size(p)) {
        if (OP_OF(p) == RN_GROUP_OPEN) {
            U32 first = ARG1(p);
            return first - 1 < last_group ? first - 1 : last_group;
        }
    }
    return last_group;
}

// Runs f.after with the enclosing frame current; on failure puts f back.
bool rx_leave_loop(repeat_frame* f)
{
    repeat_frame* outer = f->outer;
    current_repeat = outer;
    I32 saved = outer ? outer->count : 0;
    if (rx_match(f->after))
        return true;
    if (outer)
        outer->count = saved;
    current_repeat = f;
    return false;
}

// Failed loop steps of the running match.  A step of an outermost counted
// group with no upper bound, past its minimum, has a future that depends
// only on the loop and the position: its count no longer matters, no outer
// loop's state is involved, and without back-references the captures
// cannot change whether the rest matches.  A (loop, position) that failed
// once fails again, so it is not explored again: /^(a+)+$/ against a's and
// a b takes polynomial instead of exponential time.  The results of
// successful matches are unchanged, as only failures are remembered.
struct StepKey {
    const char* body;
    const char* pos;
    bool operator==(const StepKey&) const = default;
};
struct StepKeyHash {
    size_t operator()(const StepKey& k) const
    {
        return std::hash<const void*>()(k.body) * 31 + std::hash<const void*>()(k.pos);
    }
};
struct StepMemo {
    bool usable;   // the pattern has no back-reference
    std::unordered_set<StepKey, StepKeyHash> failed;
};
constexpr size_t STEP_MEMO_LIMIT = size_t{1} << 22;   // entries; past that, plain backtracking

StepMemo* step_memo;

// May a step of f at this count be remembered?
bool memo_applies(const repeat_frame* f, I32 n)
{
    return step_memo && step_memo->usable && f->outer && !f->outer->outer && n >= f->min &&
           f->max == REPEAT_INFINITE;
}

bool rx_count_step_explore(repeat_frame* f, char* locinput);

bool rx_count_step(char* locinput)
{
    repeat_frame* f = current_repeat;
    reginput = locinput;
    // An iteration that matched nothing ends the loop.
    if (locinput == f->last_start)
        return rx_leave_loop(f);
    if (!memo_applies(f, f->count + 1))
        return rx_count_step_explore(f, locinput);
    StepKey key{f->body, locinput};
    if (step_memo->failed.count(key))
        return false;
    if (rx_count_step_explore(f, locinput))
        return true;
    if (step_memo->failed.size() < STEP_MEMO_LIMIT)
        step_memo->failed.insert(key);
    return false;
}

bool rx_count_step_explore(repeat_frame* f, char* locinput)
{
    I32 n = f->count + 1;
    char* old_start = f->last_start;
    bool unbounded = f->max == REPEAT_INFINITE;

    // Every body iteration runs inside a capture checkpoint, so that a
    // failed one leaves no half-set group behind.
    if (n < f->min) {
        regcppush(static_cast<I32>(f->group_floor));
        f->count = n;
        f->last_start = locinput;
        if (rx_match(f->body))
            return true;
        regcppop();
        f->count = n - 1;
        f->last_start = old_start;
        return false;
    }

    if (f->lazy) {
        if (rx_leave_loop(f))
            return true;
        if (n >= f->max && !unbounded)
            return false;
        reginput = locinput;
        regcppush(static_cast<I32>(f->group_floor));
        f->count = n;
        f->last_start = locinput;
        if (rx_match(f->body))
            return true;
        regcppop();
        f->count = n - 1;
        f->last_start = old_start;
        return false;
    }

    if (n < f->max || unbounded) {
        regcppush(static_cast<I32>(f->group_floor));
        f->count = n;
        f->last_start = locinput;
        if (rx_match(f->body))
            return true;
        regcppop();
        reginput = locinput;
        f->last_start = old_start;
    }
    if (rx_leave_loop(f))
        return true;
    f->count = n - 1;
    return false;
}

bool rx_match(char* prog)
{
    rx_check_stack();
    if (reg_interrupt)
        rx_interrupted();

    char* scan = prog;
    char* locinput = reginput;
    int nextchr = char_at(locinput);
    bool lazy = false;

    while (scan) {
        char* next = regnext(scan);
        U8 op = OP_OF(scan);
        switch (op) {
        case RN_FINISH:
        case RN_RETURN:
            reginput = locinput;
            return true;
        case RN_LINE_START:
            // Without $* only the very start counts as a line start.
            if (locinput == regbol ? regprev == '\n'
                                   : (multiline && !at_end(locinput, nextchr) && locinput[-1] == '\n'))
                break;
            return false;
        case RN_LINE_START_MULTI:
            if (locinput == regbol ? regprev == '\n'
                                   : (!at_end(locinput, nextchr) && locinput[-1] == '\n'))
                break;
            return false;
        case RN_TEXT_START:
            if (locinput == regbol && regprev == '\n')
                break;
            return false;
        case RN_LAST_POS:
            if (locinput == regbol)
                break;
            return false;
        case RN_LINE_END:
            if (multiline)
                goto line_end_multi;
            goto text_end;
        case RN_LINE_END_MULTI:
        line_end_multi:
            if (!at_end(locinput, nextchr) && nextchr != '\n')
                return false;
            break;
        case RN_TEXT_END:
        text_end:
            if (!at_end(locinput, nextchr) && nextchr != '\n')
                return false;
            if (regeol - locinput > 1)
                return false;
            break;
        case RN_DOT:
            if (at_end(locinput, nextchr) || nextchr == '\n')
                return false;
            nextchr = char_at(++locinput);
            break;
        case RN_DOT_ALL:
            if (at_end(locinput, nextchr))
                return false;
            nextchr = char_at(++locinput);
            break;
        case RN_CLASS:
            if (at_end(locinput, nextchr) || class_rejects(OPERAND(scan), static_cast<U8>(nextchr)))
                return false;
            nextchr = char_at(++locinput);
            break;
        case RN_WORD:
            if (at_end(locinput, nextchr) || !rx_isword(nextchr))
                return false;
            nextchr = char_at(++locinput);
            break;
        case RN_NOT_WORD:
            if (at_end(locinput, nextchr) || rx_isword(nextchr))
                return false;
            nextchr = char_at(++locinput);
            break;
        case RN_SPACE:
            if (at_end(locinput, nextchr) || !std::isspace(nextchr))
                return false;
            nextchr = char_at(++locinput);
            break;
        case RN_NOT_SPACE:
            if (at_end(locinput, nextchr) || std::isspace(nextchr))
                return false;
            nextchr = char_at(++locinput);
            break;
        case RN_DIGIT:
            if (at_end(locinput, nextchr) || !std::isdigit(nextchr))
                return false;
            nextchr = char_at(++locinput);
            break;
        case RN_NOT_DIGIT:
            if (at_end(locinput, nextchr) || std::isdigit(nextchr))
                return false;
            nextchr = char_at(++locinput);
            break;
        case RN_WORD_EDGE:
        case RN_NOT_WORD_EDGE: {
            int before = locinput == regbol ? static_cast<U8>(regprev) : uchar_at(locinput - 1);
            bool differ = rx_isword(before) != rx_isword(nextchr);
            if (differ != (op == RN_WORD_EDGE))
                return false;
            break;
        }
        case RN_LITERAL: {
            const char* s = OPERAND(scan);
            I32 ln = static_cast<U8>(*s++);
            if (ln == 0)
                break;
            if (static_cast<U8>(*s) != nextchr)
                return false;
            if (regeol - locinput < ln)
                return false;
            if (ln > 1 && std::memcmp(s, locinput, ln) != 0)
                return false;
            locinput += ln;
            nextchr = char_at(locinput);
            break;
        }
        case RN_BACKREF: {
            U32 n = ARG1(scan);
            if (n > static_cast<U32>(regnpar))
                return false;   // no such group: never matches
            char* s = regstartp[n];
            if (!s || !regendp[n] || s > regendp[n])
                return false;
            if (s == regendp[n])
                break;
            if (uchar_at(s) != nextchr)
                return false;
            I32 ln = static_cast<I32>(regendp[n] - s);
            if (locinput + ln > regeol)
                return false;
            if (ln > 1 && std::memcmp(s, locinput, ln) != 0)
                return false;
            locinput += ln;
            nextchr = char_at(locinput);
            break;
        }
        case RN_GROUP_OPEN: {
            I32 n = ARG1(scan);
            regstartp[n] = locinput;
            if (n > regsize)
                regsize = n;
            break;
        }
        case RN_GROUP_CLOSE: {
            U32 n = ARG1(scan);
            regendp[n] = locinput;
            if (n > *reglastparen)
                *reglastparen = n;
            break;
        }
        case RN_EMPTY:
        case RN_LOOP_BACK:
            break;
        case RN_LAZY:
            lazy = true;
            break;
        case RN_AHEAD:
        case RN_NOT_AHEAD: {
            // The body ends at RN_RETURN, not at the end of the pattern, so
            // checkpoints a successful body leaves behind are dropped here.
            I32 ss = savestack_ix;
            reginput = locinput;
            bool found = rx_match(NEXTOPER(scan));
            savestack_ix = ss;
            if (found != (op == RN_AHEAD))
                return false;
            break;
        }
        case RN_ALT:
            if (OP_OF(next) != RN_ALT) {
                next = NEXTOPER(scan);
            } else if (regnpar) {
                // A failed alternative may have moved the start of a group
                // that closed earlier: each one runs inside a checkpoint.
                do {
                    regcppush(0);
                    reginput = locinput;
                    if (rx_match(NEXTOPER(scan)))
                        return true;
                    regcppop();
                    scan = regnext(scan);
                } while (scan && OP_OF(scan) == RN_ALT);
                return false;
            } else {
                do {
                    reginput = locinput;
                    if (rx_match(NEXTOPER(scan)))
                        return true;
                    scan = regnext(scan);
                } while (scan && OP_OF(scan) == RN_ALT);
                return false;
            }
            break;
        case RN_COUNT_GROUP: {
            I32 ss = savestack_ix;
            repeat_frame f;
            f.group_floor = rx_group_floor(scan + 8, next - 4, *reglastparen);
            f.count = -1;
            f.min = ARG1(scan);
            f.max = ARG2(scan);
            f.lazy = lazy;
            f.body = scan + 8;
            f.after = next;
            f.last_start = nullptr;
            f.outer = current_repeat;
            current_repeat = &f;
            reginput = locinput;
            bool ok = rx_match(next - 4);   // the RN_COUNT_STEP closing the body
            savestack_ix = ss;   // drop the capture checkpoints
            current_repeat = f.outer;
            return ok;
        }
        case RN_COUNT_STEP:
            return rx_count_step(locinput);
        case RN_STAR_SIMPLE:
        case RN_PLUS_SIMPLE:
        case RN_COUNT_SIMPLE: {
            I32 ln, n;
            if (op == RN_COUNT_SIMPLE) {
                ln = ARG1(scan);
                n = ARG2(scan);
                scan += 8;
            } else {
                ln = op == RN_PLUS_SIMPLE ? 1 : 0;
                n = REPEAT_INFINITE;
                scan = NEXTOPER(scan);
            }
            // The literal that must follow, tested before recursing.
            int expected = -1;
            if (OP_OF(next) == RN_LITERAL && *OPERAND(next))
                expected = uchar_at(OPERAND(next) + 1);
            reginput = locinput;
            if (lazy) {
                if (ln && rx_repeat(scan, ln) < ln)
                    return false;
                while (n >= ln || (n == REPEAT_INFINITE && ln > 0)) {
                    if (expected < 0 || char_at(reginput) == expected)
                        if (rx_match(next))
                            return true;
                    reginput = locinput + ln;
                    if (!rx_repeat(scan, 1))
                        return false;
                    ln++;
                    reginput = locinput + ln;
                }
                return false;
            }
            n = rx_repeat(scan, n);
            // Backing off cannot help before $ (one-character atoms never
            // reach past the place where $ could match).
            if (ln < n && (OP_OF(next) == RN_TEXT_END || (OP_OF(next) == RN_LINE_END && !multiline)))
                ln = n;
            while (n >= ln) {
                if (expected < 0 || char_at(reginput) == expected)
                    if (rx_match(next))
                        return true;
                n--;
                reginput = locinput + n;
            }
            return false;
        }
        default:
            std::fprintf(stderr, "%lx %d\n", reinterpret_cast<unsigned long>(scan), scan[1]);
            rx_fail("regexp memory corruption");
        }
        scan = next;
    }
    rx_fail("corrupted regexp pointers");
}

// Counts how many bytes from reginput the one-character node p accepts.
I32 rx_repeat(char* p, I32 max)
{
    char* scan = reginput;
    char* loceol = regeol;
    if (max != REPEAT_INFINITE && max < loceol - scan)
        loceol = scan + max;
    switch (OP_OF(p)) {
    case RN_DOT:
        while (scan < loceol && *scan != '\n')
            scan++;
        break;
    case RN_DOT_ALL:
        scan = loceol;
        break;
    case RN_LITERAL: {
        char c = OPERAND(p)[1];
        while (scan < loceol && *scan == c)
            scan++;
        break;
    }
    case RN_CLASS: {
        const char* bits = OPERAND(p);
        while (scan < loceol && !class_rejects(bits, uchar_at(scan)))
            scan++;
        break;
    }
    case RN_WORD:
        while (scan < loceol && rx_isword(uchar_at(scan)))
            scan++;
        break;
    case RN_NOT_WORD:
        while (scan < loceol && !rx_isword(uchar_at(scan)))
            scan++;
        break;
    case RN_SPACE:
        while (scan < loceol && std::isspace(uchar_at(scan)))
            scan++;
        break;
    case RN_NOT_SPACE:
        while (scan < loceol && !std::isspace(uchar_at(scan)))
            scan++;
        break;
    case RN_DIGIT:
        while (scan < loceol && std::isdigit(uchar_at(scan)))
            scan++;
        break;
    case RN_NOT_DIGIT:
        while (scan < loceol && !std::isdigit(uchar_at(scan)))
            scan++;
        break;
    default:
        break;
    }
    I32 count = static_cast<I32>(scan - reginput);
    reginput = scan;
    return count;
}

bool rx_try(regexp* prog, char* startpos)
{
    rx_prog = prog;
    reginput = startpos;
    regstartp = prog->group_start;
    regendp = prog->group_end;
    reglastparen = &prog->last_group;
    prog->last_group = 0;
    regsize = 0;
    if (prog->paren_count) {
        std::memset(regstartp, 0, (prog->paren_count + 1) * sizeof(char*));
        std::memset(regendp, 0, (prog->paren_count + 1) * sizeof(char*));
    }
    if (rx_match(prog->nodes + 1) && reginput >= regtill) {
        prog->group_start[0] = startpos;
        prog->group_end[0] = reginput;
        return true;
    }
    return false;
}

// Releases the folded copy and the frame pointer however pregexec ends.
// Capture checkpoints left by a finished match are dropped the same way.
// When an error leaves the match (a croak, a dying signal hook) they stay:
// the unwinding to the eval drops them together with whatever the hook saved
// above them.
struct ExecGuard {
    char* folded = nullptr;
    I32 savestack_base = savestack_ix;
    StepMemo* outer_memo = step_memo;   // a match run by the interrupt hook nests
    ~ExecGuard()
    {
        safefree(folded);
        step_memo = outer_memo;
        current_repeat = nullptr;
        if (!std::uncaught_exceptions() && savestack_ix > savestack_base)
            savestack_ix = savestack_base;
    }
};

// Could the pattern refer back to a group?  Judged on the source, on the
// safe side: any backslash before a digit counts.
bool has_back_reference(const char* text, I32 len)
{
    for (I32 i = 0; i + 1 < len; ++i) {
        if (text[i] == '\\') {
            if (std::isdigit(static_cast<unsigned char>(text[i + 1])))
                return true;
            ++i;
        }
    }
    return false;
}

} // namespace

I32 regcppush(I32 parenfloor)
{
    I32 retval = savestack_ix;
    I32 groups = regsize > parenfloor ? regsize - parenfloor : 0;
    SSCHECK(groups * 3 + 5);
    for (I32 p = regsize; p > parenfloor; p--) {
        ss_push_ptr(regendp[p]);
        ss_push_ptr(regstartp[p]);
        ss_push_int(p);
    }
    ss_push_int(regsize);
    ss_push_int(static_cast<I32>(*reglastparen));
    ss_push_ptr(reginput);
    ss_push_int(groups * 3 + 3);
    ss_push_int(SAVE_KIND_MATCH_STATE);
    return retval;
}

char* regcppop()
{
    ss_pop_int();   // the kind
    I32 i = ss_pop_int();
    char* input = static_cast<char*>(ss_pop_ptr());
    *reglastparen = static_cast<U32>(ss_pop_int());
    regsize = ss_pop_int();
    for (i -= 3; i > 0; i -= 3) {
        I32 paren = ss_pop_int();
        regstartp[paren] = static_cast<char*>(ss_pop_ptr());
        char* end = static_cast<char*>(ss_pop_ptr());
        if (static_cast<U32>(paren) <= *reglastparen)
            regendp[paren] = end;
    }
    for (I32 paren = static_cast<I32>(*reglastparen) + 1; paren <= regnpar; paren++) {
        if (paren > regsize)
            regstartp[paren] = nullptr;
        regendp[paren] = nullptr;
    }
    return input;
}

I32 pregexec(regexp* prog, char* stringarg, char* strend, char* strbeg, I32 minend, SV* screamer,
             I32 safebase)
{
    repeat_frame outermost{};   // encloses every outermost counted group
    StepMemo memo;
    ExecGuard guard;
    current_repeat = &outermost;
    if (!prog || !stringarg)
        croak("NULL regexp parameter");
    memo.usable = !has_back_reference(prog->pattern_text, prog->pattern_text_len);
    step_memo = &memo;
    if (stringarg > strend)
        return 0;

    if (stringarg == strbeg)
        regprev = '\n';
    else {
        regprev = stringarg[-1];
        if (!multiline && regprev == '\n')
            regprev = '\0';
    }
    regprecomp = prog->pattern_text;
    regnpar = static_cast<I32>(prog->paren_count);
    if (static_cast<U8>(prog->nodes[0]) != PROGRAM_MAGIC)
        rx_fail("corrupted regexp program");
    RxStackArm arm;

    // Under /i the subject is matched in a lower-cased copy.
    char* text = stringarg;
    if (prog->fold_case) {
        size_t n = static_cast<size_t>(strend - stringarg);
        guard.folded = static_cast<char*>(safemalloc(n + 1));
        std::memcpy(guard.folded, stringarg, n);
        guard.folded[n] = '\0';
        for (size_t i = 0; i < n; i++)
            if (std::isupper(static_cast<U8>(guard.folded[i])))
                guard.folded[i] = static_cast<char>(std::tolower(static_cast<U8>(guard.folded[i])));
        text = guard.folded;
        strend = text + n;
    }

    char* s = text;
    I32 must_len = 0;
    I32 tail_skip = 0;
    SV* must = prog->must_string;
    if (must && (!(prog->anchor_flags & ANCHOR_START) || (multiline && prog->must_offset >= 0))) {
        char* found;
        if (stringarg == strbeg && screamer) {
            found = nullptr;
            if (screamfirst[BmRARE(must)] >= 0) {
                char* at = screaminstr(screamer, must);
                if (at) {
                    found = text + (at - SvPVX(screamer));
                    if (found + SvCUR(must) > strend)
                        found = nullptr;
                }
            }
        } else {
            found = fbm_instr(reinterpret_cast<unsigned char*>(s), reinterpret_cast<unsigned char*>(strend),
                              must);
        }
        if (!found) {
            ++BmUSEFUL(must);
            return 0;
        }
        if (prog->must_offset >= 0) {
            s = found - prog->must_offset;
            if (s < text)
                s = text;
            must_len = prog->must_offset + static_cast<I32>(SvCUR(must));
        } else {
            s = text;
            if (prog->expensive) {
                must_len = static_cast<I32>(SvCUR(must));
            } else if (--BmUSEFUL(must) < 0) {
                sv_free(must);   // it never pays: stop looking for it
                prog->must_string = nullptr;
            } else {
                must_len = static_cast<I32>(SvCUR(must));
            }
        }
    }

    regbol = text;
    regeol = strend;
    regtill = text + minend;

    char* end = strend;
    bool ok = false;
    if (prog->anchor_flags & ANCHOR_START) {
        ok = rx_try(prog, text);
        if (!ok && (multiline || (prog->anchor_flags & ANCHOR_IMPLICIT))) {
            if (must_len > 0)
                tail_skip = must_len - 1;
            end -= tail_skip;
            if (s > text)
                s--;
            for (; s < end; s++)
                if (*s == '\n' && s + 1 < end && rx_try(prog, s + 1)) {
                    ok = true;
                    break;
                }
        }
    } else if (prog->start_string) {
        SV* start = prog->start_string;
        if (prog->anchor_flags & ANCHOR_SKIP_RUN) {
            char ch = SvPVX(start)[0];
            while (s < end) {
                if (*s == ch) {
                    if (rx_try(prog, s)) {
                        ok = true;
                        break;
                    }
                    s++;
                    while (s < end && *s == ch)
                        s++;
                }
                s++;
            }
        } else {
            char* little = SvPVX(start);
            char* lend = SvEND(start);
            while ((s = ninstr(s, end, little, lend)) != nullptr) {
                if (rx_try(prog, s)) {
                    ok = true;
                    break;
                }
                s++;
            }
        }
    } else if (char* c = prog->start_class) {
        bool every = !(prog->anchor_flags & ANCHOR_SKIP_RUN);
        if (must_len > 0)
            tail_skip = must_len - 1;
        end -= tail_skip;
        U8 op = OP_OF(c);
        if (op == RN_WORD_EDGE || op == RN_NOT_WORD_EDGE) {
            if (must_len > 0) {
                tail_skip++;
                end--;
            }
            bool word = rx_isword(s != text ? uchar_at(s - 1) : static_cast<U8>(regprev));
            bool edge = op == RN_WORD_EDGE;
            for (; s < end; s++) {
                bool here = rx_isword(uchar_at(s));
                if (here != word) {
                    word = !word;
                    if (edge && rx_try(prog, s)) {
                        ok = true;
                        break;
                    }
                } else if (!edge && rx_try(prog, s)) {
                    ok = true;
                    break;
                }
            }
            if (!ok && (must_len > 0 || (edge ? word : !word)) && rx_try(prog, s))
                ok = true;
        } else {
            bool fresh = true;
            for (; s < end; s++) {
                U8 ch = uchar_at(s);
                bool accepts;
                switch (op) {
                case RN_CLASS: accepts = !class_rejects(OPERAND(c), ch); break;
                case RN_WORD: accepts = rx_isword(ch); break;
                case RN_NOT_WORD: accepts = !rx_isword(ch); break;
                case RN_SPACE: accepts = std::isspace(ch); break;
                case RN_NOT_SPACE: accepts = !std::isspace(ch); break;
                case RN_DIGIT: accepts = std::isdigit(ch); break;
                default: accepts = !std::isdigit(ch); break;
                }
                if (accepts) {
                    if (fresh && rx_try(prog, s)) {
                        ok = true;
                        break;
                    }
                    fresh = every;
                } else {
                    fresh = true;
                }
            }
        }
    } else {
        if (must_len > 1)
            tail_skip = must_len - 1;
        end -= tail_skip;
        for (;; s++) {
            if (rx_try(prog, s)) {
                ok = true;
                break;
            }
            if (s >= end)
                break;
        }
    }
    if (!ok)
        return 0;

    // Success: make the group positions point into text that stays valid.
    prog->subject_begin = strbeg;
    prog->subject_end = end + tail_skip;
    if ((safebase || (!prog->paren_count && !sawampersand)) && !prog->fold_case)
        return 1;
    I32 len = static_cast<I32>((stringarg - strbeg) + (end + tail_skip - text));
    char* base;
    if (safebase) {
        prog->subject_end = strbeg + len;
        base = strbeg;
    } else if (strbeg == prog->subject_copy) {
        prog->subject_begin = prog->subject_copy;
        prog->subject_end = prog->subject_copy + len;
        base = prog->subject_copy;
    } else {
        char* copy = savepvn(strbeg, static_cast<STRLEN>(len));
        safefree(prog->subject_copy);
        prog->subject_copy = copy;
        prog->subject_begin = copy;
        prog->subject_end = copy + len;
        base = copy;
    }
    for (U32 i = 0; i <= prog->paren_count; i++) {
        if (prog->group_end[i]) {
            prog->group_start[i] = base + (stringarg - strbeg) + (prog->group_start[i] - text);
            prog->group_end[i] = base + (stringarg - strbeg) + (prog->group_end[i] - text);
        } else {
            prog->group_start[i] = nullptr;   // never left pointing into the folded copy
        }
    }
    return 1;
}

} // namespace zarn
