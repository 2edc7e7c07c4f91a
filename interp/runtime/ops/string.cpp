// The string room: the string operators (concatenation, stringification,
// comparison, length, ord/chr, case mapping, quotemeta, repetition), the
// string functions (substr, vec, index, crypt, chop/chomp, tr///, pos),
// sprintf, and the string engines several rooms call (runtime/ops/string.h):
// tr///, vec assignment, chop and chomp, the bitwise string operators
// and the key/value walk.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <crypt.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "compiler/op_build.h"
#include "compiler/opcode.h"
#include "regex/regcomp.h"
#include "runtime/cx.h"
#include "runtime/ops/string.h"
#include "runtime/pp.h"
#include "support/diag.h"
#include "values/callout.h"
#include "values/overload.h"

namespace zarn {

namespace {

template <class F>
OP* compare_str(int method, F f) {
    if (binary_overloaded(method))
        return op->op_next;
    auto [sp, left, right] = binary_operands();
    return result_at(1, pp_bool(f(left, right)));
}

// The scalar that a case function works on: a pad temporary is changed in
// place, anything else is copied into the target first.
SV* case_subject() {
    SV* sv = *stack_sp;
    if (!SvPADTMP(sv)) {
        SV* targ = pp_targ();
        sv_setsv(targ, sv);   // may run a call-out (a tied value's FETCH)
        sv = targ;
        *stack_sp = targ;
    }
    STRLEN len;
    SvPV_force(sv, len);
    return sv;
}

} // namespace

OP* pp_concat() {
    if (binary_overloaded(AMG_CONCAT))
        return op->op_next;
    auto [sp, left, right] = binary_operands();
    SV* targ = pp_binary_targ(sp);
    STRLEN rlen;
    const char* r = SvPV(right, rlen);
    // Copied when the target is the right operand ($x .= $x: appending moves
    // the buffer being read) and when reading the left one may run code (a
    // FETCH, a warning's hook) that could assign to it.
    std::string rcopy;
    if (targ == right || sv_read_may_call_out(left)) {
        rcopy.assign(r, rlen);
        r = rcopy.data();
    }
    if (targ != left) {
        STRLEN llen;
        const char* l = SvPV(left, llen);
        sv_setpvn(targ, l, llen);
    } else {
        if (SvGMAGICAL(targ))
            mg_get(targ);
        if (!SvOK(targ))
            sv_setpvn(targ, "", 0);   // $x .= ... on an undefined $x: no warning
    }
    sv_catpvn(targ, r, rlen);
    return set_targ_at(1, targ);
}

OP* pp_stringify() {
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    STRLEN len;
    const char* s = SvPV(*sp, len);
    sv_setpvn(targ, s, len);
    return set_targ_at(0, targ);
}

OP* pp_seq() { return compare_str(AMG_SEQ, [](SV* l, SV* r) { return sv_eq(l, r); }); }
OP* pp_sne() { return compare_str(AMG_SNE, [](SV* l, SV* r) { return !sv_eq(l, r); }); }
OP* pp_slt() { return compare_str(AMG_SLT, [](SV* l, SV* r) { return sv_cmp(l, r) < 0; }); }
OP* pp_sgt() { return compare_str(AMG_SGT, [](SV* l, SV* r) { return sv_cmp(l, r) > 0; }); }
OP* pp_sle() { return compare_str(AMG_SLE, [](SV* l, SV* r) { return sv_cmp(l, r) <= 0; }); }
OP* pp_sge() { return compare_str(AMG_SGE, [](SV* l, SV* r) { return sv_cmp(l, r) >= 0; }); }

OP* pp_scmp() {
    if (binary_overloaded(AMG_SCMP))
        return op->op_next;
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    sv_setiv(targ, sv_cmp(sp[-1], sp[0]));
    return set_targ_at(1, targ);
}

OP* pp_length() {
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    sv_setiv(targ, static_cast<IV>(sv_len(*sp)));
    return set_targ_at(0, targ);
}

OP* pp_ord() {
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    STRLEN len;
    const char* s = SvPV(*sp, len);
    sv_setiv(targ, len ? static_cast<unsigned char>(*s) : 0);
    return set_targ_at(0, targ);
}

OP* pp_chr() {
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    char c = static_cast<char>(pp_iv(*sp) & 0xff);
    sv_setpvn(targ, &c, 1);
    return set_targ_at(0, targ);
}

OP* pp_ucfirst() {
    SV* sv = case_subject();
    if (SvCUR(sv) && std::islower(static_cast<unsigned char>(*SvPVX(sv))))
        *SvPVX(sv) = static_cast<char>(std::toupper(static_cast<unsigned char>(*SvPVX(sv))));
    return op->op_next;
}

OP* pp_lcfirst() {
    SV* sv = case_subject();
    if (SvCUR(sv) && std::isupper(static_cast<unsigned char>(*SvPVX(sv))))
        *SvPVX(sv) = static_cast<char>(std::tolower(static_cast<unsigned char>(*SvPVX(sv))));
    return op->op_next;
}

namespace {

// uc and lc: each letter of the subject changed to the case wanted.
template <bool upper>
OP* change_case() {
    SV* sv = case_subject();
    char* s = SvPVX(sv);
    for (STRLEN i = 0; i < SvCUR(sv); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (upper ? std::islower(c) : std::isupper(c))
            s[i] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
    }
    return op->op_next;
}

} // namespace

OP* pp_uc() { return change_case<true>(); }
OP* pp_lc() { return change_case<false>(); }

OP* pp_quotemeta() {
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    STRLEN len;
    const char* s = SvPV(*sp, len);
    std::string out;
    out.reserve(len * 2);
    for (STRLEN i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && c != '_')
            out += '\\';
        out += static_cast<char>(c);
    }
    sv_setpvn(targ, out.data(), static_cast<STRLEN>(out.size()));
    return set_targ_at(0, targ);
}

