// The list room: sort with and without a comparison routine, grep and
// map, the range / flip-flop operators; slices, anonymous arrays and
// hashes, the array functions (push, pop, unshift, splice), reverse,
// split and the join engine.
#include <algorithm>
#include <cctype>
#include <ctype.h>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "regex/regcomp.h"
#include "runtime/ops/string.h"
#include "runtime/pp.h"
#include "support/diag.h"
#include "values/callout.h"
#include "values/magic.h"
#include "state/state.h"

namespace zarn {

// ---- join ----

// Appends to a target that is a string and neither a value nor the
// separator (sv_catpvn's work without its checks).
static inline void join_append(SV* target, const char* s, STRLEN len)
{
    STRLEN cur = SvCUR(target);
    if (SvLEN(target) < cur + len + 1)
        sv_grow(target, cur + len + 1);
    std::memcpy(SvPVX(target) + cur, s, len);
    SvCUR(target) = cur + len;
    SvPVX(target)[cur + len] = '\0';
}

void do_join(SV* target, SV* del, SV** mark, SV** sp)
{
    // The values are on the argument stack, which a call-out (a magical
    // separator or value, overloading) may move: they are read by offset.
    ptrdiff_t first = mark + 1 - stack_base;
    ptrdiff_t last = sp - stack_base;
    auto value = [first](ptrdiff_t i) { return stack_base[first + i]; };
    ptrdiff_t items = last - first + 1;
    STRLEN dlen;
    const char* d = SvPV(del, dlen);
    // The target may also be the separator or one of the values: build
    // aside when it is.  Only values already strings count towards the
    // first growth (asking the others for their length would run their
    // get-magic twice).
    bool aliased = target == del;
    STRLEN total = 0;
    for (ptrdiff_t i = 0; i < items; ++i) {
        SV* v = value(i);
        if (v == target)
            aliased = true;
        if (v && SvPOK(v))
            total += SvCUR(v);
    }
    if (items > 1)
        total += dlen * static_cast<STRLEN>(items - 1);

    if (aliased) {
        std::string sep(d, dlen);
        std::string out;
        out.reserve(total);
        for (ptrdiff_t i = 0; i < items; ++i) {
            if (i > 0)
                out += sep;
            if (SV* v = value(i)) {
                STRLEN len;
                const char* s = SvPV(v, len);
                out.append(s, len);
            }
        }
        sv_setpvn(target, out.data(), out.size());
        pp_set_magic(target);
        return;
    }

    if (SvTYPE(target) < SVt_PV)
        sv_upgrade(target, SVt_PV);
    if (SvLEN(target) < total + 1)
        sv_grow(target, total + 1);
    sv_setpvn(target, "", 0);
    // Plain strings are copied straight in; anything else is asked for its
    // text as sv_catsv asks (get-magic, taint, overloading).
    std::string sep;   // the separator's text outlives a call-out that frees its buffer
    if (dlen)
        sep.assign(d, dlen);
    for (ptrdiff_t i = 0; i < items; ++i) {
        if (i > 0 && dlen)
            join_append(target, sep.data(), dlen);
        SV* v = value(i);
        if (v && SvPOK(v) && !SvGMAGICAL(v))
            join_append(target, SvPVX(v), SvCUR(v));
        else if (v)
            sv_catsv(target, v);
    }
    SvTAINT(target);
    pp_set_magic(target);
}

// A comparison's own errors go through die, which brings the argument
// stack back before an eval outside the sort takes them.
[[noreturn]] static void sort_fail(const char* message)
{
    restartop = die("%s", message);
    throw JumpOut{JUMP_DIE};
}

// Runs the comparison with $a and $b aliased to the two values: two
// stores into the globs' scalar slots.  The run level was raised once for
// the whole sort, so the ops run here without a save entry of their own;
// the scopes and temporaries a comparison leaves are undone only when
// there are some.
static I32 sort_compare_sub(SV* a, SV* b)
{
    I32 oldsave = savestack_ix;
    I32 oldscope = scopestack_ix;
    I32 sort_block = sort_context_index;   // a die past the sort restores the global
    GvSV(firstgv) = a;
    GvSV(secondgv) = b;
    callout_moves_stack();   // the stress build: each comparison runs on a moved stack
    stack_sp = stack_base;
    op = sortcop;
    for (;;) {
        try {
            while ((op = op->op_ppaddr()))
                deferred_signal_check();
            break;
        } catch (JumpOut& jump) {
            // An eval inside the comparison caught a die: go on from there.
            // One outside it takes the whole sort with it.
            if (jump.code != JUMP_DIE || !restartop || cxstack_ix < sort_block)
                throw;
            op = restartop;
            restartop = nullptr;
        }
    }
    if (stack_sp != stack_base + 1)
        sort_fail("Sort subroutine didn't return single value");
    SV* r = *stack_sp;
    if (!r || !(SvIOKp(r) || SvNOKp(r)))
        sort_fail("Sort subroutine didn't return a numeric value");
    // An operator's own target holding a number is read as SvIV reads
    // it, without caching the integer on a value the operator rewrites.
    I32 result = SvIOK(r) ? SvIVX(r)
                 : SvNOK(r) && SvPADTMP(r) && !SvGMAGICAL(r) ? sv_nv_to_iv(SvNVX(r))
                                                              : SvIV(r);
    FREE_TEMPS();   // the comparison's own temporaries, not one set per comparison
    while (scopestack_ix > oldscope)
        pop_scope();
    if (savestack_ix > oldsave)
        leave_scope(oldsave);
    return result;
}

// A value with a string sorts above one without; strings compare as
// unsigned bytes, the shorter first on a tie.
static I32 sort_compare_strings(SV* a, SV* b)
{
    bool as = SvPOK(a) || SvOK(a), bs = SvPOK(b) || SvOK(b);
    if (!as || !bs)
        return as == bs ? 0 : (as ? 1 : -1);
    STRLEN la, lb;
    const char* pa = SvPV(a, la);
    const char* pb = SvPV(b, lb);
    int c = std::memcmp(pa, pb, la < lb ? la : lb);
    if (c)
        return c < 0 ? -1 : 1;
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

// A stable merge sort: well-defined whatever the comparison answers, and
// a die inside it leaves nothing behind but this vector.  Each merge sets
// its left run aside and merges back in place: a right run's tail that
// outlasts the left one is already where it belongs.
template <class T, class Cmp>
static void merge_sort(T* v, I32 n, Cmp cmp)
{
    std::vector<T> tmp(static_cast<size_t>(n));
    for (I32 width = 1; width < n; width *= 2) {
        for (I32 lo = 0; lo < n - width; lo += 2 * width) {
            I32 mid = lo + width;
            I32 hi = mid + width < n ? mid + width : n;
            if (cmp(v[mid - 1], v[mid]) <= 0)
                continue;   // already in order
            std::copy(v + lo, v + mid, tmp.begin());
            T* left = tmp.data();
            T* left_end = left + width;
            I32 j = mid, k = lo;
            while (left < left_end && j < hi)
                v[k++] = cmp(*left, v[j]) <= 0 ? *left++ : v[j++];
            std::copy(left, left_end, v + k);
        }
    }
}

// The end of a sort by a named sub: the depth and count it took go back.
static void leave_sort_sub(void* arg)
{
    CV* cv = static_cast<CV*>(arg);
    --CvDEPTH(cv);
    SvREFCNT_dec(cv);
}

// The values being sorted are held until the statement ends: a comparison
// may empty the array they came from.
static void hold_sort_values(SV** first, I32 n)
{
    for (I32 i = 0; i < n; ++i)
        tmps_push(SvREFCNT_inc(first[i]));
}

// ---- sorting by keys ----
// The common orders are sorted on keys read once per value, by the same
// merge and the same answers as the ops would give, so equal values keep
// their order: the default order, and the blocks $a <=> $b, $b <=> $a,
// $a cmp $b, $b cmp $a.  Values whose reading could run code or warn
// (magic, references, numbers not yet numeric) take the ordinary path.

enum class KeyOrder { none, numeric, string };

struct SimpleBlock {
    KeyOrder order;
    bool reversed;   // $b before $a
};

// The block of cmpop when it is one of the simple comparisons.
static SimpleBlock simple_block(OP* cmpop)
{
    const SimpleBlock none{KeyOrder::none, false};
    OP* left = cmpop;
    OP* right = left && left->op_type == OP_gvsv ? left->op_next : nullptr;
    OP* cmp = right && right->op_type == OP_gvsv ? right->op_next : nullptr;
    if (!cmp || (cmp->op_type != OP_ncmp && cmp->op_type != OP_scmp))
        return none;
    for (OP* rest = cmp->op_next; rest; rest = rest->op_next)
        if (rest->op_type != OP_scope && rest->op_type != OP_null)
            return none;
    GV* l = cGVOP(left)->op_gv;
    GV* r = cGVOP(right)->op_gv;
    if (!((l == firstgv && r == secondgv) || (l == secondgv && r == firstgv)))
        return none;
    return {cmp->op_type == OP_ncmp ? KeyOrder::numeric : KeyOrder::string, l == secondgv};
}

struct NumberKey {
    NV key;
    SV* sv;
};

struct StringKey {
    const char* text;   // null: an undefined value
    STRLEN len;
    SV* sv;
};

static bool plain_value(SV* sv) { return !SvGMAGICAL(sv) && !SvROK(sv); }

// The number SvNV reads from a plain value, without caching it there (the
// cache costs a larger body per value): an integer whose text, if it has
// one, shows no point is that integer.
static NV number_of(SV* sv)
{
    if (SvNOK(sv))
        return SvNVX(sv);
    if (SvIOK(sv) && !SvREADONLY(sv) && (!SvPOKp(sv) || !std::strchr(SvPVX(sv), '.')))
        return SvIVX(sv);
    return SvNV(sv);
}

// As sv_cmp and the default order compare two strings.
static inline int compare_bytes(const char* a, STRLEN alen, const char* b, STRLEN blen)
{
    int c = std::memcmp(a, b, alen < blen ? alen : blen);
    if (c)
        return c < 0 ? -1 : 1;
    return alen == blen ? 0 : (alen < blen ? -1 : 1);
}

static inline int compare_text(const StringKey& a, const StringKey& b) { return compare_bytes(a.text, a.len, b.text, b.len); }

// The default order: undefined values first.
static inline int compare_default(const StringKey& a, const StringKey& b)
{
    if (!a.text || !b.text)
        return !a.text == !b.text ? 0 : (a.text ? 1 : -1);
    return compare_text(a, b);
}

template <class Key, class Cmp>
static void sort_keys(std::vector<Key>& keys, std::vector<SV*>& values, Cmp cmp)
{
    merge_sort(keys.data(), static_cast<I32>(keys.size()), cmp);
    for (size_t i = 0; i < keys.size(); ++i)
        values[i] = keys[i].sv;
}

// Sorts values by their keys when the order allows it; false leaves them
// to the ordinary path.  Without a block, `order` is string, not reversed,
// and undefined values are allowed.
static bool sort_by_keys(std::vector<SV*>& values, SimpleBlock how, bool default_order = false)
{
    if (how.order == KeyOrder::numeric) {
        std::vector<NumberKey> keys;
        keys.reserve(values.size());
        for (SV* sv : values) {
            if (!plain_value(sv) || !(SvIOK(sv) || SvNOK(sv)))
                return false;
            keys.push_back({number_of(sv), sv});
        }
        auto spaceship = [](NV l, NV r) { return l < r ? -1 : l > r ? 1 : 0; };
        if (how.reversed)
            sort_keys(keys, values, [&](const NumberKey& a, const NumberKey& b) { return spaceship(b.key, a.key); });
        else
            sort_keys(keys, values, [&](const NumberKey& a, const NumberKey& b) { return spaceship(a.key, b.key); });
        return true;
    }
    if (how.order != KeyOrder::string)
        return false;
    std::vector<StringKey> keys;
    keys.reserve(values.size());
    for (SV* sv : values) {
        if (SvGMAGICAL(sv) || (!default_order && SvROK(sv)))
            return false;
        if (SvPOK(sv))
            keys.push_back({SvPVX(sv), SvCUR(sv), sv});
        else if (default_order && !SvOK(sv))
            keys.push_back({nullptr, 0, sv});
        else
            return false;
    }
    if (default_order)
        sort_keys(keys, values, [](const StringKey& a, const StringKey& b) { return compare_default(a, b); });
    else if (how.reversed)
        sort_keys(keys, values, [](const StringKey& a, const StringKey& b) { return compare_text(b, a); });
    else
        sort_keys(keys, values, [](const StringKey& a, const StringKey& b) { return compare_text(a, b); });
    return true;
}

// ---- sorting by computed keys ----
// Blocks that compare one expression of $a with the same expression of
// $b, in levels joined by `or`, are sorted on keys computed once per value:
//   { $count{$b} <=> $count{$a} or $a cmp $b }   { $b->{id} <=> $a->{id} }
//   { $a % 1000 <=> $b % 1000 or $b <=> $a }     { $a->[1] cmp $b->[1] }
// The expressions are the sorted value itself, the value modulo a
// constant, an element of a named or lexical hash at the value, and an
// element at a constant of the hash or array the value refers to.  Only
// plain containers and plain numbers (for <=>) or strings (for cmp) are
// keyed: nothing computed can run code, warn or die, so the ops would
// give the same answers in the same order.  Anything else takes the
// ordinary path, and nothing was changed on the way.

enum class KeyFrom { value, modulo, hash_at_value, ref_hash_elem, ref_array_elem };

struct KeyExpr {
    KeyFrom from = KeyFrom::value;
    bool of_b = false;     // reads $b, not $a
    OP* source = nullptr;  // the constant (modulo, ref elements) or the hash's op
};

struct KeyLevel {
    KeyExpr left, right;
    bool numeric;   // <=>, otherwise cmp
    bool reversed;  // $b's key on the left
};

// True when o reads $a or $b as a plain scalar; sets of_b.
static bool reads_sorted_var(OP* o, bool& of_b)
{
    if (!o || o->op_type != OP_gvsv || (o->op_private & OPPRIV_INTRODUCE))
        return false;
    GV* gv = cGVOP(o)->op_gv;
    of_b = gv == secondgv;
    return gv == firstgv || gv == secondgv;
}

static bool is_op(OP* o, int type) { return o && o->op_type == type && !(o->op_private & OPPRIV_INTRODUCE); }

static bool reads_element(OP* o, int type) { return is_op(o, type) && !(o->op_flags & OPFLAG_MODIFIED); }

// Parses one key expression at o; the op after it, or null when o starts
// none.
static OP* parse_key_expr(OP* o, KeyExpr& k)
{
    if (reads_sorted_var(o, k.of_b)) {
        OP* c = o->op_next;
        if (is_op(c, OP_const) && is_op(c->op_next, OP_modulo) &&
            !(c->op_next->op_flags & OPFLAG_STACKED_OPERAND)) {
            k.from = KeyFrom::modulo;
            k.source = c;
            return c->op_next->op_next;
        }
        k.from = KeyFrom::value;
        return c;
    }
    if (!o)
        return nullptr;
    // $h{$a}: the hash, then the variable, then the element.
    OP* hash = o;
    OP* var = nullptr;
    if (o->op_type == OP_gv && is_op(o->op_next, OP_rv2hv))
        var = o->op_next->op_next;
    else if (is_op(o, OP_padhv))
        var = is_op(o->op_next, OP_rv2hv) ? o->op_next->op_next : o->op_next;
    if (var) {
        if (!reads_sorted_var(var, k.of_b) || !reads_element(var->op_next, OP_helem))
            return nullptr;
        k.from = KeyFrom::hash_at_value;
        k.source = hash;
        return var->op_next->op_next;
    }
    // $a->{key}, $a->[index]: the glob, its scalar, the container, the constant, the element.
    if (o->op_type != OP_gv || !is_op(o->op_next, OP_rv2sv))
        return nullptr;
    GV* gv = cGVOP(o)->op_gv;
    if (gv != firstgv && gv != secondgv)
        return nullptr;
    k.of_b = gv == secondgv;
    OP* deref = o->op_next->op_next;
    OP* c = deref ? deref->op_next : nullptr;
    if (!is_op(c, OP_const))
        return nullptr;
    if (is_op(deref, OP_rv2hv) && reads_element(c->op_next, OP_helem))
        k.from = KeyFrom::ref_hash_elem;
    else if (is_op(deref, OP_rv2av) && reads_element(c->op_next, OP_aelem))
        k.from = KeyFrom::ref_array_elem;
    else
        return nullptr;
    k.source = c;
    return c->op_next->op_next;
}

// Skips the ops that pass a comparison's value on unchanged: true when
// the thread ends there.
static bool ends_block(OP* o)
{
    for (; o; o = o->op_next)
        if (o->op_type != OP_scope && o->op_type != OP_null && o->op_type != OP_or)
            return false;
    return true;
}

// The levels of cmpop's block, or none when it has another shape.
static std::vector<KeyLevel> key_levels(OP* cmpop)
{
    std::vector<KeyLevel> levels;
    OP* o = cmpop;
    for (;;) {
        KeyLevel level;
        o = parse_key_expr(o, level.left);
        o = o ? parse_key_expr(o, level.right) : nullptr;
        if (!o || level.left.of_b == level.right.of_b || level.left.from != level.right.from)
            return {};
        if (o->op_type == OP_ncmp || o->op_type == OP_scmp)
            level.numeric = o->op_type == OP_ncmp;
        else if (o->op_type == OP_i_ncmp && level.left.from == KeyFrom::modulo)
            level.numeric = true;   // the remainders are exact integers either way
        else
            return {};
        level.reversed = level.left.of_b;
        levels.push_back(level);
        OP* next = o->op_next;
        if (next && next->op_type == OP_or && ends_block(next->op_next)) {
            o = cLOGOP(next)->op_other;
            continue;
        }
        if (!ends_block(next))
            return {};
        return levels;
    }
}

// What a key is read from, resolved once for the sort.
struct KeySource {
    KeyFrom from;
    bool numeric;
    bool reversed;
    U32 divisor = 0;       // modulo
    HV* hash = nullptr;    // hash_at_value
    std::string key;       // ref_hash_elem
    I32 index = 0;         // ref_array_elem
};

static bool plain_container(SV* sv) { return sv && !SvMAGICAL(sv); }

// The hash of a $h{...} expression, when it exists and is plain.
static HV* plain_hash_of(OP* o)
{
    SV* hv = o->op_type == OP_padhv ? curpad[o->op_targ] : reinterpret_cast<SV*>(GvHV(cGVOP(o)->op_gv));
    return hv && SvTYPE(hv) == SVt_PVHV && plain_container(hv) ? static_cast<HV*>(hv) : nullptr;
}

// Both sides of a level must read the same thing for the keys to stand
// for them.
static bool resolve_level(const KeyLevel& level, KeySource& src)
{
    src.from = level.left.from;
    src.numeric = level.numeric;
    src.reversed = level.reversed;
    OP* l = level.left.source;
    OP* r = level.right.source;
    switch (src.from) {
    case KeyFrom::value:
        return true;
    case KeyFrom::modulo: {
        // As the operator reads a constant right operand: a positive
        // whole number (zero dies); the remainders are then integers.
        SV* a = cSVOP(l)->op_sv;
        SV* b = cSVOP(r)->op_sv;
        if (!SvIOK(a) || !SvIOK(b) || SvMAGICAL(a) || SvIVX(a) != SvIVX(b) || SvIVX(a) <= 0)
            return false;
        src.divisor = static_cast<U32>(SvIVX(a));
        return true;
    }
    case KeyFrom::hash_at_value:
        src.hash = plain_hash_of(l);
        return src.hash && src.hash == plain_hash_of(r);
    case KeyFrom::ref_hash_elem:
    case KeyFrom::ref_array_elem: {
        SV* a = cSVOP(l)->op_sv;
        SV* b = cSVOP(r)->op_sv;
        if (!a || !b || SvMAGICAL(a) || SvMAGICAL(b) || SvROK(a) || SvROK(b))
            return false;
        if (src.from == KeyFrom::ref_hash_elem) {
            if (!SvPOK(a) || !SvPOK(b))
                return false;
            src.key.assign(SvPVX(a), SvCUR(a));
            return src.key == std::string_view(SvPVX(b), SvCUR(b));
        }
        if (!SvIOK(a) || !SvIOK(b) || SvIVX(a) != SvIVX(b))
            return false;
        IV index = SvIVX(a);
        if (index > 0)
            index -= curcop->cop_arybase;   // as the element operator counts
        if (index < 0)
            return false;
        src.index = index;
        return true;
    }
    }
    return false;
}

// A number (negated when $b's comes first: the same order, exactly) or a
// string.
struct LevelKey {
    union {
        NV number;
        const char* text;
    };
    STRLEN len;
};

// The key of v at one level, or false when it cannot be read quietly.
static bool compute_key(const KeySource& src, SV* v, LevelKey& key)
{
    if (SvGMAGICAL(v))
        return false;
    SV* elem = v;
    switch (src.from) {
    case KeyFrom::value:
        break;
    case KeyFrom::modulo: {
        if (SvROK(v) || !SvIOK(v))
            return false;
        IV l = SvIVX(v);
        U32 r = src.divisor;
        U32 rem = l >= 0 ? static_cast<U32>(l) % r
                         : (r - 1) - static_cast<U32>((static_cast<uint64_t>(-(int64_t)l) - 1) % r);
        key.number = rem;
        return true;
    }
    case KeyFrom::hash_at_value: {
        if (!SvPOK(v) || SvROK(v))
            return false;
        SV** svp = hv_fetch(src.hash, SvPVX(v), static_cast<I32>(SvCUR(v)), 0);
        elem = svp ? *svp : nullptr;
        break;
    }
    case KeyFrom::ref_hash_elem:
    case KeyFrom::ref_array_elem: {
        if (!SvROK(v))
            return false;
        SV* target = SvRV(v);
        bool hash = src.from == KeyFrom::ref_hash_elem;
        if (SvTYPE(target) != (hash ? SVt_PVHV : SVt_PVAV) || !plain_container(target))
            return false;
        SV** svp = hash ? hv_fetch(static_cast<HV*>(target), src.key.data(), static_cast<I32>(src.key.size()), 0)
                        : av_fetch(static_cast<AV*>(target), src.index, 0);
        elem = svp ? *svp : nullptr;
        break;
    }
    }
    if (!elem || !plain_value(elem))
        return false;
    if (src.numeric) {
        if (!(SvIOK(elem) || SvNOK(elem)))
            return false;
        key.number = number_of(elem);
        return true;
    }
    if (!SvPOK(elem))
        return false;
    key.text = SvPVX(elem);
    key.len = SvCUR(elem);
    return true;
}

static inline int compare_level(const KeySource& src, const LevelKey& a, const LevelKey& b)
{
    if (src.numeric)
        return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    return src.reversed ? compare_bytes(b.text, b.len, a.text, a.len) : compare_bytes(a.text, a.len, b.text, b.len);
}

static bool sort_by_computed_keys(std::vector<SV*>& values, OP* cmpop)
{
    std::vector<KeyLevel> levels = key_levels(cmpop);
    if (levels.empty())
        return false;
    std::vector<KeySource> sources(levels.size());
    for (size_t i = 0; i < levels.size(); ++i)
        if (!resolve_level(levels[i], sources[i]))
            return false;
    // The first level's key travels with its value; the others, read only
    // on its ties, stay in one table.
    struct Row {
        LevelKey first;
        SV* sv;
        const LevelKey* rest;
    };
    size_t width = sources.size();
    std::vector<LevelKey> rest(values.size() * (width - 1));
    std::vector<Row> rows(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        LevelKey* more = rest.data() + i * (width - 1);
        rows[i] = {{}, values[i], more};
        for (size_t l = 0; l < width; ++l) {
            LevelKey& key = l ? more[l - 1] : rows[i].first;
            if (!compute_key(sources[l], values[i], key))
                return false;
            if (sources[l].numeric && sources[l].reversed)
                key.number = -key.number;
        }
    }
    const KeySource* src = sources.data();
    auto cmp = [src, width](const Row& a, const Row& b) {
        if (int c = compare_level(src[0], a.first, b.first))
            return c;
        for (size_t l = 1; l < width; ++l)
            if (int c = compare_level(src[l], a.rest[l - 1], b.rest[l - 1]))
                return c;
        return 0;
    };
    merge_sort(rows.data(), static_cast<I32>(rows.size()), cmp);
    for (size_t i = 0; i < rows.size(); ++i)
        values[i] = rows[i].sv;
    return true;
}

OP* pp_sort()
{
    I32 mark_ix = POPMARK();
    I32 want = want_context();
    if (want != WANT_LIST)
        return pp_push(stack_base + mark_ix, &sv_undef);
    ptrdiff_t first_ix = mark_ix + 1;   // past the routine's name, if one is given
    bool with_routine = op->op_flags & OPFLAG_STACKED_OPERAND;
    OP* cmpop = nullptr;
    HV* stash = nullptr;
    if (with_routine) {
        OPEN_SCOPE();
        if (op->op_flags & OPFLAG_SPECIAL_FORM) {
            OP* k = cLISTOP(op)->op_first->op_sibling;
            k = cUNOP(k)->op_first;
            k = cUNOP(k)->op_first;
            cmpop = k->op_next;
            stash = curcop->cop_stash;
        } else {
            SV* namesv = stack_base[first_ix++];
            GV* gv = nullptr;
            CV* cv = sv_2cv(namesv, &stash, &gv, 0);
            if (!cv || !CvROOT(cv)) {
                stack_sp = stack_base + mark_ix;
                if (gv) {
                    if (cv && CvXSUB(cv))
                        return die("Xsub \"%s\" called in sort", glob_efullname(gv));
                    return die("Undefined sort subroutine \"%s\" called", glob_efullname(gv));
                }
                if (cv && CvXSUB(cv))
                    return die("Xsub called in sort");
                if (cv)
                    return die("Undefined subroutine in sort");
                return die("Not a CODE reference in sort");
            }
            if (!stash)
                stash = CvSTASH(cv);
            // Running, as a called sub is: it cannot be undefined or
            // redefined under its own comparison.
            ++CvDEPTH(cv);
            SvREFCNT_inc(cv);
            save_destructor(leave_sort_sub, cv);
            cmpop = CvSTART(cv);
            // The body stops at its end, leaving the value on the stack.
            save_sptr(reinterpret_cast<SV**>(&CvROOT(cv)->op_ppaddr));
            CvROOT(cv)->op_ppaddr = ppaddr[OP_null];
            save_sptr(reinterpret_cast<SV**>(&curpad));
            curpad = AvARRAY(static_cast<AV*>(AvARRAY(CvPADLIST(cv))[1]));
        }
    }

    // The values close up over the routine's name, if one was given.  Each
    // is made a string, which may warn or run overloading and so move the
    // stack: they are reached by offset.  A reference's text is a temporary
    // that only overloading could make more of, so an unblessed one's is
    // not made.
    ptrdiff_t dst = mark_ix + 1;
    ptrdiff_t last = stack_sp - stack_base;
    for (ptrdiff_t i = first_ix; i <= last; ++i) {
        SV* v = stack_base[i];
        if (!v)
            continue;
        bool plain_ref = SvROK(v) && !SvGMAGICAL(v) && SvRV(v) && !SvOBJECT(SvRV(v));
        if (SvPOK(v))
            SvFLAGS_off(v, SVF_TEMP);
        else if (!plain_ref)
            { STRLEN len; sv_2pv(v, &len); }
        stack_base[dst++] = v;
    }
    SV** first = stack_base + mark_ix + 1;
    I32 n = static_cast<I32>(dst - (mark_ix + 1));
    stack_sp = first + n - 1;

    if (with_routine) {
        if (n > 1) {
            hold_sort_values(first, n);
            // The comparisons run other code, which may move this stack:
            // the values are sorted away from it and put back by offset.
            I32 first_offset = static_cast<I32>(first - stack_base);
            std::vector<SV*> values(first, first + n);
            MARK_TEMPS();
            save_sptr(reinterpret_cast<SV**>(&op));
            // A sort inside a comparison must leave the outer one's state
            // and stack alone: it gets a stack of its own for its run.
            save_sptr(reinterpret_cast<SV**>(&sortcop));
            save_sptr(reinterpret_cast<SV**>(&sortstash));
            save_sptr(reinterpret_cast<SV**>(&firstgv));
            save_sptr(reinterpret_cast<SV**>(&secondgv));
            bool nested = sortstack && stack == sortstack;
            if (nested)
                save_sptr(reinterpret_cast<SV**>(&sortstack));
            if (nested || !sortstack) {
                sortstack = newAV();
                AvFLAGS(sortstack) &= static_cast<U8>(~AV_OWNS);
                av_extend(sortstack, 32);
                if (nested)
                    save_freesv(sortstack);   // the outer stack comes back after it
            }
            AV* oldstack = stack;
            switch_stack(oldstack, sortstack);
            if (stash != sortstash || !firstgv) {
                std::string pkg = stash && HvNAME(stash) ? HvNAME(stash) : "main";
                firstgv = gv_fetchpv((pkg + "::a").c_str(), GV_ADD, SVt_PV);
                secondgv = gv_fetchpv((pkg + "::b").c_str(), GV_ADD, SVt_PV);
                sortstash = stash;
            }
            save_sptr(&GvSV(firstgv));
            save_sptr(&GvSV(secondgv));
            save_I32(&sort_context_index);
            CONTEXT* cx = push_block(CXt_LOOP, stack_base, static_cast<U8>(want));
            std::memset(&cx->blk.loop, 0, sizeof cx->blk.loop);
            cx->blk.loop.iter_array = oldstack;   // where a die past the sort must return
            sort_context_index = cxstack_ix;
            sortcop = cmpop;
            // The comparisons run as runops would run them, at one level
            // above this one, raised once for all of them.
            save_I32(&runlevel);
            ++runlevel;
            if (!sort_by_keys(values, simple_block(cmpop)) && !sort_by_computed_keys(values, cmpop))
                merge_sort(values.data(), n, sort_compare_sub);
            I32 saved_sp;
            PMOP* newpm;
            pop_block(saved_sp, newpm);
            curpm = newpm;
            switch_stack(sortstack, oldstack);
            std::copy(values.begin(), values.end(), stack_base + first_offset);
            stack_sp = stack_base + first_offset + n - 1;
        }
        CLOSE_SCOPE();
    } else if (n > 1) {
        // An overloaded conversion may move the stack: sorted aside, put
        // back by offset.
        ptrdiff_t first_offset = first - stack_base;
        std::vector<SV*> values(first, first + n);
        if (!sort_by_keys(values, {KeyOrder::string, false}, true))
            merge_sort(values.data(), n, sort_compare_strings);
        std::copy(values.begin(), values.end(), stack_base + first_offset);
    }
    return op->op_next;
}

void unwind_sort_stacks(I32 ix)
{
    // The outermost sort block above ix knows the stack it was called on.
    AV* target = nullptr;
    for (I32 i = cxstack_ix; i > ix; --i) {
        const CONTEXT* cx = &cxstack[i];
        if (cx->cx_type == CXt_LOOP && !cx->blk.loop.last_target && cx->blk.loop.iter_array)
            target = cx->blk.loop.iter_array;
    }
    if (target && target != stack)
        switch_stack(stack, target);
}

// ---- grep and map ----

OP* pp_grepstart()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + TOPMARK();
    if (sp == mark) {
        POPMARK();
        if (want_context() != WANT_LIST)
            XPUSHs(sp, &sv_no);
        stack_sp = sp;
        return op->op_next->op_next;
    }
    stack_sp = mark + 1;
    PUSHMARK(stack_sp);   // dst
    PUSHMARK(stack_sp);   // src
    OPEN_SCOPE();
    MARK_TEMPS();
    save_sptr(&GvSV(defgv));
    OPEN_SCOPE();
    save_sptr(reinterpret_cast<SV**>(&curpm));
    SV* src = stack_base[*markstack_ptr];
    if (!src)
        src = &sv_undef;
    SvFLAGS_off(src, SVF_TEMP);
    GvSV(defgv) = src;
    stack_sp = sp;
    if (op->op_type == OP_mapstart)
        PUSHMARK(sp);   // top
    return cLOGOP(op->op_next)->op_other;
}

OP* pp_mapstart() { croak("panic: mapstart"); }

// Ends a grep or map: the kept values start above the list's mark.
static OP* finish_filter(I32 dst)
{
    I32 lmark = POPMARK();
    I32 count = dst - lmark - 1;
    SV** sp = stack_base + lmark;
    if (want_context() == WANT_LIST) {
        sp += count;
    } else {
        SV* targ = pp_targ();
        sv_setiv(targ, count);
        pp_set_magic(targ);
        XPUSHs(sp, targ);
    }
    return pp_next(sp);
}

static OP* next_element(SV** sp)
{
    OPEN_SCOPE();
    save_sptr(reinterpret_cast<SV**>(&curpm));
    SV* src = stack_base[markstack_ptr[op->op_type == OP_mapwhile ? -1 : 0]];
    if (!src)
        src = &sv_undef;
    SvFLAGS_off(src, SVF_TEMP);
    GvSV(defgv) = src;
    stack_sp = sp;
    return cLOGOP(op)->op_other;
}

OP* pp_grepwhile()
{
    SV** sp = stack_sp;
    SV* v = *sp--;
    if (slot_true(v))
        stack_base[markstack_ptr[-1]++] = stack_base[markstack_ptr[0]];
    ++markstack_ptr[0];
    CLOSE_SCOPE();
    if (markstack_ptr[0] <= static_cast<I32>(sp - stack_base))
        return next_element(sp);
    CLOSE_SCOPE();
    POPMARK();   // src
    I32 dst = POPMARK();
    return finish_filter(dst);
}

OP* pp_mapwhile()
{
    SV** sp = stack_sp;
    I32 top = markstack_ptr[0];
    I32 src = ++markstack_ptr[-1];
    I32 dst = markstack_ptr[-2];
    I32 count = static_cast<I32>(sp - stack_base) - top;
    if (count > 0) {
        if (count > src - dst) {
            // Results outgrow the consumed input: move the rest up.
            I32 shift = count - (src - dst);
            I32 remaining = static_cast<I32>(sp - stack_base) - src + 1;
            if (shift < remaining)
                shift = remaining;
            EXTEND(sp, shift);
            SV** from = stack_base + src;
            std::memmove(from + shift, from, static_cast<size_t>(remaining) * sizeof(SV*));
            src += shift;
            top += shift;
            sp += shift;
            markstack_ptr[-1] = src;
            markstack_ptr[0] = top;
        }
        // A copy may FETCH (a tied value) and move the stack: index it afresh.
        for (I32 i = 0; i < count; ++i) {
            SV* v = stack_base[top + 1 + i] ? stack_base[top + 1 + i] : &sv_undef;
            SV* kept = SvTEMP(v) ? v : sv_mortalcopy(v);
            stack_base[dst + i] = kept;
        }
        dst += count;
        markstack_ptr[-2] = dst;
        sp = stack_base + top;
    }
    CLOSE_SCOPE();
    if (src > top) {
        POPMARK();   // top
        CLOSE_SCOPE();
        POPMARK();   // src
        POPMARK();   // dst
        return finish_filter(dst);
    }
    return next_element(sp);
}

// ---- range and flip-flop ----

OP* pp_range()
{
    if (want_context() == WANT_LIST)
        return cCONDOP(op)->op_true;
    return SvTRUE(pp_targ()) ? cCONDOP(op)->op_false : cCONDOP(op)->op_true;
}

// The end test of a flip or flop: a constant compares with $.
static bool range_test(SV* sv)
{
    if (op->op_private & OPPRIV_LINE_NUMBER) {
        IO* io = last_in_gv ? GvIOp(last_in_gv) : nullptr;
        return io && SvIV(sv) == IoLINES(io);
    }
    return SvTRUE(sv);
}

OP* pp_flip()
{
    CONDOP* range = cCONDOP(cUNOP(op)->op_first);
    if (want_context() == WANT_LIST)
        return range->op_false;
    SV* targ = pp_targ();
    bool on = range_test(*stack_sp);
    SV** sp = stack_sp;   // after the test, which may call out and move the stack
    if (on) {
        sv_setiv(curpad[range->op_targ], 1);
        if (op->op_flags & OPFLAG_SPECIAL_FORM) {
            sv_setiv(targ, 1);
            *sp = targ;
            return op->op_next;
        }
        sv_setiv(targ, 0);
        stack_sp = sp - 1;
        return range->op_false;
    }
    sv_setpvn(targ, "", 0);
    *sp = targ;
    return op->op_next;
}

// The foreach that takes this range as its whole list, if any: then the
// range is counted by the loop instead of being spread on the stack.
static OP* counting_foreach(SV** sp)
{
    OP* o = op->op_next;
    while (o && o->op_type == OP_null)
        o = o->op_next;
    if (o && o->op_type == OP_gv)
        o = o->op_next;
    if (o && o->op_type == OP_rv2gv)
        o = o->op_next;
    if (!o || o->op_type != OP_enteriter || (o->op_flags & OPFLAG_STACKED_OPERAND))
        return nullptr;
    // The two ends must be the whole list above the loop's mark.
    if (markstack_ptr <= markstack || stack_base + TOPMARK() != sp - 2)
        return nullptr;
    return o;
}

OP* pp_flop()
{
    SV** sp = stack_sp;
    if (want_context() == WANT_LIST) {
        // The ends are held as values and the stack read again after their
        // conversions, which may call out and move it.
        if (OP* loop = counting_foreach(sp)) {
            SV* left = sp[-1];
            SV* right = sp[0];
            if (SvIOKp(left) || SvNOKp(left) || !SvPOKp(left) ||
                (looks_like_number(left) && *SvPVX(left) != '0')) {
                SV* from = sv_2mortal(newSViv(SvIV(left)));
                SV* to = sv_2mortal(newSViv(SvIV(right)));
                stack_sp[-1] = from;
                stack_sp[0] = to;
                counted_range_loop = loop;
                return op->op_next;
            }
        }
        auto [left, right] = pop_two();
        if (SvIOKp(left) || SvNOKp(left) || !SvPOKp(left) ||
            (looks_like_number(left) && *SvPVX(left) != '0')) {
            int64_t i = SvIV(left);
            int64_t max = SvIV(right);
            sp = stack_sp;
            if (i <= max) {
                int64_t count = max - i + 1;
                if (count > INT32_MAX)
                    return die("Out of memory during list extend");
                EXTEND(sp, static_cast<int>(count));
                for (; i <= max; ++i)
                    *++sp = sv_2mortal(newSViv(static_cast<IV>(i)));
            }
        } else {
            SV* sv = sv_mortalcopy(left);
            STRLEN rlen;
            const char* rs_text = SvPV(right, rlen);
            sp = stack_sp;
            while (!SvIOKp(sv) && !SvNOKp(sv) && SvCUR(sv) <= rlen) {
                XPUSHs(sp, sv);
                if (SvCUR(sv) == rlen && !std::memcmp(SvPVX(sv), rs_text, rlen))
                    break;
                sv = sv_2mortal(newSVsv(sv));
                sv_inc(sv);
            }
        }
        return pp_next(sp);
    }
    OP* flip = cUNOP(op)->op_first;
    SV* targ = curpad[flip->op_targ];
    sv_inc(targ);
    if (range_test(*sp)) {
        sv_setiv(curpad[cUNOP(flip)->op_first->op_targ], 0);
        sv_catpvn(targ, "E0", 2);
    }
    *stack_sp = targ;   // the test may have moved the stack
    return op->op_next;
}

// Slices, anonymous arrays and hashes, array functions (push, pop,
// unshift, splice), reverse, and split.

// An element an owning array gives up lives until the statement ends.  A
// read-only one (a constant in a reified @_) cannot be marked temporary,
// but the temporaries stack may still hold its count.
static inline SV* mortal_element(SV* sv)
{
    if (SvREADONLY(sv))
        tmps_push(sv);
    else
        sv_2mortal(sv);
    return sv;
}

// ---- variables ----

// No op of this kind is ever built; reaching one is a compiler fault.
OP* pp_padany() { return die("NOT IMPL LINE %d", 89); }

// A lexical array: itself, its elements, or its size (a mortal: the slot
// is the variable).
OP* pp_padav()
{
    if (op->op_private & OPPRIV_INTRODUCE)
        SAVE_CLEARSV(&curpad[op->op_targ]);
    AV* av = static_cast<AV*>(curpad[op->op_targ]);
    SV** sp = stack_sp;
    if (op->op_flags & OPFLAG_AS_CONTAINER) {
        XPUSHs(sp, av);
    } else if (want_context() == WANT_LIST) {
        I32 n = AvFILL(av) + 1;
        EXTEND(sp, n);
        for (I32 i = 0; i < n; ++i) {
            SV** svp = av_fetch(av, i, 0);
            *++sp = svp && *svp ? *svp : &sv_undef;
        }
    } else {
        XPUSHs(sp, sv_2mortal(newSViv(AvFILL(av) + 1)));
    }
    return pp_next(sp);
}

// ---- lists ----

// In scalar context a list is its last value (sv_undef when empty): the
// values above mark give way to it.
static SV** keep_last(SV** mark, SV** sp)
{
    SV* last = sp > mark ? *sp : &sv_undef;
    sp = mark;
    XPUSHs(sp, last);
    return sp;
}

OP* pp_list()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    if (want_context() != WANT_LIST)
        sp = keep_last(mark, sp);
    return pp_next(sp);
}

