// The pattern compiler: pattern text to node program, in two passes over the
// text with the same parsing code.  The sizing pass only counts bytes (every
// emitting helper sees regcode == &regdummy); the emitting pass writes into a
// record of exactly that size.  Afterwards the optimiser derives the facts
// the matcher filters candidate positions with.
#include "regex/regcomp.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "state/ops.h"
#include "compiler/toke.h"
#include "support/alloc.h"
#include "support/diag.h"
#include "values/sv.h"

namespace zarn {

// ---- exported tables ----
const U8 regkind[35] = {
#define RX_KIND(name, kind, arg) kind,
    RX_NODES(RX_KIND)
#undef RX_KIND
};

// RN_COUNT_STEP has no entry: it is never looked at for arguments.
const U8 regarglen[34] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0};
// Argument sizes taken straight from the node list, there for the assertion below to test.
constexpr U8 rx_arglen_check[] = {
#define RX_ARG(name, kind, arg) arg,
    RX_NODES(RX_ARG)
#undef RX_ARG
};
// Stops the build when the node list changes its length or when these nodes change their argument
// size. rx_node_arg writes one 2-byte argument, and a counted loop stores its minimum and maximum
// in 4 bytes.
static_assert(sizeof rx_arglen_check == 35 && rx_arglen_check[RN_BACKREF] == 2 &&
              rx_arglen_check[RN_COUNT_GROUP] == 4 && rx_arglen_check[RN_RETURN] == 0);

// Nodes that end a run of literal text in the optimiser because what they match has no fixed
// length. The closing zero ends the walk in in_list.
const char varies[9] = {RN_ALT, RN_LOOP_BACK, RN_STAR_SIMPLE, RN_PLUS_SIMPLE, RN_COUNT_SIMPLE,
                        RN_COUNT_GROUP, RN_BACKREF, RN_COUNT_STEP, 0};
// Nodes that match exactly one character. The two dots must stay in front, because in_simple_tail
// skips the first two entries.
const char simple[10] = {RN_DOT, RN_DOT_ALL, RN_CLASS, RN_WORD, RN_NOT_WORD,
                         RN_SPACE, RN_NOT_SPACE, RN_DIGIT, RN_NOT_DIGIT, 0};

