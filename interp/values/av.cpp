// Arrays.  Elements 0..fill are never null (an absent element is sv_undef);
// an owning array also keeps sv_undef in fill+1..max.  `array` may sit above
// `alloc` after shifts; that room is reused by unshift or folded back when
// the array grows.
#include "values/av.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "state/stacks.h"
#include "state/state.h"
#include "values/tmps.h"

namespace zarn {

// The slot av_fetch hands out for a tied element.
static SV* av_fetch_sv;

static inline bool av_is_tied(AV* av)
{
    return SvRMAGICAL(av) && mg_find(av, 'P');
}

AV* newAV()
{
    AV* av = static_cast<AV*>(newSV(0));
    sv_upgrade(av, SVt_PVAV);
    AvFLAGS(av) = AV_OWNS;
    AvALLOC(av) = AvARRAY(av) = nullptr;
    AvFILLp(av) = AvMAX(av) = -1;
    AvARYLEN(av) = nullptr;
    return av;
}

AV* av_make(I32 size, SV** strp)
{
    AV* av = newAV();
    if (size > 0) {
        // The values are often on the argument stack, which a copy (a
        // FETCH) may move: they are taken off it first.
        std::vector<SV*> values(strp, strp + size);
        SV** ary = New<SV*>(size);
        AvALLOC(av) = AvARRAY(av) = ary;
        for (I32 i = 0; i < size; i++) {
            ary[i] = newSV(0);
            sv_setsv(ary[i], values[i]);
        }
        AvFILLp(av) = AvMAX(av) = size - 1;
    }
    return av;
}

AV* av_fake(I32 size, SV** strp)
{
    AV* av = newAV();
    AvFLAGS(av) = AV_CAN_OWN;
    if (size > 0) {
        SV** ary = New<SV*>(size);
        std::memcpy(ary, strp, size * sizeof(SV*));
        AvALLOC(av) = AvARRAY(av) = ary;
        AvFILLp(av) = AvMAX(av) = size - 1;
        for (I32 i = 0; i < size; i++)
            SvFLAGS_off(ary[i], SVF_TEMP);
    }
    return av;
}

I32 av_rounded_max(int64_t requested_max)
{
    // Smallest 2^k - 16 bytes (k >= 5) holding requested_max + 1 words.
    uint64_t need = (static_cast<uint64_t>(requested_max) + 1) * 4;
    unsigned k = 5;
    while ((uint64_t(1) << k) - 16 < need)
        k++;
    int64_t words = static_cast<int64_t>(((uint64_t(1) << k) - 16) / 4);
    // Beyond the index range the allocation fails with "Out of memory!".
    return words - 1 > INT32_MAX - 1 ? INT32_MAX - 1 : static_cast<I32>(words - 1);
}

static void av_point_stack(AV* av, SV** oldarray)
{
    if (av != stack)
        return;
    stack_sp = AvARRAY(av) + (stack_sp - oldarray);
    stack_base = AvARRAY(av);
    stack_max = stack_base + AvMAX(av);
}

void av_extend(AV* av, I32 key)
{
    if (key <= AvMAX(av))
        return;
    SV** oldarray = AvARRAY(av);
    int64_t newmax;   // key + max may pass the 32-bit range
    if (AvALLOC(av) != AvARRAY(av)) {
        // Fold the shifted room back first; it may be enough.
        I32 gap = static_cast<I32>(AvARRAY(av) - AvALLOC(av));
        I32 fill = AvFILLp(av);
        std::memmove(AvALLOC(av), AvARRAY(av), (fill + 1) * sizeof(SV*));
        AvMAX(av) += gap;
        AvARRAY(av) = AvALLOC(av);
        if (AvREAL(av)) {
            for (I32 i = fill + 1; i <= fill + gap; i++)
                AvALLOC(av)[i] = &sv_undef;
        }
        av_point_stack(av, oldarray);
        if (key <= AvMAX(av) - 10)
            return;
        newmax = static_cast<int64_t>(key) + AvMAX(av);
    } else if (AvALLOC(av)) {
        newmax = static_cast<int64_t>(key) + AvMAX(av) / 5;
    } else {
        I32 max = key < 4 ? 4 : key;
        SV** ary = New<SV*>(static_cast<size_t>(max) + 1);
        ary[0] = &sv_undef;
        if (AvREAL(av)) {
            for (I32 i = 1; i <= max; i++)
                ary[i] = &sv_undef;
        }
        AvALLOC(av) = AvARRAY(av) = ary;
        AvMAX(av) = max;
        av_point_stack(av, oldarray);
        return;
    }

    I32 oldmax = AvMAX(av);
    I32 max = av_rounded_max(newmax);
    SV** ary = New<SV*>(static_cast<size_t>(max) + 1);
    std::memcpy(ary, AvALLOC(av), (static_cast<size_t>(oldmax) + 1) * sizeof(SV*));
    SV** old = AvALLOC(av);
#ifdef ZARN_STACK_STRESS
    // A stale stack pointer must hit freed memory, not a recycled arena.
    bool donate = oldmax > 64 && !nice_chunk && av != stack;
#else
    bool donate = oldmax > 64 && !nice_chunk;
#endif
    if (donate) {
        // A large old block becomes the next SV arena.
        nice_chunk = reinterpret_cast<char*>(old);
        nice_chunk_size = static_cast<U32>((oldmax + 1) * sizeof(SV*));
    } else {
        safefree(old);
    }
    if (AvREAL(av)) {
        for (I32 i = oldmax + 1; i <= max; i++)
            ary[i] = &sv_undef;
    }
    oldarray = AvARRAY(av);
    AvALLOC(av) = AvARRAY(av) = ary;
    AvMAX(av) = max;
    av_point_stack(av, oldarray);
}

void av_relocate(AV* av)
{
    if (!AvALLOC(av))
        return;
    I32 gap = static_cast<I32>(AvARRAY(av) - AvALLOC(av));
    size_t words = static_cast<size_t>(gap) + AvMAX(av) + 1;
    SV** ary = New<SV*>(words);
    std::memcpy(ary, AvALLOC(av), words * sizeof(SV*));
    SV** oldarray = AvARRAY(av);
    safefree(AvALLOC(av));
    AvALLOC(av) = ary;
    AvARRAY(av) = ary + gap;
    av_point_stack(av, oldarray);
}

void av_reify(AV* av)
{
    if (AvREAL(av))
        return;
    SV** ary = AvARRAY(av);
    for (I32 i = AvFILLp(av) + 1; i <= AvMAX(av); i++)
        ary[i] = &sv_undef;
    for (I32 i = 0; i <= AvFILLp(av); i++) {
        if (ary[i] != &sv_undef)
            sv_newref(ary[i]);
    }
    // AV_CAN_OWN stays: a sub call may turn ownership off again for reuse.
    AvFLAGS(av) |= AV_OWNS;
}

SV** av_fetch(AV* av, I32 key, I32 lval)
{
    if (!av)
        return nullptr;
    if (av_is_tied(av)) {
        SV* sv = sv_newmortal();
        mg_copy(av, sv, nullptr, key);
        av_fetch_sv = sv;
        return &av_fetch_sv;
    }
    if (key < 0) {
        key += AvFILLp(av) + 1;
        if (key < 0)
            return nullptr;
    }
    if (key > AvFILLp(av) || AvARRAY(av)[key] == &sv_undef) {
        if (!lval)
            return nullptr;
        // A non-owning array would leak a plain new SV: give it a mortal.
        SV* sv = (AvFLAGS(av) & (AV_OWNS | AV_CAN_OWN)) ? newSV(0) : sv_newmortal();
        return av_store(av, key, sv);
    }
    return &AvARRAY(av)[key];
}

SV** av_store(AV* av, I32 key, SV* val)
{
    if (!av)
        return nullptr;
    if (!val)
        val = &sv_undef;
    if (av_is_tied(av)) {
        if (val != &sv_undef)
            mg_copy(av, val, nullptr, key);
        return nullptr;
    }
    if (key < 0) {
        key += AvFILLp(av) + 1;
        if (key < 0)
            return nullptr;
    }
    if (key > AvMAX(av))
        av_extend(av, key);
    if (AvREIFY(av) && !AvREAL(av))
        av_reify(av);
    SV** ary = AvARRAY(av);
    if (key > AvFILLp(av)) {
        if (!AvREAL(av)) {
            for (I32 i = AvFILLp(av) + 1; i < key; i++)
                ary[i] = &sv_undef;
            if (av == stack && key > stack_sp - stack_base)
                stack_sp = stack_base + key;
        }
        AvFILLp(av) = key;
    } else if (AvREAL(av)) {
        sv_free(ary[key]);
    }
    ary[key] = val;
    if (SvSMAGICAL(av)) {
        if (val != &sv_undef) {
            MAGIC* mg = SvMAGIC(av);
            sv_magic(val, av, std::tolower(static_cast<unsigned char>(mg->mg_type)), nullptr, key);
        }
        mg_set(av);
    }
    return &ary[key];
}

void av_push(AV* av, SV* val)
{
    av_store(av, AvFILLp(av) + 1, val);
}

SV* av_pop(AV* av)
{
    if (!av || AvFILLp(av) < 0)
        return &sv_undef;
    SV* retval = AvARRAY(av)[AvFILLp(av)];
    AvARRAY(av)[AvFILLp(av)--] = &sv_undef;
    if (SvSMAGICAL(av))
        mg_set(av);
    return retval;
}

SV* av_shift(AV* av)
{
    if (!av || AvFILLp(av) < 0)
        return &sv_undef;
    SV* retval = AvARRAY(av)[0];
    if (AvREAL(av))
        AvARRAY(av)[0] = &sv_undef;
    AvARRAY(av)++;
    AvMAX(av)--;
    AvFILLp(av)--;
    if (SvSMAGICAL(av))
        mg_set(av);
    return retval;
}

void av_unshift(AV* av, I32 num)
{
    if (!av || num <= 0)
        return;
    if (!AvREAL(av)) {
        if (AvREIFY(av))
            av_reify(av);
        else
            croak("Can't unshift");
    }
    I32 room = static_cast<I32>(AvARRAY(av) - AvALLOC(av));
    if (room > 0) {
        if (room > num)
            room = num;
        num -= room;
        AvARRAY(av) -= room;
        AvMAX(av) += room;
        AvFILLp(av) += room;
        for (I32 i = 0; i < room; i++)
            AvARRAY(av)[i] = &sv_undef;
    }
    if (num) {
        I32 oldfill = AvFILLp(av);
        av_extend(av, oldfill + num);
        AvFILLp(av) += num;
        SV** ary = AvARRAY(av);
        std::memmove(ary + num, ary, (static_cast<size_t>(oldfill) + 1) * sizeof(SV*));
        for (I32 i = 0; i < num; i++)
            ary[i] = &sv_undef;
    }
}

I32 av_len(AV* av)
{
    return AvFILLp(av);
}

void av_fill(AV* av, I32 fill)
{
    if (!av)
        croak("panic: null array");
    if (fill < 0)
        fill = -1;
    if (fill > AvMAX(av)) {
        av_store(av, fill, &sv_undef);
        return;
    }
    SV** ary = AvARRAY(av);
    I32 oldfill = AvFILLp(av);
    if (AvREAL(av)) {
        for (I32 i = oldfill; i > fill; i--) {
            SV* sv = ary[i];
            ary[i] = &sv_undef;
            sv_free(sv);
        }
    } else {
        for (I32 i = oldfill + 1; i <= fill; i++)
            ary[i] = &sv_undef;
    }
    AvFILLp(av) = fill;
    if (SvSMAGICAL(av))
        mg_set(av);
}

// Puts the room left by shifts back in front of the array.
static void av_fold_shifted(AV* av)
{
    I32 gap = static_cast<I32>(AvARRAY(av) - AvALLOC(av));
    if (gap) {
        AvMAX(av) += gap;
        AvARRAY(av) = AvALLOC(av);
    }
}

static void av_release_elements(AV* av)
{
    if (!AvREAL(av))
        return;
    SV** ary = AvARRAY(av);
    for (I32 i = AvFILLp(av); i >= 0; i--) {
        SV* sv = ary[i];
        ary[i] = &sv_undef;
        // Keep fill consistent: a DESTROY run by sv_free may look at the array.
        AvFILLp(av) = i - 1;
        sv_free(sv);
    }
}

void av_clear(AV* av)
{
    if (!av || AvMAX(av) < 0)
        return;
    av_release_elements(av);
    av_fold_shifted(av);
    AvFILLp(av) = -1;
    // An emptied @ISA must invalidate the method caches like any change.
    if (SvSMAGICAL(av))
        mg_set(av);
}

void av_undef(AV* av)
{
    if (!av)
        return;
    av_release_elements(av);
    if (AvALLOC(av))
        av_fold_shifted(av);
    safefree(AvALLOC(av));
    AvALLOC(av) = AvARRAY(av) = nullptr;
    AvFILLp(av) = AvMAX(av) = -1;
    if (AvARYLEN(av)) {
        SV* arylen = AvARYLEN(av);
        AvARYLEN(av) = nullptr;
        sv_free(arylen);
    }
}

} // namespace zarn
