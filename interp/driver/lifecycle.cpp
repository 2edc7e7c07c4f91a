// The life cycle of the one interpreter: allocate, construct, parse, run,
// destruct, free.  zarn_parse and zarn_run are handlers of the
// interpreter's non-local exits (JumpOut): code 2 is an exit request,
// code 3 a die caught by an eval that resumes at restartop.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "compiler/op_build.h"
#include "compiler/pad.h"
#include "compiler/toke.h"
#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "runtime/cx.h"
#include "runtime/doio.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "support/diag.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"
#include "values/sv.h"

// Takes the interpreter from a bare handle to a run program and back to freed memory. Construction
// makes the stacks and the input line, parsing handles the switches, opens the program and
// compiles it, running executes the op tree, and destruction takes the values down. The state
// passed between these stages sits in globals, and the handle only says which interpreter is
// current. An exit during parsing or running arrives as an exception, after which the END blocks
// run and the status is returned.
extern char** environ;

namespace zarn {

// ---- construction ----

Interpreter* zarn_alloc()
{
    curinterp = nullptr;
    return static_cast<Interpreter*>(safemalloc(1));
}

void zarn_construct(Interpreter* handle)
{
    if (!handle)
        return;
    curinterp = handle;
    // Once per process; the read-only constants are initialised statically.
    if (!linestr) {
        linestr = newSV(80);
        sv_upgrade(linestr, SVt_PVIV);
        nrs = newSVpv("\n", 1);
        // rs and nrs share one scalar with a reference each, so a -0 switch can release and
        // replace nrs while rs stays valid.
        rs = SvREFCNT_inc(nrs);
    }
    record_ids();
    fdpid = newAV();
    pidstatus = newHV();
    if (mainstack)
        free_stacks();   // constructed again without a full destruction
    create_stacks();
    // parse_body ties itext to this scope and closes it after compiling.
    OPEN_SCOPE();
}

static void start_lexer()
{
    lex_start(linestr);
    rsfp = program_stream;
    if (subname)
        sv_setpv(subname, "main");
    else
        subname = newSVpv("main", 4);
}

static void build_compile_pad()
{
    compcv = static_cast<CV*>(newSV(0));
    sv_upgrade(compcv, SVt_PVCV);
    // The padlist made below has the names at index 0 and the values at index 1. curpad points
    // into the array of comppad, so it is taken after the push, which may allocate that array.
    comppad = newAV();
    av_push(comppad, nullptr);
    curpad = AvARRAY(comppad);
    comppad_name = newAV();
    comppad_name_fill = 0;
    min_intro_pending = 0;
    padix = 0;
    AV* padlist = newAV();
    AvFLAGS(padlist) &= ~(AV_OWNS | AV_CAN_OWN);
    av_store(padlist, 0, comppad_name);
    av_store(padlist, 1, comppad);
    CvPADLIST(compcv) = padlist;
}

static int parse_body(void (*xsinit)(), int argc, char** argv, char** env)
{
    // linestr is created once per process, so text from an earlier parse has to be cleared.
    sv_setpvn(linestr, "", 0);
    SV* itext = newSVpv("", 0);
    save_freesv(itext);
    create_main_package();

    Intake in;
    // The order matters: the switches fill itext and the Intake, choosing the name closes the -e
    // file before it is opened for reading, and the set-id check needs the open stream.
    parse_switches(argc, argv, itext, &in);
    choose_program_name(&in);
    build_include_path();
    locate_and_open_program(&in, itext);
    check_setid_program(switch_word, in.scriptname);
    // With -P the stream editor already removes the leading text and open_preprocessor clears
    // doextract, so the skip is not done twice.
    if (doextract)
        skip_to_program_start();

    build_compile_pad();
    if (xsinit)
        xsinit();
    create_standard_handles();
    // Under -u these symbols are left to the do_undump branch of zarn_parse, which builds them
    // from the arguments and environment it is given.
    if (!do_undump)
        create_runtime_symbols(in.argc, in.argv, env);
    hints = 0;   // an earlier program of this process may have left its own
    start_lexer();

    error_count = 0;
    if (yyparse() || error_count) {
        if (minus_c)
            croak("%s had compilation errors.\n", origfilename);
        croak("Execution of %s aborted due to compilation errors.\n", origfilename);
    }
    curcop->cop_line = 0;
    curstash = defstash;
    preprocess = false;
    // The -e text has been compiled by now, so its file is no longer needed.
    remove_e_tmpfile();

    // Only here does a -0 switch reach rs and $/; while the program was compiled, rs still held
    // the earlier separator.
    SvREFCNT_dec(rs);
    rs = SvREFCNT_inc(nrs);
    sv_setsv(GvSV(gv_fetchpv("/", GV_ADD, SVt_PV)), rs);
    if (do_undump)
        my_unexec();
    if (dowarn)
        gv_check(defstash);

    // Ends the scope opened by zarn_construct, which releases itext, and opens the one that
    // zarn_destruct closes.
    CLOSE_SCOPE();
    FREE_TEMPS();
    OPEN_SCOPE();
    restartop = nullptr;
    return 0;
}

// Returns 0 once the program is compiled, statusvalue after an exit request, 1 for a die that
// reaches this level, and 255 for a null handle.
int zarn_parse(Interpreter* handle, void (*xsinit)(), int argc, char** argv, char** env)
{
    if (!handle)
        return 255;
    curinterp = handle;
    origargv = argv;
    origargc = argc;
    origenviron = environ;
    e_tmpname = nullptr;

    // do_undump is still set when my_unexec is called, so an image resumed from that point comes
    // through here with its program compiled and needs only new ids, name and symbols.
    if (do_undump) {
        if (origfilename)
            safefree(origfilename);
        origfilename = savepv(argv[0]);
        do_undump = false;
        cxstack_ix = -1;
        record_ids();
        create_runtime_symbols(argc, argv, env);
        return 0;
    }
    if (main_root) {
        op_free(main_root);
        main_root = nullptr;
    }
    try {
        // The handler is gone before a catch body runs, so an exit raised there goes to an outer
        // handler, or ends the process in my_exit if there is none.
        ExitHandler handler;
        return parse_body(xsinit, argc, argv, env);
    } catch (JumpOut& jump) {
        if (jump.code == JUMP_EXIT) {
            remove_e_tmpfile();
            curstash = defstash;
            if (endav)
                calllist(endav);
            return static_cast<int>(statusvalue);
        }
        if (jump.code == JUMP_DIE) {
            std::fputs("panic: top_env\n", stderr);
            return 1;
        }
        throw;
    }
}

// ---- running ----

// Back on the main argument stack after a die caught inside a nested one
// (sort, signal handler).
static void back_to_mainstack()
{
    if (stack == mainstack)
        return;
    // The fill level is the index of the top item, so stack_sp at stack_base + 2 stores 2. It must
    // be saved before the pointers move to the main stack.
    AvFILLp(stack) = static_cast<I32>(stack_sp - stack_base);
    stack = mainstack;
    stack_base = AvARRAY(stack);
    stack_max = stack_base + AvMAX(stack);
    stack_sp = stack_base + AvFILLp(stack);
}

// Each normal pass ends in my_exit, so the loop is left through the catch. A die with a resume
// point goes round again and continues at restartop.
int zarn_run(Interpreter* handle)
{
    if (!handle)
        return 255;
    curinterp = handle;
    if (switch_ended_run)
        return static_cast<int>(statusvalue);
    for (;;) {
        try {
            ExitHandler handler;
            // Cleared before running, so that a later die without a new resume point is recognised
            // below as a panic.
            if (restartop) {
                op = restartop;
                restartop = nullptr;
                runops();
            } else if (minus_c) {
                std::fprintf(stderr, "%s syntax OK\n", origfilename);
                // Leaving through my_exit means that END blocks run under -c too.
                my_exit(0);
            } else {
                if (zarndb && DBsingle)
                    sv_setiv(DBsingle, 1);
                if (main_start) {
                    op = main_start;
                    runops();
                }
            }
            my_exit(0);
        } catch (JumpOut& jump) {
            if (jump.code == JUMP_EXIT) {
                curstash = defstash;
                if (endav)
                    calllist(endav);
                FREE_TEMPS();
                // The flush follows the END blocks because they may print, and its result replaces
                // the status.
                statusvalue = flush_output_at_exit(statusvalue);
                return static_cast<int>(statusvalue);
            }
            if (jump.code != JUMP_DIE)
                throw;
            if (!restartop) {
                std::fputs("panic: restartop\n", stderr);
                FREE_TEMPS();
                return 1;
            }
            back_to_mainstack();
        }
    }
}

// ---- destruction ----

void zarn_destruct(Interpreter* handle)
{
    if (!handle)
        return;
    curinterp = handle;
    if (scopestack_ix > 0)
        CLOSE_SCOPE();
    FREE_TEMPS();
    // The op tree goes first, since it may hold references to objects; those still alive are then
    // cleaned with dirty set.
    if (sv_objcount) {
        if (main_root) {
            if (comppad)
                curpad = AvARRAY(comppad);
            op_free(main_root);
            main_root = nullptr;
            curcop = &compiling;   // the statement last run went with the tree
        }
        if (sv_objcount) {
            dirty = true;
            sv_clean_objs();
        }
    }
    if (zarn_destruct_level == 0)
        return;

    // The global is cleared before the release, so nothing run by the release can reach the stash
    // through it.
    HV* stash = defstash;
    defstash = nullptr;
    SvREFCNT_dec(stash);
    FREE_TEMPS();
    if (zarn_destruct_level >= 2) {
        if (scopestack_ix != 0)
            warn("Unbalanced scopes: %ld more ENTERs than LEAVEs\n", static_cast<long>(scopestack_ix));
        if (savestack_ix != 0)
            warn("Unbalanced saves: %ld more saves than restores\n", static_cast<long>(savestack_ix));
        // A floor of -1 means empty, hence the + 1: a floor of 2 is reported as 3.
        if (tmps_floor != -1)
            warn("Unbalanced tmps: %ld more allocs than frees\n", static_cast<long>(tmps_floor + 1));
        if (cxstack_ix != -1)
            warn("Unbalanced context: %ld more PUSHes than POPs\n", static_cast<long>(cxstack_ix + 1));
    }
    // The stacks go before the sweep: their scalars are swept with the rest.
    free_stacks();
    fdpid = nullptr;
    pidstatus = nullptr;
    // Freeing some scalars can make others free, so the sweep repeats until none are left or a
    // pass leaves the count unchanged.
    while (sv_count != 0) {
        I32 before = sv_count;
        sv_clean_all();
        if (sv_count == before)
            break;
    }
    if (sv_count != 0)
        warn("Scalars leaked: %ld\n", static_cast<long>(sv_count));
    sv_free_arenas();
    op_free_slabs();
}

void zarn_free(Interpreter* handle)
{
    if (!handle)
        return;
    remove_e_tmpfile();
    safefree(handle);
    if (curinterp == handle)
        curinterp = nullptr;
}

} // namespace zarn