namespace {

// Where the program being emitted starts and ends (null while sizing).
char* rx_program;
// The first byte past the measured program; rx_room checks each write against it.
char* rx_program_end;

// regcode moves only in the emitting pass. While sizing it stays on regdummy, and the node helpers
// return that address too, so that null keeps its own meaning of "nothing was produced".
inline bool sizing() { return regcode == &regdummy; }

// Warnings are given once the compile is over: a __WARN__ handler may
// compile patterns of its own, and the parsing state is global.  Points at
// the list of the compile in progress.
std::vector<std::string>* rx_warnings;

// Like in_list, but without RN_DOT and RN_DOT_ALL, which rule out too few characters to be worth a
// start class.
bool in_simple_tail(U8 op)
{
    for (const char* p = simple + 2; *p; p++)
        if (static_cast<U8>(*p) == op)
            return true;
    return false;
}

bool in_list(const char* list, U8 op)
{
    for (const char* p = list; *p; p++)
        if (static_cast<U8>(*p) == op)
            return true;
    return false;
}

// A node that consumes exactly one character.
bool one_char(const char* p)
{
    // The first operand byte of a literal is its length.
    return in_list(simple, OP_OF(p)) || (OP_OF(p) == RN_LITERAL && *OPERAND(p) == 1);
}

// ---- emitting helpers ----

void rx_room(I32 n)
{
    // Fails only if the emitting pass wants more than the sizing pass measured, so a disagreement
    // between them ends in an error and not in a write past the record.
    if (regcode + n > rx_program_end)
        rx_fail("regexp out of space");
}

// Sizing only: stop as soon as the program cannot fit a 16-bit offset.
inline void rx_count(I32 n)
{
    regsize += n;
    if (regsize >= 32767)
        rx_fail("regexp too big");
}

// A node header is the code and a 2-byte link. A fill byte goes in front when the offset is even,
// so codes land on odd offsets and links on even ones. The sizing branch has to add the same
// amounts: regsize stands for the offset that regcode - rx_program will have later.
char* rx_node(U8 op)
{
    if (sizing()) {
        rx_count((regsize & 1) ? 3 : 4);
        return &regdummy;
    }
    bool fill = !((regcode - rx_program) & 1);
    rx_room(fill ? 4 : 3);
    if (fill)
        *regcode++ = static_cast<char>(NODE_FILL);
    char* p = regcode;
    p[0] = static_cast<char>(op);
    NEXT_SET(p, 0);
    regcode = p + 3;
    return p;
}

// As rx_node, with a 2-byte argument after the link: 5 bytes, or 6 with the fill byte.
char* rx_node_arg(U8 op, U16 arg)
{
    if (sizing()) {
        rx_count((regsize & 1) ? 5 : 6);
        return &regdummy;
    }
    bool fill = !((regcode - rx_program) & 1);
    rx_room(fill ? 6 : 5);
    if (fill)
        *regcode++ = static_cast<char>(NODE_FILL);
    char* p = regcode;
    p[0] = static_cast<char>(op);
    NEXT_SET(p, 0);
    ARG1_SET(p, arg);
    regcode = p + 5;
    return p;
}

void rx_byte(char c)
{
    if (sizing()) {
        rx_count(1);
        return;
    }
    rx_room(1);
    *regcode++ = c;
}

// Puts a node in front of `opnd`, moving it and everything after it up.
void rx_insert(U8 op, char* opnd)
{
    // Both sizes are even, so the moved nodes keep their odd offsets. Links are relative
    // distances, so those inside the moved part stay right. A link from an earlier node to opnd
    // now reaches the new node, which is what callers want.
    I32 size = regkind[op] == 10 ? 8 : 4;
    if (sizing()) {
        rx_count(size);
        return;
    }
    rx_room(size);
    // The ranges overlap, hence memmove.
    std::memmove(opnd + size, opnd, regcode - opnd);
    regcode += size;
    std::memset(opnd, 0, size);
    opnd[0] = static_cast<char>(op);
    // The last byte of the gap is the fill byte that stands before the moved node.
    opnd[size - 1] = static_cast<char>(NODE_FILL);
}

// Sets the `next` of the last node of the chain at p to val.
void rx_tail(char* p, char* val)
{
    // Follows the links to the node whose link is still zero and stores a distance there. While
    // sizing there are no nodes to link, only regdummy.
    if (sizing() || !p || p == &regdummy)
        return;
    char* scan = p;
    for (char* temp; (temp = regnext(scan)) != nullptr;)
        scan = temp;
    NEXT_SET(scan, static_cast<I16>(val - scan));
}

// rx_tail on the operand chain of an alternative or look-ahead.
void rx_op_tail(char* p, char* val)
{
    if (sizing() || !p || p == &regdummy || regkind[OP_OF(p)] != 12)
        return;
    rx_tail(NEXTOPER(p), val);
}

void rx_class_set(char* bits, U8 def, U8 c)
{
    // A set bit means that the character is refused. An ordinary class starts with all bits set
    // (def 255) and clears its members; a negated one starts with none set (def 0) and sets them.
    // 'a' is 97, so it is bit 1 of byte 12.
    if (sizing())
        return;
    if (def)
        bits[c >> 3] &= static_cast<char>(~(1 << (c & 7)));
    else
        bits[c >> 3] |= static_cast<char>(1 << (c & 7));
}

// ---- the text ----

inline bool at_end() { return regparse >= regxend; }
// Both read regflags afresh, so a (?x) or (?i) inside the pattern takes effect at once in the pass
// that meets it.
inline bool extended() { return regflags & PATFLAG_EXTENDED_SYNTAX; }
inline bool folding() { return regflags & PATFLAG_IGNORE_CASE; }

// Skips (?#...) comments and, under x, white space and #-comments.
void rx_skip_space()
{
    // Comments and white space may follow each other in any order, so the loop starts over after
    // each piece skipped.
    for (;;) {
        if (regxend - regparse >= 3 && regparse[0] == '(' && regparse[1] == '?' && regparse[2] == '#') {
            char* close = static_cast<char*>(std::memchr(regparse, ')', regxend - regparse));
            if (!close)
                return;   // left for rx_alternation to report
            regparse = close + 1;
            continue;
        }
        if (extended() && !at_end()) {
            if (std::isspace(static_cast<unsigned char>(*regparse))) {
                regparse++;
                continue;
            }
            if (*regparse == '#') {
                while (!at_end() && *regparse != '\n')
                    regparse++;
                if (!at_end())
                    regparse++;
                continue;
            }
        }
        return;
    }
}

// Returns the place of the character it stepped over, not the next one. At the end of the text it
// does not move, so callers test at_end before they look at the result.
char* rx_next_token()
{
    char* ret = regparse;
    if (!at_end())
        regparse++;
    rx_skip_space();
    return ret;
}

// {n}, {n,} or {n,m} at s.
bool rx_is_counted(const char* s)
{
    // A digit must follow the brace, so "{,3}" is plain text. The order of the bounds is not
    // looked at here: "{3,2}" passes and rx_piece reports it.
    if (*s++ != '{')
        return false;
    if (!std::isdigit(static_cast<unsigned char>(*s)))
        return false;
    while (std::isdigit(static_cast<unsigned char>(*s)))
        s++;
    if (*s == ',')
        s++;
    while (std::isdigit(static_cast<unsigned char>(*s)))
        s++;
    return *s == '}';
}

inline bool is_quantifier(const char* s)
{
    return *s == '*' || *s == '+' || *s == '?' || rx_is_counted(s);
}

// Decimal number at s, saturated (group numbers and counts stay small).
I32 rx_decimal(const char* s, const char** endp)
{
    // Past a million further digits are read but not added, so the value cannot overflow:
    // "99999999999" gives 9999999, which is still far above what rx_piece accepts as a count.
    I32 n = 0;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
        if (n < 1000000)
            n = n * 10 + (*s - '0');
        s++;
    }
    *endp = s;
    return n;
}

// Reads at most maxlen digits and reports how many it used, so the caller knows how far to move.
// "101" gives 65.
U32 rx_scan_oct(const char* s, int maxlen, int* len)
{
    U32 v = 0;
    int i = 0;
    while (i < maxlen && s[i] >= '0' && s[i] <= '7')
        v = v * 8 + (s[i++] - '0');
    *len = i;
    return v;
}

