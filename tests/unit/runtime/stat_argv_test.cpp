// The stat cache (my_stat, my_lstat and the `_` handle) and the ARGV
// iteration with and without in-place editing.
#include <cerrno>
#include <sys/stat.h>

#include "io_fixture.h"

namespace zarn::test {
namespace {

// Two fixtures call the run-time routines directly, with no program compiled. The stat tests fill
// in an op by hand, point the global op at it, call my_stat or my_lstat and then inspect the cache
// these share: statcache, statname, statgv and laststype. The ARGV tests queue names on the ARGV
// array and let nextargv open them in turn, with the global inplace deciding whether output to the
// selected handle rewrites the file. Both fixtures change interpreter globals, so tear-down puts
// those back before the base class's own tear-down runs.
class StatCache : public IoWorld {
protected:
    GVOP container{};
    OP plain{};
    OP* saved_op = nullptr;
    void SetUp() override
    {
        IoWorld::SetUp();
        saved_op = op;
    }
    void TearDown() override
    {
        // The helpers leave op pointing at a member of this fixture, which is destroyed after the
        // test.
        op = saved_op;
        IoWorld::TearDown();
    }
    void push(SV* sv)
    {
        // EXTEND works on the local sp, which has to follow the stack if it moves; the global is
        // written back only once the new slot is filled.
        SV** sp = stack_sp;
        EXTEND(sp, 1);
        *++sp = sv;
        stack_sp = sp;
    }
    // stat or lstat of a name through the argument stack.
    I32 of_name(const std::string& name, bool link = false)
    {
        // With no container flag the routine takes its operand from the argument stack, hence the
        // push below.
        plain.op_flags = 0;
        plain.op_type = link ? OP_lstat : OP_stat;
        op = &plain;
        // offsets, not pointers: pushing may move the stack
        auto before = stack_sp - stack_base;
        push(sv_2mortal(newSVpv(name.c_str(), 0)));
        I32 r = link ? my_lstat() : my_stat();
        EXPECT_EQ(stack_sp - stack_base, before);   // the operand is consumed
        return r;
    }
    // stat or lstat of a handle carried by the op.
    I32 of_handle(GV* gv, bool link = false)
    {
        // The flag makes the routine read op_gv instead of popping a name, so nothing is pushed
        // here.
        container.op_flags = OPFLAG_AS_CONTAINER;
        container.op_type = link ? OP_lstat : OP_stat;
        container.op_gv = gv;
        op = &container;
        return link ? my_lstat() : my_stat();
    }
};

TEST_F(StatCache, NameThenUnderscoreReusesTheResult)
{
    write_file(path("f"), "12345");
    EXPECT_EQ(of_name(path("f")), 0);
    EXPECT_EQ(statcache.st_size, 5);
    EXPECT_EQ(sv_str(statname), path("f"));
    // A stat by name leaves no handle on record; a stat of a handle sets statgv instead.
    EXPECT_EQ(statgv, nullptr);
    EXPECT_EQ(laststype, OP_stat);
    EXPECT_EQ(of_handle(defgv), 0);   // `_`: the cache as it is

    errno = 0;
    // The failure replaces the good result for f, so the `_` that follows reports -1 and not the
    // earlier size of 5.
    EXPECT_EQ(of_name(path("missing")), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(of_handle(defgv), -1);   // `_` after a failure fails again
}

TEST_F(StatCache, HandlesAreFstatted)
{
    write_file(path("f"), "abc");
    GV* gv = handle("F");
    ASSERT_TRUE(open_mode(gv, path("f")));
    EXPECT_EQ(of_handle(gv), 0);
    EXPECT_EQ(statcache.st_size, 3);
    EXPECT_EQ(statgv, gv);
    EXPECT_EQ(sv_str(statname), "");
    do_close(gv, true);

    dowarn = true;
    // The glob still exists after do_close but has no open file: the call fails, and the warning
    // names the handle.
    std::string err = stderr_of([&] { EXPECT_EQ(of_handle(gv), -1); });
    dowarn = false;
    EXPECT_NE(err.find("Stat on unopened file <F>"), std::string::npos) << err;
    // The failed call also drops the handle that the earlier success had recorded.
    EXPECT_EQ(statgv, nullptr);
}

TEST_F(StatCache, LinkTestsNeedAnLstat)
{
    write_file(path("target"), "");
    ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
    // An lstat describes the link itself and sets laststype to OP_lstat, which is what lets the
    // `_` form below succeed.
    EXPECT_EQ(of_name(path("link"), true), 0);
    EXPECT_TRUE(S_ISLNK(statcache.st_mode));
    EXPECT_EQ(laststype, OP_lstat);
    EXPECT_EQ(of_handle(defgv, true), 0);   // -l _ after an lstat

    // A plain stat follows the link to the regular file and overwrites the cache, so `_` no longer
    // holds an lstat result and the next link test on it must croak.
    EXPECT_EQ(of_name(path("link")), 0);
    EXPECT_FALSE(S_ISLNK(statcache.st_mode));
    auto croaked = [&](GV* gv) { return croak_text([&] { of_handle(gv, true); }); };
    EXPECT_NE(croaked(defgv).find("The stat preceding -l _ wasn't an lstat"), std::string::npos);
    // F is never opened in this test, so the refusal does not depend on the state of a file.
    EXPECT_NE(croaked(handle("F")).find("You can't use -l on a filehandle"), std::string::npos);
}

TEST_F(StatCache, NewlineInAFailingNameWarns)
{
    dowarn = true;
    // No such file exists, so the stat fails; the name's final newline is what brings the warning,
    // worded separately for stat and lstat.
    std::string err = stderr_of([&] { EXPECT_EQ(of_name(path("x\n")), -1); });
    EXPECT_NE(err.find("Unsuccessful stat on filename containing newline"), std::string::npos) << err;
    err = stderr_of([&] { EXPECT_EQ(of_name(path("x\n"), true), -1); });
    EXPECT_NE(err.find("Unsuccessful lstat on filename containing newline"), std::string::npos) << err;
    dowarn = false;
}

class ArgvLoop : public IoWorld {
protected:
    GV* argv = nullptr;
    void SetUp() override
    {
        IoWorld::SetUp();
        argv = gv_fetchpv("ARGV", GV_ADD, SVt_PVAV);
        argvgv = argv;
        // The glob outlives the fixture, so names left over from an earlier test are dropped
        // first.
        av_clear(GvAVn(argv));
    }
    void TearDown() override
    {
        // Tests point inplace at an array local to their body, which is gone by now, so it is
        // cleared before do_close runs.
        inplace = nullptr;
        do_close(argv, false);
        // In-place editing changes the selected handle, and a test that stops early could leave it
        // that way.
        setdefout(gv_fetchpv("STDOUT", GV_ADD, SVt_PVIO));
        IoWorld::TearDown();
    }
    void args(std::initializer_list<std::string> names)
    {
        for (const std::string& n : names)
            av_push(GvAVn(argv), newSVpv(n.c_str(), 0));
    }
    // Reads every record of every file; `edit` is applied to each line
    // written to the selected handle.
    std::string read_all(bool echo_upper = false)
    {
        std::string out;
        SV* line = newSV(0);
        // Each call moves on to the next file that can be opened; null means that the list is used
        // up.
        while (FILE* fp = nextargv(argv)) {
            // Offset 0 makes sv_gets overwrite the same SV for each record instead of appending to
            // it.
            while (sv_gets(line, fp, 0)) {
                std::string s = sv_str(line);
                // The unchanged text is collected before s is upper-cased, so the result shows
                // what was read, not what was written.
                out += s;
                if (echo_upper) {
                    for (char& c : s)
                        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    // defoutgv is looked up for every line because nextargv selects a new output
                    // handle as it moves between files under inplace.
                    std::fputs(s.c_str(), IoOFP(GvIOp(defoutgv)));
                }
            }
        }
        SvREFCNT_dec(line);
        return out;
    }
};

TEST_F(ArgvLoop, FilesInTurnAndMissingOnesReported)
{
    write_file(path("one"), "1\n");
    write_file(path("two"), "2\n");
    args({path("one"), path("missing"), path("two")});
    std::string out;
    std::string err = stderr_of([&] { out = read_all(); });
    // A file that cannot be opened is reported and skipped; the loop still reaches the file after
    // it.
    EXPECT_EQ(out, "1\n2\n");
    EXPECT_EQ(err, "Can't open " + path("missing") + ": No such file or directory\n");
    EXPECT_EQ(sv_str(GvSV(argv)), path("two"));   // $ARGV
    // An index of -1 means an empty array: names are removed as they are used, while $ARGV keeps
    // the last one.
    EXPECT_EQ(av_len(GvAVn(argv)), -1);
}

TEST_F(ArgvLoop, ExistingFilesAreNeverModesOrCommands)
{
    // files literally named like a command or a mode are read, nothing runs
    write_file(path("victim"), "keep\n");
    write_file(path("echo hi |"), "pipe-named file\n");
    write_file(path(">victim"), "mode-named file\n");
    // ">victim" relative to the working folder, as a shell glob there gives it
    char* here = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    args({"echo hi |", ">victim"});
    std::string out;
    std::string err = stderr_of([&] { out = read_all(); });
    // The working folder is put back before the results are checked, so a failed expectation
    // cannot leave later tests in dir.
    ASSERT_EQ(chdir(here), 0);
    free(here);
    EXPECT_EQ(out, "pipe-named file\nmode-named file\n");
    EXPECT_EQ(err, "");
    // Had the leading > been taken as a write mode, opening the name would have emptied victim.
    EXPECT_EQ(read_file(path("victim")), "keep\n");
}

TEST_F(ArgvLoop, InPlaceWithBackup)
{
    write_file(path("f"), "abc\n");
    chmod(path("f").c_str(), 0640);
    char ext[] = ".bak";
    inplace = ext;
    args({path("f")});
    EXPECT_EQ(read_all(true), "abc\n");
    EXPECT_EQ(read_file(path("f")), "ABC\n");
    EXPECT_EQ(read_file(path("f.bak")), "abc\n");
    struct stat st;
    ASSERT_EQ(stat(path("f").c_str(), &st), 0);
    // The mask drops the file-type bits; the rewritten file must carry the 0640 given to the first
    // one.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(defoutgv, gv_fetchpv("STDOUT", 0, SVt_PVIO));   // STDOUT selected again
}

TEST_F(ArgvLoop, InPlaceWithoutBackupAndNonRegularFiles)
{
    write_file(path("f"), "x\n");
    char none[] = "";
    inplace = none;
    // The directory comes second, so f is already edited when the refusal is printed.
    args({path("f"), dir});
    std::string err = stderr_of([&] { read_all(true); });
    EXPECT_EQ(read_file(path("f")), "X\n");
    EXPECT_EQ(access(path("f.bak").c_str(), F_OK), -1);
    EXPECT_NE(err.find("Can't do inplace edit: " + dir + " is not a regular file"), std::string::npos)
        << err;
}

TEST_F(ArgvLoop, EofFormWithParensMovesToTheNextFile)
{
    // One character and no newline per file, so a single getc uses up the whole file.
    write_file(path("a"), "a");
    write_file(path("b"), "b");
    args({path("a"), path("b")});
    ASSERT_NE(nextargv(argv), nullptr);
    EXPECT_EQ(std::getc(IoIFP(GvIOp(argv))), 'a');
    OP special{};
    // This flag marks the form that looks past the current file to the rest of the list.
    special.op_flags = OPFLAG_SPECIAL_FORM;
    OP* saved = op;
    op = &special;
    // File a is used up here, so do_eof itself opens b; the getc below reads from it with no
    // further nextargv.
    EXPECT_FALSE(do_eof(argv));   // b is next
    EXPECT_EQ(std::getc(IoIFP(GvIOp(argv))), 'b');
    // Now b is used up and no names remain, so there is nothing to move on to.
    EXPECT_TRUE(do_eof(argv));
    special.op_flags = 0;
    op = saved;
}

} // namespace
} // namespace zarn::test
