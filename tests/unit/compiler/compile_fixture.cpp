/*
 * Creates one interpreter for the whole test process and gives each test fresh compile-time
 * settings and a new CV with its pad. A test declares lexicals and builds op trees on that state.
 * To execute a tree, run() links it, starts it and puts the value stack back at its former height.
 */
#include "compile_fixture.h"

#include <cstring>

namespace zarn::test {

void init_interpreter_once() {
    static bool done = [] {
        zarn_construct(zarn_alloc());
        ensure_main_stash();
        return true;
    }();
    (void)done;
}

void Compile::SetUp() {
    init_interpreter_once();
    error_count = 0;
    hints = 0;
    dowarn = false;
    tainting = false;
    in_eval = 0;
    eval_start = nullptr;
    copline = COPLINE_NONE;
    compiling_at(nullptr, 1);
    at_compile_time();
    compiling.cop_arybase = 0;
    curstash = defstash;
    compcv = static_cast<CV*>(newSV(0));
    sv_upgrade(compcv, SVt_PVCV);
    pad_new_for(compcv);
}

void Compile::TearDown() {
    at_compile_time();
}

PadOffset Compile::declare(const char* name) {
    char buf[64];
    std::strncpy(buf, name, sizeof buf - 1);
    buf[sizeof buf - 1] = '\0';
    PadOffset off = pad_allocmy(buf);
    OP* o = newOP(OP_padany, 0);
    o->op_targ = off;
    o = name[0] == '@' ? newAVREF(o) : name[0] == '%' ? newHVREF(o) : newSVREF(o);
    op_free(newSTATEOP(0, nullptr, my(o)));   // introduces the name for what follows
    return off;
}

SV* Compile::run(OP* expr) {
    OP* start = linklist(expr);
    expr->op_next = nullptr;
    ptrdiff_t base = stack_sp - stack_base;   // the stack may move while running
    OP* saved = op;
    op = start;
    runops();
    op = saved;
    // A thread that pushed nothing yields sv_undef; otherwise the top value is read before the
    // stack pointer is put back.
    SV* result = stack_sp - stack_base > base ? *stack_sp : &sv_undef;
    stack_sp = stack_base + base;
    return result;
}

} // namespace zarn::test
