// Tied variables: the hooks that turn reads and writes of a tied scalar,
// array or hash (element proxies) into method calls on the tie object, and
// the tie, untie and tied operators.
#include <cstring>
#include <exception>

#include "runtime/pp.h"
#include "state/state.h"
#include "support/callflags.h"
#include "support/diag.h"
#include "values/magic.h"
#include "values/sv_internal.h"

namespace zarn {

namespace {

// The methods run on an argument stack of their own: the operator whose
// read or write reached the hook keeps pointers into its stack, which a
// call on that stack could move.  A marker block records the stack to go
// back to, so that a die inside a method unwinds onto the right one (as
// for sort comparisons).
AV* spare_stacks[16];
I32 spare_count;

struct MethodStack {
    AV* old;
    AV* mine;

    MethodStack() : old(stack)
    {
        if (spare_count > 0) {
            mine = spare_stacks[--spare_count];
        } else {
            mine = newAV();
            AvFLAGS(mine) &= static_cast<U8>(~(AV_OWNS | AV_CAN_OWN));
            av_extend(mine, 32);
        }
        AvFILLp(mine) = 0;
        switch_stack(old, mine);
        CONTEXT* cx = push_block(CXt_LOOP, stack_base, WANT_SCALAR);
        std::memset(&cx->blk.loop, 0, sizeof cx->blk.loop);
        cx->blk.loop.iter_array = old;
    }
    ~MethodStack()
    {
        if (!std::uncaught_exceptions()) {
            I32 saved_sp;
            PMOP* saved_pm;
            pop_block(saved_sp, saved_pm);
            curpm = saved_pm;
        }
        if (stack == mine)
            switch_stack(mine, old);
        if (spare_count < 16)
            spare_stacks[spare_count++] = mine;
        else
            sv_free(mine);
    }
    MethodStack(const MethodStack&) = delete;
    MethodStack& operator=(const MethodStack&) = delete;
};

// Calls `method` on the tie object with the element's key or index (none
// for a scalar) and `extra`; with `dest`, in scalar context, copying the
// value that comes back into it (undefined when nothing does).
void tie_call(MAGIC* mg, const char* method, SV* key, SV* extra, SV* dest)
{
    OPEN_SCOPE();
    MARK_TEMPS();
    {
        MethodStack ms;
        SV** sp = stack_sp;
        PUSHMARK(sp);
        EXTEND(sp, 3);
        *++sp = mg->mg_object;
        if (key)
            *++sp = key;
        else if (mg->mg_text)
            *++sp = sv_2mortal(newSVpv(mg->mg_text, static_cast<STRLEN>(mg->mg_textlen)));
        else if (mg->mg_type == 'p')
            *++sp = sv_2mortal(newSViv(mg->mg_textlen));
        if (extra)
            *++sp = extra;
        stack_sp = sp;
        I32 count = zarn_call_method(method, dest ? 0 : CALL_DISCARD);
        if (dest) {
            if (count > 0)
                sv_setsv(dest, *stack_sp);
            else
                SvOK_off(dest);
        }
    }
    FREE_TEMPS();
    CLOSE_SCOPE();
}

} // namespace

int magic_getpack(SV* sv, MAGIC* mg)
{
    tie_call(mg, "FETCH", nullptr, nullptr, sv);
    // A hash element is fetched once per access.
    if (mg->mg_text)
        mg->mg_flags |= MGf_GSKIP;
    return 0;
}

int magic_setpack(SV* sv, MAGIC* mg)
{
    tie_call(mg, "STORE", nullptr, sv, nullptr);
    return 0;
}

int magic_clearpack(SV* sv, MAGIC* mg)
{
    tie_call(mg, "DELETE", nullptr, nullptr, sv);
    return 0;
}

int magic_wipepack(SV*, MAGIC* mg)
{
    // The container's record has no key: only the object is passed.
    MAGIC whole = *mg;
    whole.mg_text = nullptr;
    whole.mg_type = 'P';
    tie_call(&whole, "CLEAR", nullptr, nullptr, nullptr);
    return 0;
}

int magic_nextpack(SV*, MAGIC* mg, SV* key)
{
    MAGIC whole = *mg;
    whole.mg_text = nullptr;
    whole.mg_type = 'P';
    bool next = SvOK(key);
    tie_call(&whole, next ? "NEXTKEY" : "FIRSTKEY", next ? key : nullptr, nullptr, key);
    return 0;
}

int magic_existspack(SV* sv, MAGIC* mg)
{
    tie_call(mg, "EXISTS", nullptr, nullptr, sv);
    return 0;
}

MGVTBL vtbl_pack = {nullptr, nullptr, nullptr, magic_wipepack, nullptr};
MGVTBL vtbl_packelem = {magic_getpack, magic_setpack, nullptr, magic_clearpack, nullptr};

static const bool vtbls_installed = [] {
    magic_vtbls[U8('P')] = &vtbl_pack;
    magic_vtbls[U8('p')] = &vtbl_packelem;
    magic_vtbls[U8('q')] = &vtbl_packelem;
    return true;
}();

// ---- the operators ----

namespace {

char tie_kind(SV* varsv)
{
    return SvTYPE(varsv) == SVt_PVAV || SvTYPE(varsv) == SVt_PVHV ? 'P' : 'q';
}

} // namespace

OP* pp_tie()
{
    SV** sp = stack_sp;
    I32 markix = POPMARK();
    SV** mark = stack_base + markix;
    if (sp - mark < 2)
        return die("Not enough arguments for tie");
    SV* varsv = mark[1];
    const char* methname = SvTYPE(varsv) == SVt_PVHV   ? "TIEHASH"
                           : SvTYPE(varsv) == SVt_PVAV ? "TIEARRAY"
                           : SvTYPE(varsv) == SVt_PVGV ? "TIEHANDLE"
                                                       : "TIESCALAR";
    HV* stash = gv_stashsv(mark[2], 0);
    GV* gv = stash ? gv_fetchmethod(stash, methname) : nullptr;
    CV* cv = gv && GvGP(gv) ? GvCV(gv) : nullptr;
    if (!cv || (!CvROOT(cv) && !CvXSUB(cv)))
        return die("Can't locate object method \"%s\" via package \"%s\"", methname, SvPV_nolen(mark[2]));
    OPEN_SCOPE();
    // The method gets the class and the remaining operands.
    PUSHMARK(mark + 1);
    stack_sp = sp;
    I32 count = zarn_call_sv(reinterpret_cast<SV*>(cv), 0);
    SV* obj = count > 0 ? *stack_sp : &sv_undef;
    if (SvROK(obj) && SvOBJECT(SvRV(obj))) {
        char kind = tie_kind(varsv);
        sv_unmagic(varsv, kind);
        sv_magic(varsv, obj, kind, nullptr, 0);
    }
    obj = sv_mortalcopy(obj);
    CLOSE_SCOPE();
    sp = stack_base + markix;
    XPUSHs(sp, obj);
    stack_sp = sp;
    return op->op_next;
}

OP* pp_untie()
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    if (SvTYPE(sv) >= SVt_PVMG)
        sv_unmagic(sv, tie_kind(sv));
    *sp = &sv_yes;
    return op->op_next;
}

OP* pp_tied()
{
    SV** sp = stack_sp;
    SV* sv = *sp;
    MAGIC* mg = SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv) ? mg_find(sv, tie_kind(sv)) : nullptr;
    *sp = mg && mg->mg_object ? sv_mortalcopy(mg->mg_object) : &sv_undef;
    return op->op_next;
}

} // namespace zarn
