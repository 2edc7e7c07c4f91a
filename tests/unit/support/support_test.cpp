// Allocation, number scanners, byte helpers, the environment editor and
// the locale start-up.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "support/diag.h"

// Calls the low-level support routines directly, often from tables of inputs and expected results.
// Tests that end the process or change its locale run in a child through EXPECT_EXIT; where a
// JumpOut finds no handler, the test catches it and exits with the low byte of statusvalue. The
// environment test edits the process's real vector, so it removes the names it adds and compares
// the entry count with the one at the start.
extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
// The out-of-memory tests ask for more than can be had: the sanitizer's
// allocator must answer with null, as the C library's does.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace zarn::test {

TEST(Scan, Octal)
{
    // The consumed field counts characters used: "08" stops at the 8 after one, and "12x" gives
    // 1*8 + 2 = 10 after two. Eleven digits of 37777777777 just fill 32 bits. Twelve sevens need
    // 36 bits, and the expected value is the low 32 of them, all ones, with every digit still
    // consumed.
    struct Case {
        const char* text;
        I32 maxlen;
        U32 value;
        I32 consumed;
    } cases[] = {
        {"0777", 4, 511, 4}, {"08", 4, 0, 1}, {"777", 2, 63, 2}, {"12x", 8, 10, 2},
        {"", 4, 0, 0},       {"37777777777", 11, 0xffffffffu, 11},
        {"777777777777", 12, 0xffffffffu, 12},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows up a scanner that never stores the count.
        I32 consumed = -1;
        EXPECT_EQ(scan_oct(c.text, c.maxlen, &consumed), c.value) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
}

TEST(Scan, OctalWarnsAboutEightAndNineUnderW)
{
    I32 consumed;
    dowarn = true;
    testing::internal::CaptureStderr();
    scan_oct("08", 4, &consumed);
    scan_oct("78", 1, &consumed);   // stopped by the length, not by the 8
    std::string err = testing::internal::GetCapturedStderr();
    dowarn = false;
    // rfind with position 0 matches only at the very start, so this is a prefix test; the search
    // from 1 below then looks for a second warning.
    EXPECT_EQ(err.rfind("Illegal octal digit ignored", 0), 0u) << err;
    EXPECT_EQ(err.find("Illegal", 1), std::string::npos) << "one warning only: " << err;
}

TEST(Scan, Hex)
{
    // An x counts as a zero digit wherever it stands: "1x2" runs 1, 16, 16*16 + 2 = 258, and a
    // leading 0x adds nothing. Nine digits overflow and the top one is shifted out, leaving
    // 0x23456789.
    struct Case {
        const char* text;
        I32 maxlen;
        U32 value;
        I32 consumed;
    } cases[] = {
        {"0x1F", 8, 31, 4}, {"1x2", 8, 258, 3}, {"ff", 8, 255, 2}, {"FFg", 8, 255, 2},
        {"123456789", 9, 0x23456789, 9}, {"abc", 2, 0xab, 2}, {"", 8, 0, 0},
    };
    for (const Case& c : cases) {
        I32 consumed = -1;
        EXPECT_EQ(scan_hex(c.text, c.maxlen, &consumed), c.value) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
}

TEST(Bytes, Repeatcpy)
{
    char out[16];
    // The dots make any byte written past the expected end visible.
    std::memset(out, '.', sizeof out);
    repeatcpy(out, "ab", 2, 3);
    EXPECT_EQ(std::string(out, 8), "ababab..");
    // Four bytes overwrite "abab" and the rest stays, which shows that no terminator is written.
    repeatcpy(out, "x", 1, 4);
    EXPECT_EQ(std::string(out, 8), "xxxxab..");
    repeatcpy(out, "zz", 2, 0);
    repeatcpy(out, "zz", 2, -3);
    EXPECT_EQ(std::string(out, 8), "xxxxab..") << "a count of 0 or less writes nothing";
}

TEST(Bytes, Ibcmp)
{
    EXPECT_EQ(ibcmp("Hello", "hELLO", 5), 0);
    // A mismatch gives 1, not a signed order.
    EXPECT_EQ(ibcmp("Hello", "hELLx", 5), 1);
    // [ and { differ by the same single bit as a letter's two cases, so folding by that bit alone
    // would wrongly match them.
    EXPECT_EQ(ibcmp("a1[", "A1{", 3), 1) << "only letters fold";
    EXPECT_EQ(ibcmp("abc", "xyz", 0), 0);
}

TEST(Bytes, Cpytill)
{
    // A backslash is dropped only before the delimiter or another backslash, so \\n in the fourth
    // case keeps both characters. The stop field is an offset in the source, not in the copy:
    // "a\\:b:c" copies three characters but stops at 4. With no delimiter it is the source's end.
    struct Case {
        const char* from;
        int delim;
        const char* copy;
        size_t stop;
    } cases[] = {
        {"/usr/bin:/bin", ':', "/usr/bin", 8},
        {"a\\:b:c", ':', "a:b", 4},
        {"a\\\\b:c", ':', "a\\b", 4},
        {"a\\nb", ':', "a\\nb", 4},
        {"plain", ':', "plain", 5},
    };
    for (const Case& c : cases) {
        char from[64];
        std::strcpy(from, c.from);
        char to[64];
        I32 len = -1;
        char* stop = cpytill(to, from, from + std::strlen(from), c.delim, &len);
        EXPECT_STREQ(to, c.copy) << c.from;
        EXPECT_EQ(len, I32(std::strlen(c.copy))) << c.from;
        EXPECT_EQ(size_t(stop - from), c.stop) << c.from;
    }
}

TEST(Alloc, SavepvAndSavepvn)
{
    char* a = savepv("hello");
    EXPECT_STREQ(a, "hello");
    char* b = savepvn("hello", 3);
    EXPECT_STREQ(b, "hel");
    char* c = savepvn("a\0b", 3);
    // The copy goes by length, so the inner null survives; comparing four bytes also checks the
    // terminator added after the three.
    EXPECT_EQ(std::memcmp(c, "a\0b\0", 4), 0);
    safefree(a);
    safefree(b);
    safefree(c);
    safefree(nullptr);
    void* p = safemalloc(0);
    EXPECT_NE(p, nullptr) << "a zero-byte request still gives a block";
    // The old pointer is given up here, so only the block returned may be freed.
    p = saferealloc(p, 0);
    EXPECT_NE(p, nullptr);
    safefree(p);
}

TEST(Alloc, OutOfMemoryExitsWithStatusOne)
{
    EXPECT_EXIT(
        {
            try {
                safemalloc(SIZE_MAX / 2);
            } catch (const JumpOut&) {
                std::exit(static_cast<int>(statusvalue & 0xff));   // no handler established
            }
        },
        testing::ExitedWithCode(1), "(^|\n)Out of memory!\n$");
}

TEST(Alloc, NomemokReturnsNull)
{
    nomemok = true;
    void* p = safemalloc(SIZE_MAX / 2);
    // Reset before the check, so that later allocations in this process are fatal on failure
    // again.
    nomemok = false;
    EXPECT_EQ(p, nullptr);
}

TEST(Alloc, NullReallocCroaks)
{
    EXPECT_EXIT(
        {
            errno = 0;
            statusvalue = 0;
            try {
                // Unlike the C library's realloc, a null block is refused rather than allocated.
                // errno and statusvalue were cleared first because they can affect the exit
                // status; with both zero a croak gives 255.
                saferealloc(nullptr, 8);
            } catch (const JumpOut&) {
                std::exit(static_cast<int>(statusvalue & 0xff));   // no handler established
            }
        },
        testing::ExitedWithCode(255), "^Null realloc\\.\n$");
}

static std::string env_of(const char* name)
{
    // For an absent name setenv_getix gives the index of the vector's closing null, so the null
    // test tells present from absent.
    I32 i = setenv_getix(name);
    return environ[i] ? environ[i] : "(none)";
}

TEST(Env, SetReplaceDelete)
{
    // Keeps the pointer itself, not a copy of the entries: the checks below ask whether environ
    // was replaced.
    char** before = environ;
    I32 n = 0;
    while (environ[n])
        n++;
    my_setenv("ZARN_TEST_ABSENT", nullptr);
    EXPECT_EQ(environ, before) << "deleting an absent name leaves the vector alone";

    my_setenv("ZARN_TEST_A", "1");
    EXPECT_NE(environ, before) << "the process's own vector is replaced by a copy";
    EXPECT_EQ(env_of("ZARN_TEST_A"), "ZARN_TEST_A=1");
    EXPECT_EQ(setenv_getix("ZARN_TEST_A"), n) << "a new name goes at the end";
    EXPECT_EQ(std::string(std::getenv("ZARN_TEST_A")), "1") << "the C library sees it";
    my_setenv("ZARN_TEST_A", "two");
    EXPECT_EQ(env_of("ZARN_TEST_A"), "ZARN_TEST_A=two");
    my_setenv("ZARN_TEST_AB", "x");
    EXPECT_EQ(env_of("ZARN_TEST_A"), "ZARN_TEST_A=two") << "a longer name does not match a prefix";
    my_setenv("ZARN_TEST_A", nullptr);
    EXPECT_EQ(env_of("ZARN_TEST_A"), "(none)");
    EXPECT_EQ(std::getenv("ZARN_TEST_A"), nullptr);
    // Deleting the shorter name must leave its longer neighbour in place.
    EXPECT_EQ(env_of("ZARN_TEST_AB"), "ZARN_TEST_AB=x");
    my_setenv("ZARN_TEST_AB", nullptr);
    I32 m = 0;
    while (environ[m])
        m++;
    EXPECT_EQ(m, n);
}

TEST(Locale, FoldTable)
{
    // Each letter maps to its other case and other characters map to themselves.
    EXPECT_EQ(fold[U8('A')], 'a');
    EXPECT_EQ(fold[U8('z')], 'Z');
    EXPECT_EQ(fold[U8('1')], '1');
    // The low four bits of an index are the digit's value in either case: B stands at 27, and 27 &
    // 15 = 11. The x at 32 gives 0, in line with "1x2" scanning as 258.
    EXPECT_STREQ(hexdigit, "0123456789abcdef0123456789ABCDEFx");
    EXPECT_EQ(std::strlen(hexdigit), 33u);
}

TEST(Locale, BadLocaleWarnsAndFallsBack)
{
    // The bad name must not be fatal: the call returns 0 and the fold table still works, as q
    // giving Q shows. LC_CTYPE is unset so that its place in the warning is predictable.
    EXPECT_EXIT(
        {
            setenv("LC_ALL", "xx_NOWHERE.bogus", 1);
            unsetenv("LC_CTYPE");
            setenv("LANG", "C", 1);
            int r = zarn_init_i18nl14n(1);
            std::fprintf(stderr, "result %d fold %c\n", r, fold[U8('q')]);
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "^warning: setlocale\\(LC_CTYPE, \"\"\\) failed\\.\n"
        "warning: LC_ALL = \"xx_NOWHERE\\.bogus\", LC_CTYPE = \"\\(null\\)\", LANG = \"C\",\n"
        "warning: falling back to the \"C\" locale\\.\n"
        "result 0 fold Q\n$");
    // Argument 0 keeps the same fallback but prints none of the warnings.
    EXPECT_EXIT(
        {
            setenv("LC_ALL", "xx_NOWHERE.bogus", 1);
            int r = zarn_init_i18nl14n(0);
            std::fprintf(stderr, "result %d\n", r);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^result 0\n$");
}

TEST(Texts, SharedMessages)
{
    EXPECT_STREQ(no_modify, "Modification of a read-only value attempted");
    EXPECT_STREQ(no_mem, "Out of memory!\n");
    EXPECT_STREQ(warn_uninit, "Use of uninitialized value");
    // This text is a format: its conversions fix what a caller must pass, and the first cuts the
    // string to 32 characters.
    EXPECT_STREQ(no_symref, "Can't use string (\"%.32s\") as %s ref while \"strict refs\" in use");
    EXPECT_STREQ(no_myglob, "\"my\" variable %s can't be in a package");
    EXPECT_STREQ(Yes, "1");
    EXPECT_STREQ(No, "");
}

} // namespace zarn::test
