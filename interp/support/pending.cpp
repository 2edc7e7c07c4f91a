// Weak placeholders for state and entry points owned by handle I/O (see pending.h).  Each is replaced,
// without any edit here, by the strong definition of its owner.
#include <cstdio>
#include <cstdlib>

#include "runtime/stack.h"
#include "support/diag.h"
#include "support/pending.h"
#include "values/sv.h"

namespace zarn {

[[gnu::weak]] GV* last_in_gv = nullptr;

// Without the I/O layer a handle's streams are closed directly; standard
// streams (type '-') stay open.
[[gnu::weak]] bool io_close(IO* io)
{
    bool ok = true;
    if (IoTYPE(io) != '-') {
        if (IoOFP(io) && IoOFP(io) != IoIFP(io))
            ok = std::fclose(IoOFP(io)) == 0;
        if (IoIFP(io))
            ok = std::fclose(IoIFP(io)) == 0 && ok;
    }
    IoOFP(io) = IoIFP(io) = nullptr;
    IoTYPE(io) = ' ';
    return ok;
}

} // namespace zarn
