// The usage text of -h and the version banner of -v.
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "support/diag.h"

namespace zarn {

// Only prints and then returns, unlike print_version, so a caller that wants the run to stop after
// the text has to call end_run_after_switch itself.
void print_usage(const char* name)
{
    // Entries carry no newline or indent, since the loop below adds both. They are printed through
    // "%s", so a percent sign in one would come out literally; only C escapes apply, and "\\0"
    // shows as \0.
    static const char* const lines[] = {
        "-0[octal]       specify record separator (\\0, if no argument)",
        "-a              autosplit mode with -n or -p (splits $_ into @F)",
        "-c              check syntax only (runs BEGIN and END blocks)",
        "-d[:debugger]   run scripts under debugger",
        "-D[number/list] set debugging flags (argument is a bit mask or flags)",
        "-e 'command'    one line of script. Several -e's allowed. Omit [programfile].",
        "-F/pattern/     split() pattern for autosplit (-a). The //'s are optional.",
        "-i[extension]   edit <> files in place (make backup if extension supplied)",
        "-Idirectory     specify @INC/#include directory (may be used more then once)",
        "-l[octal]       enable line ending processing, specifies line teminator",
        "-[mM][-]module.. executes `use/no module...' before executing your script.",
        "-n              assume 'while (<>) { ... }' loop arround your script",
        "-p              assume loop like -n but print line also like sed",
        "-P              run script through C preprocessor before compilation",
        "-s              enable some switch parsing for switches after script name",
        "-S              look for the script using PATH environment variable",
        "-T              turn on tainting checks",
        "-u              dump core after parsing script",
        "-U              allow unsafe operations",
        "-v              print version number and patchlevel of zarn",
        "-V[:variable]   print zarn configuration information",
        "-w              TURN WARNINGS ON FOR COMPILATION OF YOUR SCRIPT.",
        "-x[directory]   strip off text before #!zarn line and perhaps cd to directory",
    };
    std::printf("\nUsage: %s [switches] [--] [programfile] [arguments]", name);
    for (const char* line : lines)
        std::printf("\n  %s", line);
    // The loop writes a newline before each entry, not after it, so the last one still needs its
    // line ended.
    std::fputs("\n", stdout);
}

// Does not come back to its caller: the last step leaves through my_exit with status 0.
void print_version()
{
    // The pieces up to " EMBED" form a single output line, because none of them ends with a
    // newline.
    std::printf("\nThis is zarn, version %s", patchlevel);
    std::fputs(" with", stdout);
    std::fputs(" EMBED", stdout);
    std::printf("\n\tbuilt under %s", "linux");
    std::printf(" at %s %s", "Jun 27 1996", "22:00:07");
    std::fputs("\n\t+ suidzarn security patch", stdout);
    // The adjacent literals join into one string, and fputs adds no newline, so the blank line at
    // the end comes from the final "\n\n".
    std::fputs("\n\nTo report a problem, send the smallest program that shows it, the command line"
               "\nyou used and the exact messages it printed to whoever installed this interpreter."
               "\n\nThe language, its switches and its library are described in the documentation"
               "\nshipped with the interpreter; \"zarn -h\" lists the switches.\n\n",
               stdout);
    end_run_after_switch();
}

// -h and -v end the run through my_exit, as exit does: an embedding
// program (or a fuzz target compiling a program whose #! line asks for
// them) gets control back from zarn_parse instead of losing its process.
void end_run_after_switch()
{
    remove_e_tmpfile();
    // In an embedding program the process may live on after the run, so buffered text cannot wait
    // for process exit to be written.
    std::fflush(stdout);
    // Must be set before my_exit, as nothing after that call runs.
    switch_ended_run = true;
    my_exit(0);
}

} // namespace zarn
