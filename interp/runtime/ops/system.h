// The system rooms' shared idioms (defined in ops/system.cpp): the
// descriptor behind a handle operand, the operands of a list operator, a
// mortal integer and a scalar made a byte buffer of a given size.  Used by
// the socket, IPC, database and control rooms.
#pragma once

#include <vector>

#include "state/ops.h"
#include "runtime/pp.h"
#include "values/gv.h"
#include "values/sv.h"

namespace zarn {

// The descriptor of the handle's stream.  Without one: warns `closed` (a
// format taking the handle's name, or none) under -w when given, sets EBADF
// and gives -1.
int handle_fd(GV* gv, const char* closed);

// The operands of a list operator (those above its mark), copied off the
// stack: converting one may call out and move it.  The stack falls back to
// the mark, so the result is pushed with pp_push(stack_sp, ...).
struct ListOperands {
    std::vector<SV*> arg;   // arg[0] is the first operand
    I32 count;
};
ListOperands list_operands();

// A mortal integer (a number when it does not fit 32 bits).
SV* mortal_int(long long value);

// Makes sv a plain string of exactly `size` bytes, the bytes past its old
// end NUL, and returns its buffer (with one spare byte past the end).
char* sized_buffer(SV* sv, STRLEN size);

// Sets sv to the `size` bytes now in its buffer, a string only, and runs its
// set magic.
void buffer_filled(SV* sv, STRLEN size);

// The undefined value for a failed call, else the target set to the count;
// the convention of the operators that return "count / undefined".
OP* push_count_or_undef(long long count);

// The result of a call that must be true when it succeeds (ioctl, fcntl,
// the IPC …ctl calls): failure (negative) undefined, 0 "0 but true", else
// the number, in the target.
OP* push_true_result(long long rc);

} // namespace zarn
