// libFuzzer target: sprintf formats and pack/unpack templates.  The input
// before its first NUL is the template, the rest the data: the data is
// unpacked with the template, the values packed again and formatted, and
// pack and sprintf also get a list of edge values.
#include "fuzz_interp.h"

namespace {

const char* const PROGRAM = R"(
my @edge = (0, -1, 1.5, 2**31, -2**31, 2**32, 2**63, 1e308, -1e308, "", "abc", "9" x 40, undef, \1);
sub probe {
    my @v = unpack($a, $b);
    my $p = pack($a, @v);
    my @w = unpack($a, $p);
    my $q = pack($a, @edge);
    my $s = sprintf($a, @v);
    my $t = sprintf($a, @edge);
    my $u = sprintf($b, @edge);
}
)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_probe(PROGRAM, data, size);
}
