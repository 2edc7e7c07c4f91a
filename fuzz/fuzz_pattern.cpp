// libFuzzer target: the pattern compiler and matcher.  The input before its
// first NUL is a pattern, the rest a subject; the pattern is compiled with
// and without flags and matched (list and global matches, a substitution,
// split), and an alarm stops a match that would run away.
#include "fuzz_interp.h"

namespace {

const char* const PROGRAM = R"(
sub probe {
    alarm 2;
    my @m = ($b =~ /$a/);
    my @g = ($b =~ /$a/gi);
    my $s = $b; $s =~ s/$a/<$&>/gm;
    my @f = split /$a/, $b, 5;
    my $x = ($b =~ /$a/sx) ? "$`|$&|$'" : "";
    alarm 0;
}
$SIG{ALRM} = sub { die "runaway\n" };
)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_probe(PROGRAM, data, size);
}
