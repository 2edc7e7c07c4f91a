// Closing compilation units: subroutines, formats, the main program and
// evals; packages, `use`, and undefining a subroutine.
#include <cstdio>
#include <cstring>

#include "compiler/op_internal.h"
#include "compiler/pad.h"
#include "runtime/scope.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/sv.h"

namespace zarn {

namespace {

// Warns at the line of the statement being built (copline) when it is known.
template <class... Args>
void warn_at_copline(const char* fmt, Args... args) {
    line_t oldline = curcop->cop_line;
    if (copline != COPLINE_NONE)
        curcop->cop_line = copline;
    warn(fmt, args...);
    curcop->cop_line = oldline;
}

// Non-lexical slots are taken for good: later allocations must not hand
// out a slot that an op of the finished body uses as its target.
void retire_temporaries() {
    for (I32 ix = AvFILLp(comppad); ix > 0; --ix) {
        SV* sv = curpad[ix];
        if (sv && !SvPADMY(sv))
            SvFLAGS(sv) |= SVF_PAD_BUSY | SVF_PAD_TEMP;
    }
}

// Closes a body: root, thread start, optimised thread.
OP* finish_body(CV* cv, I32 leavetype, OP* block) {
    OP* root = newUNOP(leavetype, 0, scalarseq(block));
    CvROOT(cv) = root;
    CvSTART(cv) = linklist(root);
    root->op_next = nullptr;
    peep(CvSTART(cv));
    return root;
}

} // namespace

// Declares a sub by its full name, as "sub NAME;" does (the value model
// asks for it when a reference to an undefined sub must name one).
void declare_sub(SV* name)
{
    OPEN_SCOPE();
    newSUB(start_subparse(), newSVOP(OP_const, 0, name), nullptr, nullptr);
    CLOSE_SCOPE();
}

CV* newSUB(I32 floor, OP* name_op, OP* proto_op, OP* block) {
    if (name_op && name_op->op_type != OP_const)
        croak("panic: newSUB name");
    const char* name = name_op ? SvPV_nolen(cSVOP(name_op)->op_sv) : "__ANON__";
    GV* gv = gv_fetchpv(name, GV_ADDMULTI, SVt_PVCV);
    if (name_op)
        sub_generation++;

    CV* cv = GvCV(gv);
    if (cv) {
        if (GvCVGEN(gv)) {
            cv = nullptr;   // only a cached method
        } else if (CvROOT(cv) || CvXSUB(cv) || (GvFLAGS(gv) & GV_CODE_SET)) {
            if (dowarn)
                warn_at_copline("Subroutine %s redefined", name);
            sv_free(cv);
            GvCV(gv) = nullptr;
            cv = nullptr;
        }
    }
    if (cv) {
        // A declared or autoloaded stub: the body goes into it.
        cv_undef(cv);
        CvOUTSIDE(cv) = CvOUTSIDE(compcv);
        CvOUTSIDE(compcv) = nullptr;
        CvPADLIST(cv) = CvPADLIST(compcv);
        CvPADLIST(compcv) = nullptr;
        if (SvREFCNT(compcv) > 1)   // a closure compiled inside refers to compcv
            CvOUTSIDE(compcv) = static_cast<CV*>(sv_newref(cv));
        sv_free(compcv);
        compcv = cv;
    } else {
        cv = compcv;   // its one reference goes to the glob
    }
    GvCV(gv) = cv;
    GvCVGEN(gv) = 0;
    CvFILEGV(cv) = curcop->cop_filegv;
    sv_free(CvGV(cv));
    CvGV(cv) = static_cast<GV*>(sv_newref(gv));
    CvSTASH(cv) = curstash;

    if (proto_op && proto_op->op_type != OP_const) {
        op_free(proto_op);   // not a prototype the lexer made: nothing to record
        proto_op = nullptr;
    }
    if (proto_op) {
        const char* p = SvPV_nolen(cSVOP(proto_op)->op_sv);
        if (SvPOK(cv) && std::strcmp(SvPVX(cv), p) != 0)
            warn("Prototype mismatch: (%s) vs (%s)", SvPVX(cv), p);
        sv_setpv(cv, p);
        op_free(proto_op);
    }

    if (error_count) {
        op_free(block);
        block = nullptr;
    }
    if (!block) {
        CvROOT(cv) = nullptr;
        op_free(name_op);
        copline = COPLINE_NONE;
        UNWIND_SAVES(floor);
        if (!name_op) {
            // The caller's anoncode op owns an anonymous sub; the __ANON__
            // glob must not keep a pointer to it.
            GvCV(gv) = nullptr;
            CvFLAGS(cv) |= CVFLAG_ANONYMOUS;
        }
        return cv;
    }

    AV* args = newAV();   // @_
    av_extend(args, 0);
    av_store(comppad, 0, args);
    AvFLAGS(args) = AV_CAN_OWN;
    curpad = AvARRAY(comppad);
    retire_temporaries();
    if (AvFILLp(comppad_name) < AvFILLp(comppad))
        av_store(comppad_name, AvFILLp(comppad), nullptr);

    finish_body(cv, OP_leavesub, block);

    const char* s = std::strrchr(name, ':');
    s = s ? s + 1 : name;
    if (!std::strcmp(s, "BEGIN") && !error_count) {
        line_t oldline = compiling.cop_line;
        push_scope();
        save_sptr(reinterpret_cast<SV**>(&compiling.cop_filegv));
        save_int(&zarndb);
        if (!beginav)
            beginav = newAV();
        av_push(beginav, cv);   // the array holds the glob's reference now
        GvCV(gv) = nullptr;
        SV* oldrs = rs;
        rs = sv_newref(nrs);
        calllist(beginav);
        sv_free(rs);
        rs = oldrs;
        curcop = &compiling;
        curcop->cop_line = oldline;
        pop_scope();
    } else if (!std::strcmp(s, "END") && !error_count) {
        if (!endav)
            endav = newAV();
        av_unshift(endav, 1);   // END blocks run last-defined first
        av_store(endav, 0, sv_newref(cv));
    }

    if (zarndb && curstash != debstash && DBsub && curcop->cop_filegv) {
        char line[64];
        SV* sv = newSVpv(SvPV_nolen(GvSV(curcop->cop_filegv)), 0);
        std::snprintf(line, sizeof line, ":%ld-%ld", static_cast<long>(subline),
                      static_cast<long>(curcop->cop_line));
        sv_catpv(sv, line);
        SV* full = sv_newmortal();
        gv_efullname(full, gv);
        hv_store(GvHVn(DBsub), SvPVX(full), SvCUR(full), sv, 0);
    }

    op_free(name_op);
    copline = COPLINE_NONE;
    UNWIND_SAVES(floor);
    if (!name_op) {
        GvCV(gv) = nullptr;   // the anoncode op holds it instead
        CvFLAGS(cv) |= CVFLAG_ANONYMOUS;
    }
    return cv;
}

void newFORM(I32 floor, OP* name_op, OP* block) {
    if (name_op && name_op->op_type != OP_const) {
        op_free(name_op);   // only a bare word names a format
        name_op = nullptr;
    }
    const char* name = name_op ? SvPV_nolen(cSVOP(name_op)->op_sv) : "STDOUT";
    GV* gv = gv_fetchpv(name, GV_ADD, SVt_PVFM);
    GvMULTI_on(gv);
    if (CV* old = GvFORM(gv)) {
        if (dowarn)
            warn_at_copline("Format %s redefined", name);
        sv_free(old);
    }
    CV* cv = compcv;
    GvFORM(gv) = cv;   // takes the unit's reference
    CvGV(cv) = static_cast<GV*>(sv_newref(gv));
    CvFILEGV(cv) = curcop->cop_filegv;
    retire_temporaries();
    finish_body(cv, OP_leavewrite, block);
    FmLINES(cv) = 0;
    op_free(name_op);
    copline = COPLINE_NONE;
    UNWIND_SAVES(floor);
}

void newPROG(OP* o) {
    if (in_eval) {
        eval_root = newUNOP(OP_leaveeval, 0, o);
        eval_start = linklist(eval_root);
        eval_root->op_next = nullptr;
        peep(eval_start);
        return;
    }
    if (!o) {
        main_start = nullptr;
        return;
    }
    main_root = scope(sawparens(scalarvoid(o)));   // the main program always gets a scope
    curcop = &compiling;
    main_start = linklist(main_root);
    main_root->op_next = nullptr;
    peep(main_start);
    main_cv = compcv;
    compcv = nullptr;
}

void package(OP* name_op) {
    save_hptr(&curstash);
    save_item(curstname);
    if (name_op) {
        STRLEN len;
        const char* name = SvPV(cSVOP(name_op)->op_sv, len);
        curstash = gv_stashpv(name, true);
        sv_setpvn(curstname, name, len);
        op_free(name_op);
    } else {
        sv_setpv(curstname, "<none>");
        curstash = nullptr;
    }
    copline = COPLINE_NONE;
    expect = EX_STATEMENT;
}

void utilize(I32 is_use, I32 floor, OP* name_op, OP* args) {
    if (name_op->op_type != OP_const)
        croak("Module name must be constant");

    OP* imop;
    if (args && args->op_type == OP_stub) {
        imop = args;   // use Foo (): no import call
    } else {
        // Foo->import(args) (or unimport for `no`)
        OP* meth = newSVOP(OP_const, 0, is_use ? newSVpv("import", 6) : newSVpv("unimport", 8));
        OP* pack = newSVOP(OP_const, 0, newSVsv(cSVOP(name_op)->op_sv));
        imop = convert(OP_entersub, OPFLAG_STACKED_OPERAND | OPFLAG_SPECIAL_FORM,
                       append_elem(OP_list, prepend_elem(OP_list, pack, list(args)),
                                   newUNOP(OP_method, 0, meth)));
    }
    OP* rqop = newUNOP(OP_require, 0, name_op);
    OP* body = append_elem(OP_lineseq, newSTATEOP(0, nullptr, rqop), newSTATEOP(0, nullptr, imop));
    // As a BEGIN block it runs at once.
    newSUB(floor, newSVOP(OP_const, 0, newSVpv("BEGIN", 5)), nullptr, body);
    copline = COPLINE_NONE;
    expect = EX_STATEMENT;
}

void cv_undef(CV* cv) {
    if (!CvXSUB(cv) && CvROOT(cv)) {
        if (CvDEPTH(cv))
            croak("Can't undef active subroutine");
        push_scope();
        save_pptr(reinterpret_cast<char**>(&curpad));
        curpad = nullptr;   // freeing the tree must not touch any pad
        if (!(CvFLAGS(cv) & CVFLAG_IS_CLONE))
            op_free(CvROOT(cv));
        CvROOT(cv) = nullptr;
        CvSTART(cv) = nullptr;
        pop_scope();
    }
    if (!CvXSUB(cv) && (CvFLAGS(cv) & CVFLAG_IS_CLONE)) {
        sv_free(static_cast<SV*>(CvXSUBANY(cv).any_ptr));   // the prototype
        CvXSUBANY(cv).any_ptr = nullptr;
    }
    sv_free(CvGV(cv));
    CvGV(cv) = nullptr;
    sv_free(CvOUTSIDE(cv));
    CvOUTSIDE(cv) = nullptr;
    if (AV* padlist = CvPADLIST(cv)) {
        // The padlist does not own its elements: release them one by one.
        if (AvFILLp(padlist) >= 0 && AvARRAY(padlist)[0])
            pad_forget_names(static_cast<AV*>(AvARRAY(padlist)[0]));
        for (I32 i = AvFILLp(padlist); i >= 0; --i) {
            SV* sv = AvARRAY(padlist)[i];
            AvARRAY(padlist)[i] = nullptr;
            sv_free(sv);
        }
        sv_free(padlist);
        CvPADLIST(cv) = nullptr;
    }
}

// ---- anonymous constructors ----

OP* newANONLIST(OP* o) {
    return newUNOP(OP_refgen, 0, mod(list(convert(OP_anonlist, 0, o)), OP_refgen));
}

OP* newANONHASH(OP* o) {
    return newUNOP(OP_refgen, 0, mod(list(convert(OP_anonhash, 0, o)), OP_refgen));
}

OP* newANONSUB(I32 floor, OP* proto, OP* block) {
    CV* cv = newSUB(floor, nullptr, proto, block);
    return newUNOP(OP_refgen, 0, newSVOP(OP_anoncode, 0, cv));
}

} // namespace zarn