// ---- slices ----

// Slices read their subscripts in place by index: each conversion and each
// tied FETCH may call out and move the stack.
OP* pp_aslice()
{
    I32 markix = POPMARK();
    AV* av = static_cast<AV*>(*stack_sp--);
    I32 top = static_cast<I32>(stack_sp - stack_base);
    if (av && SvTYPE(av) == SVt_PVAV) {
        bool lval = op->op_flags & OPFLAG_MODIFIED;
        bool intro = lval && (op->op_private & OPPRIV_INTRODUCE);
        I32 arybase = curcop->cop_arybase;
        if (intro) {
            I32 max = -1;
            for (I32 i = markix + 1; i <= top; ++i) {
                int64_t elem = int64_t(SvIV(stack_base[i])) - arybase;
                if (elem > max && elem <= INT32_MAX)
                    max = static_cast<I32>(elem);
            }
            if (max > AvMAX(av))
                av_extend(av, max);
        }
        for (I32 i = markix + 1; i <= top; ++i) {
            int64_t index = SvIV(stack_base[i]);
            if (index > 0)
                index -= arybase;
            bool beyond = index < INT32_MIN || index > INT32_MAX;
            I32 elem = beyond ? 0 : static_cast<I32>(index);
            SV** svp = beyond ? nullptr : av_fetch(av, elem, lval);
            if (lval) {
                if (!svp || *svp == &sv_undef)
                    return die("Modification of non-creatable array value attempted, subscript %d",
                               static_cast<int>(elem));
                if (intro)
                    save_svref(svp);
            }
            stack_base[i] = svp ? *svp : &sv_undef;
        }
    }
    SV** sp = stack_base + top;
    if (want_context() != WANT_LIST)
        sp = keep_last(stack_base + markix, sp);
    return pp_next(sp);
}