// With no hex digit at s the result is 0 with length 0, so "\xg" becomes a zero byte followed by
// g.
U32 rx_scan_hex(const char* s, int maxlen, int* len)
{
    U32 v = 0;
    int i = 0;
    while (i < maxlen && std::isxdigit(static_cast<unsigned char>(s[i]))) {
        int c = s[i++];
        v = v * 16 + (std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    *len = i;
    return v;
}

// \cX
inline U8 rx_control(char c)
{
    // Upper case comes first so that \ca and \cA agree: 'A' is 65, and 65 ^ 64 is 1.
    if (std::islower(static_cast<unsigned char>(c)))
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return static_cast<U8>(c ^ 64);
}

// The parser descends from alternation to branch to piece to atom, and back to alternation for a
// parenthesis. A null result with PF_RETRY in the flags means that text was used up but no node
// made, as for (?i).
char* rx_alternation(bool paren, I32* flagp);
char* rx_branch(I32* flagp);
char* rx_piece(I32* flagp);
char* rx_atom(I32* flagp);
char* rx_class();

// ---- alternation: the top level or a parenthesised group ----
char* rx_alternation(bool paren, I32* flagp)
{
    // Every nested group recurses through here, so this is where the depth is checked.
    rx_check_stack();
    char* ret = nullptr;
    I32 parno = 0;
    char kind = 0;   // 0 top level, 1 capturing, or ':' '=' '!'
    I32 flags;

    *flagp = PF_HAS_WIDTH;
    if (paren) {
        if (!at_end() && *regparse == '?') {
            regparse++;
            if (at_end())
                rx_fail("unmatched () in regexp");
            kind = *regparse++;
            switch (kind) {
            case ':':
            case '=':
            case '!':
                break;
            case '$':
            case '@':
                croak("Sequence (?%c...) not implemented", kind);
            case '#':
                while (!at_end() && *regparse != ')')
                    regparse++;
                if (at_end())
                    croak("Sequence (?#... not terminated");
                rx_next_token();
                *flagp = PF_RETRY;
                return nullptr;
            default:
                regparse--;
                // The test for a zero byte is needed because strchr also finds the terminator of
                // its list. The flags are those of the whole pattern, and a change makes
                // regcomp_flags measure the text again.
                while (!at_end() && *regparse && std::strchr("iogmsx", *regparse))
                    pmflag(&regflags, *regparse++);   // the lexer's own modifier letters
                if (at_end())
                    rx_fail("unmatched () in regexp");
                if (*regparse != ')')
                    croak("Sequence (?%c...) not recognized", *regparse);
                rx_next_token();
                *flagp = PF_RETRY;
                return nullptr;
            }
        } else {
            // Groups are numbered by their opening parenthesis. regnpar is the next free number,
            // so "n < regnpar" elsewhere means that group n has been opened.
            parno = regnpar++;
            ret = rx_node_arg(RN_GROUP_OPEN, static_cast<U16>(parno));
            kind = 1;
        }
    }

    char* br = rx_branch(&flags);
    if (!br)
        return nullptr;
    // The chain runs from the group node, if there is one, through the alternatives in order to
    // the closing node.
    if (ret)
        rx_tail(ret, br);
    else
        ret = br;
    // The whole has width only if each alternative has it, so one without is enough to clear the
    // flag.
    if (!(flags & PF_HAS_WIDTH))
        *flagp &= ~PF_HAS_WIDTH;
    *flagp |= flags & PF_STAR_START;
    while (!at_end() && *regparse == '|') {
        rx_next_token();
        br = rx_branch(&flags);
        if (!br)
            return nullptr;
        rx_tail(ret, br);
        if (!(flags & PF_HAS_WIDTH))
            *flagp &= ~PF_HAS_WIDTH;
        *flagp |= flags & PF_STAR_START;
    }

    char* ender;
    switch (kind) {
    case 0: ender = rx_node(RN_FINISH); break;
    case 1: ender = rx_node_arg(RN_GROUP_CLOSE, static_cast<U16>(parno)); break;
    case ':': ender = rx_node(RN_EMPTY); break;
    default:
        ender = rx_node(RN_RETURN);
        *flagp &= ~PF_HAS_WIDTH;
        break;
    }
    // First the last alternative gets the ender as its link, then the loop ties the end of each
    // alternative's contents to it. For "a|b" the nodes are ALT at 1, a literal at 5, ALT at 11, a
    // literal at 15 and FINISH at 21: both ALT links are 10, and the literals get 16 and 6.
    rx_tail(ret, ender);
    if (!sizing())
        for (br = ret; br; br = regnext(br))
            rx_op_tail(br, ender);

    if (kind == '=' || kind == '!') {
        // Inserted after the inner links are set, since they move along unchanged. The body ends
        // in RN_RETURN, which has no link, so the way on past the look-ahead is the link of the
        // inserted node.
        rx_insert(kind == '=' ? RN_AHEAD : RN_NOT_AHEAD, ret);
        rx_tail(ret, rx_node(RN_EMPTY));
    }

    if (paren) {
        // at_end comes first, as rx_next_token would hand back the end of the text.
        if (at_end() || *rx_next_token() != ')')
            rx_fail("unmatched () in regexp");
    } else if (!at_end()) {
        rx_fail(*regparse == ')' ? "unmatched () in regexp" : "junk on end of regexp");
    }
    return ret;
}

// ---- one alternative: a sequence of pieces ----
char* rx_branch(I32* flagp)
{
    I32 flags;
    char* chain = nullptr;
    *flagp = 0;
    // The first piece directly follows this node as its operand; the node's own link is left for
    // the next alternative or the ender.
    char* ret = rx_node(RN_ALT);
    rx_skip_space();
    while (!at_end() && *regparse != '|' && *regparse != ')') {
        char* latest = rx_piece(&flags);
        if (!latest) {
            // A part such as (?i) gave no node but moved regparse on, so the loop goes on and does
            // not stall.
            if (flags & PF_RETRY)
                continue;
            return nullptr;
        }
        *flagp |= flags & PF_HAS_WIDTH;
        // Only the first piece can say how the alternative starts, so PF_STAR_START of later
        // pieces is dropped.
        if (!chain) {
            *flagp |= flags & PF_STAR_START;
        } else {
            regnaughty++;
            rx_tail(chain, latest);
        }
        chain = latest;
    }
    // An empty alternative, as in "(|a)", still gets an operand node, which rx_alternation can
    // then link to the ender.
    if (!chain)
        rx_node(RN_EMPTY);
    return ret;
}

// ---- an atom and its quantifier ----
char* rx_piece(I32* flagp)
{
    I32 flags;
    char* origparse = regparse;
    char* ret = rx_atom(&flags);
    if (!ret) {
        *flagp = flags & PF_RETRY;
        return nullptr;
    }
    rx_skip_space();   // a (?#...) between the atom and its quantifier

    if (at_end() || !is_quantifier(regparse)) {
        *flagp = flags;
        return ret;
    }

    I32 min, max;
    char op = *regparse;
    bool counted = op == '{';
    if (counted) {
        // "{3}" sets both bounds to 3, "{3,}" leaves the upper one open and "{3,5}" reads both.
        const char* s = regparse + 1;
        min = rx_decimal(s, &s);
        bool open_max = false;
        if (*s == ',') {
            s++;
            open_max = !std::isdigit(static_cast<unsigned char>(*s));
            max = open_max ? REPEAT_INFINITE : rx_decimal(s, &s);
        } else {
            max = min;
        }
        regparse = const_cast<char*>(s);   // at the '}'
        rx_next_token();
        // 32767 itself means "no upper bound" in the count fields.
        if (min >= REPEAT_INFINITE || (max >= REPEAT_INFINITE && !open_max))
            rx_fail("Quantifier in {,} bigger than 32766");
        *flagp = min > 0 ? PF_HAS_WIDTH : 0;
    } else {
        rx_next_token();
        min = op == '+' ? 1 : 0;
        max = op == '?' ? 1 : REPEAT_INFINITE;
        *flagp = op == '+' ? PF_HAS_WIDTH : PF_STAR_START;
    }
    if (max != 0 && max < min)
        croak("Can't do {n,m} with n > m");

    // Only "10 or more" matters (the expensive mark); nested loops double
    // the count, so it is held far below overflow.
    if (regnaughty > 1000000)
        regnaughty = 1000000;
    // A simple operand is a single node and gets a loop that needs no way back. A "?" after such
    // an operand is treated as a count from 0 to 1.
    if ((flags & PF_SIMPLE) && !counted && op == '*') {
        regnaughty += 4;
        rx_insert(RN_STAR_SIMPLE, ret);
    } else if ((flags & PF_SIMPLE) && !counted && op == '+') {
        regnaughty += 3;
        rx_insert(RN_PLUS_SIMPLE, ret);
    } else if (flags & PF_SIMPLE) {
        regnaughty += 2 + regnaughty / 2;
        rx_insert(RN_COUNT_SIMPLE, ret);
    } else {
        // The operand chain has to end in RN_COUNT_STEP before the loop node goes in front, so
        // that the step moves along with it. Only then is the loop node linked past the group.
        // "(a*)*" costs 4 for the inner star and 2 * 4 + 4 = 12 in all, enough to be marked
        // expensive.
        regnaughty = 2 * regnaughty + 4;
        rx_tail(ret, rx_node(RN_COUNT_STEP));
        rx_insert(RN_COUNT_GROUP, ret);
        rx_tail(ret, rx_node(RN_EMPTY));
    }
    if (min > 0)
        *flagp |= PF_HAS_WIDTH;
    // Nodes of kind 10 are those rx_insert made 8 bytes long, with room for both counts. While
    // sizing, ret is regdummy and holds no counts.
    if (!sizing() && regkind[OP_OF(ret)] == 10) {
        ARG1_SET(ret, static_cast<U16>(min));
        ARG2_SET(ret, static_cast<U16>(max));
    }

    // Noted in the emitting pass only, as sizing may run more than once. "(a*)*" is such a case:
    // its body can match without consuming anything. The text is copied for the message given
    // later.
    if (dowarn && !sizing() && !(flags & PF_HAS_WIDTH) && max > 10000)
        rx_warnings->emplace_back(origparse, regparse - origparse);

    if (!at_end() && *regparse == '?') {
        rx_next_token();
        // The link of the new node leads to the quantifier 4 bytes on, so a later rx_tail from ret
        // passes through it and sets the quantifier's link.
        rx_insert(RN_LAZY, ret);
        rx_tail(ret, ret + 4);
    }
    // One quantifier with its optional "?" is the limit, so "a**" and "a{2}{3}" fail here.
    if (!at_end() && is_quantifier(regparse))
        rx_fail("nested *?+ in regexp");
    return ret;
}

char* rx_literal_run(I32* flagp);

char* rx_atom(I32* flagp)
{
    I32 flags = 0;
    char* ret;
    *flagp = 0;

tryagain:
    // flags still holds PF_RETRY when control comes back here after a group without nodes, which
    // the cases for '|' and ')' rely on.
    if (at_end()) {
        // Only reached after a group that produced nothing.
        *flagp |= PF_RETRY;
        return nullptr;
    }
    switch (*regparse) {
    case '^':
        rx_next_token();
        // Multi-line mode is tested first and wins when both m and s are given; '$' below does the
        // same.
        ret = rx_node(regflags & PATFLAG_MULTI_LINE           ? RN_LINE_START_MULTI
                      : regflags & PATFLAG_DOT_MATCHES_NEWLINE ? RN_TEXT_START
                                                               : RN_LINE_START);
        break;
    case '$':
        rx_next_token();
        ret = rx_node(regflags & PATFLAG_MULTI_LINE           ? RN_LINE_END_MULTI
                      : regflags & PATFLAG_DOT_MATCHES_NEWLINE ? RN_TEXT_END
                                                               : RN_LINE_END);
        break;
    case '.':
        rx_next_token();
        ret = rx_node(regflags & PATFLAG_DOT_MATCHES_NEWLINE ? RN_DOT_ALL : RN_DOT);
        regnaughty++;
        *flagp |= PF_HAS_WIDTH | PF_SIMPLE;
        break;
    case '[':
        // A plain step, not rx_next_token: a space or '#' after the bracket belongs to the class
        // even under x.
        regparse++;
        ret = rx_class();
        *flagp |= PF_HAS_WIDTH | PF_SIMPLE;
        break;
    case '(':
        rx_next_token();
        ret = rx_alternation(true, &flags);
        if (!ret) {
            if (flags & PF_RETRY)
                goto tryagain;
            return nullptr;
        }
        *flagp |= flags & (PF_HAS_WIDTH | PF_STAR_START);
        break;
    case '|':
    case ')':
        // Only legal after something like "(?i)" that ends its alternative. rx_branch stops before
        // these characters itself, so otherwise they cannot get here.
        if (flags & PF_RETRY) {
            *flagp |= PF_RETRY;
            return nullptr;
        }
        croak("internal urp in regexp at /%s/", regparse);
    case '?':
    case '+':
    case '*':
        rx_fail("?+* follows nothing in regexp");
    case '#':
        if (extended()) {
            while (!at_end() && *regparse != '\n')
                regparse++;
            rx_skip_space();
            flags = PF_RETRY;
            goto tryagain;
        }
        return rx_literal_run(flagp);
    case '\\':
        // A backslash at the end of the text and one before a real zero byte both give '\0' here;
        // the case below tells them apart by position.
        switch (regparse + 1 < regxend ? regparse[1] : '\0') {
        case 'A': regparse++; rx_next_token(); ret = rx_node(RN_TEXT_START); *flagp |= PF_SIMPLE; break;
        case 'G': regparse++; rx_next_token(); ret = rx_node(RN_LAST_POS); *flagp |= PF_SIMPLE; break;
        case 'Z': regparse++; rx_next_token(); ret = rx_node(RN_TEXT_END); *flagp |= PF_SIMPLE; break;
        case 'b': regparse++; rx_next_token(); ret = rx_node(RN_WORD_EDGE); *flagp |= PF_SIMPLE; break;
        case 'B': regparse++; rx_next_token(); ret = rx_node(RN_NOT_WORD_EDGE); *flagp |= PF_SIMPLE; break;
        case 'w': regparse++; rx_next_token(); ret = rx_node(RN_WORD); *flagp |= PF_HAS_WIDTH | PF_SIMPLE; break;
        case 'W': regparse++; rx_next_token(); ret = rx_node(RN_NOT_WORD); *flagp |= PF_HAS_WIDTH | PF_SIMPLE; break;
        case 's': regparse++; rx_next_token(); ret = rx_node(RN_SPACE); *flagp |= PF_HAS_WIDTH | PF_SIMPLE; break;
        case 'S': regparse++; rx_next_token(); ret = rx_node(RN_NOT_SPACE); *flagp |= PF_HAS_WIDTH | PF_SIMPLE; break;
        case 'd': regparse++; rx_next_token(); ret = rx_node(RN_DIGIT); *flagp |= PF_HAS_WIDTH | PF_SIMPLE; break;
        case 'D': regparse++; rx_next_token(); ret = rx_node(RN_NOT_DIGIT); *flagp |= PF_HAS_WIDTH | PF_SIMPLE; break;
        case '1': case '2': case '3': case '4': case '5':
        case '6': case '7': case '8': case '9': {
            const char* end;
            I32 num = rx_decimal(regparse + 1, &end);
            // One digit is a backreference in any case, more digits only if that group has been
            // opened. With fewer than ten groups "\10" goes to the literal code and is read as
            // octal, character 8.
            if (num < 10 || num < regnpar) {
                // Tells the optimiser that what a group captured matters later in the pattern.
                regsawback = 1;
                ret = rx_node_arg(RN_BACKREF, static_cast<U16>(num));
                *flagp |= PF_HAS_WIDTH;
                // Back on the last digit, so that rx_next_token steps over it and skips what
                // follows.
                regparse = const_cast<char*>(end) - 1;
                rx_next_token();
                break;
            }
            return rx_literal_run(flagp);
        }
        case '\0':
            if (regparse + 1 >= regxend)
                rx_fail("trailing \\ in regexp");
            return rx_literal_run(flagp);
        default:
            return rx_literal_run(flagp);
        }
        break;
    default:
        return rx_literal_run(flagp);
    }
    return ret;
}

// A run of literal characters, up to 127 in one node.
char* rx_literal_run(I32* flagp)
{
    char* ret = rx_node(RN_LITERAL);
    rx_byte(0);   // length, written at the end
    I32 len = 0;
    char* p = regparse;
    // The length must fit one byte. A longer text simply continues in the next literal node, and
    // the optimiser joins neighbours again.
    while (len < 127 && p < regxend) {
        char* oldp = p;
        U8 ender;
        switch (*p) {
        case '^': case '$': case '.': case '[': case '(': case ')': case '|':
            goto loopdone;
        case '\\':
            switch (p + 1 < regxend ? p[1] : '\0') {
            // These escapes are nodes of their own; the run ends before the backslash and rx_atom
            // handles them next.
            case 'A': case 'B': case 'D': case 'G': case 'S': case 'W': case 'Z':
            case 'b': case 'd': case 's': case 'w':
                goto loopdone;
            case 'n': ender = '\n'; p += 2; break;
            case 'r': ender = '\r'; p += 2; break;
            case 't': ender = '\t'; p += 2; break;
            case 'f': ender = '\f'; p += 2; break;
            case 'e': ender = 27; p += 2; break;
            case 'a': ender = 7; p += 2; break;
            case 'x': {
                int n;
                ender = static_cast<U8>(rx_scan_hex(p + 2, 2, &n));
                p += 2 + n;
                break;
            }
            case 'c':
                p += 2;
                ender = p < regxend ? rx_control(*p++) : rx_control('\0');
                break;
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': {
                // An escape that starts with 0 is octal and no reference. For the rest the test
                // has to agree with the one in rx_atom, which decides the same question at the
                // start of a piece.
                if (p[1] != '0') {
                    if (!std::isdigit(static_cast<unsigned char>(p[2])))
                        goto loopdone;   // a one-digit backreference
                    const char* end;
                    if (rx_decimal(p + 1, &end) < regnpar)
                        goto loopdone;   // a backreference
                }
                // With no group 81, "\81" is the character 8 followed by a plain 1.
                if (p[1] == '8' || p[1] == '9') {
                    ender = static_cast<U8>(p[1]);   // not an octal digit: itself
                    p += 2;
                    break;
                }
                int n;
                ender = static_cast<U8>(rx_scan_oct(p + 1, 3, &n));
                p += 1 + n;
                break;
            }
            case '\0':
                if (p + 1 >= regxend)
                    rx_fail("trailing \\ in regexp");
                ender = 0;
                p += 2;
                break;
            default:
                ender = static_cast<U8>(p[1]);
                p += 2;
                break;
            }
            break;
        default:
            if (extended()) {
                if ((*p >= 9 && *p <= 13) || *p == ' ') {
                    p++;
                    continue;
                }
                if (*p == '#') {
                    while (p < regxend && *p != '\n')
                        p++;
                    if (p < regxend)
                        p++;
                    continue;
                }
            }
            ender = static_cast<U8>(*p++);
            break;
        }
        // Under i the node holds lower case, so "AbC" is stored as "abc", and the strings taken
        // from it for searching are in lower case as well.
        if (folding() && std::isupper(ender))
            ender = static_cast<U8>(std::tolower(ender));
        // A quantifier applies to the last character alone. If others came before it, p goes back
        // and that character starts a new node: "abc*" becomes "ab" and then "c*". If it is the
        // first, it forms the node by itself.
        if (p < regxend && is_quantifier(p)) {
            if (len) {
                p = oldp;
            } else {
                len++;
                rx_byte(static_cast<char>(ender));
            }
            break;
        }
        rx_byte(static_cast<char>(ender));
        len++;
    }
loopdone:
    regparse = p;
    rx_skip_space();
    if (len > 0)
        *flagp |= PF_HAS_WIDTH;
    // A single character can use the simple loops in rx_piece.
    if (len == 1)
        *flagp |= PF_SIMPLE;
    // While sizing, ret is regdummy, which has no operand to write to.
    if (!sizing())
        *OPERAND(ret) = static_cast<char>(len);
    rx_byte('\0');
    return ret;
}

// Adds c (and, under i, its lower-case form) to the class.
void rx_class_add(char* bits, U8 def, U8 c)
{
    rx_class_set(bits, def, c);
    if (folding() && std::isupper(c))
        rx_class_set(bits, def, static_cast<U8>(std::tolower(c)));
}

// [...]; regparse is just after the '['.
char* rx_class()
{
    char* ret = rx_node(RN_CLASS);
    U8 def = 255;
    if (!at_end() && *regparse == '^') {
        regnaughty++;
        regparse++;
        def = 0;
    }
    // While sizing this is just regdummy's address, and rx_class_set leaves it alone. In the
    // emitting pass it must be taken before the 32 bytes go out, since rx_byte moves regcode past
    // them.
    char* bits = regcode;   // the bitmap follows the header directly
    for (int i = 0; i < 32; i++)
        rx_byte(static_cast<char>(def));

    int range_from = -1;   // start of a pending range
    bool first = true;
    // A ']' right after the bracket or after '^' is a member, so "[]a]" holds ']' and 'a'.
    while (!at_end() && (first || *regparse != ']')) {
        first = false;
        U8 c = static_cast<U8>(*regparse++);
        if (c == '\\' && !at_end()) {
            c = static_cast<U8>(*regparse++);
            int cls = 0;   // 1 \w, 2 \W, 3 \s, 4 \S, 5 \d, 6 \D
            switch (c) {
            case 'w': cls = 1; break;
            case 'W': cls = 2; break;
            case 's': cls = 3; break;
            case 'S': cls = 4; break;
            case 'd': cls = 5; break;
            case 'D': cls = 6; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'f': c = '\f'; break;
            case 'e': c = 27; break;
            case 'a': c = 7; break;
            case 'b': c = 8; break;
            case 'x': {
                int n;
                c = static_cast<U8>(rx_scan_hex(regparse, 2, &n));
                regparse += n;
                break;
            }
            case 'c':
                c = rx_control(at_end() ? '\0' : *regparse++);
                break;
            case '0': case '1': case '2': case '3':
            case '4': case '5': case '6': case '7': {
                int n;
                // The first digit has already been read, so the scan starts one back and regparse
                // moves n - 1. For "\012" n is 3 and two more digits are passed.
                c = static_cast<U8>(rx_scan_oct(regparse - 1, 3, &n));
                regparse += n - 1;
                break;
            }
            default:
                break;
            }
            // A set such as \d cannot begin a range, so in "[\d-z]" the '-' is an ordinary member.
            if (cls) {
                if (range_from >= 0) {
                    // "a-\d": the '-' was not a range after all
                    rx_class_add(bits, def, static_cast<U8>(range_from));
                    rx_class_add(bits, def, '-');
                    range_from = -1;
                }
                for (int ch = 0; ch < 256; ch++) {
                    bool in;
                    switch (cls) {
                    case 1: in = rx_isword(ch); break;
                    case 2: in = !rx_isword(ch); break;
                    case 3: in = std::isspace(ch); break;
                    case 4: in = !std::isspace(ch); break;
                    case 5: in = ch >= '0' && ch <= '9'; break;
                    default: in = !(ch >= '0' && ch <= '9'); break;
                    }
                    if (in)
                        rx_class_set(bits, def, static_cast<U8>(ch));
                }
                continue;
            }
        }
        if (range_from >= 0) {
            // The ends are compared as byte values: "z-a" is refused and "a-a" is a range of one.
            if (range_from > c)
                rx_fail("invalid [] range in regexp");
            for (int ch = range_from; ch <= c; ch++)
                rx_class_add(bits, def, static_cast<U8>(ch));
            range_from = -1;
            continue;
        }
        // A '-' just before the closing bracket is a member, as in "[a-]". Otherwise c is held
        // back until the other end of the range has been read.
        if (regxend - regparse >= 2 && *regparse == '-' && regparse[1] != ']') {
            regparse++;
            range_from = c;
            continue;
        }
        rx_class_add(bits, def, c);
    }
    if (range_from >= 0) {
        rx_class_add(bits, def, static_cast<U8>(range_from));
        rx_class_add(bits, def, '-');
    }
    if (at_end() || *regparse != ']')
        rx_fail("unmatched [] in regexp");
    rx_next_token();
    return ret;
}

// ---- the optimiser ----

// The literal node's text as a new string.
SV* rx_literal_sv(char* node)
{
    const char* s = OPERAND(node);
    // The length byte is used, so zero bytes inside the text are kept.
    return newSVpv(s + 1, static_cast<U8>(*s));
}

// Prepares a start or must string for the fast search.
void rx_prepare(SV* sv, bool compile, bool fold_it)
{
    // Without a table the string still gets the Boyer-Moore type, whose body holds fields such as
    // BmUSEFUL; fbm_instr then falls back to ninstr.
    if (compile)
        fbm_compile(sv, fold_it);
    else
        sv_upgrade(sv, SVt_PVBM);
}

// What it leaves null, -1 or 0 means "not known", so the matcher has to try without that hint.
void rx_optimise(regexp* r, bool fold_it)
{
    r->start_string = nullptr;
    r->start_class = nullptr;
    r->anchor_flags = 0;
    r->must_string = nullptr;
    r->must_offset = -1;
    r->min_length = 0;
    r->expensive = regnaughty >= 10;

    // The first node follows the magic byte at offset 0. With a single alternative its link leads
    // straight to RN_FINISH.
    char* scan = r->nodes + 1;
    if (OP_OF(regnext(scan)) != RN_FINISH)
        return;   // several top-level alternatives: nothing is certain

    // Step over what does not change what a match starts with.
    char* first = NEXTOPER(scan);
    bool saw_open = false, saw_plus = false;
    for (;;) {
        U8 op = OP_OF(first);
        if (op == RN_GROUP_OPEN)
            saw_open = true;
        else if (op == RN_PLUS_SIMPLE)
            saw_plus = true;
        else if (!((op == RN_ALT && OP_OF(regnext(first)) != RN_ALT) || op == RN_LAZY ||
                   (regkind[op] == 10 && ARG1(first) > 0)))
            break;
        // A step of 4 plus the argument size leads to the first node inside: 6 for an opening
        // group, 8 for a counted loop, 4 for the others.
        first += regarglen[op] + 4;
    }

    // What every match begins with.
    for (;;) {
        // An anchor does not end the search, so "^abc" yields both the anchor flag and the start
        // string "abc".
        U8 op = OP_OF(first);
        if (op == RN_LITERAL) {
            r->start_string = rx_literal_sv(first);
            STRLEN n = SvCUR(r->start_string);
            // A table for one character pays only if study is in use or case is ignored; longer
            // strings get one anyway.
            rx_prepare(r->start_string, n > 1 || (n > 0 && (sawstudy || fold_it)), fold_it);
        } else if (in_simple_tail(op) || op == RN_WORD_EDGE || op == RN_NOT_WORD_EDGE) {
            r->start_class = first;
        } else if (regkind[op] == 1) {
            r->anchor_flags = ANCHOR_START;
            first = NEXTOPER(first);
            continue;
        } else if (op == RN_STAR_SIMPLE && !(r->anchor_flags & ANCHOR_START) &&
                   (OP_OF(NEXTOPER(first)) == RN_DOT || OP_OF(NEXTOPER(first)) == RN_DOT_ALL)) {
            // A pattern that starts with ".*" would already have covered later starts from the
            // first one, so it is treated as anchored.
            r->anchor_flags = ANCHOR_START | ANCHOR_IMPLICIT;
            first = NEXTOPER(first);
            continue;
        }
        break;
    }
    // For "a+b", if the match fails from the first a of a run, starting at the next a of it cannot
    // help. With a group and a backreference the captured length could matter, so the flag is then
    // left off.
    if (saw_plus && (!saw_open || !regsawback))
        r->anchor_flags |= ANCHOR_SKIP_RUN;

    // The longest literal every match contains.
    // Offsets stay relative to an unknown base once a variable-width node
    // has passed, so that adjacency of literals can still be tested.
    std::string current, longest;
    // current is the run being built and longest the best finished one; each keeps its offset and
    // whether that offset counts from the start of the match.
    I32 cur_off = 0, long_off = 0;
    bool cur_known = true, long_known = true, known = true;
    I32 offset = 0, min = 0;
    char* ender = nullptr;   // the node that ends the current run
    scan = NEXTOPER(scan);   // the top-level sequence (first may sit inside a loop)
    while (OP_OF(scan) != RN_FINISH) {
        U8 op = OP_OF(scan);
        if (op == RN_ALT && OP_OF(regnext(scan)) == RN_ALT) {
            // The alternatives are skipped as a whole: no single one of them has to match, so
            // neither their text nor their length counts.
            offset = -30000;
            known = false;
            while (OP_OF(scan) == RN_ALT)
                scan = regnext(scan);
        } else if (op == RN_ALT) {
            scan = NEXTOPER(scan);
            continue;
        } else if (op == RN_NOT_AHEAD) {
            // The text of a negative look-ahead must not be there, so it is no use as a required
            // string.
            offset = -30000;
            known = false;
            scan = regnext(scan);
        } else if (op == RN_LITERAL) {
            I32 len = static_cast<U8>(*OPERAND(scan));
            const char* text = OPERAND(scan) + 1;
            char* after = regnext(scan);
            // Closing a group does not separate text: in "(ab)c" the literals meet at offset 2 and
            // join to "abc".
            while (OP_OF(after) == RN_GROUP_CLOSE)
                after = regnext(after);
            min += len;
            // The literal begins exactly where the current run stops. A separate one replaces the
            // run only if it is longer, or equally long once offsets are unknown.
            if (offset - cur_off == static_cast<I32>(current.size())) {
                current.append(text, len);
                offset += len;
                ender = after;
            } else if (len >= static_cast<I32>(current.size()) + (known ? 1 : 0)) {
                current.assign(text, len);
                cur_off = offset;
                cur_known = known;
                offset += len;
                ender = after;
            } else {
                offset += len;
                ender = scan;
            }
            scan = after;
        } else if (in_list(varies, op)) {
            offset = -30000;
            known = false;
            if (current.size() > longest.size()) {
                longest = current;
                long_off = cur_off;
                long_known = cur_known;
            }
            current.clear();
            // Only repeats of one character add to the minimum, so "a{3}" adds 3 while a repeated
            // group adds nothing. The result may be too low but not too high.
            if (op == RN_PLUS_SIMPLE && one_char(NEXTOPER(scan)))
                min++;
            else if (regkind[op] == 10 && one_char(scan + 8))
                min += ARG1(scan);
            scan = regnext(scan);
        } else if (in_list(simple, op)) {
            // The width is one, so offsets stay known while the run is broken: in "ab.cd" the runs
            // are "ab" at 0 and "cd" at 3.
            offset++;
            min++;
            if (current.size() > longest.size()) {
                longest = current;
                long_off = cur_off;
                long_known = cur_known;
            }
            current.clear();
            scan = regnext(scan);
        } else {
            scan = regnext(scan);
        }
        if (!scan)
            break;
    }
    bool tail = false;
    // The last run gets one extra point when a node of kind 4 follows it, so it wins a tie against
    // an earlier run. tail then limits the search for it to the end of the text.
    if (current.size() + (ender && regkind[OP_OF(ender)] == 4 ? 1 : 0) > longest.size()) {
        longest = current;
        long_off = cur_off;
        long_known = cur_known;
        tail = ender && regkind[OP_OF(ender)] == 4;
    } else {
        current.clear();
    }

    // A string already contained in the start string would be searched for twice without ruling
    // anything out.
    if (!longest.empty() &&
        (!r->start_string ||
         !ninstr(SvPVX(r->start_string), SvEND(r->start_string), longest.data(), longest.data() + longest.size()))) {
        SV* must = newSVpv(longest.data(), static_cast<STRLEN>(longest.size()));
        r->must_string = must;
        r->must_offset = long_known ? long_off : -1;
        // At the tail even one character needs a table, because fbm_instr looks at SVF_BM_TAIL
        // only when SVF_BM_VALID is set. The type has to be in place before BmUSEFUL is written.
        bool at_tail = ender && regkind[OP_OF(ender)] == 4;
        rx_prepare(must, longest.size() > 1 || sawstudy || fold_it || at_tail, fold_it);
        BmUSEFUL(must) = 100;
        if (tail)
            SvFLAGS_on(must, SVF_BM_TAIL);
    }
    r->min_length = min;
}

// One pass over the text; returns false when the compile yields nothing.
bool rx_pass(char* exp)
{
    I32 flags;
    // Each pass starts from the same state, or the measured and emitted programs could differ. The
    // magic byte takes offset 0, which puts the first node on an odd offset without a fill byte.
    regparse = exp;
    regnaughty = 0;
    regsawback = 0;
    regnpar = 1;
    rx_byte(static_cast<char>(PROGRAM_MAGIC));
    return rx_alternation(false, &flags) != nullptr;
}

} // namespace

