// The hooks of the special variables, globs, %ENV, %SIG, ties and the
// debugger's line hash, and the signal catcher.
#pragma once

#include "state/state.h"
#include "values/mg.h"
#include "values/regexp.h"

namespace zarn {

// Special variables (type NUL).
int magic_get(SV* sv, MAGIC* mg) ZARN_EXPORT(magic_get);
int magic_set(SV* sv, MAGIC* mg) ZARN_EXPORT(magic_set);
U32 magic_len(SV* sv, MAGIC* mg) ZARN_EXPORT(magic_len);
int magic_getglob(SV* sv, MAGIC* mg) ZARN_EXPORT(magic_getglob);
int magic_setglob(SV* sv, MAGIC* mg) ZARN_EXPORT(magic_setglob);
int magic_setenv(SV* sv, MAGIC* mg) ZARN_EXPORT(magic_setenv);
int magic_clearenv(SV* sv, MAGIC* mg) ZARN_EXPORT(magic_clearenv);
int magic_setamagic(SV* sv, MAGIC* mg) ZARN_EXPORT(magic_setamagic);
int magic_setdbline(SV* sv, MAGIC* mg) ZARN_EXPORT(magic_setdbline);
int magic_setsig(SV* sv, MAGIC* mg) ZARN_EXPORT(magic_setsig);

// Ties (magic_tie.cpp); magic_nextpack and magic_existspack are declared
// with the generic drivers.
int magic_getpack(SV* sv, MAGIC* mg) ZARN_EXPORT(magic_getpack);
int magic_setpack(SV* sv, MAGIC* mg) ZARN_EXPORT(magic_setpack);
int magic_clearpack(SV* sv, MAGIC* mg) ZARN_EXPORT(magic_clearpack);
int magic_wipepack(SV* sv, MAGIC* mg) ZARN_EXPORT(magic_wipepack);
extern MGVTBL vtbl_pack ZARN_EXPORT(vtbl_pack);
extern MGVTBL vtbl_packelem ZARN_EXPORT(vtbl_packelem);

extern MGVTBL vtbl_sv ZARN_EXPORT(vtbl_sv);
extern MGVTBL vtbl_glob ZARN_EXPORT(vtbl_glob);
extern MGVTBL vtbl_env ZARN_EXPORT(vtbl_env);
extern MGVTBL vtbl_envelem ZARN_EXPORT(vtbl_envelem);
extern MGVTBL vtbl_amagic ZARN_EXPORT(vtbl_amagic);
extern MGVTBL vtbl_amagicelem ZARN_EXPORT(vtbl_amagicelem);
extern MGVTBL vtbl_dbline ZARN_EXPORT(vtbl_dbline);
extern MGVTBL vtbl_sig ZARN_EXPORT(vtbl_sig);
extern MGVTBL vtbl_sigelem ZARN_EXPORT(vtbl_sigelem);

// The tie, untie and tied operators (magic_tie.cpp; the opcode table
// declares them too).
OP* pp_tie() ZARN_EXPORT(pp_tie);
OP* pp_untie() ZARN_EXPORT(pp_untie);
OP* pp_tied() ZARN_EXPORT(pp_tied);

// Signals (magic_sig.cpp).
I32 whichsig(const char* name) ZARN_EXPORT(whichsig);
void sighandler(int sig) ZARN_EXPORT(sighandler);
extern const char* const sig_name[] ZARN_EXPORT(sig_name);
// The value of sig_pending while a signal waits: all bits set, so that the
// run loop tests the next op's address against the flag (as an unsigned
// word) and sees the end of the thread and a waiting signal in one compare.
constexpr int SIGNAL_WAITING = -1;

// Runs the handlers of the signals that arrived since the last safe point
// (the run loop, the matcher and blocking calls call this when sig_pending
// is set).
void run_deferred_signal();
// The safe point itself: one flag test, the handlers only when one is due.
inline void deferred_signal_check()
{
    if (sig_pending)
        run_deferred_signal();
}

} // namespace zarn
