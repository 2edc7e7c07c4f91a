// Slices, anonymous arrays and hashes, array functions (push, pop,
// unshift, splice), reverse, and split.
#include <cctype>
#include <cstring>

#include "regex/regcomp.h"
#include "runtime/doop.h"
#include "runtime/pp.h"
#include "support/diag.h"

namespace zarn {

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
    // The slot's address is queued, so leaving the scope clears the variable introduced here.
    if (op->op_private & OPPRIV_INTRODUCE)
        save_clearsv(&curpad[op->op_targ]);
    AV* av = static_cast<AV*>(curpad[op->op_targ]);
    SV** sp = stack_sp;
    // Operators such as push and splice want the array itself, which they find as the first item
    // above their mark.
    if (op->op_flags & OPFLAG_AS_CONTAINER) {
        XPUSHs(sp, av);
    } else if (want_context() == WANT_LIST) {
        // AvFILL is the highest index, -1 for an empty array, so n is then 0 and nothing is
        // pushed.
        I32 n = AvFILL(av) + 1;
        EXTEND(sp, n);
        for (I32 i = 0; i < n; ++i) {
            // The last argument asks for no creation: reading a gap yields sv_undef and leaves the
            // array as it was.
            SV** svp = av_fetch(av, i, 0);
            *++sp = svp && *svp ? *svp : &sv_undef;
        }
    } else {
        XPUSHs(sp, sv_2mortal(newSViv(AvFILL(av) + 1)));
    }
    stack_sp = sp;
    return op->op_next;
}

// ---- lists ----

// In scalar context a list is its last value (sv_undef when empty): the
// values above mark give way to it.
static SV** keep_last(SV** mark, SV** sp)
{
    // The value is picked up before sp drops to mark, since the push then writes to the slot just
    // above mark.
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
    stack_sp = sp;
    return op->op_next;
}

// ---- slices ----

OP* pp_aslice()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    // The array was pushed last, so once it is popped just the subscripts lie between mark and sp.
    AV* av = static_cast<AV*>(*sp--);
    if (av && SvTYPE(av) == SVt_PVAV) {
        bool lval = op->op_flags & OPFLAG_MODIFIED;
        bool intro = lval && (op->op_private & OPPRIV_INTRODUCE);
        I32 arybase = curcop->cop_arybase;
        // When elements are being localized, the array grows to the highest subscript first.
        // save_svref is given slot addresses below, and growth halfway through the loop would move
        // those slots.
        if (intro) {
            I32 max = -1;
            for (SV** p = mark + 1; p <= sp; ++p) {
                I32 elem = SvIV(*p) - arybase;
                if (elem > max)
                    max = elem;
            }
            if (max > AvMAX(av))
                av_extend(av, max);
        }
        for (SV** p = mark + 1; p <= sp; ++p) {
            I32 elem = SvIV(*p);
            if (elem > 0)
                elem -= arybase;
            SV** svp = av_fetch(av, elem, lval);
            if (lval) {
                // An lvalue fetch should have made the element; a null or the shared sv_undef
                // means there is nothing to assign to, so the op dies.
                if (!svp || *svp == &sv_undef) {
                    stack_sp = sp;
                    return die("Modification of non-creatable array value attempted, subscript %d",
                               static_cast<int>(elem));
                }
                if (intro)
                    save_svref(svp);
            }
            *p = svp ? *svp : &sv_undef;
        }
    }
    if (want_context() != WANT_LIST)
        sp = keep_last(mark, sp);
    stack_sp = sp;
    return op->op_next;
}

