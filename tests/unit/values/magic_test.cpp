// What scripts cannot see directly: the signal-name table and the lengths
// magic_len reports for the match variables without building their text.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "fixture.h"
#include "state/ops.h"
#include "driver/driver.h"
#include "regex/regcomp.h"
#include "values/magic.h"

using namespace zarn;

namespace {

// Checks signal lookup by name, and the lengths and texts of the match variables. For the latter,
// match compiles a pattern into the fixture's PMOP, runs it and points curpm at it; var then finds
// the variable's SV, which mg_len measures and text reads. TearDown detaches curpm before the PMOP
// goes away.
TEST(Signals, NamesAndAliases)
{
    struct Case {
        const char* name;
        I32 number;
    } cases[] = {
        {"HUP", SIGHUP},   {"INT", SIGINT},   {"KILL", SIGKILL}, {"USR1", SIGUSR1}, {"ALRM", SIGALRM},
        {"TERM", SIGTERM}, {"CHLD", SIGCHLD}, {"CLD", SIGCHLD},  {"IOT", SIGABRT},  {"POLL", SIGIO},
        {"PWR", 30},       {"UNUSED", 31},    {"ZERO", 0},       {"ALARM", 0},      {"int", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(whichsig(c.name), c.number) << c.name;
    // The table holds one name per number, so the alias CLD resolves to SIGCHLD but the way back
    // gives CHLD.
    EXPECT_STREQ(sig_name[SIGCHLD], "CHLD");
    EXPECT_STREQ(sig_name[SIGUSR2], "USR2");
}

class MatchVars : public ::testing::Test {
protected:
    PMOP pm{};
    std::string subject;
    void SetUp() override { test::make_world(); }
    void TearDown() override
    {
        // curpm is global and would otherwise keep pointing into a destroyed fixture.
        if (curpm == &pm)
            curpm = nullptr;
        if (pm.op_pmregexp)
            pregfree(pm.op_pmregexp);
    }
    // Call it once per test, since op_pmregexp is overwritten without a free. subject is a member
    // so that the matched buffer is still there when the variables are read.
    void match(const char* pattern, const char* text)
    {
        std::string p = pattern;
        pm.op_pmregexp = pregcomp(p.data(), p.data() + p.size(), &pm);
        subject = text;
        char* s = subject.data();
        ASSERT_TRUE(pregexec(pm.op_pmregexp, s, s + subject.size(), s, 0, nullptr, 0));
        curpm = &pm;
    }
    static SV* var(const char* name) { return GvSV(gv_fetchpv(name, GV_ADD, SVt_PV)); }
    static std::string text(SV* sv)
    {
        STRLEN len;
        const char* s = SvPV(sv, len);
        // The flags are tested only after SvPV, because reading is what fills in a magical value.
        return SvOK(sv) || SvPOKp(sv) ? std::string(s, len) : "<undef>";
    }
};

TEST_F(MatchVars, LengthsAgreeWithTheText)
{
    // The match covers offsets 1 to 4. Group 2 takes no part, so "+" falls to group 3, "d".
    match("b(c+)(x)?(d)", "abccdef");
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"&", "bccd"}, {"`", "a"}, {"'", "ef"}, {"1", "cc"}, {"3", "d"}, {"+", "d"},
    };
    for (const Case& c : cases) {
        SV* sv = var(c.name);
        // The length is asked for before the text, so it cannot come from a string already built.
        EXPECT_EQ(mg_len(sv), std::strlen(c.value)) << c.name;
        EXPECT_EQ(text(sv), c.value) << c.name;
    }
    // a group that took no part, and one the pattern does not have
    EXPECT_EQ(mg_len(var("2")), 0u);
    EXPECT_EQ(mg_len(var("7")), 0u);
}

TEST_F(MatchVars, NothingWithoutAMatch)
{
    curpm = nullptr;
    for (const char* name : {"&", "`", "'", "1", "+"})
        EXPECT_EQ(mg_len(var(name)), 0u) << name;
}

} // namespace
