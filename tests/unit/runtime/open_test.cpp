// do_open in each mode of the mode string and the raw form, reopening a
// system descriptor, close, pipe, eof/tell/seek.
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "io_fixture.h"

namespace zarn::test {
namespace {

// Drives open_mode, do_open and do_close on real files, descriptors, sockets and child processes,
// then reads the result from the glob's IO body: IoTYPE for the kind, IoIFP and IoOFP for the
// streams. A glob from handle is often reused within a test, which also works while it is open,
// since a new open closes the old stream first. Buffered output is compared with the file only
// after a close has flushed it. Tests of warnings switch the global dowarn on around stderr_of and
// off again, and errno is zeroed before a call whose error code is checked.
class Open : public IoWorld {};

TEST_F(Open, ReadModesFindTheSameFile)
{
    write_file(path("data.txt"), "line\n");
    // name with blanks around it, explicit <, < with blanks
    const std::string cases[] = {"  " + path("data.txt") + "  ", "<" + path("data.txt"),
                                 "<   " + path("data.txt")};
    for (const std::string& mode : cases) {
        GV* gv = handle("F");
        ASSERT_TRUE(open_mode(gv, mode)) << mode;
        IO* io = GvIOp(gv);
        EXPECT_EQ(IoTYPE(io), '<') << mode;
        EXPECT_EQ(IoOFP(io), nullptr) << mode;
        EXPECT_EQ(slurp(gv), "line\n") << mode;
        EXPECT_TRUE(do_close(gv, true));
        // A closed handle is marked with a blank, not with the type 0 of a name never opened; a
        // second close can therefore fail without the warning.
        EXPECT_EQ(IoTYPE(io), ' ');
    }
}

TEST_F(Open, WriteAppendAndUpdate)
{
    GV* gv = handle("F");
    ASSERT_TRUE(open_mode(gv, ">" + path("x")));
    EXPECT_EQ(IoTYPE(GvIOp(gv)), '>');
    // For a plain file one FILE serves both slots, so even a write-only handle has an IoIFP.
    EXPECT_EQ(IoOFP(GvIOp(gv)), IoIFP(GvIOp(gv)));
    std::fputs("one\n", IoOFP(GvIOp(gv)));
    ASSERT_TRUE(open_mode(gv, ">>" + path("x")));   // reopening closes (and flushes) first
    EXPECT_EQ(IoTYPE(GvIOp(gv)), 'a');
    std::fputs("two\n", IoOFP(GvIOp(gv)));
    ASSERT_TRUE(do_close(gv, true));
    EXPECT_EQ(read_file(path("x")), "one\ntwo\n");

    // +< reads and writes one stream; +> truncates
    ASSERT_TRUE(open_mode(gv, "+<" + path("x")));
    IO* io = GvIOp(gv);
    EXPECT_EQ(IoTYPE(io), '+');
    EXPECT_EQ(IoOFP(io), IoIFP(io));
    // Update mode does not truncate: writing "ONE" at offset 0 replaces three bytes and leaves
    // "\ntwo\n" behind them.
    std::fseek(IoIFP(io), 0, SEEK_SET);
    std::fputs("ONE", IoOFP(io));
    ASSERT_TRUE(do_close(gv, true));
    EXPECT_EQ(read_file(path("x")), "ONE\ntwo\n");
    // Nothing is written through this handle, so the empty file below is the work of the open
    // alone.
    ASSERT_TRUE(open_mode(gv, "+>" + path("x")));
    ASSERT_TRUE(do_close(gv, true));
    EXPECT_EQ(read_file(path("x")), "");
}

TEST_F(Open, MissingFileAndEmptyNameFail)
{
    GV* gv = handle("F");
    errno = 0;
    EXPECT_FALSE(open_mode(gv, path("nonexistent")));
    EXPECT_EQ(errno, ENOENT);
    // The failed open leaves an IO body without a stream; code that uses the handle has to test
    // IoIFP, not only GvIOp.
    EXPECT_EQ(IoIFP(GvIOp(gv)), nullptr);
    errno = 0;
    // Once the blanks are trimmed no name is left, and that is reported like a missing file.
    EXPECT_FALSE(open_mode(gv, "   "));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Open, NewlineInAFailingNameWarnsUnderW)
{
    GV* gv = handle("F");
    dowarn = true;
    std::string err = stderr_of([&] { EXPECT_FALSE(open_mode(gv, path("no\nsuch"))); });
    EXPECT_NE(err.find("Unsuccessful open on filename containing newline"), std::string::npos) << err;
    dowarn = false;
    err = stderr_of([&] { EXPECT_FALSE(open_mode(gv, path("no\nsuch"))); });
    EXPECT_EQ(err, "");
}

TEST_F(Open, DashIsTheStandardStreamAndIsNeverClosed)
{
    GV* in = handle("IN");
    ASSERT_TRUE(open_mode(in, "< -"));
    // The handle holds the C library's own stream, not a copy. do_close must therefore report
    // success without closing it, or the whole process would lose its standard input.
    EXPECT_EQ(IoIFP(GvIOp(in)), stdin);
    EXPECT_EQ(IoTYPE(GvIOp(in)), '-');
    GV* out = handle("OUT");
    ASSERT_TRUE(open_mode(out, ">-"));
    EXPECT_EQ(IoOFP(GvIOp(out)), stdout);
    EXPECT_TRUE(do_close(out, true));
    EXPECT_TRUE(do_close(in, true));
    // both standard streams still work
    EXPECT_NE(fcntl(fileno(stdout), F_GETFD), -1);
    // F_GETFD gives -1 on a closed descriptor, so any other value proves it is still open.
    EXPECT_NE(fcntl(fileno(stdin), F_GETFD), -1);
    EXPECT_EQ(std::fflush(stdout), 0);
}

TEST_F(Open, DuplicateAndShareDescriptors)
{
    GV* gv = handle("F");
    ASSERT_TRUE(open_mode(gv, ">&STDERR"));
    int dupfd = fileno(IoIFP(GvIOp(gv)));
    // A plain & duplicates: the number is new, yet the inode comparison below shows that both lead
    // to the same file.
    EXPECT_NE(dupfd, 2);
    struct stat a, b;
    ASSERT_EQ(fstat(dupfd, &a), 0);
    ASSERT_EQ(fstat(2, &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_TRUE(do_close(gv, true));
    // F_GETFD returns the descriptor flags, so 0 means open and also without close-on-exec.
    EXPECT_EQ(fcntl(2, F_GETFD), 0);   // the original stays open

    write_file(path("seven"), "from seven\n");
    int fd = open(path("seven").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string mode = "<&" + std::to_string(fd);
    ASSERT_TRUE(open_mode(gv, mode));
    EXPECT_NE(fileno(IoIFP(GvIOp(gv))), fd);
    EXPECT_EQ(slurp(gv), "from seven\n");
    EXPECT_TRUE(do_close(gv, true));

    // A duplicate shares its file offset with the original, so the slurp above moved fd to the end
    // as well; this takes it back to 0.
    lseek(fd, 0, SEEK_SET);
    mode = "<&=" + std::to_string(fd);
    ASSERT_TRUE(open_mode(gv, mode));
    EXPECT_EQ(fileno(IoIFP(GvIOp(gv))), fd);   // shared, not duplicated
    EXPECT_TRUE(do_close(gv, true));
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);         // closing it closed the descriptor

    // a handle without I/O, or an unknown name
    errno = 0;
    // The text after & is neither a number nor a known handle, which gives EINVAL instead of the
    // ENOENT of a missing file.
    EXPECT_FALSE(open_mode(gv, ">&NOSUCHHANDLE"));
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Open, DescriptorsAboveSystemRangeCloseOnExec)
{
    write_file(path("f"), "");
    GV* gv = handle("F");
    ASSERT_TRUE(open_mode(gv, path("f")));
    int fd = fileno(IoIFP(GvIOp(gv)));
    // Descriptors up to maxsysfd are meant to be inherited by programs the process starts; one
    // above it must carry FD_CLOEXEC, or each child would hold the file open.
    EXPECT_GT(fd, maxsysfd);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    do_close(gv, true);
}

TEST_F(Open, ReopeningASystemDescriptorKeepsItsNumber)
{
    // STDERR (descriptor 2) redirected into a file, then back
    GV* err = gv_fetchpv("STDERR", 0, SVt_PVIO);
    ASSERT_NE(err, nullptr);
    GV* saved = handle("SAVED");
    // The copy has to be taken before STDERR is redirected, because afterwards nothing else would
    // refer to the old target of descriptor 2.
    ASSERT_TRUE(open_mode(saved, ">&STDERR"));
    ASSERT_TRUE(open_mode(err, ">" + path("err.txt")));
    // Children and C library code know the error output by its number and by the stderr stream, so
    // the reopened handle must keep both and not just any new descriptor.
    EXPECT_EQ(fileno(IoIFP(GvIOp(err))), 2);
    EXPECT_EQ(IoIFP(GvIOp(err)), stderr);
    ASSERT_EQ(write(2, "via fd 2\n", 9), 9);   // what a child would write
    ASSERT_TRUE(open_mode(err, ">&SAVED"));
    EXPECT_EQ(fileno(IoIFP(GvIOp(err))), 2);
    do_close(saved, true);
    EXPECT_EQ(read_file(path("err.txt")), "via fd 2\n");
}

TEST_F(Open, SharingASystemDescriptorWithItself)
{
    GV* err = gv_fetchpv("STDERR", 0, SVt_PVIO);
    // Source and target are the same descriptor, so closing the old stream first, as other reopens
    // do, would destroy the very thing to be shared.
    ASSERT_TRUE(open_mode(err, ">&=2"));
    EXPECT_EQ(IoIFP(GvIOp(err)), stderr);    // the remembered stream stays
    EXPECT_NE(fcntl(2, F_GETFD), -1);         // and so does its descriptor
    EXPECT_GE(std::fputs("", stderr), 0);
}

TEST_F(Open, SocketsAndTerminalsGetASeparateOutputStream)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    GV* gv = handle("SOCK");
    ASSERT_TRUE(open_mode(gv, "+<&=" + std::to_string(sv[0])));
    IO* io = GvIOp(gv);
    EXPECT_EQ(IoTYPE(io), 's');
    ASSERT_NE(IoOFP(io), nullptr);
    // Two streams over one descriptor give reading and writing separate buffers. A single update
    // stream needs a seek between the two directions, which a socket cannot do.
    EXPECT_NE(IoOFP(io), IoIFP(io));
    EXPECT_EQ(fileno(IoOFP(io)), sv[0]);
    std::fputs("ping\n", IoOFP(io));
    // The text is still in the stdio buffer; without the flush the read on the other end would
    // block.
    std::fflush(IoOFP(io));
    // Zero filling leaves a terminator after the five bytes read, which EXPECT_STREQ needs.
    char buf[8] = {};
    EXPECT_EQ(read(sv[1], buf, 5), 5);
    EXPECT_STREQ(buf, "ping\n");
    EXPECT_TRUE(do_close(gv, true));
    // sv[0] was shared through &= and went with the handle, so only the peer is left to close.
    close(sv[1]);

    // a character device opened for writing
    ASSERT_TRUE(open_mode(gv, ">/dev/null"));
    EXPECT_NE(IoOFP(GvIOp(gv)), IoIFP(GvIOp(gv)));
    EXPECT_TRUE(do_close(gv, true));
}

TEST_F(Open, RawOpenTypesByAccessMode)
{
    GV* gv = handle("F");
    std::string p = path("raw");
    // In the raw form the access comes from the O_ flags, so p is a bare file name with its length
    // given separately. The 0600 counts only because O_CREAT may create the file.
    ASSERT_TRUE(do_open(gv, p.data(), static_cast<I32>(p.size()), true, O_WRONLY | O_CREAT, 0600,
                        nullptr));
    EXPECT_EQ(IoTYPE(GvIOp(gv)), '>');
    std::fputs("raw", IoOFP(GvIOp(gv)));
    do_close(gv, true);
    // Without O_TRUNC the three bytes written before are still there for slurp.
    ASSERT_TRUE(do_open(gv, p.data(), static_cast<I32>(p.size()), true, O_RDWR, 0, nullptr));
    EXPECT_EQ(IoTYPE(GvIOp(gv)), '+');
    EXPECT_EQ(slurp(gv), "raw");
    do_close(gv, true);
    ASSERT_TRUE(do_open(gv, p.data(), static_cast<I32>(p.size()), true, O_RDONLY, 0, nullptr));
    EXPECT_EQ(IoTYPE(GvIOp(gv)), '<');
    EXPECT_EQ(IoOFP(GvIOp(gv)), nullptr);
    do_close(gv, true);
}

TEST_F(Open, PipesToAndFromCommands)
{
    GV* gv = handle("P");
    ASSERT_TRUE(open_mode(gv, "echo piped |"));
    EXPECT_EQ(IoTYPE(GvIOp(gv)), '|');
    // In the parent forkprocess is the child's process id.
    EXPECT_GT(forkprocess, 0);
    EXPECT_EQ(slurp(gv), "piped\n");
    EXPECT_TRUE(do_close(gv, true));
    // Closing a pipe waits for the command and stores its wait status here; do_close is true only
    // when that status is zero, as the failing commands below show.
    EXPECT_EQ(statusvalue, 0u);

    ASSERT_TRUE(open_mode(gv, "| cat > " + path("out")));
    std::fputs("to the child\n", IoOFP(GvIOp(gv)));
    EXPECT_TRUE(do_close(gv, true));   // waits for cat
    EXPECT_EQ(read_file(path("out")), "to the child\n");

    // the exit status of the command comes back in $?; a command that
    // cannot be run directly ("exit" is no program) leaves the child with 1
    ASSERT_TRUE(open_mode(gv, "exit 3 |"));
    EXPECT_FALSE(do_close(gv, true));
    EXPECT_EQ(statusvalue, 1u << 8);

    ASSERT_TRUE(open_mode(gv, "sh -c 'exit 2' |"));
    EXPECT_FALSE(do_close(gv, true));
    // The exit code sits in the high byte of the status: 2 << 8 is 512.
    EXPECT_EQ(statusvalue, 2u << 8);
}

TEST_F(Open, BidirectionalPipeWarns)
{
    GV* gv = handle("P");
    dowarn = true;
    // A failing ASSERT_TRUE leaves only the lambda, so dowarn is reset in either case.
    std::string err = stderr_of([&] { ASSERT_TRUE(open_mode(gv, "| cat |")); });
    dowarn = false;
    EXPECT_NE(err.find("Can't do bidirectional pipe"), std::string::npos) << err;
    do_close(gv, true);
}

TEST_F(Open, CloseOfANeverOpenedHandle)
{
    // a name seen by the compiler has an I/O body of type 0
    GV* gv = handle("NEVER");
    dowarn = true;
    errno = 0;
    std::string err = stderr_of([&] { EXPECT_FALSE(do_close(gv, true)); });
    EXPECT_EQ(errno, EBADF);
    EXPECT_NE(err.find("Close on unopened file <NEVER>"), std::string::npos) << err;
    // With false as second argument the close fails just the same but prints nothing, even under
    // dowarn.
    err = stderr_of([&] { EXPECT_FALSE(do_close(gv, false)); });
    EXPECT_EQ(err, "");
    // a glob without any I/O body
    GV* bare = gv_fetchpv("BARE", GV_ADD, SVt_PV);
    ASSERT_EQ(GvIOp(bare), nullptr);
    err = stderr_of([&] { EXPECT_FALSE(do_close(bare, true)); });
    EXPECT_NE(err.find("Close on unopened file <BARE>"), std::string::npos) << err;
    // closed once already: false, no warning
    write_file(path("f"), "");
    ASSERT_TRUE(open_mode(gv, path("f")));
    EXPECT_TRUE(do_close(gv, true));
    errno = 0;
    err = stderr_of([&] { EXPECT_FALSE(do_close(gv, true)); });
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(err, "");
    dowarn = false;
}

TEST_F(Open, PipeOperatorMakesAConnectedPair)
{
    GV* r = handle("R");
    GV* w = handle("W");
    SV* result = newSV(0);
    do_pipe(result, r, w);
    EXPECT_TRUE(SvTRUE(result));
    EXPECT_EQ(IoTYPE(GvIOp(r)), '<');
    EXPECT_EQ(IoTYPE(GvIOp(w)), '>');
    std::fputs("through\n", IoOFP(GvIOp(w)));
    // Closing the writer flushes the line and ends the stream; while a write end is open, slurp
    // would wait for more.
    do_close(w, true);
    EXPECT_EQ(slurp(r), "through\n");
    do_close(r, true);
    SvREFCNT_dec(result);
}

TEST_F(Open, EofTellSeek)
{
    write_file(path("f"), "abc");
    GV* gv = handle("F");
    ASSERT_TRUE(open_mode(gv, path("f")));
    EXPECT_FALSE(do_eof(gv));
    EXPECT_EQ(do_tell(gv), 0);
    // Offset 2 of "abc" is the last byte, so the handle is near the end but not yet at it.
    EXPECT_TRUE(do_seek(gv, 2, SEEK_SET));
    EXPECT_EQ(do_tell(gv), 2);
    EXPECT_FALSE(do_eof(gv));
    EXPECT_EQ(std::getc(IoIFP(GvIOp(gv))), 'c');   // eof did not consume
    EXPECT_TRUE(do_eof(gv));
    do_close(gv, true);

    // eof of a write-only handle: true, and the stream still writes
    ASSERT_TRUE(open_mode(gv, ">" + path("w")));
    EXPECT_TRUE(do_eof(gv));
    // Testing for the end by reading would set the error flag on a write-only stream, so do_eof
    // has to answer without leaving that mark.
    EXPECT_FALSE(std::ferror(IoOFP(GvIOp(gv))));
    EXPECT_GE(std::fputs("ok", IoOFP(GvIOp(gv))), 0);
    EXPECT_TRUE(do_close(gv, true));
    EXPECT_EQ(read_file(path("w")), "ok");

    GV* closed = handle("CLOSED");
    EXPECT_TRUE(do_eof(closed));
    dowarn = true;
    std::string err = stderr_of([&] {
        // errno is set and checked inside the lambda, so the work stderr_of does around it cannot
        // disturb the value.
        errno = 0;
        EXPECT_EQ(do_tell(closed), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_FALSE(do_seek(closed, 0, SEEK_SET));
        EXPECT_EQ(errno, EBADF);
    });
    dowarn = false;
    EXPECT_NE(err.find("tell() on unopened file"), std::string::npos) << err;
    EXPECT_NE(err.find("seek() on unopened file"), std::string::npos) << err;
}

} // namespace
} // namespace zarn::test