OP* pp_hslice()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    HV* hv = static_cast<HV*>(*sp--);
    if (hv && SvTYPE(hv) == SVt_PVHV) {
        bool lval = op->op_flags & OPFLAG_MODIFIED;
        bool intro = lval && (op->op_private & OPPRIV_INTRODUCE);
        // Each key is overwritten by its value in the same stack slot, so the slice needs no extra
        // stack room and keeps the order of the keys.
        for (SV** p = mark + 1; p <= sp; ++p) {
            STRLEN klen;
            const char* key = SvPV(*p, klen);
            SV** svp = hv_fetch(hv, key, static_cast<I32>(klen), lval);
            if (lval) {
                if (!svp || *svp == &sv_undef) {
                    stack_sp = sp;
                    return die("Modification of non-creatable hash value attempted, subscript \"%s\"",
                               key);
                }
                if (intro)
                    save_svref(svp);
            }
            *p = svp ? *svp : &sv_undef;
        }
    }
    if (want_context() != WANT_LIST)
        sp = keep_last(mark, sp);
    stack_sp = sp;
    return op->op_next;
}

// (list)[subscripts]: the subscripts lie between the outer and the inner
// mark, the list above the inner one.
OP* pp_lslice()
{
    SV** lastrelem = stack_sp;
    // The inner mark is popped first and ends the subscripts; the outer one starts them. For
    // (10,20,30)[1,-1] the subscripts fill two slots, the list the next three, and max is 3.
    SV** lastlelem = stack_base + POPMARK();
    SV** firstlelem = stack_base + POPMARK() + 1;
    SV** firstrelem = lastlelem + 1;
    I32 arybase = curcop->cop_arybase;
    bool lval = op->op_flags & OPFLAG_MODIFIED;
    I32 max = static_cast<I32>(lastrelem - lastlelem);

    // Subscript n of the list, or null when it is out of range.
    auto select = [&](SV* subscript) -> SV* {
        I32 ix = SvIV(subscript);
        // Negative subscripts count from the end and ignore the array base: with max 3, -1 becomes
        // 2 and selects the third value.
        if (ix < 0)
            ix += max;
        else
            ix -= arybase;
        if (ix < 0 || ix >= max)
            return nullptr;
        return firstrelem[ix];
    };

    if (want_context() != WANT_LIST) {
        // In scalar context the last subscript alone decides the result; without a subscript it is
        // undef.
        SV* sv = lastlelem >= firstlelem ? select(*lastlelem) : nullptr;
        *firstlelem = sv ? sv : &sv_undef;
        stack_sp = firstlelem;
        return op->op_next;
    }
    if (max == 0) {
        stack_sp = firstlelem - 1;
        return op->op_next;
    }
    // A slice whose picks are all undefined collapses to an empty list, so a list assignment in a
    // condition can come out false. A slice to be modified keeps its places whatever they hold.
    bool something = lval;
    for (SV** lelem = firstlelem; lelem <= lastlelem; ++lelem) {
        SV* sv = select(*lelem);
        *lelem = sv ? sv : &sv_undef;
        // An element with get magic counts as something, because its value is not known until the
        // magic runs.
        if (!something && (SvOK(*lelem) || SvGMAGICAL(*lelem)))
            something = true;
    }
    stack_sp = something ? lastlelem : firstlelem - 1;
    return op->op_next;
}

// ---- anonymous arrays and hashes (the reference operators wrap them) ----

OP* pp_anonlist()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    AV* av = av_make(static_cast<I32>(sp - mark), mark + 1);
    sp = mark;
    XPUSHs(sp, sv_2mortal(av));
    stack_sp = sp;
    return op->op_next;
}

OP* pp_anonhash()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    // The hash is mortal before it is filled, so an error while values are copied does not leak
    // it.
    HV* hv = static_cast<HV*>(sv_2mortal(newHV()));
    for (SV** p = mark + 1; p <= sp; p += 2) {
        SV* key = *p;
        SV* val = newSV(0);
        // A last key without a partner keeps the fresh undefined value and draws a warning.
        if (p + 1 <= sp)
            sv_setsv(val, p[1]);
        else
            warn("Odd number of elements in hash list");
        STRLEN klen;
        const char* k = SvPV(key, klen);
        // A refused store leaves the new value with this function, which must release it.
        if (!hv_store(hv, k, static_cast<I32>(klen), val, 0))
            sv_free(val);
    }
    sp = mark;
    XPUSHs(sp, hv);
    stack_sp = sp;
    return op->op_next;
}