OP* pp_repeat() {
    bool list_repeat = (op->op_private & OPPRIV_LIST_REPEAT) && running_want() == WANT_LIST;
    if (!list_repeat && binary_overloaded(AMG_REPEAT))
        return op->op_next;
    IV count = pp_iv(*stack_sp);
    SV** sp = stack_sp - 1;
    if (list_repeat) {
        SV** mark = stack_base + POPMARK();
        I32 items = static_cast<I32>(sp - mark);
        if (count <= 0) {
            sp = mark;
        } else if (count > 1 && items > 0) {
            for (SV** p = mark + 1; p <= sp; ++p)
                SvFLAGS(*p) &= ~SVF_TEMP;
            // The whole stack must stay within what an I32 index (and the
            // growth's arithmetic) can reach.
            int64_t total = int64_t(items) * (count - 1);
            if (total > int64_t(INT32_MAX) - 256 - (sp - stack_base))
                croak("Out of memory during list extend");
            stack_sp = sp;
            EXTEND(sp, static_cast<int>(total));
            mark = sp - items;   // the stack may have moved
            for (IV c = 1; c < count; ++c) {
                std::memmove(sp + 1, mark + 1, sizeof(SV*) * static_cast<size_t>(items));
                sp += items;
            }
        }
        return pp_next(sp);
    }

    SV* left = *sp;
    SV* targ = left;
    if (op->op_flags & OPFLAG_STACKED_OPERAND) {
        if (SvREADONLY(left) && curcop != &compiling)
            croak("Can't x= to readonly value");
        if (SvROK(left))
            sv_unref(left);
    } else {
        targ = pp_targ();
    }
    STRLEN len;
    const char* s = SvPV(left, len);
    std::string unit;
    if (targ == left) {
        unit.assign(s, len);   // x=: growing the target moves the text being repeated
        s = unit.data();
    }
    if (count <= 0 || len == 0) {
        sv_setpvn(targ, "", 0);
    } else {
        uint64_t total = uint64_t(len) * uint64_t(count);
        if (total >= 0x7fffffffu)
            croak("Out of memory during string repeat");
        if (targ != left)
            sv_setpvn(targ, "", 0);
        char* buf = sv_grow(targ, static_cast<STRLEN>(total) + 1);
        repeatcpy(buf, s, static_cast<I32>(len), count);
        buf[total] = '\0';
        SvCUR_set(targ, static_cast<STRLEN>(total));
        SvPOK_only(targ);
    }
    return set_targ_at(1, targ);
}

// String functions: substr, vec, index and rindex, sprintf, crypt, chop
// and chomp, tr/// and pos.

namespace {

// Number of operands a function with optional ones was given.
inline I32 max_arg() { return op->op_private & 15; }

// Makes targ an lvalue proxy of kind `kind` with magic `how` for src.
void make_proxy(SV* targ, int how, char kind, SV* src)
{
    if (SvTYPE(targ) < SVt_PVLV) {
        sv_upgrade(targ, SVt_PVLV);
        sv_magic(targ, nullptr, how, nullptr, 0);
    } else if (!mg_find(targ, how)) {
        sv_magic(targ, nullptr, how, nullptr, 0);
    }
    LvTYPE(targ) = kind;
    LvTARG(targ) = src;
}

} // namespace

// ---- substr ----