OP* pp_hslice()
{
    I32 markix = POPMARK();
    HV* hv = static_cast<HV*>(*stack_sp--);
    I32 top = static_cast<I32>(stack_sp - stack_base);
    if (hv && SvTYPE(hv) == SVt_PVHV) {
        bool lval = op->op_flags & OPFLAG_MODIFIED;
        bool intro = lval && (op->op_private & OPPRIV_INTRODUCE);
        for (I32 i = markix + 1; i <= top; ++i) {
            STRLEN klen;
            const char* key = SvPV(stack_base[i], klen);
            SV** svp = hv_fetch(hv, key, static_cast<I32>(klen), lval);
            if (lval) {
                if (!svp || *svp == &sv_undef)
                    return die("Modification of non-creatable hash value attempted, subscript \"%s\"",
                               key);
                if (intro)
                    save_svref(svp);
            }
            stack_base[i] = svp ? *svp : &sv_undef;
        }
    }
    SV** sp = stack_base + top;
    if (want_context() != WANT_LIST)
        sp = keep_last(stack_base + markix, sp);
    return pp_next(sp);
}

// (list)[subscripts]: the subscripts lie between the outer and the inner
// mark, the list above the inner one.
OP* pp_lslice()
{
    // Slots by index: each subscript's conversion may call out and move the stack.
    I32 lastrelem = static_cast<I32>(stack_sp - stack_base);
    I32 lastlelem = POPMARK();
    I32 firstlelem = POPMARK() + 1;
    I32 firstrelem = lastlelem + 1;
    I32 arybase = curcop->cop_arybase;
    bool lval = op->op_flags & OPFLAG_MODIFIED;
    I32 max = lastrelem - lastlelem;

    // The element the subscript in slot `at` names, or null when it is out of range.
    auto select = [&](I32 at) -> SV* {
        int64_t ix = SvIV(stack_base[at]);
        if (ix < 0)
            ix += max;
        else
            ix -= arybase;
        if (ix < 0 || ix >= max)
            return nullptr;
        return stack_base[firstrelem + ix];
    };

    if (want_context() != WANT_LIST) {
        SV* sv = lastlelem >= firstlelem ? select(lastlelem) : nullptr;
        stack_base[firstlelem] = sv ? sv : &sv_undef;
        stack_sp = stack_base + firstlelem;
        return op->op_next;
    }
    if (max == 0) {
        stack_sp = stack_base + firstlelem - 1;
        return op->op_next;
    }
    bool something = lval;
    for (I32 lelem = firstlelem; lelem <= lastlelem; ++lelem) {
        SV* sv = select(lelem);
        if (!sv)
            sv = &sv_undef;
        stack_base[lelem] = sv;
        if (!something && (SvOK(sv) || SvGMAGICAL(sv)))
            something = true;
    }
    stack_sp = stack_base + (something ? lastlelem : firstlelem - 1);
    return op->op_next;
}