// ---- push, pop, unshift ----

OP* pp_push()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    AV* ary = static_cast<AV*>(mark[1]);
    // mark[1] is the array, so the values start at mark + 2. Each is copied, and later changes to
    // the original do not reach the array.
    for (SV** p = mark + 2; p <= sp; ++p) {
        SV* sv = newSV(0);
        if (*p)
            sv_setsv(sv, *p);
        av_push(ary, sv);
    }
    SV* targ = pp_target();
    // The result is the new element count, one more than the highest index.
    sv_setiv(targ, AvFILL(ary) + 1);
    sp = mark;
    XPUSHs(sp, targ);
    stack_sp = sp;
    return op->op_next;
}

OP* pp_unshift()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    AV* ary = static_cast<AV*>(mark[1]);
    // The array's own slot is not counted: with mark at index 10 and sp at 13, two values are
    // added.
    I32 n = static_cast<I32>(sp - mark - 1);
    if (n > 0) {
        // The values may be elements of the array: shifting the pointers
        // keeps them alive, so they can be copied afterwards.
        av_unshift(ary, n);
        I32 i = 0;
        for (SV** p = mark + 2; p <= sp; ++p, ++i) {
            SV* sv = newSV(0);
            if (*p)
                sv_setsv(sv, *p);
            // When the store fails the array has not taken the copy, so it is freed here.
            if (!av_store(ary, i, sv))
                sv_free(sv);
        }
    }
    SV* targ = pp_target();
    sv_setiv(targ, AvFILL(ary) + 1);
    sp = mark;
    XPUSHs(sp, targ);
    stack_sp = sp;
    return op->op_next;
}

OP* pp_pop()
{
    SV** sp = stack_sp;
    AV* av = static_cast<AV*>(*sp);
    SV* sv = av && SvTYPE(av) == SVt_PVAV ? av_pop(av) : nullptr;
    // An owning array passes its count to the caller, so the element is made mortal. The shared
    // sv_undef and the elements of a non-owning array carry no count to give up.
    if (sv && sv != &sv_undef && AvREAL(av))
        mortal_element(sv);
    *sp = sv ? sv : &sv_undef;
    return op->op_next;
}

OP* pp_shift()
{
    SV** sp = stack_sp;
    AV* av = static_cast<AV*>(*sp);
    // The result takes the array's stack slot, as in pp_pop, so stack_sp stays as it is.
    SV* sv = av && SvTYPE(av) == SVt_PVAV ? av_shift(av) : nullptr;
    if (sv && sv != &sv_undef && AvREAL(av))
        mortal_element(sv);
    *sp = sv ? sv : &sv_undef;
    return op->op_next;
}

// ---- splice ----