OP* pp_substr()
{
    SV* targ = pp_targ();
    bool lvalue = op->op_flags & OPFLAG_MODIFIED;
    I32 arybase = curcop->cop_arybase;
    bool has_len = max_arg() >= 3;
    // Operands held as values: each conversion may call out and move the stack.
    SV** sp = stack_sp;
    SV* sv = sp[has_len ? -2 : -1];
    SV* possv = sp[has_len ? -1 : 0];
    int64_t len = has_len ? SvIV(sp[0]) : 0;
    int64_t pos_arg = SvIV(possv);
    STRLEN curlen;
    const char* s = SvPV(sv, curlen);

    int64_t pos = pos_arg - arybase;
    if (pos < 0)
        pos = pos_arg + static_cast<int64_t>(curlen);   // from the end, base not applied
    if (pos < 0 || pos > static_cast<int64_t>(curlen)) {
        if (dowarn || lvalue)
            warn("substr outside of string");
        return result_at(has_len ? 2 : 1, &sv_undef);
    }
    int64_t rest = static_cast<int64_t>(curlen) - pos;
    if (!has_len || len > rest)
        len = rest;
    else if (len < 0)
        len = rest + len < 0 ? 0 : rest + len;

    if (lvalue) {
        if (!SvGMAGICAL(sv)) {
            STRLEN n;
            s = SvPV_force(sv, n);
            SvPOK_only(sv);
        }
        make_proxy(targ, 'x', 's', sv);
        LvTARGOFF(targ) = static_cast<I32>(pos);
        LvTARGLEN(targ) = static_cast<I32>(len);
    }
    sv_setpvn(targ, s + pos, static_cast<STRLEN>(len));
    return result_at(has_len ? 2 : 1, targ);
}

// ---- vec ----

// The value of the `bits`-wide unit at bit `offset` of the string.
static U32 vec_read(const unsigned char* s, STRLEN len, int64_t offset, I32 bits)
{
    if (offset < 0 || bits < 1)
        return 0;
    int64_t needed = (offset + bits + 7) / 8;
    int64_t at = offset / 8;
    if (needed <= static_cast<int64_t>(len)) {
        if (bits < 8)
            return (s[at] >> (offset % 8)) & ((1u << bits) - 1);
        if (bits == 8)
            return s[at];
        if (bits == 16)
            return (U32(s[at]) << 8) | s[at + 1];
        if (bits == 32)
            return (U32(s[at]) << 24) | (U32(s[at + 1]) << 16) | (U32(s[at + 2]) << 8) | s[at + 3];
        return 0;
    }
    // Partly beyond the end: the bytes that exist, in their places.
    if (bits == 16)
        return at < static_cast<int64_t>(len) ? U32(s[at]) << 8 : 0;
    if (bits == 32) {
        U32 v = 0;
        for (int k = 0; k < 4; ++k)
            if (at + k < static_cast<int64_t>(len))
                v |= U32(s[at + k]) << (24 - 8 * k);
        return v;
    }
    return 0;
}

OP* pp_vec()
{
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    SV* src = sp[-2];   // held as values: a conversion may move the stack
    SV* offsetsv = sp[-1];
    I32 bits = SvIV(sp[0]);
    I32 offset = SvIV(offsetsv);
    STRLEN len;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(SvPV(src, len));
    int64_t bitoff = int64_t(offset) * bits;
    U32 value = vec_read(s, len, bitoff, bits);

    if (op->op_flags & OPFLAG_MODIFIED) {
        make_proxy(targ, 'v', 'v', src);
        LvTARGOFF(targ) = bitoff;   // 2**31 bits and beyond too
        LvTARGLEN(targ) = bits;
    }
    if (value <= 0x7fffffffu)
        sv_setiv(targ, static_cast<IV>(value));
    else
        sv_setnv(targ, static_cast<NV>(value));
    return result_at(2, targ);
}

// ---- index and rindex ----

namespace {

// The searched-for string, converted once and before the searched one.  A
// compiled table serves only a real string: a number or reference constant
// has its text made on demand, never stored, so a table built from it
// describes nothing.  Anything else that is not a plain string has its text
// taken into a mortal here, so that the search itself runs no conversion
// (whose warning hook could change the text being searched).
SV* search_string(SV* little)
{
    bool table = SvTYPE(little) == SVt_PVBM && (SvFLAGS(little) & SVF_BM_VALID);
    if ((table || !SvGMAGICAL(little)) && SvPOK(little))
        return little;
    STRLEN n;
    const char* text = SvPV(little, n);
    return sv_2mortal(newSVpv(text, n));
}

} // namespace