// ---- anonymous arrays and hashes (the reference operators wrap them) ----

OP* pp_anonlist()
{
    I32 markix = POPMARK();
    AV* av = av_make(static_cast<I32>(stack_sp - stack_base) - markix, stack_base + markix + 1);
    return pp_push(stack_base + markix, sv_2mortal(av));   // the copies may have moved the stack
}

OP* pp_anonhash()
{
    // Slots by index: each copy and conversion may call out and move the stack.
    I32 markix = POPMARK();
    I32 top = static_cast<I32>(stack_sp - stack_base);
    HV* hv = static_cast<HV*>(sv_2mortal(newHV()));
    for (I32 i = markix + 1; i <= top; i += 2) {
        SV* key = stack_base[i];
        SV* val = newSV(0);
        if (i + 1 <= top)
            sv_setsv(val, stack_base[i + 1]);
        else
            warn("Odd number of elements in hash list");
        STRLEN klen;
        const char* k = SvPV(key, klen);
        if (!hv_store(hv, k, static_cast<I32>(klen), val, 0))
            sv_free(val);
    }
    return pp_push(stack_base + markix, hv);
}

// ---- push, pop, unshift ----

OP* pp_push()
{
    // Slots by index: each copy (a FETCH) and a tied PUSH may call out and move the stack.
    I32 markix = POPMARK();
    I32 top = static_cast<I32>(stack_sp - stack_base);
    AV* ary = static_cast<AV*>(stack_base[markix + 1]);
    for (I32 i = markix + 2; i <= top; ++i) {
        SV* sv = newSV(0);
        if (SV* value = stack_base[i])
            sv_setsv(sv, value);
        av_push(ary, sv);
    }
    SV* targ = pp_targ();
    sv_setiv(targ, AvFILL(ary) + 1);
    return pp_push(stack_base + markix, targ);
}

