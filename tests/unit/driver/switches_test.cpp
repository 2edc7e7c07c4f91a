// The switch letters of the command line and of #! lines: what each one
// leaves in the interpreter's state, where scanning continues, and the
// refusals with their exact messages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../fixture.h"
#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "runtime/stack.h"
#include "support/diag.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/sv.h"

using namespace zarn;
using zarn::test::croak_text;

namespace {

// Undefined values give "<undef>", so a record separator that is undefined (from 0777) can be told
// from an empty one (from 00).
std::string text_of(SV* sv)
{
    if (!sv || !SvPOK(sv))
        return "<undef>";
    return std::string(SvPVX(sv), SvCUR(sv));
}

// Arguments as the process would get them: writable and null-terminated.
struct Args {
    // ptrs points into the strings held by text, so text must not change once the constructor has
    // run, and a copied Args would still point at the characters of the original.
    std::vector<std::string> text;
    std::vector<char*> ptrs;
    explicit Args(std::vector<std::string> words) : text(std::move(words))
    {
        for (auto& w : text)
            ptrs.push_back(w.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(text.size()); }
    char** argv() { return ptrs.data(); }
};

class Switches : public testing::Test {
protected:
    // The switches write to globals, so each one that a test looks at is put back to its default
    // here. @INC is left out, so tests about it compare against its size at their start.
    void SetUp() override
    {
        test::ensure_stacks();
        record_ids();
        test::ensure_main_package();
        if (nrs)
            sv_free(nrs);
        nrs = newSVpv("\n", 1);
        if (ors)
            safefree(ors);
        ors = nullptr;
        orslen = 0;
        if (preambleav)
            sv_free(preambleav);
        preambleav = nullptr;
        minus_l = minus_a = minus_c = minus_n = minus_p = false;
        dowarn = doswitches = doextract = preprocess = unsafe = do_undump = false;
        tainting = false;
        minus_F = false;
        switch_word = "";
        safefree(cddir);
        cddir = nullptr;
        safefree(inplace);
        inplace = nullptr;
        if (minus_F)
            safefree(splitstr);
        splitstr = const_cast<char*>(" ");
        statusvalue = 0;
        itext = newSVpv("", 0);
    }
    void TearDown() override
    {
        remove_e_tmpfile();
        sv_free(itext);
        // splitstr is heap memory only after -F; otherwise it is the literal " ", which must not
        // be freed. That is why the flag is tested first and cleared last.
        if (minus_F)
            safefree(splitstr);
        splitstr = const_cast<char*>(" ");
        minus_F = false;
    }

    // Runs moreswitches on text (the letters after a '-') and returns what
    // is left to scan, or "<end>" when the argument is used up.
    std::string more(const char* text)
    {
        // moreswitches returns a pointer into the text it was given, so the text is kept in a
        // member and the rest is copied before the next call replaces it.
        buffer = text;
        char* rest = moreswitches(buffer.data());
        return rest ? std::string(rest) : "<end>";
    }

    std::vector<std::string> preamble()
    {
        std::vector<std::string> lines;
        // preambleav stays null until a switch adds a line, and that case gives an empty list.
        for (I32 i = 0; preambleav && i <= AvFILL(preambleav); ++i)
            lines.push_back(text_of(AvARRAY(preambleav)[i]));
        return lines;
    }

    std::vector<std::string> inc()
    {
        std::vector<std::string> dirs;
        AV* av = GvAVn(incgv);
        for (I32 i = 0; i <= AvFILL(av); ++i)
            dirs.push_back(text_of(AvARRAY(av)[i]));
        return dirs;
    }