OP* pp_index()
{
    SV** sp = stack_sp;
    I32 popped = max_arg() >= 3 ? 2 : 1;
    SV* targ = pp_targ();
    int64_t arybase = curcop->cop_arybase;
    SV* big = sp[-popped];   // held as values: a conversion may move the stack
    SV* little = sp[1 - popped];
    int64_t offset = popped == 2 ? int64_t(SvIV(sp[0])) - arybase : 0;
    little = search_string(little);
    STRLEN biglen;
    char* b = SvPV(big, biglen);
    if (offset < 0)
        offset = 0;
    else if (offset > static_cast<int64_t>(biglen))
        offset = static_cast<int64_t>(biglen);
    char* found = fbm_instr(reinterpret_cast<unsigned char*>(b + offset),
                            reinterpret_cast<unsigned char*>(b + biglen), little);
    sv_set_position(targ, found ? (found - b) + arybase : arybase - 1);
    return result_at(popped, targ);
}

OP* pp_rindex()
{
    SV** sp = stack_sp;
    I32 popped = max_arg() >= 3 ? 2 : 1;
    SV* targ = pp_targ();
    int64_t arybase = curcop->cop_arybase;
    SV* big = sp[-popped];   // held as values: a conversion may move the stack
    SV* little = sp[1 - popped];
    int64_t pos = popped == 2 ? SvIV(sp[0]) : 0;
    little = search_string(little);
    STRLEN biglen;
    char* b = SvPV(big, biglen);
    char* l = SvPVX(little);
    STRLEN llen = SvCUR(little);
    int64_t limit = popped == 2 ? pos + static_cast<int64_t>(llen) - arybase : static_cast<int64_t>(biglen);
    if (limit < 0)
        limit = 0;
    else if (limit > static_cast<int64_t>(biglen))
        limit = static_cast<int64_t>(biglen);
    char* found = rninstr(b, b + limit, l, l + llen);
    sv_set_position(targ, found ? (found - b) + arybase : arybase - 1);
    return result_at(popped, targ);
}

// ---- sprintf and crypt ----

OP* pp_sprintf()
{
    I32 markix = POPMARK();
    SV* targ = pp_targ();
    do_sprintf(targ, static_cast<I32>(stack_sp - stack_base - markix), stack_base + markix + 1);
    return pp_push(stack_base + markix, targ);
}

OP* pp_crypt()
{
    SV* keysv = stack_sp[-1];   // held as values: a conversion may move the stack
    SV* saltsv = stack_sp[0];
    SV* targ = pp_targ();
    // Both texts go to the system library, which stops at a NUL.
    std::string salt = SvPV_nolen(saltsv);   // copied: the key's conversion may run a hook
    const char* key = SvPV_nolen(keysv);
    const char* hashed = crypt(key, salt.c_str());
    if (hashed)
        sv_setpv(targ, hashed);
    else
        sv_setsv(targ, &sv_undef);
    return result_at(1, targ);
}

// ---- chop and chomp ----

OP* pp_schop()
{
    SV* targ = pp_targ();
    do_chop(targ, *stack_sp);
    *stack_sp = targ;
    return op->op_next;
}

OP* pp_chop()
{
    I32 markix = POPMARK();
    SV* targ = pp_targ();
    sv_setpvn(targ, "", 0);
    // Last to first: the target ends with what came off the first value.
    // Each slot is read afresh: a tied value's methods may move the stack.
    for (I32 i = static_cast<I32>(stack_sp - stack_base); i > markix; --i)
        if (SV* sv = stack_base[i])
            do_chop(targ, sv);
    pp_set_magic(targ);
    return pp_push(stack_base + markix, targ);
}

OP* pp_schomp()
{
    SV* targ = pp_targ();
    sv_setiv(targ, do_chomp(*stack_sp));
    *stack_sp = targ;
    return op->op_next;
}

OP* pp_chomp()
{
    I32 markix = POPMARK();
    SV* targ = pp_targ();
    IV count = 0;
    for (I32 i = markix + 1; stack_base + i <= stack_sp; ++i)
        if (SV* sv = stack_base[i])
            count += do_chomp(sv);
    sv_setiv(targ, count);
    return pp_push(stack_base + markix, targ);
}

// ---- tr/// ----

OP* pp_trans()
{
    bool stacked = op->op_flags & OPFLAG_STACKED_OPERAND;
    SV* sv = stacked ? *stack_sp : GvSV(defgv);
    I32 count = do_trans(sv);
    return pp_push(reread_slot(stacked ? 1 : 0), sv_2mortal(newSViv(count)));
}

// ---- pos ----

OP* pp_pos()
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    SV* targ = pp_targ();
    if (op->op_flags & OPFLAG_MODIFIED) {
        make_proxy(targ, '.', '<', sv);
        *sp = targ;
        return op->op_next;
    }
    MAGIC* mg = SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv) ? mg_find(sv, 'g') : nullptr;
    if (!mg || mg->mg_textlen < 0) {
        *sp = &sv_undef;
        return op->op_next;
    }
    sv_set_position(targ, int64_t(mg->mg_textlen) + curcop->cop_arybase);
    *sp = targ;
    return op->op_next;
}

