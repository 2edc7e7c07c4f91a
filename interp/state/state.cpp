// The definitions of the interpreter's variables with their initial values
// (the rows of zarn/state/*.def).  The few initial values that are constants of
// an owner (OP_stat, LS_CODE, ...) and the complete COP come from the
// owners' headers; nothing else here depends on them.
#include "state/state.h"

#include "state/ops.h"
#include "compiler/opcode.h"
#include "compiler/toke.h"

namespace zarn {

#define ZARN_STATE(type, name, init) type name = init;
#define ZARN_STATE_ARRAY(type, name, n, init) type name[n] = init;
#define ZARN_PUBLIC(type, name, init) type name = init;
#define ZARN_PUBLIC_ARRAY(type, name, n, init) type name[n] = init;
#define ZARN_LEX(type, name, init, save) type name = init;
#define ZARN_LEX_ARRAY(type, name, n, init, save) type name[n] = init;
#include "zarn/state/all.def"

} // namespace zarn
