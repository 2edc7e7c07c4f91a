// Commands: do_exec's choice between a direct exec and the shell (seen
// through the output of piped commands), statuses, wait4pid bookkeeping.
#include <sys/wait.h>

#include "compiler/toke_internal.h"

#include "io_fixture.h"

namespace zarn::test {
namespace {

class Proc : public IoWorld {
protected:
    // Output of a command started with my_popen, and its wait status.
    std::string run(const std::string& cmd, int* status = nullptr)
    {
        FILE* fp = my_popen(cmd.c_str(), "r");
        EXPECT_NE(fp, nullptr) << cmd;
        if (!fp)
            return "<no stream>";
        std::string out;
        int c;
        while ((c = std::getc(fp)) != EOF)
            out += static_cast<char>(c);
        int st = my_pclose(fp);
        if (status)
            *status = st;
        return out;
    }
};

TEST_F(Proc, DirectExecOrShell)
{
    // $0 of a shell is "sh"; a directly run program never sees shell syntax
    struct Case {
        const char* cmd;
        const char* want;
    } cases[] = {
        {"echo plain   words", "plain words\n"},          // split on blanks, run directly
        {"   echo leading", "leading\n"},
        {"echo final newline\n", "final newline\n"},       // a final newline only ends it
        {"echo a; echo b", "a\nb\n"},                      // ; needs the shell
        {"echo $0", "sh\n"},
        {"FOO=bar printenv FOO", "bar\n"},                 // an assignment needs the shell
        {"FOO_2=x printenv FOO_2", "x\n"},
        {"exec echo replaced", "replaced\n"},
        {"echo 'quoted  text'", "quoted  text\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.cmd), c.want) << c.cmd;
}

TEST_F(Proc, UnrunnableCommandWarnsAndExitsOne)
{
    dowarn = true;
    int status = -1;
    std::string out;
    std::string err = stderr_of([&] { out = run("/no/such/program arg", &status); });
    dowarn = false;
    EXPECT_EQ(out, "");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(err.find("Can't exec \"/no/such/program\""), std::string::npos) << err;
}

TEST_F(Proc, CshGlobCommandRunsCshDirectly)
{
    write_file(path("a.c"), "");
    write_file(path("b.c"), "");
    std::string cmd = std::string(cshname) + " -cf 'set nonomatch; glob " + path("*.c") + "'";
    std::string out = run(cmd);
    EXPECT_EQ(out, path("a.c") + std::string(1, '\0') + path("b.c")) << out;
    // the operator's own form, with the redirection, goes through sh
    out = run(cmd + " 2>/dev/null");
    EXPECT_EQ(out, path("a.c") + std::string(1, '\0') + path("b.c")) << out;
}

TEST_F(Proc, StatusesOfCommands)
{
    int status = -1;
    run("sh -c 'exit 7'", &status);
    EXPECT_EQ(status, 7 << 8);
    run("true", &status);
    EXPECT_EQ(status, 0);
    // a stream that is no pipe has no child to wait for
    FILE* fp = std::fopen("/dev/null", "r");
    EXPECT_EQ(my_pclose(fp), -1);
}

TEST_F(Proc, WritingToAChild)
{
    FILE* fp = my_popen(("cat > " + path("w")).c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fputs("fed\n", fp);
    EXPECT_EQ(my_pclose(fp), 0);
    EXPECT_EQ(read_file(path("w")), "fed\n");
}

TEST_F(Proc, EarlyReapedStatusesWaitInPidstatus)
{
    EXPECT_EQ(wait4pid(0, nullptr, 0), -1);
    pidgone(4242, 9 << 8);
    int status = 0;
    EXPECT_EQ(wait4pid(4242, &status, 0), 4242);
    EXPECT_EQ(status, 9 << 8);
    EXPECT_FALSE(hv_exists(pidstatus, "4242", 4));
    pidgone(5151, 3);
    EXPECT_EQ(wait4pid(-1, &status, 0), 5151);   // any child: the recorded one first
    EXPECT_EQ(status, 3);
    EXPECT_EQ(HvKEYS(pidstatus), 0);
}

TEST_F(Proc, ForkOfTheInterpreterItself)
{
    // "-" forks without exec: the child gets no stream and forkprocess 0
    std::fflush(nullptr);
    FILE* fp = my_popen("-", "r");
    if (!fp) {
        // the child: its standard output is the pipe
        ASSERT_EQ(forkprocess, 0);
        std::fputs("from the child\n", stdout);
        std::fflush(stdout);
        _exit(0);
    }
    EXPECT_GT(forkprocess, 0);
    std::string out;
    int c;
    while ((c = std::getc(fp)) != EOF)
        out += static_cast<char>(c);
    EXPECT_EQ(my_pclose(fp), 0);
    EXPECT_EQ(out, "from the child\n");
}

TEST_F(Proc, ExecVectorIsFreed)
{
    Argv = static_cast<char**>(safemalloc(2 * sizeof(char*)));
    Cmd = savepv("x");
    do_execfree();
    EXPECT_EQ(Argv, nullptr);
    EXPECT_EQ(Cmd, nullptr);
    // an empty list runs nothing
    SV* none[1] = {nullptr};
    EXPECT_FALSE(do_aexec(nullptr, none, none));
}

} // namespace
} // namespace zarn::test