    std::string buffer;
    SV* itext = nullptr;
};

TEST_F(Switches, RecordSeparator)
{
    // The digits are octal: 012 is 10, a newline, and 0101 is 65, the letter A. In 01234 the scan
    // stops after 0123 and hands back the 4.
    struct Case {
        const char* letters;
        std::string nrs;
        const char* rest;
    } cases[] = {
        {"0", std::string(1, '\0'), ""},
        {"00", "", ""},
        {"0777", "<undef>", ""},
        {"012w", "\n", "w"},
        {"0101", "A", ""},
        {"01234", std::string(1, '\123'), "4"},   // at most 4 digits, the 0 included
    };
    for (const Case& c : cases) {
        // Runs as a statement of its own, because nrs has its new value only once the call is
        // done.
        std::string rest = more(c.letters);
        EXPECT_EQ(text_of(nrs), c.nrs) << c.letters;
        EXPECT_EQ(rest, c.rest) << c.letters;
    }
}

TEST_F(Switches, LineEnding)
{
    // Without digits, -l takes the record separator in force at that moment, so the order counts:
    // "00" before "l" gives two newlines and "0777" gives an empty ending. With digits it uses
    // them instead: octal 015 is 13, a carriage return.
    struct Case {
        std::vector<const char*> switches;
        std::string ors;
    } cases[] = {
        {{"l"}, "\n"},
        {{"00", "l"}, "\n\n"},
        {{"0777", "l"}, ""},
        {{"0", "l"}, std::string(1, '\0')},
        {{"l015"}, "\r"},
        {{"l0101"}, "A"},      // a leading 0 allows a fourth digit
        {{"l101"}, "A"},
        {{"l015", "l"}, "\n"},  // a later -l replaces the earlier separator
    };
    for (const Case& c : cases) {
        // The fixture is run again by hand for each case, or the separators set by one row would
        // leak into the next.
        TearDown();
        SetUp();
        for (const char* s : c.switches)
            more(s);
        EXPECT_TRUE(minus_l);
        ASSERT_NE(ors, nullptr);
        // Compared by orslen and not as a C string, because the ending after "0" and "l" is a
        // single null character.
        EXPECT_EQ(std::string(ors, orslen), c.ors) << c.switches.back();
    }
    EXPECT_EQ(more("l12x"), "x");
}

TEST_F(Switches, ModuleLines)
{
    // Without an = part, -m asks for an empty import list while -M leaves the list out. With one,
    // both split the rest at its commas, and a dash after the letter turns use into no.
    struct Case {
        const char* letters;
        const char* line;
    } cases[] = {
        {"mFoo=bar,baz", "use Foo split(/,/,q{bar,baz})"},
        {"MFoo=bar", "use Foo split(/,/,q{bar})"},
        {"mFoo", "use Foo ()"},
        {"MFoo", "use Foo"},
        {"M-Foo", "no Foo"},
        {"m-Foo", "no Foo"},
        {"MFoo::Bar qw(a b)", "use Foo::Bar qw(a b)"},
        {"MFoo'x", "use Foo'x"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        EXPECT_EQ(more(c.letters), "<end>");
        // Comparing the whole list also checks that each switch adds exactly one line.
        EXPECT_EQ(preamble(), std::vector<std::string>{c.line}) << c.letters;
    }
}

TEST_F(Switches, ModuleRefusals)
{
    // The blank is refused only for the small letter: -M takes the same kind of text, as
    // "MFoo::Bar qw(a b)" in the test above shows.
    EXPECT_EQ(croak_text([&] { more("mFoo qw(x)"); }), "Can't use ' ' after -mname.\n");
    EXPECT_EQ(croak_text([&] { more("mFoo::Bar("); }), "Can't use '(' after -mname.\n");
    EXPECT_EQ(croak_text([&] { more("m"); }), "No space allowed after -m.\n");
    EXPECT_EQ(croak_text([&] { more("M"); }), "No space allowed after -M.\n");
}

TEST_F(Switches, SimpleLettersContinue)
{
    // Each call handles one letter and returns the position after it, so a cluster such as "wanc"
    // is worked off by feeding the rest back in.
    EXPECT_EQ(more("wanc"), "anc");
    EXPECT_TRUE(dowarn);
    EXPECT_EQ(more("anc"), "nc");
    EXPECT_EQ(more("nc"), "c");
    EXPECT_EQ(more("c"), "");
    EXPECT_TRUE(minus_a && minus_n && minus_c);
    EXPECT_EQ(more("pTUus"), "TUus");
    EXPECT_EQ(more("TUus"), "Uus");
    EXPECT_EQ(more("Uus"), "us");
    EXPECT_EQ(more("us"), "s");
    EXPECT_EQ(more("s"), "");
    EXPECT_TRUE(minus_p && tainting && unsafe && do_undump && doswitches);
}

TEST_F(Switches, ArgumentTakingLetters)
{
    // The suffix ends at the blank, and what follows is dropped, so the -w here must not turn on
    // warnings.
    EXPECT_EQ(more("i.bak -w"), "<end>");
    EXPECT_STREQ(inplace, ".bak");
    EXPECT_FALSE(dowarn);   // the rest of the argument is ignored
    EXPECT_EQ(more("i"), "<end>");
    EXPECT_STREQ(inplace, "");
    EXPECT_EQ(more("F:+"), "<end>");
    EXPECT_TRUE(minus_F);
    EXPECT_STREQ(splitstr, ":+");
}

TEST_F(Switches, HashBangContinuation)
{
    // "#!zarn -T -w": after T the blank-dash rule reaches w.
    std::string rest = more("T -w");
    EXPECT_EQ(rest, " -w");
    EXPECT_EQ(more(rest.c_str()), "w");
    EXPECT_EQ(more("w"), "");
    EXPECT_TRUE(tainting && dowarn);
    // A blank is skipped only when a dash follows it. Before any other character it ends the
    // argument.
    EXPECT_EQ(more(" x"), "<end>");
    EXPECT_EQ(more("*-c"), "c");
    // The failure message shows the character's code, since most of these would not be visible in
    // print.
    for (const char* end : {"-", "", "\n", "\t"})
        EXPECT_EQ(more(end), "<end>") << int(end[0]);
}

TEST_F(Switches, HashBangInclude)
{
    size_t before = inc().size();
    // The directory ends at the first blank, and the rest goes back to the caller, who can
    // continue with -w.
    EXPECT_EQ(more("I/x/y -w"), " -w");
    ASSERT_EQ(inc().size(), before + 1);
    EXPECT_EQ(inc().back(), "/x/y");
    EXPECT_EQ(croak_text([&] { more("I"); }), "No space allowed after -I.\n");
    EXPECT_EQ(croak_text([&] { more("I -w"); }), "No space allowed after -I.\n");
}

TEST_F(Switches, CannotEmulate)
{
    // The message names only the first character, so "e 1" is refused as -e. The carriage return
    // is covered because a #! line may end in one.
    for (const char* s : {"e 1", "x", "S", "V", "P", "q", "\r"})
        EXPECT_EQ(croak_text([&] { more(s); }),
                  std::string("Can't emulate -") + s[0] + " on #! line.\n")
            << s;
    // Once preprocess is set, P is no longer an error: it is passed over and scanning goes on with
    // w.
    preprocess = true;
    EXPECT_EQ(more("Pw"), "w");
}

TEST_F(Switches, DebugFlagsWarnAndAreSkipped)
{
    testing::internal::CaptureStderr();
    // Letters, digits and the underscore after D are skipped together, so scanning resumes at the
    // dash.
    std::string rest = more("D12ab_c-w");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Recompile zarn with -DDEBUGGING to use -D switch\n");
    EXPECT_EQ(rest, "-w");
}

TEST_F(Switches, DebuggerModule)
{
    // With a colon the rest names a module and uses up the argument. A plain d, as in "dw" below,
    // takes one letter and leaves the w.
    EXPECT_EQ(more("d:Trace"), "<end>");
    EXPECT_STREQ(getenv("ZARN5DB"), "use Devel::Trace;");
    EXPECT_EQ(zarndb, 1);
    ASSERT_NE(DBsingle, nullptr);
    EXPECT_EQ(more("dw"), "w");
}

// ---- the command-line loop ----

TEST_F(Switches, LoopStopsAtProgramName)
{
    Args a({"zarn", "-w", "-c", "prog", "-n", "x"});
    Intake in;
    parse_switches(a.argc(), a.argv(), itext, &in);
    EXPECT_STREQ(in.scriptname, "prog");
    // The program's own name counts as in.argv[0], so "prog", "-n" and "x" make three. The -n
    // belongs to the program and must leave minus_n alone.
    EXPECT_EQ(in.argc, 3);
    EXPECT_STREQ(in.argv[1], "-n");
    EXPECT_TRUE(dowarn && minus_c);
    EXPECT_FALSE(minus_n);
    EXPECT_STREQ(switch_word, " PHOOEY ");
}

TEST_F(Switches, DashEndsSwitchesAndIsConsumed)
{
    // The dash after w ends switch handling for the whole command line, as "--" does, so "-c" is
    // taken as the program's name and not as a switch.
    Args a({"zarn", "-w-e", "-c", "x"});
    Intake in;
    parse_switches(a.argc(), a.argv(), itext, &in);
    EXPECT_STREQ(in.scriptname, "-c");
    EXPECT_TRUE(dowarn);
    EXPECT_FALSE(minus_c);
    EXPECT_STREQ(switch_word, "-w-e");

    Args b({"zarn", "--", "-w"});
    parse_switches(b.argc(), b.argv(), itext, &in);
    EXPECT_STREQ(in.scriptname, "-w");
}

TEST_F(Switches, LoneDashIsTheProgram)
{
    Args a({"zarn", "-"});
    Intake in;
    parse_switches(a.argc(), a.argv(), itext, &in);
    choose_program_name(&in);
    EXPECT_STREQ(in.scriptname, "-");
    // Without any arguments choose_program_name falls back to "-", the same name that a lone dash
    // gives. Here argc is 0, as there is no slot for a program.
    Args b({"zarn"});
    parse_switches(b.argc(), b.argv(), itext, &in);
    choose_program_name(&in);
    EXPECT_STREQ(in.scriptname, "-");
    EXPECT_EQ(in.argc, 0);
}

TEST_F(Switches, UnrecognizedSwitch)
{
    Args a({"zarn", "-wq7", "x"});
    Intake in;
    // The w is accepted first, so the message starts at the letter that failed and runs to the end
    // of the word.
    EXPECT_EQ(croak_text([&] { parse_switches(a.argc(), a.argv(), itext, &in); }),
              "Unrecognized switch: -q7.\n");
}

TEST_F(Switches, IncludeDirsAndTheirShellText)
{
    size_t before = inc().size();
    // Covers the three forms: directory attached, directory in the next word, and no directory at
    // all. The last adds nothing to @INC, hence before + 2, but still leaves its "-I " in the
    // shell text.
    Args a({"zarn", "-I/a b", "-I", "it's", "-I"});
    Intake in;
    parse_switches(a.argc(), a.argv(), itext, &in);
    std::vector<std::string> dirs = inc();
    ASSERT_EQ(dirs.size(), before + 2);
    EXPECT_EQ(dirs[before], "/a b");
    EXPECT_EQ(dirs[before + 1], "it's");
    EXPECT_EQ(text_of(itext), "-I'/a b' -I 'it'\\''s' -I ");
}

TEST_F(Switches, ConfigPreamble)
{
    Args a({"zarn", "-V"});
    Intake in;
    parse_switches(a.argc(), a.argv(), itext, &in);
    choose_program_name(&in);
    EXPECT_STREQ(in.scriptname, "/dev/null");
    EXPECT_EQ(preamble(), (std::vector<std::string>{"use Config qw(myconfig config_vars)",
                                                    "print myconfig(),'@INC: '.\"@INC\\n\""}));
    TearDown();
    SetUp();
    // With a colon the names after it go to config_vars. The word "prog" does not become the
    // program, because -V has already chosen /dev/null.
    Args b({"zarn", "-V:osname", "prog"});
    parse_switches(b.argc(), b.argv(), itext, &in);
    EXPECT_STREQ(in.scriptname, "/dev/null");
    EXPECT_EQ(preamble(), (std::vector<std::string>{"use Config qw(myconfig config_vars)",
                                                    "config_vars(qw(osname))"}));
}

TEST_F(Switches, ExtractWithDirectory)
{
    Args a({"zarn", "-x/tmp", "p"});
    Intake in;
    parse_switches(a.argc(), a.argv(), itext, &in);
    EXPECT_TRUE(doextract);
    EXPECT_STREQ(cddir, "/tmp");
    EXPECT_STREQ(in.scriptname, "p");
}

TEST_F(Switches, ProgramLinesGoToAnExclusiveTemporaryFile)
{
    // In "-le" the l is handled first and e then takes the next word as its line. The second -e
    // adds to the same file, so the two lines end up in order.
    Args a({"zarn", "-le", "print 1;", "-e", "print 2;", "a", "b"});
    Intake in;
    parse_switches(a.argc(), a.argv(), itext, &in);
    ASSERT_NE(e_tmpname, nullptr);
    // A copy, because e_tmpname is null after remove_e_tmpfile, and the name is still needed to
    // check that the file is gone.
    std::string name = e_tmpname;
    EXPECT_EQ(name.compare(0, 11, "/tmp/zarn-e"), 0) << name;
    choose_program_name(&in);
    EXPECT_TRUE(in.from_e);
    EXPECT_EQ(in.scriptname, e_tmpname);
    // One step back: in.argv[0] is the program's slot, "a" and "b" follow.
    ASSERT_EQ(in.argc, 3);
    EXPECT_STREQ(in.argv[1], "a");
    EXPECT_STREQ(in.argv[2], "b");
    EXPECT_TRUE(minus_l);

    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    // Only the owner may read or write the file, since it holds the program's text in a shared
    // directory.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    FILE* fp = fopen(name.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char text[64] = {};
    size_t n = fread(text, 1, sizeof text - 1, fp);
    fclose(fp);
    // Each -e text gets its own newline, so two switches make two lines.
    EXPECT_EQ(std::string(text, n), "print 1;\nprint 2;\n");

    remove_e_tmpfile();
    EXPECT_NE(stat(name.c_str(), &st), 0);
    EXPECT_EQ(e_tmpname, nullptr);
}

TEST_F(Switches, FatalErrorRemovesTheTemporaryFile)
{
    // The -e has already opened the file when -q fails, so the fatal error path itself has to
    // remove it and reset both globals.
    Args a({"zarn", "-e", "1;", "-q"});
    Intake in;
    std::string name;
    EXPECT_EQ(croak_text([&] {
                  parse_switches(a.argc(), a.argv(), itext, &in);
              }),
              "Unrecognized switch: -q.\n");
    EXPECT_EQ(e_tmpname, nullptr);
    EXPECT_EQ(e_fp, nullptr);
}

TEST(ShellQuote, EachTextIsOneWord)
{
    // Within single quotes only the quote itself needs care: it's becomes 'it', then \', then 's'.
    // The characters $, ` and ; stay as they are, and an empty text still gives a word, ''.
    struct Case {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"plain", "'plain'"},
        {"a b", "'a b'"},
        {"it's", "'it'\\''s'"},
        {"$(rm -rf /);`x`", "'$(rm -rf /);`x`'"},
        {"", "''"},
    };
    for (const Case& c : cases) {
        // shell_quote adds to the end of the scalar it is given, so each case starts from an empty
        // one.
        SV* out = newSVpv("", 0);
        shell_quote(out, c.text);
        EXPECT_EQ(text_of(out), c.quoted);
        sv_free(out);
    }
}

} // namespace