// sprintf: the format is scanned for conversions (a % with its flags, width
// and precision); numbers and most strings are formatted by the system
// library one conversion at a time, into the shared 2048-byte buffer.

namespace {

// One piece of system-library output, refused (before anything lands
// outside buf) when it would not fit.
template <class... Args>
STRLEN format_piece(const char* spec, Args... args)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(buf, sizeof buf, spec, args...);
#pragma GCC diagnostic pop
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
        std::fputs("panic: sprintf overflow - memory corrupted!\n", stderr);
        my_exit(1);
    }
    return static_cast<STRLEN>(n);
}

// The conversion text with its "l" modifiers dropped and its letter
// replaced: the values passed are always 32-bit ones.
const char* plain_spec(char* out, const char* spec, STRLEN len, char conv)
{
    STRLEN j = 0;
    for (STRLEN i = 0; i + 1 < len; ++i)
        if (spec[i] != 'l')
            out[j++] = spec[i];
    out[j++] = conv;
    out[j] = '\0';
    return out;
}

// Reads a run of digits; saturates instead of overflowing.
STRLEN read_count(const char*& p, const char* end)
{
    STRLEN n = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        if (n < 100000000)
            n = n * 10 + static_cast<STRLEN>(*p - '0');
        ++p;
    }
    return n;
}

// %s with a width handled here: any length, NUL bytes kept.  Returns false
// for the forms left to the system library.
bool pad_string(SV* target, const char* spec, STRLEN speclen, const char* s, STRLEN slen)
{
    const char* p = spec + 1;
    const char* end = spec + speclen - 1;   // the 's'
    bool left = false;
    if (p < end && *p == '-') {
        left = true;
        ++p;
    }
    if (p >= end || *p < '0' || *p > '9')
        return false;
    STRLEN width = read_count(p, end);
    if (p < end && *p == '.') {
        ++p;
        STRLEN prec = read_count(p, end);
        if (prec < slen)
            slen = prec;
    }
    if (p != end)
        return false;   // other flags: the system library's business
    STRLEN pad = width > slen ? width - slen : 0;
    if (!left)
        for (STRLEN i = 0; i < pad; ++i)
            sv_catpvn(target, " ", 1);
    sv_catpvn(target, s, slen);
    if (left)
        for (STRLEN i = 0; i < pad; ++i)
            sv_catpvn(target, " ", 1);
    return true;
}

inline bool spec_char(char c)
{
    return c == ' ' || c == '#' || c == '+' || c == '-' || c == '.' || c == 'l' ||
           (c >= '0' && c <= '9');
}

} // namespace

// A copy of n items with room for `room` (at least n), on the C stack when
// they are few (the usual format and its handful of values), so that
// formatting allocates nothing for it.
template <class T, size_t Few>
class ShortCopy {
public:
    ShortCopy(const T* from, size_t n, size_t room)
        : data_(room <= Few ? few_ : (many_ = std::make_unique<T[]>(room)).get())
    {
        std::copy(from, from + n, data_);
    }
    T* data() { return data_; }

private:
    T few_[Few];
    std::unique_ptr<T[]> many_;
    T* data_;
};

