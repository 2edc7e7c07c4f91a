// String operators: concatenation, stringification, string comparison,
// length, ord/chr, case mapping, quotemeta and repetition.
#include <cctype>
#include <cstring>
#include <string>

#include "compiler/op_build.h"
#include "runtime/cx.h"
#include "runtime/pp_arith.h"
#include "support/diag.h"
#include "values/overload.h"

namespace zarn {

namespace {

template <class F>
OP* compare_str(int method, F f) {
    if (amagic_pending(stack_sp[-1], stack_sp[0]) && amagic_binary(method))
        return op->op_next;
    SV** sp = stack_sp;
    SV* right = sp[0];
    SV* left = sp[-1];
    sp[-1] = pp_bool(f(left, right));
    stack_sp = sp - 1;
    return op->op_next;
}

// The scalar that a case function works on: a pad temporary is changed in
// place, anything else is copied into the target first.
SV* case_subject(SV** sp) {
    SV* sv = *sp;
    if (!SvPADTMP(sv)) {
        SV* targ = pp_targ();
        sv_setsv(targ, sv);
        sv = targ;
        *sp = targ;
    }
    STRLEN len;
    SvPV_force(sv, len);
    return sv;
}

I32 runtime_want() {
    I32 w = op_want(op);
    if (w >= 0)
        return w;
    for (I32 i = cxstack_ix; i >= 0; --i)
        if (cxstack[i].cx_type == CXt_SUB || cxstack[i].cx_type == CXt_EVAL)
            return cxstack[i].blk.want;
    return WANT_SCALAR;
}

} // namespace

OP* pp_concat() {
    if (amagic_pending(stack_sp[-1], stack_sp[0]) && amagic_binary(AMG_CONCAT))
        return op->op_next;
    SV** sp = stack_sp;
    SV* right = sp[0];
    SV* left = sp[-1];
    SV* targ = pp_binary_targ(sp);
    STRLEN rlen;
    const char* r = SvPV(right, rlen);
    std::string rcopy;
    if (targ == right) {
        rcopy.assign(r, rlen);   // $x .= $x: appending moves the buffer being read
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
    pp_set_magic(targ);
    sp[-1] = targ;
    stack_sp = sp - 1;
    return op->op_next;
}

OP* pp_stringify() {
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    STRLEN len;
    const char* s = SvPV(*sp, len);
    sv_setpvn(targ, s, len);
    pp_set_magic(targ);
    *sp = targ;
    return op->op_next;
}

OP* pp_seq() { return compare_str(AMG_SEQ, [](SV* l, SV* r) { return sv_eq(l, r); }); }
OP* pp_sne() { return compare_str(AMG_SNE, [](SV* l, SV* r) { return !sv_eq(l, r); }); }
OP* pp_slt() { return compare_str(AMG_SLT, [](SV* l, SV* r) { return sv_cmp(l, r) < 0; }); }
OP* pp_sgt() { return compare_str(AMG_SGT, [](SV* l, SV* r) { return sv_cmp(l, r) > 0; }); }
OP* pp_sle() { return compare_str(AMG_SLE, [](SV* l, SV* r) { return sv_cmp(l, r) <= 0; }); }
OP* pp_sge() { return compare_str(AMG_SGE, [](SV* l, SV* r) { return sv_cmp(l, r) >= 0; }); }

OP* pp_scmp() {
    if (amagic_pending(stack_sp[-1], stack_sp[0]) && amagic_binary(AMG_SCMP))
        return op->op_next;
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    sv_setiv(targ, sv_cmp(sp[-1], sp[0]));
    pp_set_magic(targ);
    sp[-1] = targ;
    stack_sp = sp - 1;
    return op->op_next;
}

OP* pp_length() {
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    sv_setiv(targ, static_cast<IV>(sv_len(*sp)));
    pp_set_magic(targ);
    *sp = targ;
    return op->op_next;
}

OP* pp_ord() {
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    STRLEN len;
    const char* s = SvPV(*sp, len);
    sv_setiv(targ, len ? static_cast<unsigned char>(*s) : 0);
    pp_set_magic(targ);
    *sp = targ;
    return op->op_next;
}

OP* pp_chr() {
    SV** sp = stack_sp;
    SV* targ = pp_targ();
    char c = static_cast<char>(pp_iv(*sp) & 0xff);
    sv_setpvn(targ, &c, 1);
    pp_set_magic(targ);
    *sp = targ;
    return op->op_next;
}

OP* pp_ucfirst() {
    SV* sv = case_subject(stack_sp);
    if (SvCUR(sv) && std::islower(static_cast<unsigned char>(*SvPVX(sv))))
        *SvPVX(sv) = static_cast<char>(std::toupper(static_cast<unsigned char>(*SvPVX(sv))));
    return op->op_next;
}

OP* pp_lcfirst() {
    SV* sv = case_subject(stack_sp);
    if (SvCUR(sv) && std::isupper(static_cast<unsigned char>(*SvPVX(sv))))
        *SvPVX(sv) = static_cast<char>(std::tolower(static_cast<unsigned char>(*SvPVX(sv))));
    return op->op_next;
}

OP* pp_uc() {
    SV* sv = case_subject(stack_sp);
    char* s = SvPVX(sv);
    for (STRLEN i = 0; i < SvCUR(sv); ++i)
        if (std::islower(static_cast<unsigned char>(s[i])))
            s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    return op->op_next;
}

OP* pp_lc() {
    SV* sv = case_subject(stack_sp);
    char* s = SvPVX(sv);
    for (STRLEN i = 0; i < SvCUR(sv); ++i)
        if (std::isupper(static_cast<unsigned char>(s[i])))
            s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    return op->op_next;
}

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
    pp_set_magic(targ);
    *sp = targ;
    return op->op_next;
}

OP* pp_repeat() {
    bool list_repeat = (op->op_private & OPPRIV_LIST_REPEAT) && runtime_want() == WANT_LIST;
    if (!list_repeat && amagic_pending(stack_sp[-1], stack_sp[0]) && amagic_binary(AMG_REPEAT))
        return op->op_next;
    SV** sp = stack_sp;
    IV count = pp_iv(*sp);
    --sp;
    if (list_repeat) {
        SV** mark = stack_base + POPMARK();
        I32 items = static_cast<I32>(sp - mark);
        if (count <= 0) {
            sp = mark;
        } else if (count > 1 && items > 0) {
            for (SV** p = mark + 1; p <= sp; ++p)
                SvFLAGS(*p) &= ~SVF_TEMP;
            int64_t total = int64_t(items) * (count - 1);
            if (total > 0x7fffffff)
                croak("Out of memory during list extend");
            stack_sp = sp;
            EXTEND(sp, static_cast<int>(total));
            mark = sp - items;   // the stack may have moved
            for (IV c = 1; c < count; ++c) {
                std::memmove(sp + 1, mark + 1, sizeof(SV*) * static_cast<size_t>(items));
                sp += items;
            }
        }
        stack_sp = sp;
        return op->op_next;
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
    pp_set_magic(targ);
    *sp = targ;
    stack_sp = sp;
    return op->op_next;
}

} // namespace zarn