OP* pp_unshift()
{
    // Slots by index: each copy (a FETCH) may call out and move the stack.
    I32 markix = POPMARK();
    AV* ary = static_cast<AV*>(stack_base[markix + 1]);
    I32 n = static_cast<I32>(stack_sp - stack_base) - markix - 1;
    if (n > 0) {
        // The values may be elements of the array: shifting the pointers
        // keeps them alive, so they can be copied afterwards.
        av_unshift(ary, n);
        for (I32 i = 0; i < n; ++i) {
            SV* sv = newSV(0);
            if (SV* value = stack_base[markix + 2 + i])
                sv_setsv(sv, value);
            if (!av_store(ary, i, sv))
                sv_free(sv);
        }
    }
    SV* targ = pp_targ();
    sv_setiv(targ, AvFILL(ary) + 1);
    return pp_push(stack_base + markix, targ);
}

OP* pp_pop()
{
    SV** sp = stack_sp;
    AV* av = static_cast<AV*>(*sp);
    SV* sv = av && SvTYPE(av) == SVt_PVAV ? av_pop(av) : nullptr;
    if (sv && sv != &sv_undef && AvREAL(av))
        mortal_element(sv);
    *sp = sv ? sv : &sv_undef;
    return op->op_next;
}

// The shift of any other array (out of line: the usual one needs no frame).
[[gnu::noinline]] static OP* shift_general(SV** sp, AV* av)
{
    SV* sv = av && SvTYPE(av) == SVt_PVAV ? av_shift(av) : nullptr;
    if (sv && sv != &sv_undef && AvREAL(av))
        mortal_element(sv);
    *sp = sv ? sv : &sv_undef;
    return op->op_next;
}

