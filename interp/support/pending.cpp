// Stand-ins for the handle I/O layer (see pending.h): the least that
// destroying a handle and the message suffix need.  Weak, so that the I/O
// layer's definitions take over without an edit here.
#include <cstdio>

#include "support/pending.h"
#include "values/sv.h"

namespace zarn {

[[gnu::weak]] GV* last_in_gv = nullptr;

// Closes the handle's streams; the standard streams (type '-') stay open.
// Piped commands and their exit status are the I/O layer's.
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
