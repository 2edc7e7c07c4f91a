// Program entry of both interpreter executables: zarn5.003 and, built with
// ZARN_SETID, the set-id variant zarn.
#include <cstdio>

int main()
{
    std::fputs("zarn: not built yet\n", stderr);
    return 2;
}
