// Tied variables: the hooks that turn reads and writes of a tied scalar,
// array or hash (element proxies) into method calls on the tie object, and
// the tie, untie and tied operators.
#include <cstring>

#include "driver/driver.h"
#include "runtime/pp.h"
#include "support/callflags.h"
#include "support/diag.h"
#include "values/magic.h"
#include "values/sv_internal.h"

namespace zarn {

namespace {

// Pushes the object and the element's key or index (nothing for a scalar).
void push_target(SV**& sp, MAGIC* mg)
{
    EXTEND(sp, 2);
    *++sp = mg->mg_object;
    if (mg->mg_text)
        *++sp = sv_2mortal(newSVpv(mg->mg_text, static_cast<STRLEN>(mg->mg_textlen)));
    else if (mg->mg_type == 'p')
        *++sp = sv_2mortal(newSViv(mg->mg_textlen));
}

// Calls `method` in scalar context and copies its value into sv.
void call_into(SV* sv, MAGIC* mg, const char* method, SV* extra)
{
    OPEN_SCOPE();
    MARK_TEMPS();
    SV** sp = stack_sp;
    PUSHMARK(sp);
    push_target(sp, mg);
    if (extra)
        XPUSHs(sp, extra);
    stack_sp = sp;
    I32 count = zarn_call_method(method, 0);
    if (count > 0) {
        SV* value = *stack_sp--;
        sv_setsv(sv, value);
    }
    FREE_TEMPS();
    CLOSE_SCOPE();
}

} // namespace

int magic_getpack(SV* sv, MAGIC* mg)
{
    call_into(sv, mg, "FETCH", nullptr);
    // A hash element is fetched once per access.
    if (mg->mg_text)
        mg->mg_flags |= MGf_GSKIP;
    return 0;
}

int magic_setpack(SV* sv, MAGIC* mg)
{
    OPEN_SCOPE();
    SV** sp = stack_sp;
    PUSHMARK(sp);
    push_target(sp, mg);
    XPUSHs(sp, sv);
    stack_sp = sp;
    zarn_call_method("STORE", CALL_DISCARD);
    CLOSE_SCOPE();
    return 0;
}

int magic_clearpack(SV* sv, MAGIC* mg)
{
    call_into(sv, mg, "DELETE", nullptr);
    return 0;
}

int magic_wipepack(SV*, MAGIC* mg)
{
    OPEN_SCOPE();
    SV** sp = stack_sp;
    PUSHMARK(sp);
    XPUSHs(sp, mg->mg_object);
    stack_sp = sp;
    zarn_call_method("CLEAR", CALL_DISCARD);
    CLOSE_SCOPE();
    return 0;
}

int magic_nextpack(SV*, MAGIC* mg, SV* key)
{
    OPEN_SCOPE();
    MARK_TEMPS();
    SV** sp = stack_sp;
    PUSHMARK(sp);
    EXTEND(sp, 2);
    *++sp = mg->mg_object;
    bool next = SvOK(key);
    if (next)
        *++sp = key;
    stack_sp = sp;
    I32 count = zarn_call_method(next ? "NEXTKEY" : "FIRSTKEY", 0);
    if (count > 0) {
        SV* value = *stack_sp--;
        sv_setsv(key, value);
    } else {
        SvOK_off(key);
    }
    FREE_TEMPS();
    CLOSE_SCOPE();
    return 0;
}

int magic_existspack(SV* sv, MAGIC* mg)
{
    call_into(sv, mg, "EXISTS", nullptr);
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
