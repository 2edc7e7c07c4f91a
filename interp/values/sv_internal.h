// Helpers shared by the scalar-value files; not exported.
#pragma once

#include "values/gv.h"
#include "values/sv.h"

namespace zarn {

// A writable empty text for conversions that produce nothing.
char* sv_empty_text();

// sv_undef, sv_no or sv_yes.
bool sv_is_immortal(const SV* sv);

// The running op's name, or null when no op runs.
const char* sv_current_op_name();

// "Can't coerce %s to <what> in %s" for aggregates.
[[noreturn]] void sv_croak_coerce(SV* sv, const char* what);

// The C library's atol/atof as the language uses them (decimal only,
// 32-bit saturation for integers).
IV sv_text_to_iv(const char* s);
NV sv_text_to_nv(const char* s);

// The -w warning "Argument \"%s\" isn't numeric" for sv's text.
void sv_not_a_number(SV* sv);

} // namespace zarn