OP* pp_shift()
{
    SV** sp = stack_sp;
    AV* av = static_cast<AV*>(*sp);
    // The usual `shift` of a call's @_: aliases, no magic, so the front
    // only steps over its first slot.
    if (av && SvTYPE(av) == SVt_PVAV && !AvREAL(av) && !SvMAGICAL(av) && AvFILLp(av) >= 0) {
        SV* first = *AvARRAY(av);
        ++AvARRAY(av);
        --AvMAX(av);
        --AvFILLp(av);
        *sp = first ? first : &sv_undef;
        return op->op_next;
    }
    return shift_general(sp, av);
}

// ---- splice ----

OP* pp_splice()
{
    // Operands by index, the array's state read after them: the offset's
    // and length's conversions and the copies of the new values (a FETCH)
    // may call out, move the stack and change the array.
    I32 base = POPMARK();
    I32 top = static_cast<I32>(stack_sp - stack_base);
    AV* ary = static_cast<AV*>(stack_base[base + 1]);
    I32 argix = base + 2;
    I32 arybase = curcop->cop_arybase;
    bool has_offset = argix <= top, has_length = argix + 1 <= top;
    int64_t offset = has_offset ? SvIV(stack_base[argix++]) : 0;
    int64_t length = has_length ? SvIV(stack_base[argix++]) : 0;
    if (!AvREAL(ary) && AvREIFY(ary))
        av_reify(ary);
    bool real = AvREAL(ary);

    // The new values are copied first (they may be elements of the array
    // itself); the copies stay mortal until the array takes them, so an
    // error on the way leaks nothing.  A non-owning array gets the values.
    I32 newitems = argix <= top ? top - argix + 1 : 0;
    for (I32 i = argix; i <= top; ++i) {
        SV* value = stack_base[i] ? stack_base[i] : &sv_undef;
        if (real)
            value = sv_mortalcopy(value);
        stack_base[i] = value;
    }
    SV** sp = stack_base + top;

    int64_t fill = AvFILL(ary);
    if (has_offset)
        offset = offset < 0 ? offset + fill + 1 : offset - arybase;
    if (!has_length)
        length = int64_t(AvMAX(ary)) + 1;
    else if (length < 0)
        length = 0;
    if (offset < 0) {
        length += offset;
        if (length < 0)
            length = 0;
        offset = 0;
    }
    if (offset > fill + 1)
        offset = fill + 1;
    int64_t after = fill + 1 - offset - length;
    if (after < 0) {
        length += after;
        after = 0;
    }

    // The removed elements are parked above the arguments.
    EXTEND(sp, static_cast<int>(length));
    SV** removed = sp + 1;
    SV** a = AvARRAY(ary);
    for (int64_t i = 0; i < length; ++i)
        removed[i] = a[offset + i];

    int64_t diff = newitems - length;
    if (diff > 0)
        av_extend(ary, static_cast<I32>(fill + diff));
    a = AvARRAY(ary);
    if (diff != 0 && after > 0)
        std::memmove(a + offset + newitems, a + offset + length, static_cast<size_t>(after) * sizeof(SV*));
    SV** fresh = stack_base + argix;
    for (I32 i = 0; i < newitems; ++i) {
        SV* sv = fresh[i];
        if (real) {
            SvREFCNT_inc(sv);
            SvFLAGS_off(sv, SVF_TEMP);   // the array's from now on
        }
        a[offset + i] = sv;
    }
    for (int64_t i = fill + diff + 1; i <= fill; ++i)
        a[i] = &sv_undef;   // slots given up by a shrinking array
    AvFILLp(ary) = static_cast<I32>(fill + diff);

    // The removed elements are the result (mortal when the array owned them).
    SV** result = stack_base + base;
    if (want_context() == WANT_LIST) {
        for (int64_t i = 0; i < length; ++i) {
            SV* sv = removed[i];
            if (real && sv && sv != &sv_undef)
                mortal_element(sv);
            *++result = sv ? sv : &sv_undef;
        }
    } else {
        SV* last = &sv_undef;
        for (int64_t i = 0; i < length; ++i) {
            SV* sv = removed[i];
            if (i + 1 == length) {
                if (real && sv && sv != &sv_undef)
                    mortal_element(sv);
                last = sv ? sv : &sv_undef;
            } else if (real && sv && sv != &sv_undef) {
                sv_free(sv);
            }
        }
        *++result = last;
    }
    stack_sp = result;
    return op->op_next;
}

