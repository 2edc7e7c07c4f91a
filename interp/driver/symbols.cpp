// The symbols every program starts with: the main package, @INC, the
// debugger's globals, the standard handles, $0, @ARGV, %ENV and the rest.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "compiler/op_build.h"
#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "support/diag.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"
#include "values/sv.h"

extern char** environ;

namespace zarn {

// The selected output handle holds a reference to its glob.
void setdefout(GV* gv)
{
    if (gv)
        SvREFCNT_inc(gv);
    if (defoutgv)
        SvREFCNT_dec(defoutgv);
    defoutgv = gv;
}

static GV* fetch(const char* name, I32 add, I32 type)
{
    return gv_fetchpv(name, add, type);
}

void create_main_package()
{
    curstash = defstash = newHV();
    curstname = newSVpv("main", 4);
    GV* gv = fetch("main::", GV_ADD, SVt_PVHV);
    if (GvHV(gv) != defstash) {
        if (GvHV(gv))
            SvREFCNT_dec(GvHV(gv));
        GvHV(gv) = static_cast<HV*>(SvREFCNT_inc(defstash));
    }
    SvFLAGS_on(gv, SVF_READONLY);
    if (!HvNAME(defstash))
        HvNAME(defstash) = savepv("main");
    incgv = gv_HVadd(gv_AVadd(fetch("INC", GV_ADD, SVt_PVAV)));
    GvMULTI_on(incgv);
    // "@_" interpolates only into strings when the array exists: it must
    // exist from the start, or "args: @_" inside a sub would not compile.
    defgv = gv_AVadd(fetch("_", GV_ADD, SVt_PVAV));
    GvMULTI_on(defgv);
    errgv = gv_HVadd(fetch("@", GV_ADD, SVt_PV));
    GvMULTI_on(errgv);
    curstash = defstash;
    compiling.cop_stash = defstash;
    debstash = GvHVn(fetch("DB::", GV_ADDMULTI, SVt_PVHV));
    sv_setpvn(GvSV(fetch("/", GV_ADD, SVt_PV)), "\n", 1);
}

void inc_push(SV* dir)
{
    av_push(GvAVn(incgv), dir);
}

// Directories separated by ':' (runs of ':' are skipped).
static void push_include_dirs(const char* text)
{
    if (!text)
        return;
    const char* s = text;
    for (;;) {
        while (*s == ':')
            ++s;
        if (!*s)
            return;
        const char* end = std::strchr(s, ':');
        if (!end) {
            inc_push(newSVpv(s, 0));
            return;
        }
        inc_push(newSVpv(s, static_cast<STRLEN>(end - s)));
        s = end;
    }
}

void build_include_path()
{
    if (!tainting) {
        const char* env = std::getenv("ZARN5LIB");
        push_include_dirs(env ? env : std::getenv("ZARNLIB"));
    }
    inc_push(newSVpv(ZARN_LIB_DIR "/i586-linux/5.003", 0));
    inc_push(newSVpv(ZARN_LIB_DIR, 0));
    inc_push(newSVpv(ZARN_LIB_DIR "/site_zarn/i586-linux", 0));
    inc_push(newSVpv(ZARN_LIB_DIR "/site_zarn", 0));
    if (!tainting) {
        // The library of the source tree the interpreter was built from and
        // the build's own (extensions), after the installed ones, so that a
        // fresh build runs before it is installed.  Never under taint checks: the tree may be writable.
        if (access(ZARN_SOURCE_LIB, R_OK | X_OK) == 0)
            inc_push(newSVpv(ZARN_SOURCE_LIB, 0));
        if (access(ZARN_BUILD_LIB, R_OK | X_OK) == 0)
            inc_push(newSVpv(ZARN_BUILD_LIB, 0));   // its extensions (auto/...)
        inc_push(newSVpv(".", 1));
    }
}

void setup_debugger_globals()
{
    curstash = debstash;
    dbargs = GvAV(gv_AVadd(fetch("args", GV_ADDMULTI, SVt_PVAV)));
    AvFLAGS(dbargs) &= ~(AV_OWNS | AV_CAN_OWN);
    DBgv = fetch("DB", GV_ADDMULTI, SVt_PVGV);
    DBline = fetch("dbline", GV_ADDMULTI, SVt_PVAV);
    DBsub = gv_HVadd(fetch("sub", GV_ADDMULTI, SVt_PVHV));
    DBsingle = GvSV(fetch("single", GV_ADDMULTI, SVt_PV));
    sv_setiv(DBsingle, 0);
    DBtrace = GvSV(fetch("trace", GV_ADDMULTI, SVt_PV));
    sv_setiv(DBtrace, 0);
    DBsignal = GvSV(fetch("signal", GV_ADDMULTI, SVt_PV));
    sv_setiv(DBsignal, 0);
    curstash = defstash;
}

void set_program_file(const char* name)
{
    compiling.cop_filegv = gv_fetchfile(name);
}

void count_program_line()
{
    ++curcop->cop_line;
}

// A handle glob whose IO reads and writes the given stream; a second,
// lower-case name shares the same IO.
static GV* standard_handle(const char* name, const char* alias, FILE* in, FILE* out)
{
    GV* gv = fetch(name, GV_ADD, SVt_PVIO);
    GvMULTI_on(gv);
    IO* io = GvIOn(gv);
    IoIFP(io) = in;
    IoOFP(io) = out;
    GV* other = fetch(alias, GV_ADD, SVt_PV);
    GvMULTI_on(other);
    if (GvIOp(other))
        SvREFCNT_dec(GvIOp(other));
    GvIOp(other) = static_cast<IO*>(SvREFCNT_inc(io));
    return gv;
}

void create_standard_handles()
{
    sv_setpvn(GvSV(fetch("\"", GV_ADD, SVt_PV)), " ", 1);
    stdingv = standard_handle("STDIN", "stdin", stdin, nullptr);
    setdefout(standard_handle("STDOUT", "stdout", stdout, stdout));
    standard_handle("STDERR", "stderr", stderr, stderr);
    if (!statname)
        statname = newSV(0);
    if (osname)
        safefree(osname);
    osname = savepv("linux");
}

void magicname(const char* name, const char* text, I32 len)
{
    GV* gv = fetch(name, GV_ADD, SVt_PV);
    if (gv)
        sv_magic(GvSV(gv), gv, 0, text, len);
}

// -s: leading "-name" and "-name=value" arguments become variables.
static void switch_variables(int* argc, char*** argv)
{
    while (*argc > 0 && (*argv)[0][0] == '-') {
        char* s = (*argv)[0] + 1;
        if (!*s)
            break;
        if (*s == '-') {
            --*argc;
            ++*argv;
            break;
        }
        char* eq = std::strchr(s, '=');
        if (eq) {
            *eq = '\0';
            sv_setpv(GvSV(fetch(s, GV_ADD, SVt_PV)), eq + 1);
        } else {
            sv_setiv(GvSV(fetch(s, GV_ADD, SVt_PV)), 1);
        }
        --*argc;
        ++*argv;
    }
}

void create_runtime_symbols(int argc, char** argv, char** env)
{
    if (argc > 0) {   // argv[0] is the program's own slot
        --argc;
        ++argv;
    }
    if (doswitches)
        switch_variables(&argc, &argv);

    toptarget = newSV(0);
    sv_upgrade(toptarget, SVt_PVFM);
    sv_setpvn(toptarget, "", 0);
    bodytarget = newSV(0);
    sv_upgrade(bodytarget, SVt_PVFM);
    sv_setpvn(bodytarget, "", 0);
    formtarget = bodytarget;

    tainted = true;
    sv_setpv(GvSV(fetch("0", GV_ADD, SVt_PV)), origfilename);
    magicname("0", "0", 1);
    basetime = static_cast<I32>(std::time(nullptr));
    sv_setiv(GvSV(fetch("\024", GV_ADD, SVt_PV)), basetime);
    sv_setpv(GvSV(fetch("\030", GV_ADD, SVt_PV)), origargv[0]);

    argvgv = fetch("ARGV", GV_ADD | GV_ADDMULTI, SVt_PVAV);
    GvMULTI_on(argvgv);
    AV* args = GvAVn(argvgv);
    av_clear(args);
    for (; argc > 0; --argc, ++argv)
        av_push(args, newSVpv(argv[0], 0));

    envgv = fetch("ENV", GV_ADD | GV_ADDMULTI, SVt_PVHV);
    GvMULTI_on(envgv);
    HV* hv = GvHVn(envgv);
    hv_clear(hv);
    if (!env) {
        env = environ;
    } else if (env != environ && environ && environ[0]) {
        environ[0] = nullptr;
    }
    for (; env && *env; ++env) {
        char* eq = std::strchr(*env, '=');
        if (!eq)
            continue;
        I32 klen = static_cast<I32>(eq - *env);
        SV* value = newSVpv(eq + 1, 0);
        sv_magic(value, nullptr, 'e', *env, klen);
        hv_store(hv, *env, klen, value, 0);
    }
    sv_magic(hv, hv, 'E', nullptr, 0);
    tainted = false;

    sv_setiv(GvSV(fetch("$", GV_ADD, SVt_PV)), static_cast<IV>(getpid()));
}

// -T met on the #! line, after create_runtime_symbols made $0, @ARGV and
// %ENV unmarked: they get the marks -T on the command line would have given.
void taint_startup_values()
{
    if (!argvgv || !envgv)
        return;   // the command line: the values are made marked later
    bool was_tainted = tainted;
    tainted = true;
    SvTAINT(GvSV(fetch("0", GV_ADD, SVt_PV)));
    SvTAINT(GvSV(fetch("\030", GV_ADD, SVt_PV)));
    AV* args = GvAVn(argvgv);
    for (I32 i = 0; i <= AvFILLp(args); ++i)
        if (AvARRAY(args)[i])
            SvTAINT(AvARRAY(args)[i]);
    HV* env = GvHVn(envgv);
    hv_iterinit(env);
    while (HE* entry = hv_iternext(env))
        SvTAINT(hv_iterval(env, entry));
    tainted = was_tainted;
}

} // namespace zarn
