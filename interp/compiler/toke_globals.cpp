// The lexer's own bookkeeping of loop variables and filters, which only the
// lexer reads (its shared variables are rows of state/lexer.def).
#include "compiler/toke.h"
#include "compiler/toke_internal.h"

namespace zarn {

I32 filter_debug;
bool in_my_loop_variable;
bool loop_variable_pending;
PadOffset loop_variable_slot;
LoopScope loop_scopes[LOOP_SCOPE_MAX];
I32 loop_scope_count;
I32 loop_scope_base;
LoopScope loop_scope_closing;
bool loop_scope_closing_pending;
I32 for_paren_depth = -1;
I32 for_init_seen;
I32 for_name_fill;

} // namespace zarn
