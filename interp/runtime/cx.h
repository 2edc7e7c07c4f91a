// Context blocks: one per enclosing sub call, eval, loop, substitution or
// bare block, kept on cxstack.  Every kind but the substitution starts with
// the common header that push_block fills from the current state.
#pragma once

#include "compiler/op_build.h"
#include "driver/driver.h"
#include "runtime/stack.h"

namespace zarn {

enum : I32 {
    CXt_NULL = 0,
    CXt_SUB = 1,
    CXt_EVAL = 2,
    CXt_LOOP = 3,
    CXt_SUBST = 4,
    CXt_BLOCK = 5,
};

struct BLOCK_SUB {
    CV* cv;                  // being run
    GV* gv;                  // a format call's handle (unset by a sub call)
    GV* saved_defoutgv;      // selected handle saved by a format call (likewise)
    AV* caller_args;         // the caller's @_, put back at exit (set with has_args)
    AV* call_args;           // this call's @_ (likewise)
    OP* return_op;           // where the caller goes on (a format call also keeps it on retstack)
    U8 has_args;             // the call set up @_
};

struct BLOCK_EVAL {
    I32 saved_in_eval;
    I32 entry_op_type;       // entereval, entertry, require or dofile
    char* file_name;         // require / do FILE, else null
    OP* saved_eval_root;
    SV* saved_linestr;
};

struct BLOCK_LOOP {
    char* label;
    I32 result_offset;       // stack offset the loop's results go to
    OP* redo_target;
    OP* next_target;
    OP* last_target;
    SV** iter_slot;          // foreach variable's slot, else null
    SV* iter_saved;          // its value before the loop
    AV* iter_array;          // the array iterated, or the argument stack AV
    I32 iter_index;
};

struct BLOCK {
    I32 saved_sp;            // stack-top offset from stack_base
    COP* saved_cop;
    I32 saved_retstack_ix;
    I32 saved_mark_offset;   // markstack_ptr - markstack
    I32 saved_scopestack_ix;
    PMOP* saved_curpm;
    U8 want;                 // WANT_SCALAR 0, WANT_LIST 1
    union {
        BLOCK_SUB sub;
        BLOCK_EVAL eval;
        BLOCK_LOOP loop;
    };
};

struct BLOCK_SUBST {
    I32 repl_count;
    I32 repl_limit;
    I32 no_copy_needed;
    I32 first_only;
    I32 saved_save_ix;
    char* subject_start;
    SV* result_string;
    SV* subject;
    char* resume_pos;
    char* match_start;
    char* subject_end;
    char* saved_subject_copy;
    regexp* pattern;
};

struct CONTEXT {
    I32 cx_type;
    union {
        BLOCK blk;
        BLOCK_SUBST subst;
    };
};

// Takes the next context block, growing the stack when it is full.
inline CONTEXT* push_context(I32 kind)
{
    if (cxstack_ix < cxstack_max)
        ++cxstack_ix;
    else
        cxstack_ix = cxinc();
    CONTEXT* cx = &cxstack[cxstack_ix];
    cx->cx_type = kind;
    return cx;
}

// Block push: a new block of `kind` whose header records the current
// state, with sp as the stack top the block's results start above.
[[gnu::always_inline]] inline CONTEXT* push_block(I32 kind, SV** sp, U8 want)
{
    CONTEXT* cx = push_context(kind);
    BLOCK& b = cx->blk;
    b.saved_sp = static_cast<I32>(sp - stack_base);
    b.saved_cop = curcop;
    b.saved_retstack_ix = retstack_ix;
    b.saved_mark_offset = static_cast<I32>(markstack_ptr - markstack);
    b.saved_scopestack_ix = scopestack_ix;
    b.saved_curpm = curpm;
    b.want = want;
    return cx;
}

// Block pop: takes the top block and restores the statement, marks, scope
// and return stacks from it.  The saved stack top and match op are the
// caller's to apply (it decides what stays on the stack and when curpm
// comes back).
inline CONTEXT* pop_block(I32& saved_sp, PMOP*& saved_curpm)
{
    CONTEXT* cx = &cxstack[cxstack_ix--];
    BLOCK& b = cx->blk;
    curcop = b.saved_cop;
    markstack_ptr = markstack + b.saved_mark_offset;
    scopestack_ix = b.saved_scopestack_ix;
    retstack_ix = b.saved_retstack_ix;
    saved_sp = b.saved_sp;
    saved_curpm = b.saved_curpm;
    return cx;
}

// Substitution blocks carry no header: only their kind is set here.
inline CONTEXT* push_subst_block() { return push_context(CXt_SUBST); }

} // namespace zarn