void do_sprintf(SV* target, I32 count, SV** values)
{
    // The values are read from a copy: converting one may run a call-out
    // that moves the stack they were passed on.  One more slot holds the
    // value of a missing argument.
    size_t nvalues = count > 0 ? static_cast<size_t>(count) : 0;
    ShortCopy<SV*, 16> held(values, nvalues, nvalues + 1);
    held.data()[nvalues] = &sv_no;
    values = held.data();
    // Formatting from a copy of the format: the target may be an argument,
    // and converting an argument may run a hook that assigns to the format.
    STRLEN flen;
    const char* ftext = SvPV(values[0], flen);
    ShortCopy<char, 128> format(ftext, flen, flen + 1);
    format.data()[flen] = '\0';
    const char* f = format.data();
    // Into a fresh scalar when the target is an argument.
    bool aliased = false;
    for (I32 i = 0; i < count; ++i)
        if (values[i] == target)
            aliased = true;
    SV* out = aliased ? sv_newmortal() : target;
    sv_setpvn(out, "", 0);

    const char* fend = f + flen;
    const char* p = f;
    I32 argix = 1;
    auto next_arg = [&]() -> SV* {
        SV* sv = argix < count ? values[argix] : nullptr;
        ++argix;
        return sv ? sv : &sv_no;
    };
    char spec[64];

    while (p < fend) {
        const char* pct = static_cast<const char*>(std::memchr(p, '%', static_cast<size_t>(fend - p)));
        if (!pct) {
            sv_catpvn(out, p, static_cast<STRLEN>(fend - p));
            break;
        }
        sv_catpvn(out, p, static_cast<STRLEN>(pct - p));
        const char* q = pct + 1;
        bool has_l = false;
        while (q < fend && spec_char(*q)) {
            if (*q == 'l')
                has_l = true;
            ++q;
        }
        if (q >= fend) {
            sv_catpvn(out, pct, static_cast<STRLEN>(fend - pct));   // incomplete: plain text
            break;
        }
        char conv = *q;
        STRLEN speclen = static_cast<STRLEN>(q - pct + 1);
        p = q + 1;
        if (speclen >= sizeof spec - 2) {
            // Longer than any flags make sense for: kept as text.
            sv_catpvn(out, pct, speclen);
            continue;
        }

        switch (conv) {
        case 'c': {
            IV iv = SvIV(next_arg());
            if (speclen == 2) {
                char c = static_cast<char>(iv);
                sv_catpvn(out, &c, 1);
            } else {
                sv_catpvn(out, buf, format_piece(plain_spec(spec, pct, speclen, 'c'), static_cast<int>(iv)));
            }
            break;
        }
        case 'd':
        case 'D': {
            SV* arg = next_arg();
            IV iv = (has_l || conv == 'D') ? sv_nv_to_iv(SvNV(arg)) : SvIV(arg);
            sv_catpvn(out, buf, format_piece(plain_spec(spec, pct, speclen, 'd'), static_cast<int>(iv)));
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'O':
        case 'X': {
            U32 uv = num_to_u32(SvNV(next_arg()));
            char c = conv == 'O' ? 'o' : conv;
            sv_catpvn(out, buf, format_piece(plain_spec(spec, pct, speclen, c), static_cast<unsigned>(uv)));
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
            NV nv = SvNV(next_arg());
            sv_catpvn(out, buf, format_piece(plain_spec(spec, pct, speclen, conv), nv));
            break;
        }
        case 's': {
            STRLEN slen;
            const char* s = SvPV(next_arg(), slen);
            if (speclen == 2) {
                sv_catpvn(out, s, slen);
            } else if (!pad_string(out, pct, speclen, s, slen)) {
                // The system library sees the text up to its first NUL.
                std::string text(s, strnlen(s, slen));
                sv_catpvn(out, buf, format_piece(plain_spec(spec, pct, speclen, 's'), text.c_str()));
            }
            break;
        }
        case 'n':
        case '*':
            croak("Use of %c in printf format not supported", conv);
        case '%':
            sv_catpvn(out, "%", 1);
            break;
        default:
            // A conversion we do not know takes no argument and stands as
            // written (the system library would read an argument that is
            // not there for some of them).
            sv_catpvn(out, pct, speclen);
            break;
        }
    }

    if (aliased)
        sv_setsv(target, out);
    pp_set_magic(target);
}

// String engines shared by several operators: tr///, join, vec assignment,
// chop and chomp, the bitwise string operators and the key/value walk.

U32 num_to_u32(NV n)
{
    if (std::isnan(n))
        return 0;
    if (n >= 9223372036854775807.0)
        return static_cast<U32>(INT64_MAX);
    if (n <= -9223372036854775808.0)
        return static_cast<U32>(INT64_MIN);
    return static_cast<U32>(static_cast<int64_t>(n));
}

// ---- tr/// ----

I32 do_trans(SV* sv)
{
    if (SvREADONLY(sv))
        croak("%s", no_modify);
    STRLEN len;
    char* s = SvPV(sv, len);
    if (!len)
        return 0;   // an empty value stays what it was
    if (!SvPOKp(sv))
        s = SvPV_force(sv, len);
    SvPOK_only(sv);
    const I16* tbl = reinterpret_cast<const I16*>(cPVOP(op)->op_pv);
    if (!tbl || !s)
        croak("panic: do_trans");

    unsigned char* p = reinterpret_cast<unsigned char*>(s);
    unsigned char* send = p + len;
    I32 matches = 0;
    U8 flags = op->op_private & (OPPRIV_TRANS_SQUEEZE | OPPRIV_TRANS_DELETE | OPPRIV_TRANS_COMPLEMENT);
    if (!flags) {
        for (; p < send; ++p) {
            I16 ch = tbl[*p];
            if (ch >= 0) {
                *p = static_cast<unsigned char>(ch);
                ++matches;
            }
        }
    } else {
        bool squash = op->op_private & OPPRIV_TRANS_SQUEEZE;
        unsigned char* d = p;
        unsigned char* last = nullptr;   // last replacement written
        for (; p < send; ++p) {
            I16 ch = tbl[*p];
            if (ch >= 0) {
                *d = static_cast<unsigned char>(ch);
                if (matches++ && squash && last == d - 1 && *last == *d)
                    --matches;   // squeezed: neither written nor counted here
                else
                    last = d++;
            } else if (ch == -1) {
                *d++ = *p;
            }
            // -2: deleted
        }
        matches += static_cast<I32>(send - d);   // deleted and squeezed bytes count too
        *d = '\0';
        SvCUR_set(sv, static_cast<STRLEN>(d - reinterpret_cast<unsigned char*>(SvPVX(sv))));
    }
    pp_set_magic(sv);
    return matches;
}

// ---- vec ----

void do_vecset(SV* lv)
{
    SV* targ = LvTARG(lv);
    if (!targ)
        return;
    I32 size = LvTARGLEN(lv);
    if (LvTARGOFF(lv) < 0 || size < 1 || size > 32)
        return;   // nothing addressable (or a width no store changes): the reading side gives 0 too
    uint64_t offset = static_cast<uint64_t>(LvTARGOFF(lv));   // in bits
    uint64_t bytes = (offset + uint64_t(size) + 7) / 8;
    if (bytes >= uint64_t(INT32_MAX))
        croak("Out of memory during vec in lvalue context");   // beyond what a string can hold
    STRLEN len;
    SvPV_force(targ, len);
    U32 value = num_to_u32(SvNV(lv));
    STRLEN needed = static_cast<STRLEN>(bytes);
    if (len < needed) {
        char* s = sv_grow(targ, needed + 1);
        std::memset(s + len, 0, needed + 1 - len);
        SvCUR_set(targ, needed);
    }
    unsigned char* s = reinterpret_cast<unsigned char*>(SvPVX(targ)) + offset / 8;
    if (size < 8) {
        U32 bit = static_cast<U32>(offset) % 8;
        U32 mask = (1u << size) - 1;
        value &= mask;
        *s = static_cast<unsigned char>((*s & ~(mask << bit)) | (value << bit));
    } else if (size == 8) {
        s[0] = static_cast<unsigned char>(value);
    } else if (size == 16) {
        s[0] = static_cast<unsigned char>(value >> 8);
        s[1] = static_cast<unsigned char>(value);
    } else if (size == 32) {
        s[0] = static_cast<unsigned char>(value >> 24);
        s[1] = static_cast<unsigned char>(value >> 16);
        s[2] = static_cast<unsigned char>(value >> 8);
        s[3] = static_cast<unsigned char>(value);
    }
    SvPOK_only(targ);
    pp_set_magic(targ);
}

// ---- chop and chomp ----

void do_chop(SV* target, SV* sv)
{
    if (SvTYPE(sv) == SVt_PVAV) {
        AV* av = static_cast<AV*>(sv);
        I32 max = AvFILL(av);
        for (I32 i = 0; i <= max; ++i) {
            SV** svp = av_fetch(av, i, 0);
            if (svp && *svp && *svp != &sv_undef)
                do_chop(target, *svp);
        }
        return;
    }
    if (SvTYPE(sv) == SVt_PVHV) {
        HV* hv = static_cast<HV*>(sv);
        hv_iterinit(hv);
        while (HE* he = hv_iternext(hv))
            do_chop(target, hv_iterval(hv, he));
        return;
    }
    STRLEN len;
    char* s = SvPV(sv, len);
    if (len && !SvPOKp(sv))
        s = SvPV_force(sv, len);
    if (s && len) {
        if (SvREADONLY(sv))
            croak("%s", no_modify);
        sv_setpvn(target, s + len - 1, 1);
        s[len - 1] = '\0';
        SvCUR_set(sv, len - 1);
        SvFLAGS_off(sv, SVF_INT_OK | SVF_NUM_OK | SVF_PRIV_INT | SVF_PRIV_NUM);
    } else {
        sv_setpvn(target, "", 0);
    }
    pp_set_magic(sv);
}

I32 do_chomp(SV* sv)
{
    if (!rs || !SvOK(rs))
        return 0;
    I32 count = 0;
    if (SvTYPE(sv) == SVt_PVAV) {
        AV* av = static_cast<AV*>(sv);
        I32 max = AvFILL(av);
        for (I32 i = 0; i <= max; ++i) {
            SV** svp = av_fetch(av, i, 0);
            if (svp && *svp && *svp != &sv_undef && SvOK(*svp))
                count += do_chomp(*svp);
        }
        return count;
    }
    if (SvTYPE(sv) == SVt_PVHV) {
        HV* hv = static_cast<HV*>(sv);
        hv_iterinit(hv);
        while (HE* he = hv_iternext(hv))
            count += do_chomp(hv_iterval(hv, he));
        return count;
    }
    STRLEN len;
    char* s = SvPV(sv, len);
    if (len && !SvPOKp(sv))
        s = SvPV_force(sv, len);
    if (s && len) {
        STRLEN rslen;
        const char* rsp = SvPV(rs, rslen);
        STRLEN cut = 0;
        if (rslen == 0) {
            while (cut < len && s[len - 1 - cut] == '\n')
                ++cut;   // paragraph mode: every trailing newline
        } else if (rslen == 1) {
            if (s[len - 1] == *rsp)
                cut = 1;
        } else if (len >= rslen && std::memcmp(s + len - rslen, rsp, rslen) == 0) {
            cut = rslen;
        }
        if (cut) {
            if (SvREADONLY(sv))
                croak("%s", no_modify);
            s[len - cut] = '\0';
            SvCUR_set(sv, len - cut);
            SvFLAGS_off(sv, SVF_INT_OK | SVF_NUM_OK | SVF_PRIV_INT | SVF_PRIV_NUM);
            count = static_cast<I32>(cut);
        }
    }
    pp_set_magic(sv);
    return count;
}

// ---- bitwise string operators ----

void do_vop(I32 optype, SV* target, SV* left, SV* right)
{
    STRLEN llen, rlen;
    const char* l = SvPV(left, llen);
    const char* r = SvPV(right, rlen);
    // The target is often one operand (`$a |= $b`): keep what the operands
    // say before the target's buffer changes.
    std::string lcopy, rcopy;
    if (target == left || target == right) {
        lcopy.assign(l, llen);
        rcopy.assign(r, rlen);
        l = lcopy.data();
        r = rcopy.data();
    }
    STRLEN len = llen < rlen ? llen : rlen;
    STRLEN tlen;
    if (SvTYPE(target) < SVt_PV || !SvOK(target))
        sv_setpvn(target, "", 0);
    SvPV_force(target, tlen);
    if (tlen < len) {
        char* t = sv_grow(target, len + 1);
        std::memset(t + tlen, 0, len + 1 - tlen);
    }
    SvCUR_set(target, len);
    SvPOK_only(target);
    unsigned char* t = reinterpret_cast<unsigned char*>(SvPVX(target));
    const unsigned char* a = reinterpret_cast<const unsigned char*>(l);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(r);
    switch (optype) {
    case OP_bit_and:
        for (STRLEN i = 0; i < len; ++i)
            t[i] = a[i] & b[i];
        break;
    case OP_bit_xor:
        for (STRLEN i = 0; i < len; ++i)
            t[i] = a[i] ^ b[i];
        break;
    default:
        for (STRLEN i = 0; i < len; ++i)
            t[i] = a[i] | b[i];
        break;
    }
    t[len] = '\0';
    if (optype != OP_bit_and) {
        // The longer operand's tail is kept as it is.
        if (llen > len)
            sv_catpvn(target, l + len, llen - len);
        else if (rlen > len)
            sv_catpvn(target, r + len, rlen - len);
    }
}

// ---- keys, values and hashes in list context ----

OP* do_kv()
{
    HV* hv = static_cast<HV*>(pop_one());
    if (!hv || SvTYPE(hv) != SVt_PVHV)
        return op->op_next;
    // A tied hash's FIRSTKEY, NEXTKEY and FETCH may move the stack: its top
    // is read after them.
    hv_iterinit(hv);
    bool want_keys = op->op_type != OP_values;
    bool want_values = op->op_type != OP_keys;

    if (want_context() != WANT_LIST) {
        SV* targ = pp_targ();
        IV n = 0;
        if (SvRMAGICAL(hv) && mg_find(hv, 'P')) {
            while (hv_iternext(hv))
                ++n;
        } else {
            n = HvKEYS(hv);
        }
        sv_setiv(targ, n);
        return pp_push_targ(stack_sp, targ);
    }

    // The top is kept as an offset and each value pushed after its call-out.
    SV** sp = stack_sp;
    I32 per = (want_keys ? 1 : 0) + (want_values ? 1 : 0);
    EXTEND(sp, HvKEYS(hv) * per);
    ptrdiff_t top = sp - stack_base;
    auto push = [&top](SV* v) {
        SV** at = stack_base + top;
        EXTEND(at, 1);
        *++at = v;
        top = at - stack_base;
    };
    while (HE* he = hv_iternext(hv)) {
        if (want_keys) {
            I32 klen;
            char* key = hv_iterkey(he, &klen);
            push(sv_2mortal(klen > 0 ? newSVpv(key, static_cast<STRLEN>(klen)) : newSVpv("", 0)));
        }
        if (want_values) {
            SV* val = hv_iterval(hv, he);
            push(sv_mortalcopy(val ? val : &sv_undef));
        }
    }
    return pp_next(stack_base + top);
}

} // namespace zarn
