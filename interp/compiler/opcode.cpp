// The five opcode tables, expanded from opcode.def.
#include "compiler/opcode.h"

namespace zarn {

// Each table takes one column of the same rows, in enum order, so one opcode indexes all five.
const char* const op_name[] = {
#define OPCODE(name, desc, pp, ck, flags, operands) #name,
#include "compiler/opcode.def"
#undef OPCODE
};

const char* const op_desc[] = {
#define OPCODE(name, desc, pp, ck, flags, operands) desc,
#include "compiler/opcode.def"
#undef OPCODE
};

// op_new copies the entry into the node, so a changed entry misses nodes already built.
PPADDR ppaddr[] = {
#define OPCODE(name, desc, pp, ck, flags, operands) pp,
#include "compiler/opcode.def"
#undef OPCODE
};

// free_contents also compares entries with ck_ftst to recognise file tests that may hold a glob.
CHECKADDR check[] = {
#define OPCODE(name, desc, pp, ck, flags, operands) ck,
#include "compiler/opcode.def"
#undef OPCODE
};

// Trait letters such as 'v' add no bits here; op_traits keeps those.
const U32 opargs[] = {
#define OPCODE(name, desc, pp, ck, flags, operands) opargs_word(flags, operands),
#include "compiler/opcode.def"
#undef OPCODE
};


} // namespace zarn
