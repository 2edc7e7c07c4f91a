// Stand-in for operator overloading (see pending.h): weak, so that the
// owner's definition takes over without an edit here.
#include "support/pending.h"
#include "values/sv.h"

namespace zarn {

// Without overloading no operator is overloaded.
[[gnu::weak]] SV* amagic_call(SV*, SV*, int, int)
{
    return nullptr;
}

} // namespace zarn