// ---- reverse ----

OP* pp_reverse()
{
    SV** sp = stack_sp;
    I32 markix = POPMARK();
    SV** mark = stack_base + markix;
    if (want_context() == WANT_LIST) {
        for (SV **lo = mark + 1, **hi = sp; lo < hi; ++lo, --hi) {
            SV* t = *lo;
            *lo = *hi;
            *hi = t;
        }
        return pp_next(sp);
    }
    SV* targ = pp_targ();
    if (sp - mark == 1)
        sv_setsv(targ, *sp);
    else
        do_join(targ, &sv_no, mark, sp);   // no values: the empty string
    STRLEN len;
    char* s = SvPV_force(targ, len);
    if (len > 1) {
        for (char *lo = s, *hi = s + len - 1; lo < hi; ++lo, --hi) {
            char t = *lo;
            *lo = *hi;
            *hi = t;
        }
        SvPOK_only(targ);
    }
    // By offset: the copy, the join and the set magic may call out and move the stack.
    return pp_push_targ(stack_base + markix, targ);
}

// ---- split ----

OP* pp_pushre()
{
    SV** sp = stack_sp;
    return pp_push(sp, reinterpret_cast<SV*>(op));
}

namespace {

// Restores `multiline` however split is left.
struct MultilineScope {
    bool saved = multiline;
    ~MultilineScope() { multiline = saved; }
};

inline void push_field(SV**& sp, const char* s, const char* e)
{
    EXTEND(sp, 1);
    *++sp = sv_2mortal(newSVpv(e > s ? s : "", static_cast<STRLEN>(e - s)));
}

// A pattern of plain characters only: split scans for it as a string,
// which finds what the matcher would (the leftmost occurrence).
bool literal_separator(const regexp* rx, U16 flags)
{
    if (!rx || !rx->pattern_text || rx->pattern_text_len <= 0 || rx->paren_count ||
        (flags & (PATFLAG_IGNORE_CASE | PATFLAG_EXTENDED_SYNTAX)))
        return false;
    for (I32 i = 0; i < rx->pattern_text_len; ++i) {
        char c = rx->pattern_text[i];
        if (!c || std::strchr("\\^$.|?*+()[]{}", c))
            return false;
    }
    return true;
}

inline bool field_empty(SV* sv) { return !SvOK(sv) || (SvPOK(sv) && SvCUR(sv) == 0); }

} // namespace

