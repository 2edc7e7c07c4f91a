// The lexer's interpreter-wide state, and weak placeholders for the shell
// path globals it reads, which the runtime will own (a real definition
// elsewhere replaces a weak one at link time).
#include "compiler/toke.h"
#include "compiler/toke_internal.h"

namespace zarn {

SV* linestr;
char* bufptr;
char* oldbufptr;
char* oldoldbufptr;
char* bufend;
FILE* rsfp;
AV* rsfp_filters;
char tokenbuf[TOKENBUF_SIZE];
I32 multi_start;
I32 multi_end;
I32 multi_open;
I32 multi_close;

I32 lex_state = LS_CODE;
I32 lex_defer;
I32 lex_expect;
I32 expect = EX_STATEMENT;
I32 nexttoke;
I32 nexttype[5];
TokenValue nextval[5];
I32 lex_brackets;
char* lex_brackstack;
I32 lex_fakebrack;
I32 lex_formbrack;
I32 lex_casemods;
char* lex_casestack;
I32 lex_dojoin;
I32 lex_starts;
SV* lex_stuff;
SV* lex_repl;
OP* lex_op;
PMOP* lex_inpat;
I32 lex_inwhat;
char* last_uni;
char* last_lop;
I32 last_lop_op;
bool in_my;
SV* subname;
TokenValue yylval;

I32 error_count;
bool preambled;
bool sawi;
I32 sawstudy;
bool sawvec;

I32 lex_brackstack_size;
I32 lex_casestack_size;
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

// Placeholders until the shell helpers of the runtime define them.
__attribute__((weak)) char* cshname = const_cast<char*>("/bin/csh");
__attribute__((weak)) I32 cshlen;

} // namespace zarn
