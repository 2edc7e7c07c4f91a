// A debugging aid: prints op trees so that tests can see what the compiler
// built. Not reachable from the programs' switches.
#pragma once

#include <string>

#include "state/ops.h"

namespace zarn {

// The tree under `root`, one op per line, children indented by two blanks:
//   name [flag names] p=0xNN (detail)
std::string op_dump_tree(OP* root) ZARN_EXPORT(op_dump_tree);

// The execution thread from `start`, one op per line in the order the run
// loop would meet them; each op is listed once, and the other successor of
// a branching op (and/or, cond_expr, loops, grep) is shown as "-> #n".
std::string op_dump_exec(OP* start) ZARN_EXPORT(op_dump_exec);

// The names along op_next from `start`, separated by blanks (branches not
// followed): a compact form for assertions.
std::string op_dump_thread(OP* start) ZARN_EXPORT(op_dump_thread);

// One op's line (without indentation or numbering).
std::string op_dump_line(OP* o) ZARN_EXPORT(op_dump_line);

} // namespace zarn