// isspace of the current locale, its class table looked up once per
// split rather than once per byte.
struct SpaceClass {
#ifdef __GLIBC__
    const unsigned short* table = *__ctype_b_loc();
    bool operator()(char c) const { return table[static_cast<unsigned char>(c)] & _ISspace; }
#else
    bool operator()(char c) const { return std::isspace(static_cast<unsigned char>(c)); }
#endif
};

OP* pp_split()
{
    SpaceClass is_space;
    auto [pattern, sv, limit_sv] = pop_operands<3>();   // the conversions may move the stack
    I32 limit = SvIV(limit_sv);
    PMOP* pm = reinterpret_cast<PMOP*>(pattern);
    if (!pm || !sv)
        croak("panic: do_split");
    regexp* rx = pm->op_pmregexp;
    STRLEN len;
    char* s = SvPV(sv, len);
    SV** sp = stack_sp;
    char* orig = s;
    char* strend = s + len;
    I32 want = want_context();
    I32 origlimit = limit;
    int64_t maxiters = static_cast<int64_t>(len) + 10;
    I32 base = static_cast<I32>(sp - stack_base);
    I32 oldsave = savestack_ix;

    AV* ary = nullptr;
    if (pm->op_pmreplroot)
        ary = GvAVn(reinterpret_cast<GV*>(pm->op_pmreplroot));
    else if (want != WANT_LIST)
        ary = GvAVn(defgv);
    bool realarray = ary && (want != WANT_LIST || (pm->op_pmflags & PATFLAG_MATCH_ONCE));

    MultilineScope ml;
    if (pm->op_pmflags & (PATFLAG_MULTI_LINE | PATFLAG_DOT_MATCHES_NEWLINE))
        multiline = true;
    if (pm->op_pmflags & PATFLAG_SKIP_LEADING_SPACE)
        while (s < strend && is_space(*s))
            ++s;
    // No limit, or a negative one (which keeps trailing empty fields):
    // the count only has to outlast the longest possible run.
    if (limit <= 0)
        limit = static_cast<I32>(maxiters + 2 > 0x7fffffff ? 0x7fffffff : maxiters + 2);

    if (pm->op_pmflags & PATFLAG_SPLIT_ON_SPACE) {
        while (--limit) {
            char* m = s;
            while (m < strend && !is_space(*m))
                ++m;
            if (m >= strend)
                break;
            push_field(sp, s, m);
            for (s = m + 1; s < strend && is_space(*s); ++s) {
            }
        }
    } else if (rx && rx->pattern_text && !std::strcmp(rx->pattern_text, "^")) {
        while (--limit) {
            char* m = s;
            while (m < strend && *m != '\n')
                ++m;
            if (m >= strend || m + 1 >= strend)
                break;
            ++m;
            push_field(sp, s, m);
            s = m;
        }
    } else if (literal_separator(rx, pm->op_pmflags)) {
        const char* sep = rx->pattern_text;
        size_t seplen = static_cast<size_t>(rx->pattern_text_len);
        while (s < strend && --limit) {
            size_t left = static_cast<size_t>(strend - s);
            char* m = static_cast<char*>(seplen == 1 ? std::memchr(s, *sep, left)
                                                     : memmem(s, left, sep, seplen));
            if (!m)
                break;
            push_field(sp, s, m);
            s = m + seplen;
        }
    } else if (pm->op_pmshort) {
        STRLEN slen;
        const char* little = SvPV(pm->op_pmshort, slen);
        if (slen == 1) {
            bool fold = pm->op_pmflags & PATFLAG_IGNORE_CASE;
            int c = static_cast<unsigned char>(*little);
            if (fold && std::isupper(c))
                c = std::tolower(c);
            while (--limit) {
                char* m = s;
                if (fold) {
                    while (m < strend && static_cast<unsigned char>(*m) != c &&
                           std::tolower(static_cast<unsigned char>(*m)) != c)
                        ++m;
                } else {
                    while (m < strend && static_cast<unsigned char>(*m) != c)
                        ++m;
                }
                if (m >= strend)
                    break;
                push_field(sp, s, m);
                s = m + 1;
            }
        } else if (slen > 1) {
            char* m;
            while (s < strend && --limit &&
                   (m = fbm_instr(reinterpret_cast<unsigned char*>(s),
                                  reinterpret_cast<unsigned char*>(strend), pm->op_pmshort))) {
                push_field(sp, s, m);
                s = m + slen;
            }
        }
    } else if (rx) {
        maxiters += static_cast<int64_t>(strend - s) * rx->paren_count;
        while (s < strend && --limit) {
            ptrdiff_t top = sp - stack_base;
            bool found = pregexec(rx, s, strend, orig, 1, nullptr, 1);
            sp = stack_base + top;   // the matcher's check point may run a signal handler
            if (!found)
                break;
            char* m = rx->group_start[0];
            push_field(sp, s, m);
            for (U32 i = 1; i <= rx->paren_count; ++i) {
                char* gs = rx->group_start[i];
                char* ge = rx->group_end[i];
                if (gs && ge) {
                    push_field(sp, gs, ge);
                } else {
                    EXTEND(sp, 1);
                    *++sp = sv_newmortal();
                }
            }
            s = rx->group_end[0];
        }
    } else {
        croak("panic: do_split");
    }

    UNWIND_SAVES(oldsave);
    int64_t iters = (sp - stack_base) - base;
    if (iters > maxiters) {
        stack_sp = stack_base + base;
        return die("Split loop");
    }
    if (s < strend || (iters && origlimit)) {
        push_field(sp, s, strend);
        ++iters;
    } else if (!origlimit) {
        while (iters > 0 && field_empty(*sp)) {
            --iters;
            --sp;
        }
    }

    if (realarray) {
        if (!AvREAL(ary)) {
            // Not owning: the old pointers are dropped, not released.
            for (I32 i = 0; i <= AvFILLp(ary); ++i)
                AvARRAY(ary)[i] = &sv_undef;
            AvFLAGS(ary) = (AvFLAGS(ary) | AV_OWNS) & static_cast<U8>(~AV_CAN_OWN);
        }
        // Clearing the array may run destructors, its set magic a STORE:
        // either may move the stack.
        ptrdiff_t top = sp - stack_base;
        av_clear(ary);
        if (iters)
            av_extend(ary, static_cast<I32>(iters - 1));
        for (ptrdiff_t i = base + 1; i <= top; ++i) {
            SV* field = stack_base[i];
            SvFLAGS_off(field, SVF_TEMP);   // owned by the array from now on
            av_push(ary, SvREFCNT_inc(field));
        }
        pp_set_magic(ary);
        sp = stack_base + top;
        if (want == WANT_LIST) {
            return pp_next(sp);
        }
    } else if (want == WANT_LIST) {
        return pp_next(sp);
    }

    sp = stack_base + base;
    if (iters || !pm->op_pmreplroot) {
        SV* targ = pp_targ();
        sv_setiv(targ, static_cast<IV>(iters));
        XPUSHs(sp, targ);
    } else {
        XPUSHs(sp, &sv_undef);
    }
    return pp_next(sp);
}

} // namespace zarn
