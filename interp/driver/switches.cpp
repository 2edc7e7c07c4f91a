// Command-line switches: the loop of zarn_parse over the arguments and
// moreswitches, which also serves the switches of a program's #! line.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "support/diag.h"
#include "support/taint.h"
#include "values/av.h"
#include "values/sv.h"

namespace zarn {

// Turns the command line into interpreter settings and settles which program is read.
// parse_switches walks the words, deals itself with switches that need the next argument or the
// Intake, and hands the other letters to moreswitches. That function and its helpers take a
// pointer to the switch letter and return where scanning continues, or null to stop, which is how
// bundles such as -ne work. Results go to globals, to itext for the preprocessor and to preambleav
// as source lines. choose_program_name has to come afterwards, because it relies on the name and
// the -e file left by the loop.
static const char phooey[] = " PHOOEY ";

static bool is_word_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Callers hand the line over and do not release it afterwards.
static void push_preamble(SV* line)
{
    if (!preambleav)
        preambleav = newAV();
    av_push(preambleav, line);
}

// -M and -m: a "use"/"no" line for the lexer's preamble.
static char* module_switch(char* s)
{
    char letter = *s;
    if (letter == 'M')
        taint_not("-M");
    taint_not("-m");
    if (!*++s)
        croak("No space allowed after -%c", letter);
    // -MFoo=a,b becomes "use Foo split(/,/,q{a,b})", -M-Foo becomes "no Foo", and -mFoo becomes
    // "use Foo ()".
    const char* use = "use ";
    if (*s == '-') {
        use = "no ";
        ++s;
    }
    char* start = s;
    while (is_word_char(*s) || *s == ':')
        ++s;
    SV* line = newSVpv(use, 0);
    if (*s == '=') {
        sv_catpvn(line, start, static_cast<STRLEN>(s - start));
        sv_catpv(line, " split(/,/,q{");
        sv_catpv(line, s + 1);
        sv_catpv(line, "})");
    } else {
        sv_catpv(line, start);
        // start[-1] is the switch letter only when no '-' came before the name, so -m-Foo gives
        // "no Foo" without the empty list.
        if (start[-1] == 'm') {
            if (*s) {
                sv_free(line);
                croak("Can't use '%c' after -mname", *s);
            }
            sv_catpv(line, " ()");
        }
    }
    push_preamble(line);
    return nullptr;
}

// -0[octal]: the input record separator.
static char* record_separator_switch(char* s)
{
    I32 numlen = 0;
    // The leading 0 counts as one of the four digits. -0 gives value 0 with length 1, a NUL byte;
    // -00 has length 2 and gives the empty string; -012 gives a newline; -0777 is 511, above any
    // byte, and gives an undefined separator.
    U32 rschar = scan_oct(s, 4, &numlen);
    if (nrs)
        sv_free(nrs);
    if (rschar > 255) {
        nrs = newSV(0);
    } else if (rschar == 0 && numlen >= 2) {
        nrs = newSVpv("", 0);
    } else {
        char ch = static_cast<char>(rschar);
        // The explicit length is needed because the byte may be NUL.
        nrs = newSVpv(&ch, 1);
    }
    return s + numlen;
}

// -l[octal]: the output record separator.
static char* line_ending_switch(char* s)
{
    minus_l = true;
    ++s;
    if (ors) {
        safefree(ors);
        ors = nullptr;
        orslen = 0;
    }
    // A leading 0 takes up one more digit, so -l012 and -l12 both give byte 10.
    if (std::isdigit(static_cast<unsigned char>(*s))) {
        I32 numlen = 0;
        char ch = static_cast<char>(scan_oct(s, *s == '0' ? 4 : 3, &numlen));
        ors = savepvn(&ch, 1);
        orslen = 1;
        return s + numlen;
    }
    // Without digits the ending is copied from nrs as it stands now, so order counts: -0l ends
    // lines with NUL, while -l0 copies the earlier separator before -0 changes it. An empty
    // separator gives two newlines, an undefined one gives no ending.
    if (nrs && SvOK(nrs) && SvPOK(nrs) && SvCUR(nrs) == 0) {
        ors = savepvn("\n\n", 2);
        orslen = 2;
    } else if (nrs && SvPOK(nrs)) {
        ors = savepvn(SvPVX(nrs), SvCUR(nrs));
        orslen = SvCUR(nrs);
    } else {
        ors = savepvn("", 0);
        orslen = 0;
    }
    return s;
}

// -d, -d:name, -d=name: the debugger, optionally a Devel:: module.
static char* debugger_switch(char* s)
{
    taint_not("-d");
    // -d:Foo puts "use Devel::Foo;" into the environment and uses up the rest of the text.
    if (s[1] == ':' || s[1] == '=') {
        std::string use = "use Devel::";
        use += s + 2;
        use += ';';
        my_setenv("ZARN5DB", use.c_str());
        s += std::strlen(s);
    } else {
        ++s;
    }
    // Repeating -d must not set up the debugger globals again.
    if (!zarndb) {
        zarndb = 1;
        setup_debugger_globals();
    }
    return *s ? s : nullptr;
}

// -I on a #! line: the directory runs to the next white space.
static char* include_switch(char* s)
{
    taint_not("-I");
    ++s;
    // A #! line has no following argument to take the directory from, so it must be attached.
    if (!*s || std::isspace(static_cast<unsigned char>(*s)))
        croak("No space allowed after -I");
    char* start = s;
    while (*s && !std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    inc_push(newSVpv(start, static_cast<STRLEN>(s - start)));
    return *s ? s : nullptr;
}

// Handles the one switch at s. Callers loop on the returned pointer until it is null; a letter
// that is not accepted ends in croak.
char* moreswitches(char* s)
{
    switch (*s) {
    case '0':
        return record_separator_switch(s);
    case 'F':
        if (minus_F)
            safefree(splitstr);   // an earlier -F owned it
        minus_F = true;
        splitstr = savepv(s + 1);
        return nullptr;
    case 'a':
        minus_a = true;
        return s + 1;
    case 'c':
        minus_c = true;
        return s + 1;
    case 'n':
        minus_n = true;
        return s + 1;
    case 'p':
        minus_p = true;
        return s + 1;
    case 'd':
        return debugger_switch(s);
    case 'D':
        warn("Recompile zarn with -DDEBUGGING to use -D switch\n");
        for (++s; is_word_char(*s);)
            ++s;
        return s;
    case 'h':
        print_usage(origargv ? origargv[0] : "zarn");
        end_run_after_switch();
    case 'i': {
        // -i.bak stores ".bak". A bare -i stores an empty string, so inplace is non-null in both
        // cases.
        char* end = s + 1;
        while (*end && !std::isspace(static_cast<unsigned char>(*end)))
            ++end;
        if (inplace)
            safefree(inplace);
        inplace = savepvn(s + 1, static_cast<STRLEN>(end - (s + 1)));
        return nullptr;
    }
    case 'I':
        return include_switch(s);
    case 'l':
        return line_ending_switch(s);
    case 'M':
    case 'm':
        return module_switch(s);
    case 's':
        taint_not("-s");
        doswitches = true;
        return s + 1;
    case 'T':
        // record_ids may have turned tainting on already; the startup values are handled here only
        // when this switch is what turns it on.
        if (!tainting) {
            tainting = true;
            taint_startup_values();
        }
        return s + 1;
    case 'u':
        do_undump = true;
        return s + 1;
    case 'U':
        unsafe = true;
        return s + 1;
    case 'v':
        print_version();
    case 'w':
        dowarn = true;
        return s + 1;
    case ' ':
    case '*':
        // Steps from one switch word to the next on a #! line: in "-w -l", the space after w leads
        // straight to the l. Anything but a '-' right after the space stops the scan.
        if (s[1] == '-')
            return s + 2;
        return nullptr;
    case '-':
    case '\0':
    case '\n':
    case '\t':
        return nullptr;
    case 'P':
        // The input is opened before its #! line is read, so -P is accepted here only when the
        // command line has already asked for it.
        if (preprocess)
            return s + 1;
        break;
    default:
        break;
    }
    croak("Can't emulate -%.1s on #! line", s);
}

// -e: one line of program text into the exclusive temporary file.
static void e_switch(int* argc, char*** argv)
{
    if (euid != uid || egid != gid)
        croak("No -e allowed in setuid scripts");
    // The first -e creates the file and later ones append to it, each argument becoming a line of
    // the program.
    if (!e_fp) {
        // mkstemp writes the chosen name into its argument, so it needs a writable copy.
        e_tmpname = savepv("/tmp/zarn-eXXXXXX");
        int fd = mkstemp(e_tmpname);
        if (fd < 0) {
            // Saved first, because safefree could change errno.
            int err = errno;
            safefree(e_tmpname);
            e_tmpname = nullptr;
            if (err == EEXIST)
                croak("Can't mktemp()");
            croak("Cannot open temporary file");
        }
        e_fp = fdopen(fd, "w");
        if (!e_fp) {
            close(fd);
            remove_e_tmpfile();
            croak("Cannot open temporary file");
        }
    }
    // Moving the caller's counters makes the loop in parse_switches step over the program text.
    // With no argument left, only the newline is written.
    if (*argc > 1 && (*argv)[1]) {
        std::fputs((*argv)[1], e_fp);
        --*argc;
        ++*argv;
    }
    std::putc('\n', e_fp);
}

// -I on the command line: the directory may be the next argument.  The
// -I text for -P keeps each switch as given, quoted for the shell.
static void command_line_include(char* s, int* argc, char*** argv, SV* itext)
{
    taint_not("-I");
    if (s[1]) {
        sv_catpv(itext, "-I");
        shell_quote(itext, s + 1);
        // open_preprocessor appends another -I straight after this text, so the space keeps the
        // two apart.
        sv_catpv(itext, " ");
        inc_push(newSVpv(s + 1, 0));
    } else {
        sv_catpv(itext, "-I ");
        if (*argc > 1 && (*argv)[1]) {
            char* dir = (*argv)[1];
            --*argc;
            ++*argv;
            shell_quote(itext, dir);
            sv_catpv(itext, " ");
            inc_push(newSVpv(dir, 0));
        }
    }
}

// -V and -V:name: print the configuration through the Config module.
static char* config_switch(char* s, Intake* in)
{
    push_preamble(newSVpv("use Config qw(myconfig config_vars)", 0));
    // The program itself is empty, so only the preamble lines do any work. The config flag in
    // parse_switches keeps a later argument from replacing this name.
    in->scriptname = "/dev/null";
    // -V:name adds the line "config_vars(qw(name))".
    if (s[1] == ':') {
        SV* line = newSVpv("config_vars(qw(", 0);
        sv_catpv(line, s + 2);
        sv_catpv(line, "))");
        push_preamble(line);
        return nullptr;
    }
    push_preamble(newSVpv("print myconfig(),'@INC: '.\"@INC\\n\"", 0));
    return s + 1;
}

void parse_switches(int argc, char** argv, SV* itext, Intake* in)
{
    in->scriptname = nullptr;
    in->dosearch = false;
    in->from_e = false;
    switch_word = "";   // may point into the arguments of an earlier parse
    bool config = false;
    for (--argc, ++argv; argc > 0; --argc, ++argv) {
        char* s = argv[0];
        // A lone "-" is not a switch but the program name that stands for standard input.
        if (s[0] != '-' || !s[1])
            break;
        // Holds the first switch word as typed, such as "-w", for comparison with the #! line. A
        // second word replaces it with phooey, which check_setid_program rejects, and it stays
        // that way for further words.
        switch_word = *switch_word ? phooey : s;
        ++s;
        while (s) {
            switch (*s) {
            case '0': case 'D': case 'F': case 'M': case 'T': case 'U':
            case 'a': case 'c': case 'd': case 'h': case 'i': case 'l':
            case 'm': case 'n': case 'p': case 's': case 'u': case 'v':
            case 'w':
                s = moreswitches(s);
                // This continues the inner loop, so a null s ends the word and any other value is
                // the next letter.
                continue;
            case 'e':
                e_switch(&argc, &argv);
                s = nullptr;
                continue;
            case 'I':
                command_line_include(s, &argc, &argv, itext);
                s = nullptr;
                continue;
            case 'P':
                taint_not("-P");
                preprocess = true;
                ++s;
                continue;
            case 'S':
                taint_not("-S");
                in->dosearch = true;
                ++s;
                continue;
            case 'V':
                config = true;
                s = config_switch(s, in);
                continue;
            case 'x':
                doextract = true;
                // The rest of the word is a directory, which skip_to_program_start changes to once
                // it has found the #! line.
                if (s[1]) {
                    safefree(cddir);
                    cddir = savepv(s + 1);
                }
                s = nullptr;
                continue;
            case '-':
                // The goto bypasses the loop's own step, so "--" has to be passed over here.
                --argc;
                ++argv;
                goto switches_done;
            case '\0':
                s = nullptr;
                continue;
            default:
                croak("Unrecognized switch: -%s", s);
            }
        }
    }
switches_done:
    if (!config)
        in->scriptname = argc > 0 ? argv[0] : nullptr;
    // argv[0] is still the program name here, if there is one, and its arguments follow.
    in->argc = argc;
    in->argv = argv;
}

// The program is the first argument after the switches, the -e file, or
// standard input ("-").  With -e the argument pointer steps back, so that
// the first remaining argument belongs to @ARGV.
void choose_program_name(Intake* in)
{
    if (e_fp) {
        // The first failure is the one reported: errno is kept before fclose can change it, and an
        // fclose error counts only when the flush was fine. Closing can fail too, so its result is
        // checked.
        int bad = std::fflush(e_fp) != 0 || std::ferror(e_fp);
        int err = errno;
        if (std::fclose(e_fp) != 0 && !bad) {
            bad = 1;
            err = errno;
        }
        // Cleared before the croak, so that remove_e_tmpfile does not close the stream a second
        // time.
        e_fp = nullptr;
        if (bad)
            croak("Can't write to temp file for -e: %s", std::strerror(err));
        // For -e 'print' a b, argv pointed at a with a count of 2; now it points at the print text
        // with a count of 3, and that text fills the slot of a program name.
        --in->argv;
        ++in->argc;
        in->scriptname = e_tmpname;
        in->from_e = true;
    } else if (!in->scriptname) {
        in->scriptname = "-";
    }
}

} // namespace zarn