OP* pp_splice()
{
    SV** sp = stack_sp;
    SV** mark = stack_base + POPMARK();
    // Positions are also kept as indexes, since the EXTEND below can move the stack and make mark
    // and arg stale.
    I32 base = static_cast<I32>(mark - stack_base);
    AV* ary = static_cast<AV*>(mark[1]);
    SV** arg = mark + 2;
    I32 arybase = curcop->cop_arybase;
    // An array that can own its elements but does not yet is converted first, so that the counting
    // below follows one rule throughout.
    if (!AvREAL(ary) && AvREIFY(ary))
        av_reify(ary);
    bool real = AvREAL(ary);
    int64_t fill = AvFILL(ary);

    int64_t offset = 0;
    // Without a length operand this starts at the full capacity, which is at least the element
    // count; the trimming below cuts it to what follows the offset.
    int64_t length = int64_t(AvMAX(ary)) + 1;
    if (arg <= sp) {
        offset = SvIV(*arg++);
        if (offset < 0)
            offset += fill + 1;
        else
            offset -= arybase;
        if (arg <= sp) {
            length = SvIV(*arg++);
            if (length < 0)
                length = 0;
        }
    }
    if (offset < 0) {
        // An offset still before the start uses up part of the length. With five elements, offset
        // -7 and length 3, the offset becomes -2, the length shrinks to 1 and the offset is set to
        // 0.
        length += offset;
        if (length < 0)
            length = 0;
        offset = 0;
    }
    if (offset > fill + 1)
        offset = fill + 1;
    // after counts the elements behind the removed range. With five elements, offset 3 and length
    // 10 it is -8, so the length drops to 2 and after to 0.
    int64_t after = fill + 1 - offset - length;
    if (after < 0) {
        length += after;
        after = 0;
    }

    // The new values are copied first (they may be elements of the array
    // itself); the copies stay mortal until the array takes them, so an
    // error on the way leaks nothing.  A non-owning array gets the values.
    I32 newitems = arg <= sp ? static_cast<I32>(sp - arg + 1) : 0;
    I32 argix = static_cast<I32>(arg - stack_base);
    if (real)
        for (SV** p = arg; p <= sp; ++p)
            *p = sv_mortalcopy(*p ? *p : &sv_undef);
    else
        for (SV** p = arg; p <= sp; ++p)
            if (!*p)
                *p = &sv_undef;

    // The removed elements are parked above the arguments.
    EXTEND(sp, static_cast<int>(length));
    // This pointer is taken after EXTEND, when the stack no longer moves. Parking the pointers
    // here frees their array slots for the move below.
    SV** removed = sp + 1;
    SV** a = AvARRAY(ary);
    for (int64_t i = 0; i < length; ++i)
        removed[i] = a[offset + i];

    // The change in size: removing two elements and inserting three gives 1, and the tail moves up
    // one slot.
    int64_t diff = newitems - length;
    if (diff > 0)
        av_extend(ary, static_cast<I32>(fill + diff));
    // av_extend may have moved the storage, so the pointer taken before it cannot be used.
    a = AvARRAY(ary);
    // The ranges can overlap, hence memmove; an equal exchange or an empty tail needs no move.
    if (diff != 0 && after > 0)
        std::memmove(a + offset + newitems, a + offset + length, static_cast<size_t>(after) * sizeof(SV*));
    SV** fresh = stack_base + argix;
    for (I32 i = 0; i < newitems; ++i) {
        SV* sv = fresh[i];
        if (real) {
            // The extra count belongs to the array; the one held by the temporaries stack is
            // dropped at the end of the statement.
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
    // Results are written from the mark upwards while the removed pointers lie above the
    // arguments, so a write cannot overtake an element still to be read.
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
            // Scalar context returns the last removed element. The earlier ones have no taker, so
            // an owning array's counts are released at once.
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
    SV** mark = stack_base + POPMARK();
    if (want_context() == WANT_LIST) {
        // List context swaps the stack pointers from both ends inwards; the values are not copied,
        // and a middle one stays put.
        for (SV **lo = mark + 1, **hi = sp; lo < hi; ++lo, --hi) {
            SV* t = *lo;
            *lo = *hi;
            *hi = t;
        }
        stack_sp = sp;
        return op->op_next;
    }
    SV* targ = pp_target();
    // A single value needs no join; otherwise the values are joined with sv_no between them and
    // the whole text is reversed.
    if (sp - mark == 1)
        sv_setsv(targ, *sp);
    else
        do_join(targ, &sv_no, mark, sp);   // no values: the empty string
    STRLEN len;
    // The bytes are swapped in place, so the target must hold a real string buffer, even for a
    // number.
    char* s = SvPV_force(targ, len);
    if (len > 1) {
        for (char *lo = s, *hi = s + len - 1; lo < hi; ++lo, --hi) {
            char t = *lo;
            *lo = *hi;
            *hi = t;
        }
        // A number cached from the old text would be wrong now: 12 has become 21. Only the string
        // stays valid.
        SvPOK_only(targ);
    }
    set_magic(targ);
    sp = mark;
    XPUSHs(sp, targ);
    stack_sp = sp;
    return op->op_next;
}

// ---- split ----

OP* pp_pushre()
{
    SV** sp = stack_sp;
    // The op itself travels on the stack in place of a value; pp_split casts it back to a PMOP,
    // and nothing in between may treat it as a scalar.
    XPUSHs(sp, reinterpret_cast<SV*>(op));
    stack_sp = sp;
    return op->op_next;
}

namespace {

// Restores `multiline` however split is left.
struct MultilineScope {
    bool saved = multiline;
    ~MultilineScope() { multiline = saved; }
};

inline void push_field(SV**& sp, const char* s, const char* e)
{
    // sp is a reference because EXTEND can move the stack, and the caller must go on with the new
    // pointer.
    EXTEND(sp, 1);
    *++sp = sv_2mortal(newSVpv(e > s ? s : "", static_cast<STRLEN>(e - s)));
}

inline bool field_empty(SV* sv) { return !SvOK(sv) || (SvPOK(sv) && SvCUR(sv) == 0); }

} // namespace

OP* pp_split()
{
    SV** sp = stack_sp;
    // Operands come off in reverse order: the limit, the string, then the pattern op left by
    // pp_pushre.
    I32 limit = SvIV(*sp--);
    SV* sv = *sp--;
    PMOP* pm = reinterpret_cast<PMOP*>(*sp--);
    if (!pm || !sv)
        croak("panic: do_split");
    regexp* rx = pm->op_pmregexp;
    STRLEN len;
    char* s = SvPV(sv, len);
    char* orig = s;
    char* strend = s + len;
    I32 want = want_context();
    I32 origlimit = limit;
    // An upper bound on the items a finite split can yield; going past it is reported as a loop.
    int64_t maxiters = static_cast<int64_t>(len) + 10;
    // Fields may make the stack grow and move, so the start is remembered as an index.
    I32 base = static_cast<I32>(sp - stack_base);
    I32 oldsave = savestack_ix;

    AV* ary = nullptr;
    // The array comes from the pattern op if it names one; otherwise, outside list context, the
    // fields go to the array of defgv.
    if (pm->op_pmreplroot)
        ary = GvAVn(reinterpret_cast<GV*>(pm->op_pmreplroot));
    else if (want != WANT_LIST)
        ary = GvAVn(defgv);
    // With a named array in list context, the flag decides whether the array is filled as well;
    // without it the fields are just returned.
    bool realarray = ary && (want != WANT_LIST || (pm->op_pmflags & PATFLAG_MATCH_ONCE));

    MultilineScope ml;
    if (pm->op_pmflags & (PATFLAG_MULTI_LINE | PATFLAG_DOT_MATCHES_NEWLINE))
        multiline = true;
    if (pm->op_pmflags & PATFLAG_SKIP_LEADING_SPACE)
        while (s < strend && std::isspace(static_cast<unsigned char>(*s)))
            ++s;
    // No limit becomes a number the loops will not reach, capped to fit I32: for a string of 5
    // bytes maxiters is 15 and limit 17.
    if (!limit)
        limit = static_cast<I32>(maxiters + 2 > 0x7fffffff ? 0x7fffffff : maxiters + 2);

    if (pm->op_pmflags & PATFLAG_SPLIT_ON_SPACE) {
        // The decrement comes first because the remainder is itself a field: a limit of 3 allows
        // two cuts, and the rest of the string becomes the third.
        while (--limit) {
            char* m = s;
            while (m < strend && !std::isspace(static_cast<unsigned char>(*m)))
                ++m;
            if (m >= strend)
                break;
            push_field(sp, s, m);
            // The whole run of spaces is skipped, so two spaces between words do not make an empty
            // field.
            for (s = m + 1; s < strend && std::isspace(static_cast<unsigned char>(*s)); ++s) {
            }
        }
    } else if (rx && rx->pattern_text && !std::strcmp(rx->pattern_text, "^")) {
        while (--limit) {
            char* m = s;
            while (m < strend && *m != '\n')
                ++m;
            // A newline that ends the string starts no further line, so "a\nb\n" yields "a\n" and
            // "b\n", the second through the remainder below.
            if (m >= strend || m + 1 >= strend)
                break;
            ++m;
            push_field(sp, s, m);
            s = m;
        }
    } else if (pm->op_pmshort) {
        STRLEN slen;
        const char* little = SvPV(pm->op_pmshort, slen);
        // A separator known as constant text needs no regular expression: one byte is scanned for
        // directly, a longer one is searched with fbm_instr.
        if (slen == 1) {
            bool fold = pm->op_pmflags & PATFLAG_IGNORE_CASE;
            int c = static_cast<unsigned char>(*little);
            // Folding compares against the lower-case byte, so c is lowered once and each subject
            // byte is lowered as it is tested.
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
        // Captured groups are pushed as fields too, so the bound on items grows with the number of
        // groups.
        maxiters += static_cast<int64_t>(strend - s) * rx->paren_count;
        // orig is passed along with s, so the matcher still knows where the whole string begins
        // when the search starts further on.
        while (s < strend && --limit && pregexec(rx, s, strend, orig, 1, nullptr, 1)) {
            char* m = rx->group_start[0];
            push_field(sp, s, m);
            // Groups follow the field they end: splitting "a,b" on (,) gives "a", "," and "b". A
            // group that took no part pushes an undefined value to keep the places aligned.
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

    // Saves made during the matching are undone before the fields are counted and stored.
    UNWIND_SAVES(oldsave);
    int64_t iters = (sp - stack_base) - base;
    if (iters > maxiters) {
        stack_sp = stack_base + base;
        return die("Split loop");
    }
    // Text behind the last cut becomes the final field. At the end of the string an empty one is
    // added only if a limit was given: "a,b," on a comma gives two fields, but three with limit
    // -1.
    if (s < strend || (iters && origlimit)) {
        push_field(sp, s, strend);
        ++iters;
    } else if (!origlimit) {
        // Without a limit, empty fields are dropped from the top until one with content is met;
        // empty ones before it remain.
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
        // The old contents go only now, after the fields were built as separate values, so the
        // string to split may itself have been an element of this array.
        av_clear(ary);
        // av_extend takes the highest index, not a count, hence the minus one.
        if (iters)
            av_extend(ary, static_cast<I32>(iters - 1));
        for (SV** p = stack_base + base + 1; p <= sp; ++p) {
            SvFLAGS_off(*p, SVF_TEMP);   // owned by the array from now on
            // The added count is the array's own, so the field outlives the mortal release at the
            // end of the statement.
            av_push(ary, SvREFCNT_inc(*p));
        }
        set_magic(ary);
        // In list context the fields are also left on the stack, so the array and the caller share
        // the same values.
        if (want == WANT_LIST) {
            stack_sp = sp;
            return op->op_next;
        }
    } else if (want == WANT_LIST) {
        stack_sp = sp;
        return op->op_next;
    }

    sp = stack_base + base;
    // Elsewhere the result is the number of fields; no fields with a named array gives undef
    // instead of 0.
    if (iters || !pm->op_pmreplroot) {
        SV* targ = pp_target();
        sv_setiv(targ, static_cast<IV>(iters));
        XPUSHs(sp, targ);
    } else {
        XPUSHs(sp, &sv_undef);
    }
    stack_sp = sp;
    return op->op_next;
}

} // namespace zarn