// ---- entry points ----

regexp* regcomp_flags(char* exp, char* xend, U16* pmflags)
{
    if (!exp)
        croak("NULL regexp argument");

    RxStackArm arm;
    std::vector<std::string> warnings;
    rx_warnings = &warnings;
    regflags = *pmflags;
    STRLEN len = static_cast<STRLEN>(xend - exp);
    // What a failed compile must release (locals: a warning handler may
    // compile patterns of its own before this one is finished).
    char* text = savepvn(exp, len);
    regexp* r = nullptr;
    regprecomp = text;
    regxend = text + len;

    try {
        // Sizing: repeated when (?imsx) changed the flags, so that the
        // emitting pass parses exactly the text that was measured.
        U16 before;
        do {
            // In "a b(?x)" the first pass counts the space as text; only the second, begun with x
            // on, measures what will be emitted.
            before = regflags;
            regsize = 0;
            regcode = &regdummy;
            if (!rx_pass(text)) {
                safefree(text);
                regprecomp = nullptr;
                rx_warnings = nullptr;
                return nullptr;
            }
        } while (regflags != before);
        if (regsize >= 32767)
            rx_fail("regexp too big");

        size_t size = offsetof(regexp, nodes) + static_cast<size_t>(regsize) + 1;
        r = static_cast<regexp*>(safemalloc(size));
        // Just the header is cleared. That gives pregfree null pointers for whatever has not been
        // built when an error strikes.
        std::memset(r, 0, offsetof(regexp, nodes));
        r->pattern_text_len = static_cast<I32>(len);

        rx_program = r->nodes;
        rx_program_end = r->nodes + regsize;
        regcode = r->nodes;
        rx_pass(text);

        *pmflags = regflags;
        bool fold_it = regflags & PATFLAG_IGNORE_CASE;
        rx_optimise(r, fold_it);
        r->fold_case = fold_it;
        r->paren_count = static_cast<U32>(regnpar - 1);
        // One entry more than there are groups, since the groups count from 1.
        r->group_start = Newz<char*>(static_cast<size_t>(regnpar));
        r->group_end = Newz<char*>(static_cast<size_t>(regnpar));
        rx_program = rx_program_end = nullptr;
        rx_warnings = nullptr;

        // A handler may throw here. pattern_text is still null then, so the catch block frees the
        // text once and not twice; only after the warnings does the record own it.
        for (const std::string& piece : warnings)
            warn("%.*s matches null string many times", static_cast<int>(piece.size()), piece.data());
        r->pattern_text = text;
        // Set again because a handler may have compiled another pattern meanwhile.
        regprecomp = text;
        return r;
    } catch (...) {
        // The error left the partial record unreachable: release it here.
        pregfree(r);
        safefree(text);
        regprecomp = nullptr;
        rx_program = rx_program_end = nullptr;
        rx_warnings = nullptr;
        // Back in the sizing state, so that the global does not keep pointing into the freed
        // record.
        regcode = &regdummy;
        throw;
    }
}

regexp* pregcomp(char* exp, char* xend, PMOP* pm)
{
    if (!exp)
        croak("NULL regexp argument");
    // Works on a copy, so the operator's flags stay as they were if the compile throws or yields
    // nothing.
    U16 flags = pm->op_pmflags;
    regexp* r = regcomp_flags(exp, xend, &flags);
    if (r)
        pm->op_pmflags = flags;
    return r;
}

void pregfree(regexp* r)
{
    if (!r)
        return;
    // start_class is not released: it points into the node program, which goes with the record
    // itself.
    safefree(r->pattern_text);
    safefree(r->subject_copy);
    if (r->start_string)
        sv_free(r->start_string);
    if (r->must_string)
        sv_free(r->must_string);
    safefree(r->group_start);
    safefree(r->group_end);
    safefree(r);
}

char* regnext(char* p)
{
    // A zero link ends a chain. regdummy also yields null, so code that walks chains finds nothing
    // to follow while sizing.
    if (!p || p == &regdummy)
        return nullptr;
    I16 off = NEXT_OF(p);
    return off ? p + off : nullptr;
}

} // namespace zarn
