// Program entry of both interpreter executables: zarn5.003 and, built with
// ZARN_SETID, the set-id variant zarn, which validates set-id programs and
// hands them over to zarn5.003.  The hand-over target and the alarm mailer
// are compiled in; nothing at run time can redirect them.
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "loader/loader.h"
#include "support/diag.h"

#ifndef ZARN_SETID
#include <map>
#include <set>
#include <string>

#include "compiler/op_build.h"
#include "compiler/opdump.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/sv.h"

// The named subs of a stash and of the packages nested in it, by full name
// (prefix: the stash's package with "::", empty for the main one).
static void collect_subs(zarn::HV* stash, const std::string& prefix, std::set<zarn::HV*>& seen,
                         std::map<std::string, zarn::CV*>& subs)
{
    if (!stash || !seen.insert(stash).second)
        return;
    std::map<std::string, zarn::SV*> entries;   // read out first: the walk recurses
    zarn::hv_iterinit(stash);
    while (zarn::HE* he = zarn::hv_iternext(stash)) {
        zarn::I32 len;
        const char* key = zarn::hv_iterkey(he, &len);
        entries.emplace(std::string(key, static_cast<size_t>(len)), zarn::hv_iterval(stash, he));
    }
    for (auto& [name, sv] : entries) {
        if (!sv || zarn::SvTYPE(sv) != zarn::SVt_PVGV)
            continue;
        zarn::GV* gv = static_cast<zarn::GV*>(sv);
        if (name.size() > 2 && name.compare(name.size() - 2, 2, "::") == 0) {
            collect_subs(zarn::GvHV(gv), prefix + name, seen, subs);
            continue;
        }
        zarn::CV* cv = zarn::GvCV(gv);
        if (cv && zarn::CvSTART(cv) && !zarn::CvXSUB(cv))
            subs.emplace((prefix.empty() ? "main::" : prefix) + name, cv);
    }
}

// A debugging aid for the compiler's tests, deliberately left out of the
// usage text: with ZARN_OPDUMP set, the main program's ops in run order go
// to standard error, then the body of each named sub.  Never under taint
// checks, where the program may be one the caller cannot read.
static void dump_ops_if_asked()
{
    if (zarn::tainting || !std::getenv("ZARN_OPDUMP") || !zarn::main_start)
        return;
    std::fputs(zarn::op_dump_exec(zarn::main_start).c_str(), stderr);
    std::set<zarn::HV*> seen;
    std::map<std::string, zarn::CV*> subs;
    collect_subs(zarn::defstash, "", seen, subs);
    for (auto& [name, cv] : subs) {
        std::fprintf(stderr, "sub %s:\n", name.c_str());
        std::fputs(zarn::op_dump_exec(zarn::CvSTART(cv)).c_str(), stderr);
    }
}
#endif

#ifdef ZARN_SETID
#include <unistd.h>

// Test builds point the hand-over and the mailer into the test's folder.
#ifdef ZARN_TEST_BIN_DIR
#define HANDOVER_DIR ZARN_TEST_BIN_DIR
#else
#define HANDOVER_DIR ZARN_BIN_DIR
#endif
#ifdef ZARN_TEST_MAIL_COMMAND
#define ALARM_MAILER ZARN_TEST_MAIL_COMMAND
#else
#define ALARM_MAILER ZARN_MAIL_COMMAND
#endif

#ifdef ZARN_TEST_RACE_WINDOW
#include <fcntl.h>

// Widens the window between opening the program and validating it, and
// tells the test (a file "opened" beside the hand-over target) when it
// may replace the program.
static void race_window()
{
    int fd = open(HANDOVER_DIR "/opened", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
        close(fd);
    usleep(ZARN_TEST_RACE_WINDOW);
}
#define BEFORE_VALIDATION race_window
#else
#define BEFORE_VALIDATION nullptr
#endif

static const zarn::SetidConfig setid = {HANDOVER_DIR, ALARM_MAILER, BEFORE_VALIDATION};
#endif

// Extensions linked into the program register their subroutines here;
// DynaLoader's boot function loads every other one at run time.
static void xs_init()
{
    zarn::newXS("DynaLoader::boot_DynaLoader", zarn::boot_DynaLoader, "zarnmain");
}

static int run_interpreter(int argc, char** argv)
{
    using namespace zarn;
    zarn_init_i18nl14n(1);
    Interpreter* interp = nullptr;
    if (!do_undump) {
        interp = zarn_alloc();
        if (!interp)
            return 1;
        zarn_construct(interp);
    }
    int status = zarn_parse(interp, xs_init, argc, argv, nullptr);
    if (status)
        return status;
#ifndef ZARN_SETID
    dump_ops_if_asked();
#endif
    status = zarn_run(interp);
    zarn_destruct(interp);
    zarn_free(interp);
    return status;
}

int main(int argc, char** argv)
{
#ifdef ZARN_SETID
    zarn::setid_config = &setid;
#endif
    try {
        zarn::ExitHandler handler;
        return run_interpreter(argc, argv);
    } catch (zarn::JumpOut&) {
        // An exit requested where no handler is established (construction).
        std::fflush(nullptr);
        return static_cast<int>(zarn::statusvalue & 0xff);
    }
}
