// The taint checks on their own: which refusal each id state and flag
// combination gives, and the environment check over %ENV.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <cstdlib>

#include "../fixture.h"
#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "runtime/stack.h"
#include "support/diag.h"
#include "support/taint.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"
#include "values/sv.h"

using namespace zarn;
using zarn::test::croak_text;

namespace {

// Sets the interpreter's id variables and taint flags by hand and runs each check under
// croak_text, which gives the message, or "<no croak>" followed by whatever was printed. All four
// ids start at 100, the state with no set-id run, and a test moves some of them apart to choose
// the wording. Environment tests edit %ENV through set_env; tear-down removes those elements and
// restores the ids, the flags and the process's PATH.
class Taint : public testing::Test {
protected:
    void SetUp() override
    {
        test::ensure_stacks();
        test::ensure_main_package();
        saved = {uid, euid, gid, egid};
        uid = euid = 100;
        gid = egid = 100;
        tainting = tainted = unsafe = dowarn = false;
        if (!envgv)
            envgv = gv_fetchpv("ENV", GV_ADD | GV_ADDMULTI, SVt_PVHV);
        env = GvHVn(envgv);
        const char* path = std::getenv("PATH");
        // Copied into a string, because the pointer from getenv may not stay valid once the
        // environment is changed.
        saved_path = path ? path : "/usr/bin:/bin";
    }
    void TearDown() override
    {
        uid = saved[0];
        euid = saved[1];
        gid = saved[2];
        egid = saved[3];
        tainting = tainted = unsafe = dowarn = false;
        hv_delete(env, "PATH", 4, HV_DELETE_DISCARD);
        hv_delete(env, "IFS", 3, HV_DELETE_DISCARD);
        // The process's own PATH is restored last, after the hash elements are gone.
        my_setenv("PATH", saved_path.c_str());
    }
    // Stores an %ENV element as start-up and assignment do: the value is
    // marked when `mark`, and its element magic examines a PATH.
    void set_env(const char* key, const char* value, bool mark)
    {
        I32 klen = static_cast<I32>(std::strlen(key));
        hv_delete(env, key, klen, HV_DELETE_DISCARD);
        // The mark travels through this global, so it must be set before the value is built and
        // its magic runs, and cleared afterwards so that it does not count against the check being
        // tested.
        tainted = mark;
        SV* sv = newSVpv(value, 0);
        // The magic carries the key, which is how mg_set knows that the value belongs to PATH.
        sv_magic(sv, nullptr, 'e', key, klen);
        mg_set(sv);
        // The hash takes over the only reference, so sv is not released here.
        hv_store(env, key, klen, sv, 0);
        tainted = false;
    }
    std::array<int, 4> saved{};
    HV* env = nullptr;
    std::string saved_path;
};

TEST_F(Taint, ProperNeedsBothFlags)
{
    // These are the three combinations with a flag missing; the next test covers both set, which
    // croaks.
    for (auto [on, dirty_expr] : {std::pair{false, false}, {false, true}, {true, false}}) {
        tainting = on;
        tainted = dirty_expr;
        EXPECT_EQ(croak_text([] { taint_proper(no_security, "chdir"); }), "<no croak>");
    }
}

TEST_F(Taint, ProperSuffixFollowsTheIds)
{
    struct Case {
        int uid, euid, gid, egid;
        const char* text;
    };
    // The user ids are compared before the group ids: in the third row both pairs differ and the
    // text says setuid. The -T wording is left for runs where both pairs match.
    const Case cases[] = {
        {100, 100, 100, 100, "Insecure dependency in chdir while running with -T switch.\n"},
        {100, 0, 100, 100, "Insecure dependency in chdir while running setuid.\n"},
        {100, 0, 100, 0, "Insecure dependency in chdir while running setuid.\n"},
        {100, 100, 100, 5, "Insecure dependency in chdir while running setgid.\n"},
    };
    for (const Case& c : cases) {
        uid = c.uid;
        euid = c.euid;
        gid = c.gid;
        egid = c.egid;
        tainting = tainted = true;
        EXPECT_EQ(croak_text([] { taint_proper(no_security, "chdir"); }), c.text);
    }
}

TEST_F(Taint, UnsafeOnlyWarnsUnderW)
{
    tainting = tainted = unsafe = true;
    // With unsafe set, a use that would be refused returns normally, and without dowarn it does so
    // silently.
    EXPECT_EQ(croak_text([] { taint_proper(no_security, "unlink"); }), "<no croak>");
    dowarn = true;
    // The text after "<no croak>" is the warning: the same message is printed, but the call still
    // returns.
    EXPECT_EQ(croak_text([] { taint_proper(no_security, "unlink"); }),
              "<no croak>Insecure dependency in unlink while running with -T switch.\n");
}

TEST_F(Taint, NotRefusesOnlySetIdRuns)
{
    // tainting stays false throughout this test, so the refusals below come from the ids alone.
    EXPECT_EQ(croak_text([] { taint_not("-I"); }), "<no croak>");
    euid = 0;
    EXPECT_EQ(croak_text([] { taint_not("-I"); }), "No -I allowed while running setuid.\n");
    // Put back so that only the group pair differs in the next case.
    euid = 100;
    egid = 0;
    EXPECT_EQ(croak_text([] { taint_not("program input from stdin"); }),
              "No program input from stdin allowed while running setgid.\n");
}

TEST_F(Taint, EnvWantsACleanPath)
{
    tainting = true;
    hv_delete(env, "PATH", 4, HV_DELETE_DISCARD);
    // A missing PATH is refused with the same words as a marked one.
    EXPECT_EQ(croak_text([] { taint_env(); }), "Insecure $ENV{PATH} while running with -T switch.\n");

    set_env("PATH", "/bin:/usr/bin", true);
    EXPECT_EQ(croak_text([] { taint_env(); }), "Insecure $ENV{PATH} while running with -T switch.\n");

    // The text is the same as before, so it is the mark and not the value that decides.
    set_env("PATH", "/bin:/usr/bin", false);
    tainted = false;
    EXPECT_EQ(croak_text([] { taint_env(); }), "<no croak>");
    EXPECT_FALSE(tainted);

    // PATH already passes at this point, which leaves IFS as the only cause of a refusal.
    set_env("IFS", " ", true);
    EXPECT_EQ(croak_text([] { taint_env(); }), "Insecure $ENV{IFS} while running with -T switch.\n");
    set_env("IFS", " ", false);
    tainted = false;
    EXPECT_EQ(croak_text([] { taint_env(); }), "<no croak>");
}

TEST_F(Taint, EnvNamesARelativeDirectory)
{
    tainting = true;
    // The value is unmarked; the fault is the second entry, bin, which does not start at the root.
    // Its own wording tells this apart from a marked PATH.
    set_env("PATH", "/bin:bin", false);
    EXPECT_EQ(croak_text([] { taint_env(); }),
              "Insecure directory in $ENV{PATH} while running with -T switch.\n");
}

TEST_F(Taint, EnvIsSilentWithoutTainting)
{
    // The same missing PATH is refused when tainting is on; here the check must neither croak nor
    // set tainted.
    hv_delete(env, "PATH", 4, HV_DELETE_DISCARD);
    EXPECT_EQ(croak_text([] { taint_env(); }), "<no croak>");
    EXPECT_FALSE(tainted);
}

} // namespace
