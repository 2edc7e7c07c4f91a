// Tied variables: the hooks that turn reads and writes of a tied scalar,
// array or hash (element proxies) into method calls on the tie object, and
// the tie, untie and tied operators.
#include <cstring>

#include "state/ops.h"
#include "state/stacks.h"
#include "state/state.h"
#include "support/callflags.h"
#include "support/diag.h"
#include "values/av.h"
#include "values/callout.h"
#include "values/gv.h"
#include "values/magic.h"
#include "values/sv_internal.h"

namespace zarn {

namespace {

// Calls `method` on the tie object with the element's key or index (none
// for a scalar) and `extra`; with `dest`, in scalar context, copying the
// value that comes back into it (undefined when nothing does).
void tie_call(MAGIC* mg, const char* method, SV* key, SV* extra, SV* dest)
{
    SV* args[3];
    int n = 0;
    // The object lives through the call: a method may untie the variable.
    args[n++] = sv_2mortal(sv_newref(mg->mg_object));
    if (key)
        args[n++] = key;
    else if (mg->mg_text)
        args[n++] = sv_2mortal(newSVpv(mg->mg_text, static_cast<STRLEN>(mg->mg_textlen)));
    else if (mg->mg_type == 'p')
        args[n++] = sv_2mortal(newSViv(mg->mg_textlen));
    if (extra)
        args[n++] = extra;
    Callout call;
    call.method = method;
    call.args = args;
    call.nargs = n;
    call.result = dest;
    run_callout(call);
}

} // namespace

int magic_getpack(SV* sv, MAGIC* mg)
{
    // A hash element is fetched once per access (unless FETCH untied it).
    bool element = mg->mg_text;
    tie_call(mg, "FETCH", nullptr, nullptr, sv);
    if (element && mg_find(sv, 'p') == mg)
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
        croak("Not enough arguments for tie");
    SV* varsv = mark[1];
    const char* methname = SvTYPE(varsv) == SVt_PVHV   ? "TIEHASH"
                           : SvTYPE(varsv) == SVt_PVAV ? "TIEARRAY"
                           : SvTYPE(varsv) == SVt_PVGV ? "TIEHANDLE"
                                                       : "TIESCALAR";
    HV* stash = gv_stashsv(mark[2], 0);
    GV* gv = stash ? gv_fetchmethod(stash, methname) : nullptr;
    CV* cv = gv && GvGP(gv) ? GvCV(gv) : nullptr;
    if (!cv || (!CvROOT(cv) && !CvXSUB(cv)))
        croak("Can't locate object method \"%s\" via package \"%s\"", methname, SvPV_nolen(mark[2]));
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
    EXTEND(sp, 1);
    *++sp = obj;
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
