// The string room's engines, called by several rooms: transliteration,
// join, sprintf, vec assignment, chop/chomp, bitwise string operators and
// the key/value walk of keys, values and hashes in list context.
#pragma once

#include "state/ops.h"
#include "values/sv.h"

namespace zarn {

// Translates sv by the table of the running trans op; returns the count.
I32 do_trans(SV* sv) ZARN_EXPORT(do_trans);

// Joins mark[1] .. *sp with the separator into target.
void do_join(SV* target, SV* del, SV** mark, SV** sp) ZARN_EXPORT(do_join);

// Formats values[1..count-1] by the format values[0] into target.
void do_sprintf(SV* target, I32 count, SV** values) ZARN_EXPORT(do_sprintf);

// Removes the last character of sv (each element of an array or hash);
// target receives the character removed last.
void do_chop(SV* target, SV* sv) ZARN_EXPORT(do_chop);

// Removes a trailing $/ from sv (or each element); returns the count.
I32 do_chomp(SV* sv) ZARN_EXPORT(do_chomp);

// &, ^ or | (by opcode) of two strings into target.
void do_vop(I32 optype, SV* target, SV* left, SV* right) ZARN_EXPORT(do_vop);

// The body of keys, values, rv2hv and padhv in list and scalar context.
OP* do_kv() ZARN_EXPORT(do_kv);

// The unsigned 32-bit value of a number, through a 64-bit signed
// conversion that truncates toward zero (so -1 gives 4294967295).
U32 num_to_u32(NV n);

} // namespace zarn
