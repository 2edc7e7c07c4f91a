// Pads: slot allocation, the compile-time visibility of lexical names,
// capture of outer lexicals and closure cloning.
#include "compiler/pad.h"

#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/op_build.h"
#include "runtime/cx.h"
#include "runtime/scope.h"
#include "support/diag.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/sv.h"

namespace zarn {

namespace {

// A pad name's visibility window: NV is the start, IV the end.
inline I32 name_start(SV* name) { return static_cast<I32>(SvNVX(name)); }
inline I32 name_end(SV* name) { return SvIVX(name); }

inline bool is_name(SV* sv) { return sv && sv != &sv_undef; }

// Visible to code compiled at seq: start < seq <= end.
inline bool visible_at(SV* name, U32 seq) {
    return static_cast<U32>(name_end(name)) >= seq && name_start(name) < static_cast<I32>(seq);
}

// The name of a pad-name scalar equals `name` (of length len)?
inline bool same_name(SV* sv, const char* name, STRLEN len) {
    return SvCUR(sv) == len && std::memcmp(SvPVX(sv), name, len) == 0;
}

// Large pads (a file with thousands of lexicals) are searched through an
// index from name to the offsets holding it, lowest first. Pad names are
// only ever appended while a unit compiles, so an index catches up by
// reading the names added since; cv_undef drops it with the names.
struct NameIndex {
    I32 fill = 0;          // names up to here are indexed
    SV* last = nullptr;    // the slot at fill then: a different one means another array
    std::unordered_map<std::string, std::vector<I32>> offsets;
};
constexpr I32 INDEX_FROM_FILL = 64;

std::unordered_map<const AV*, NameIndex>& name_indexes() {
    static std::unordered_map<const AV*, NameIndex> indexes;
    return indexes;
}

NameIndex& name_index(AV* names) {
    NameIndex& idx = name_indexes()[names];
    I32 fill = AvFILLp(names);
    SV** namev = AvARRAY(names);
    if (fill < idx.fill || (idx.fill > 0 && namev[idx.fill] != idx.last)) {
        idx.offsets.clear();   // not the array it was made for
        idx.fill = 0;
    }
    for (I32 off = idx.fill + 1; off <= fill; ++off) {
        SV* sv = namev[off];
        if (sv && sv != &sv_undef && SvPOK(sv))
            idx.offsets[std::string(SvPVX(sv), SvCUR(sv))].push_back(off);
    }
    idx.fill = fill;
    idx.last = fill > 0 ? namev[fill] : nullptr;
    return idx;
}

// Highest temporary handed out since the last pad_reset, and in which pad:
// a reset need not look above it.
PadOffset temp_high;
AV* temp_high_pad;

inline bool curpad_is_fresh() { return comppad && curpad == AvARRAY(comppad); }

// The debugger's package, when there is one.
HV* debugger_stash() { return gv_stashpv("DB", false); }

SV* new_pad_name(const char* name, I32 start, I32 end) {
    SV* sv = newSV(0);
    sv_upgrade(sv, SVt_PVNV);
    sv_setpv(sv, name);
    SvNVX(sv) = start;
    SvIVX(sv) = end;
    return sv;
}

// The value a lexical of this name starts with.
SV* new_lexical(const char* name) {
    if (*name == '@')
        return newAV();
    if (*name == '%')
        return newHV();
    return newSV(0);
}

// The innermost (highest) name slot of `names` visible at seq, or 0.
I32 find_visible(AV* names, const char* name, U32 seq) {
    SV** namev = AvARRAY(names);
    STRLEN len = static_cast<STRLEN>(std::strlen(name));
    I32 fill = AvFILLp(names);
    if (fill < INDEX_FROM_FILL) {
        for (I32 off = fill; off > 0; --off) {
            SV* sv = namev[off];
            if (is_name(sv) && same_name(sv, name, len) && visible_at(sv, seq))
                return off;
        }
        return 0;
    }
    NameIndex& idx = name_index(names);
    auto it = idx.offsets.find(std::string(name, len));
    if (it == idx.offsets.end())
        return 0;
    const std::vector<I32>& offs = it->second;
    for (auto r = offs.rbegin(); r != offs.rend(); ++r) {
        SV* sv = namev[*r];
        if (is_name(sv) && same_name(sv, name, len) && visible_at(sv, seq))
            return *r;
    }
    return 0;
}

} // namespace

void pad_forget_names(AV* names) {
    name_indexes().erase(names);
}

PadOffset pad_allocmy(char* name) {
    unsigned char c = static_cast<unsigned char>(name[1]);
    if (!(std::isalpha(c) || (c == '_' && std::strlen(name) > 2))) {
        if (!std::isprint(c)) {
            // Show a control character as ^X.
            size_t n = std::strlen(name);
            std::memmove(name + 2, name + 1, n);   // n bytes: the rest and the NUL
            name[1] = '^';
            name[2] = static_cast<char>(c ^ 64);
        }
        croak("Can't use global %s in \"my\"", name);
    }
    PadOffset off = pad_alloc(OP_padsv, SVF_PAD_MY);
    av_store(comppad_name, static_cast<I32>(off), new_pad_name(name, PAD_SEQ_NOT_YET, 0));
    if (!min_intro_pending)
        min_intro_pending = off;
    max_intro_pending = off;
    if (*name == '@' || *name == '%') {
        SV* old = curpad[off];
        U32 flags = SvFLAGS(old) & (SVF_PAD_BUSY | SVF_PAD_TEMP | SVF_PAD_MY);
        SV* fresh = new_lexical(name);
        SvFLAGS(fresh) |= flags;
        av_store(comppad, static_cast<I32>(off), fresh);   // releases the scalar pad_alloc made
        curpad = AvARRAY(comppad);
    }
    SvFLAGS(curpad[off]) |= SVF_PAD_BUSY | SVF_PAD_MY;
    return off;
}

void pad_intro_pending() {
    if (!min_intro_pending)
        return;
    SV** names = AvARRAY(comppad_name);
    for (PadOffset i = min_intro_pending; i <= max_intro_pending; ++i) {
        SV* sv = names[i];
        if (is_name(sv) && name_end(sv) == 0) {
            SvIVX(sv) = PAD_SEQ_NOT_YET;
            SvNVX(sv) = cop_seqmax;
        }
    }
    min_intro_pending = 0;
    comppad_name_fill = static_cast<I32>(max_intro_pending);
}

U32 intro_my() {
    pad_intro_pending();
    return cop_seqmax++;
}

PadOffset pad_find_outer(const char* name, PadOffset target_slot, U32 seq, CV* start_cv,
                         I32 from_ix) {
    for (CV* cv = start_cv; cv; cv = CvOUTSIDE(cv)) {
        AV* padlist = CvPADLIST(cv);
        if (!padlist)
            continue;
        SV** svp = av_fetch(padlist, 0, false);
        if (!svp || *svp == &sv_undef || !*svp)
            continue;
        AV* names = static_cast<AV*>(*svp);
        if (I32 off = find_visible(names, name, seq)) {
            I32 depth = CvDEPTH(cv) ? CvDEPTH(cv) : 1;
            SV** padp = av_fetch(padlist, depth, false);
            if (!padp || !*padp)
                padp = av_fetch(padlist, 1, false);   // no pad at that depth yet
            if (!padp || !*padp)
                continue;
            AV* outer_pad = static_cast<AV*>(*padp);
            SV** outer_svp = av_fetch(outer_pad, off, true);
            SV* outer_var = *outer_svp;
            if (!target_slot) {
                target_slot = pad_alloc(OP_padsv, SVF_PAD_MY);
                SV* nsv = new_pad_name(name, static_cast<I32>(curcop->cop_seq), PAD_SEQ_NOT_YET);
                SvFLAGS(nsv) |= SVF_FAKE;
                av_store(comppad_name, static_cast<I32>(target_slot), nsv);
            }
            av_store(comppad, static_cast<I32>(target_slot), sv_newref(outer_var));
            curpad = AvARRAY(comppad);
            CvFLAGS(compcv) |= CVFLAG_NEEDS_CLONE;
            return target_slot;
        }
    }

    // Not in any enclosing sub: code compiled by eval STRING (or the
    // debugger) sees the lexicals of what is running.
    I32 eval_ix = 0;
    for (I32 i = from_ix; i >= 0; --i) {
        CONTEXT* cx = &cxstack[i];
        switch (cx->cx_type) {
        case CXt_SUB: {
            if (!eval_ix)
                return 0;
            CV* cv = cx->blk.sub.cv;
            if (debugger_stash() && CvSTASH(cv) == debugger_stash()) {
                eval_ix = i;   // skip the debugger's own scopes
                continue;
            }
            return pad_find_outer(name, target_slot, cxstack[eval_ix].blk.saved_cop->cop_seq, cv,
                                  i - 1);
        }
        case CXt_EVAL: {
            I32 entry = cx->blk.eval.entry_op_type;
            if (entry == OP_entereval || entry == OP_entertry) {
                eval_ix = i;
                continue;
            }
            return 0;   // a required file has its own scope
        }
        default:
            if (i == 0 && eval_ix)
                return pad_find_outer(name, target_slot,
                                      cxstack[eval_ix].blk.saved_cop->cop_seq, main_cv, 0);
            break;
        }
    }
    return 0;
}

PadOffset pad_findmy(const char* name) {
    U32 seq = cop_seqmax;
    if (I32 off = find_visible(comppad_name, name, seq))
        return static_cast<PadOffset>(off);
    return pad_find_outer(name, 0, seq, compcv ? CvOUTSIDE(compcv) : nullptr, cxstack_ix);
}

void pad_leavemy(I32 fill) {
    SV** namev = AvARRAY(comppad_name);
    if (min_intro_pending && fill < static_cast<I32>(min_intro_pending)) {
        for (PadOffset off = max_intro_pending; off >= min_intro_pending; --off) {
            SV* sv = namev[off];
            if (is_name(sv))
                warn("%s never introduced", SvPVX(sv));
        }
    }
    for (I32 off = AvFILLp(comppad_name); off > fill; --off) {
        SV* sv = namev[off];
        if (is_name(sv) && name_end(sv) == PAD_SEQ_NOT_YET)
            SvIVX(sv) = static_cast<IV>(cop_seqmax);
    }
}

PadOffset pad_alloc(I32 /*optype*/, U32 slot_flag) {
    if (!curpad_is_fresh())
        croak("panic: pad_alloc");
    if (pad_reset_pending)
        pad_reset();
    SV* sv;
    PadOffset off;
    if (slot_flag & SVF_PAD_MY) {
        // Lexicals always go at the end.
        do {
            sv = *av_fetch(comppad, AvFILLp(comppad) + 1, true);
        } while (SvFLAGS(sv) & SVF_PAD_BUSY);
        off = static_cast<PadOffset>(AvFILLp(comppad));
    } else {
        do {
            sv = *av_fetch(comppad, static_cast<I32>(++padix), true);
        } while (SvFLAGS(sv) & (SVF_PAD_TEMP | SVF_PAD_MY));
        off = padix;
        if (temp_high_pad != comppad) {
            temp_high_pad = comppad;
            temp_high = static_cast<PadOffset>(AvMAX(comppad));   // unknown: look at all
        }
        if (off > temp_high)
            temp_high = off;
    }
    SvFLAGS(sv) |= slot_flag;
    curpad = AvARRAY(comppad);
    return off;
}

SV* pad_sv(PadOffset po) {
    if (!po)
        croak("panic: pad_sv po");
    return curpad[po];
}

void pad_free(PadOffset po) {
    if (!curpad)
        return;   // an op tree freed outside compilation
    if (!curpad_is_fresh())
        croak("panic: pad_free curpad");
    if (!po)
        croak("panic: pad_free po");
    if (static_cast<I32>(po) > AvMAX(comppad))
        return;   // a slot of another pad (a tree dropped by error recovery)
    SV* sv = curpad[po];
    if (sv && sv != &sv_undef)
        SvFLAGS(sv) &= ~SVF_PAD_TEMP;
    if (po < padix)
        padix = po - 1;
}

void pad_swipe(PadOffset po) {
    if (!curpad_is_fresh())
        croak("panic: pad_swipe curpad");
    if (!po || static_cast<I32>(po) > AvMAX(comppad))
        croak("panic: pad_swipe po");
    SvFLAGS(curpad[po]) &= ~SVF_PAD_TEMP;
    // The old scalar now belongs to the caller (the folded constant).
    SV* fresh = newSV(0);
    SvFLAGS(fresh) |= SVF_PAD_BUSY | SVF_PAD_TEMP;
    AvARRAY(comppad)[po] = fresh;
    curpad = AvARRAY(comppad);
    if (po < padix)
        padix = po - 1;
}

void pad_reset() {
    if (!curpad_is_fresh())
        croak("panic: pad_reset curpad");
    if (!tainting) {
        // Temporaries are reused statement by statement; with taint checks
        // a tainted temporary must not leak into another statement.
        I32 top = AvMAX(comppad);
        if (temp_high_pad == comppad && static_cast<I32>(temp_high) < top)
            top = static_cast<I32>(temp_high);
        for (I32 po = top; po > static_cast<I32>(padix_floor); --po) {
            SV* sv = curpad[po];
            if (sv && sv != &sv_undef)
                SvFLAGS(sv) &= ~SVF_PAD_TEMP;
        }
        padix = padix_floor;
        temp_high_pad = comppad;
        temp_high = padix_floor;
    }
    pad_reset_pending = false;
}

void pad_new_for(CV* cv) {
    AV* padlist = newAV();
    AvFLAGS(padlist) &= static_cast<U8>(~AV_OWNS);
    comppad_name = newAV();
    comppad = newAV();
    av_push(comppad, nullptr);   // slot 0: @_ at run time
    av_store(padlist, 0, comppad_name);
    av_store(padlist, 1, comppad);
    curpad = AvARRAY(comppad);
    CvPADLIST(cv) = padlist;
    padix = 0;
    padix_floor = 0;
    comppad_name_fill = 0;
    min_intro_pending = 0;
    max_intro_pending = 0;
    pad_reset_pending = false;
}

CV* cv_clone(CV* proto) {
    AV* protopadlist = CvPADLIST(proto);
    AV* protopad_name = static_cast<AV*>(AvARRAY(protopadlist)[0]);
    AV* protopad = static_cast<AV*>(AvARRAY(protopadlist)[1]);
    SV** pname = AvARRAY(protopad_name);
    I32 fpad = AvFILLp(protopad);

    push_scope();
    save_pptr(reinterpret_cast<char**>(&curpad));
    save_aptr(&comppad);
    save_sptr(reinterpret_cast<SV**>(&compcv));
    compcv = static_cast<CV*>(newSV(0));
    sv_upgrade(compcv, SVt_PVCV);
    CvFLAGS(compcv) |= CVFLAG_IS_CLONE;
    CvFILEGV(compcv) = CvFILEGV(proto);
    CvGV(compcv) = static_cast<GV*>(sv_newref(CvGV(proto)));
    CvSTASH(compcv) = CvSTASH(proto);
    CvROOT(compcv) = CvROOT(proto);
    CvSTART(compcv) = CvSTART(proto);
    // The clone runs its prototype's ops: it keeps the prototype (and so the
    // ops) alive when the code that made it is freed, as a finished require
    // or eval STRING is.
    CvXSUBANY(compcv).any_ptr = sv_newref(proto);
    if (CvOUTSIDE(proto))
        CvOUTSIDE(compcv) = static_cast<CV*>(sv_newref(CvOUTSIDE(proto)));

    comppad = newAV();
    AV* padlist = newAV();
    AvFLAGS(padlist) &= static_cast<U8>(~AV_OWNS);
    av_store(padlist, 0, sv_newref(protopad_name));
    av_store(padlist, 1, comppad);
    CvPADLIST(compcv) = padlist;
    av_extend(comppad, fpad);
    curpad = AvARRAY(comppad);

    AV* args = newAV();
    AvFLAGS(args) = AV_CAN_OWN;
    av_store(comppad, 0, args);
    AvFILLp(comppad) = fpad;   // slots below are filled from the top down

    for (I32 ix = fpad; ix > 0; --ix) {
        SV* namesv = ix <= AvFILLp(protopad_name) ? pname[ix] : nullptr;
        if (!is_name(namesv)) {
            SV* sv = newSV(0);
            SvFLAGS(sv) |= SVF_PAD_BUSY | SVF_PAD_TEMP;
            curpad[ix] = sv;
        } else if (!(SvFLAGS(namesv) & SVF_FAKE)) {
            SV* sv = new_lexical(SvPVX(namesv));
            SvFLAGS(sv) |= SVF_PAD_BUSY | SVF_PAD_MY;
            curpad[ix] = sv;
        } else {
            PadOffset off = pad_find_outer(SvPVX(namesv), static_cast<PadOffset>(ix),
                                           curcop->cop_seq, CvOUTSIDE(proto), cxstack_ix);
            if (off != static_cast<PadOffset>(ix))
                croak("panic: cv_clone: %s", SvPVX(namesv));
        }
    }
    CV* cv = compcv;
    pop_scope();
    return cv;
}

} // namespace zarn
