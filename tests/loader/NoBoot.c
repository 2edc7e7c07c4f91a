/* A shared object without a boot_NoBoot function: bootstrap must refuse it. */
#include "zarn/zarn.h"

void noboot_present(CV* cv)
{
    (void)cv;
}
