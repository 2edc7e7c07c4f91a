// The numeric room: arithmetic, comparison, bitwise, unary and numeric
// functions, with the integer twins used under `use integer` (or chosen by
// the compiler where they give the same result); rand and srand and the
// increments the core does not take. Also the few operand operators every
// thread starts with.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "compiler/opcode.h"
#include "runtime/cx.h"
#include "runtime/ops/numeric.h"
#include "runtime/pp.h"
#include "support/diag.h"
#include "values/callout.h"
#include "values/overload.h"

namespace zarn {

namespace {

// The operand as an exact 32-bit integer, when it is one.
bool exact_iv(SV* sv, IV* out) {
    if (!sv) {
        *out = 0;
        return true;
    }
    if (SvNOK(sv))
        return nv_fits_iv(SvNVX(sv), out);
    if (SvIOK(sv)) {
        *out = SvIVX(sv);
        return true;
    }
    return nv_fits_iv(SvNV(sv), out);
}

inline bool exact_only() { return op->op_private & OPPRIV_EXACT_INTEGER; }

// A number truncated toward zero to 64 bits, saturating instead of
// overflowing.
int64_t nv_to_i64(NV n) {
    if (std::isnan(n))
        return 0;
    if (n >= 9223372036854775807.0)
        return INT64_MAX;
    if (n <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(n);
}

// A number to the 32-bit unsigned integer, through a 64-bit signed
// conversion (so -1 becomes 4294967295).
inline U32 nv_to_u32(NV n) { return static_cast<U32>(nv_to_i64(n)); }

// Stores an unsigned 32-bit result: an integer when it fits, else a number.
void set_uv(SV* targ, U32 uv) {
    if (uv <= 0x7fffffffu)
        sv_setiv(targ, static_cast<IV>(uv));
    else
        sv_setnv(targ, static_cast<NV>(uv));
}

// Binary numeric op: pops right, replaces left with f(left, right).
// Plain numbers into a plain target need no conversion, no setter and no
// magic; the rest is out of line, so that the plain path needs no frame.
template <class F>
[[gnu::noinline]] OP* binary_nv_general(int method, F f);

template <class F>
OP* binary_nv(int method, F f) {
    auto [sp, left, right] = binary_operands();
    NV l, r;
    if (plain_numbers(left, right, &l, &r) && store_plain_number(pp_binary_targ(sp), f(l, r)))
        return result_at(1, pp_binary_targ(sp));
    return binary_nv_general(method, f);
}

template <class F>
OP* binary_nv_general(int method, F f) {
    if (binary_overloaded(method))
        return op->op_next;
    auto [sp, left, right] = binary_operands();
    SV* targ = pp_binary_targ(sp);
    sv_setnv(targ, f(pp_nv(left), pp_nv(right)));
    return set_targ_at(1, targ);
}

// The integer of an operand that is one and nothing else: no number or
// text beside it, no reference or magic.
inline bool plain_integer(const SV* sv, IV* out) {
    if (!sv || (sv->sv_flags & (SVF_INT_OK | SVF_NUM_OK | SVF_STR_OK | SVF_PRIV_STR | SVF_REF |
                                SVF_GET_MAGIC)) != SVF_INT_OK)
        return false;
    *out = SvIVX(sv);
    return true;
}

// Binary integer op. With OPPRIV_EXACT_INTEGER the operands (and the
// result) must be exact integers, else the floating-point form runs.
template <class FI, class FN>
OP* binary_iv(int method, FI fi, FN fn) {
    if (exact_only()) {
        // Two plain integers whose exact result fits: no conversion, no setter.
        auto [sp, left, right] = binary_operands();
        IV l, r;
        int64_t result;
        if (plain_integer(left, &l) && plain_integer(right, &r) && fi(l, r, &result) &&
            result >= INT32_MIN && result <= INT32_MAX &&
            store_plain_integer(pp_binary_targ(sp), static_cast<IV>(result)))
            return result_at(1, pp_binary_targ(sp));
    }
    if (binary_overloaded(method))
        return op->op_next;
    auto [sp, left, right] = binary_operands();
    SV* targ = pp_binary_targ(sp);
    if (exact_only()) {
        IV l, r;
        int64_t result;
        if (exact_iv(left, &l) && exact_iv(right, &r) && fi(l, r, &result) &&
            result >= INT32_MIN && result <= INT32_MAX)
            sv_setiv(targ, static_cast<IV>(result));
        else
            sv_setnv(targ, fn(pp_nv(left), pp_nv(right)));
    } else {
        int64_t result;
        fi(pp_iv(left), pp_iv(right), &result);
        sv_setiv(targ, static_cast<IV>(static_cast<U32>(result)));   // wraps like 32-bit
    }
    return set_targ_at(1, targ);
}

template <class F>
OP* compare_nv(int method, F f) {
    NV l, r;
    if (plain_numbers(stack_sp[-1], stack_sp[0], &l, &r))
        return result_at(1, pp_bool(f(l, r)));
    if (binary_overloaded(method))
        return op->op_next;
    auto [sp, left, right] = binary_operands();
    return result_at(1, pp_bool(f(pp_nv(left), pp_nv(right))));
}

// Where the compiler chose the integer comparison, plain numbers compare
// as numbers: exact integers give the same answer either way.
template <class FI, class FN>
OP* compare_iv(int method, FI fi, FN fn) {
    NV ln, rn;
    if (exact_only() && plain_numbers(stack_sp[-1], stack_sp[0], &ln, &rn))
        return result_at(1, pp_bool(fn(ln, rn)));
    if (binary_overloaded(method))
        return op->op_next;
    auto [sp, left, right] = binary_operands();
    bool result;
    IV l, r;
    if (!exact_only())
        result = fi(pp_iv(left), pp_iv(right));
    else if (exact_iv(left, &l) && exact_iv(right, &r))
        result = fi(l, r);   // the fast path for values that fit
    else
        result = fn(pp_nv(left), pp_nv(right));
    return result_at(1, pp_bool(result));
}

// Unary numeric function of the top value, into the target.
template <class F>
OP* unary_nv(int method, F f) {
    if (method && amagic_pending(*stack_sp, nullptr) && amagic_unary(method))
        return op->op_next;
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    sv_setnv(targ, f(pp_nv(*sp)));
    return set_targ_at(0, targ);
}

inline int spaceship(NV l, NV r) { return l < r ? -1 : l > r ? 1 : 0; }

// &, |, ^ on two strings, byte by byte; the shorter string is padded with
// NUL bytes for | and ^, and the result is cut to it for &.
void string_bitop(I32 type, SV* targ, SV* left, SV* right) {
    STRLEN llen, rlen;
    const char* l = SvPV(left, llen);
    const char* r = SvPV(right, rlen);
    std::string lcopy(l, llen), rcopy(r, rlen);   // the target may be an operand
    STRLEN len = type == OP_bit_and ? (llen < rlen ? llen : rlen) : (llen > rlen ? llen : rlen);
    std::string out(len, '\0');
    for (STRLEN i = 0; i < len; ++i) {
        unsigned char a = i < llen ? static_cast<unsigned char>(lcopy[i]) : 0;
        unsigned char b = i < rlen ? static_cast<unsigned char>(rcopy[i]) : 0;
        out[i] = static_cast<char>(type == OP_bit_and ? (a & b) : type == OP_bit_or ? (a | b) : (a ^ b));
    }
    sv_setpvn(targ, out.data(), static_cast<STRLEN>(out.size()));
}

OP* bitop(I32 type, int method) {
    if (binary_overloaded(method))
        return op->op_next;
    auto [sp, left, right] = binary_operands();
    SV* targ = pp_binary_targ(sp);
    if (SvNOKp(left) || SvIOKp(left) || SvNOKp(right) || SvIOKp(right)) {
        int64_t l = nv_to_i64(pp_nv(left));
        int64_t r = nv_to_i64(pp_nv(right));
        int64_t v = type == OP_bit_and ? (l & r) : type == OP_bit_or ? (l | r) : (l ^ r);
        sv_setnv(targ, static_cast<NV>(static_cast<U32>(v)));
    } else {
        string_bitop(type, targ, left, right);
    }
    return set_targ_at(1, targ);
}

} // namespace

// ---- operands ----

OP* pp_null() { return op->op_next; }

OP* pp_scalar() { return op->op_next; }

OP* pp_stub() {
    if (running_want() != WANT_LIST) {
        SV** sp = stack_sp;
        EXTEND(sp, 1);
        *++sp = &sv_undef;
        stack_sp = sp;
    }
    return op->op_next;
}

// The mark when the mark stack must grow first (out of line: the usual
// one needs no frame).
[[gnu::noinline]] static OP* pushmark_growing() {
    PUSHMARK(stack_sp);
    return op->op_next;
}

OP* pp_pushmark() {
    I32* mark = markstack_ptr + 1;
    if (mark == markstack_max) [[unlikely]]
        return pushmark_growing();
    markstack_ptr = mark;
    *mark = static_cast<I32>(stack_sp - stack_base);
    return op->op_next;
}

OP* pp_const() {
    SV** sp = stack_sp;
    return pp_push(sp, cSVOP(op)->op_sv);
}

// ---- arithmetic ----

OP* pp_pow() { return binary_nv(AMG_POW, [](NV l, NV r) { return std::pow(l, r); }); }
OP* pp_multiply() { return binary_nv(AMG_MULTIPLY, [](NV l, NV r) { return l * r; }); }
OP* pp_add() { return binary_nv(AMG_ADD, [](NV l, NV r) { return l + r; }); }
OP* pp_subtract() { return binary_nv(AMG_SUBTRACT, [](NV l, NV r) { return l - r; }); }

OP* pp_divide() {
    return binary_nv(AMG_DIVIDE, [](NV l, NV r) {
        if (r == 0.0)
            croak("Illegal division by zero");
        return l / r;
    });
}

OP* pp_i_add() {
    return binary_iv(AMG_ADD, [](IV l, IV r, int64_t* v) { *v = int64_t(l) + r; return true; },
                     [](NV l, NV r) { return l + r; });
}
OP* pp_i_subtract() {
    return binary_iv(AMG_SUBTRACT, [](IV l, IV r, int64_t* v) { *v = int64_t(l) - r; return true; },
                     [](NV l, NV r) { return l - r; });
}
OP* pp_i_multiply() {
    return binary_iv(AMG_MULTIPLY, [](IV l, IV r, int64_t* v) { *v = int64_t(l) * r; return true; },
                     [](NV l, NV r) { return l * r; });
}
// binary_iv for / and %: a zero right operand dies with zero_message.
template <class FI, class FN>
OP* binary_iv_nonzero(int method, const char* zero_message, FI fi, FN fn) {
    return binary_iv(method,
        [=](IV l, IV r, int64_t* v) {
            if (r == 0)
                croak("%s", zero_message);
            *v = fi(l, r);
            return true;
        },
        [=](NV l, NV r) {
            if (r == 0.0)
                croak("%s", zero_message);
            return fn(l, r);
        });
}
OP* pp_i_divide() {
    return binary_iv_nonzero(AMG_DIVIDE, "Illegal division by zero",
                             [](IV l, IV r) { return int64_t(l) / r; },   // truncates toward zero
                             [](NV l, NV r) { return l / r; });
}
OP* pp_i_modulo() {
    return binary_iv_nonzero(AMG_MODULO, "Illegal modulus zero",
                             [](IV l, IV r) { return int64_t(l) % r; },
                             [](NV l, NV r) { return std::fmod(l, r); });
}

OP* pp_modulo() {
    if (binary_overloaded(AMG_MODULO))
        return op->op_next;
    auto [sp, left, right] = binary_operands();
    SV* targ = pp_binary_targ(sp);
    // A plain integer (a constant, a counter) converts as its number would.
    U32 r = right && (SvFLAGS(right) & (SVF_INT_OK | SVF_PRIV_NUM | SVF_PRIV_STR | SVF_GET_MAGIC)) == SVF_INT_OK
                ? static_cast<U32>(static_cast<int64_t>(SvIVX(right)))
                : nv_to_u32(pp_nv(right));
    if (!r)
        croak("Illegal modulus zero");
    IV l = pp_iv(left);
    U32 result;
    if (l >= 0)
        result = static_cast<U32>(l) % r;
    else   // never negative
        result = (r - 1) - static_cast<U32>((static_cast<uint64_t>(-(int64_t)l) - 1) % r);
    set_uv(targ, result);
    return set_targ_at(1, targ);
}

// Shifts count modulo 32, as on the 32-bit machines the language grew on.
template <class F>
OP* shift_op(int method, F f) {
    if (binary_overloaded(method))
        return op->op_next;
    auto [sp, left, right] = binary_operands();
    SV* targ = pp_binary_targ(sp);
    U32 shift = static_cast<U32>(pp_iv(right)) & 31;
    sv_setiv(targ, f(pp_iv(left), shift));
    return set_targ_at(1, targ);
}

OP* pp_left_shift() {
    return shift_op(AMG_LEFT_SHIFT, [](IV v, U32 n) { return static_cast<IV>(static_cast<U32>(v) << n); });
}

OP* pp_right_shift() {
    return shift_op(AMG_RIGHT_SHIFT, [](IV v, U32 n) { return v >> n; });   // arithmetic shift
}

// ---- comparison ----

OP* pp_lt() { return compare_nv(AMG_LT, [](NV l, NV r) { return l < r; }); }
OP* pp_gt() { return compare_nv(AMG_GT, [](NV l, NV r) { return l > r; }); }
OP* pp_le() { return compare_nv(AMG_LE, [](NV l, NV r) { return l <= r; }); }
OP* pp_ge() { return compare_nv(AMG_GE, [](NV l, NV r) { return l >= r; }); }
OP* pp_eq() { return compare_nv(AMG_EQ, [](NV l, NV r) { return l == r; }); }
OP* pp_ne() { return compare_nv(AMG_NE, [](NV l, NV r) { return l != r; }); }

OP* pp_i_lt() {
    return compare_iv(AMG_LT, [](IV l, IV r) { return l < r; }, [](NV l, NV r) { return l < r; });
}
OP* pp_i_gt() {
    return compare_iv(AMG_GT, [](IV l, IV r) { return l > r; }, [](NV l, NV r) { return l > r; });
}
OP* pp_i_le() {
    return compare_iv(AMG_LE, [](IV l, IV r) { return l <= r; }, [](NV l, NV r) { return l <= r; });
}
OP* pp_i_ge() {
    return compare_iv(AMG_GE, [](IV l, IV r) { return l >= r; }, [](NV l, NV r) { return l >= r; });
}
OP* pp_i_eq() {
    return compare_iv(AMG_EQ, [](IV l, IV r) { return l == r; }, [](NV l, NV r) { return l == r; });
}
OP* pp_i_ne() {
    return compare_iv(AMG_NE, [](IV l, IV r) { return l != r; }, [](NV l, NV r) { return l != r; });
}

OP* pp_ncmp() {
    if (binary_overloaded(AMG_NCMP))
        return op->op_next;
    // Operands held as values: a conversion may warn, run a hook and move the stack.
    SV* left = stack_sp[-1];
    SV* right = stack_sp[0];
    SV* targ = pp_targ();
    NV l = pp_nv(left);
    sv_setiv(targ, spaceship(l, pp_nv(right)));
    return set_targ_at(1, targ);
}

OP* pp_i_ncmp() {
    if (binary_overloaded(AMG_NCMP))
        return op->op_next;
    SV* left = stack_sp[-1];   // held as values: a conversion may move the stack
    SV* right = stack_sp[0];
    SV* targ = pp_targ();
    IV l, r;
    int result;
    if (!exact_only()) {
        l = pp_iv(left);
        r = pp_iv(right);
        result = l < r ? -1 : l > r ? 1 : 0;
    } else if (exact_iv(left, &l) && exact_iv(right, &r)) {
        result = l < r ? -1 : l > r ? 1 : 0;
    } else {
        result = spaceship(pp_nv(left), pp_nv(right));
    }
    sv_setiv(targ, result);
    return set_targ_at(1, targ);
}

// ---- bitwise ----

OP* pp_bit_and() { return bitop(OP_bit_and, AMG_BIT_AND); }
OP* pp_bit_or() { return bitop(OP_bit_or, AMG_BIT_OR); }
OP* pp_bit_xor() { return bitop(OP_bit_xor, AMG_BIT_XOR); }

// ---- unary ----

OP* pp_negate() {
    if (amagic_pending(*stack_sp, nullptr) && amagic_unary(AMG_NEG))
        return op->op_next;
    SV** sp = stack_sp;
    SV* sv = *sp;
    SV* targ = pp_targ();
    if (SvGMAGICAL(sv))
        mg_get(sv);
    if (SvIOKp(sv) || SvNOKp(sv) || !SvPOKp(sv)) {
        sv_setnv(targ, -pp_nv(sv));
    } else {
        STRLEN len;
        const char* s = SvPV(sv, len);
        unsigned char c = len ? static_cast<unsigned char>(*s) : 0;
        if (std::isalpha(c) || c == '_') {
            sv_setpvn(targ, "-", 1);
            sv_catpvn(targ, s, len);
        } else if (c == '+' || c == '-') {
            std::string copy(s, len);
            copy[0] = c == '+' ? '-' : '+';
            sv_setpvn(targ, copy.data(), static_cast<STRLEN>(copy.size()));
        } else {
            sv_setnv(targ, -pp_nv(sv));
        }
    }
    return set_targ_at(0, targ);
}

OP* pp_i_negate() {
    if (amagic_pending(*stack_sp, nullptr) && amagic_unary(AMG_NEG))
        return op->op_next;
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    IV iv;
    if (!exact_only())
        sv_setiv(targ, static_cast<IV>(0u - static_cast<U32>(pp_iv(*sp))));
    else if (exact_iv(*sp, &iv) && iv != INT32_MIN)
        sv_setiv(targ, -iv);
    else
        sv_setnv(targ, -pp_nv(*sp));
    return set_targ_at(0, targ);
}

OP* pp_not() {
    if (amagic_pending(*stack_sp, nullptr) && amagic_unary(AMG_NOT))
        return op->op_next;
    bool truth = SvTRUE(*stack_sp);   // may call out ("bool" overloading, FETCH)
    *stack_sp = pp_bool(!truth);
    return op->op_next;
}

OP* pp_complement() {
    if (amagic_pending(*stack_sp, nullptr) && amagic_unary(AMG_COMPLEMENT))
        return op->op_next;
    SV** sp = stack_sp;
    SV* sv = *sp;
    SV* targ = pp_targ();
    if (!SvIOKp(sv) && !SvNOKp(sv)) {
        STRLEN len;
        const char* s = SvPV(sv, len);
        std::string copy(s, len);
        for (char& ch : copy)
            ch = static_cast<char>(~static_cast<unsigned char>(ch));
        sv_setpvn(targ, copy.data(), static_cast<STRLEN>(copy.size()));
    } else if (pp_iv(sv) < 0) {
        sv_setiv(targ, ~pp_iv(sv));
    } else {
        sv_setnv(targ, static_cast<NV>(static_cast<U32>(~nv_to_u32(pp_nv(sv)))));
    }
    return set_targ_at(0, targ);
}

// ---- numeric functions ----

OP* pp_atan2() {
    if (binary_overloaded(AMG_ATAN2))
        return op->op_next;
    SV* left = stack_sp[-1];   // held as values: a conversion may move the stack
    SV* right = stack_sp[0];
    SV* targ = pp_targ();
    NV y = pp_nv(left);
    sv_setnv(targ, std::atan2(y, pp_nv(right)));
    return set_targ_at(1, targ);
}

OP* pp_sin() { return unary_nv(AMG_SIN, [](NV v) { return std::sin(v); }); }
OP* pp_cos() { return unary_nv(AMG_COS, [](NV v) { return std::cos(v); }); }
OP* pp_exp() { return unary_nv(AMG_EXP, [](NV v) { return std::exp(v); }); }

OP* pp_log() {
    return unary_nv(AMG_LOG, [](NV v) {
        if (v <= 0.0)
            croak("Can't take log of %g", v);
        return std::log(v);
    });
}

OP* pp_sqrt() {
    return unary_nv(AMG_SQRT, [](NV v) {
        if (v < 0.0)
            croak("Can't take sqrt of %g", v);
        return std::sqrt(v);
    });
}

OP* pp_int() {
    return unary_nv(0, [](NV v) {
        NV ip;
        std::modf(v, &ip);
        return ip;
    });
}

OP* pp_abs() { return unary_nv(AMG_ABS, [](NV v) { return v < 0.0 ? -v : v; }); }

OP* pp_hex() {
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    STRLEN len;
    const char* s = SvPV(*sp, len);
    I32 retlen;
    set_uv(targ, scan_hex(s, len < 99 ? static_cast<I32>(len) : 99, &retlen));
    return set_targ_at(0, targ);
}

OP* pp_oct() {
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    STRLEN len;
    const char* s = SvPV(*sp, len);
    const char* end = s + len;
    while (s < end && (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f'))
        ++s;
    if (s < end && *s == '0')
        ++s;
    I32 retlen;
    U32 value;
    if (s < end && *s == 'x')
        value = scan_hex(s + 1, static_cast<I32>(end - s - 1), &retlen);
    else
        value = scan_oct(s, static_cast<I32>(end - s), &retlen);
    set_uv(targ, value);
    return set_targ_at(0, targ);
}

// Numeric functions beyond the arithmetic operators (rand and srand), the
// increments the core does not take, defined and undef.

// x * rand() / 2^31 with the system generator (0 .. 2^31 - 1); a missing
// or zero operand means 1.  Nothing seeds the generator behind the
// program's back.
OP* pp_rand()
{
    SV* targ = pp_targ();
    NV limit = 1.0;
    bool has_limit = op->op_private & 15;
    if (has_limit)
        limit = SvNV(*stack_sp);
    if (limit == 0.0)
        limit = 1.0;
    sv_setnv(targ, limit * static_cast<NV>(std::rand()) / 2147483648.0);
    return pp_push(reread_slot(has_limit ? 1 : 0), targ);
}

OP* pp_srand()
{
    unsigned seed;
    bool has_seed = op->op_private & 15;
    if (has_seed)
        seed = static_cast<unsigned>(SvIV(*stack_sp));
    else
        seed = static_cast<unsigned>(std::time(nullptr));
    std::srand(seed);
    return pp_push(reread_slot(has_seed ? 1 : 0), &sv_yes);
}

// $x++ and $x--: the old value in the target.  Only the increment turns
// an undefined value into 0 (`$x++` on undef returns 0, `$x--` undef).
static OP* post_step(bool up)
{
    SV* sv = *stack_sp;
    SV* targ = pp_targ();
    sv_setsv(targ, sv);
    if (up)
        sv_inc(sv);
    else
        sv_dec(sv);
    pp_set_magic(sv);
    if (up && !SvOK(targ))
        sv_setiv(targ, 0);
    *stack_sp = targ;
    return op->op_next;
}

OP* pp_postinc() { return post_step(true); }
OP* pp_postdec() { return post_step(false); }

// --$x: the integer fast path of ++$x, downwards.
OP* pp_predec()
{
    SV* sv = *stack_sp;
    if ((sv->sv_flags & (SVF_INT_OK | SVF_READONLY | SVF_REF | SVF_OFFSET | SVF_MAGIC_MASK)) == SVF_INT_OK) {
        SvIVX(sv) = static_cast<IV>(static_cast<U32>(SvIVX(sv)) - 1u);   // 32-bit, as sv_dec wraps
        sv->sv_flags &= ~(SVF_NUM_OK | SVF_STR_OK | SVF_PRIV_NUM | SVF_PRIV_STR);
    } else {
        sv_dec(sv);
    }
    pp_set_magic(sv);
    return op->op_next;
}

} // namespace zarn
