// Stand-ins for operator overloading (see pending.h): weak, so that the
// owner's definitions take over without an edit here.
#include "support/pending.h"
#include "values/sv.h"

namespace zarn {

// Without overloading no operator is overloaded.
[[gnu::weak]] SV* amagic_call(SV*, SV*, int, int)
{
    return nullptr;
}

[[gnu::weak]] bool Gv_AMupdate(HV*)
{
    return false;
}

[[gnu::weak]] U32 amagic_generation = 0;

} // namespace zarn
