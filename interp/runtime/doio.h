// File and process I/O: handles and open, the ARGV iteration with in-place
// editing, close and piped-command status, line input under $/, printing of
// one value, the stat cache behind the file tests, and running commands
// with or without the shell.
#pragma once

#include <cstdio>
#include <sys/stat.h>

#include "state/state.h"
#include "support/types.h"
#include "values/io.h"
#include "values/sv.h"

namespace zarn {

// ---- handles ----
bool do_open(GV* gv, const char* name, I32 len, bool as_raw, int rawmode, int rawperm,
             FILE* supplied_fp) ZARN_EXPORT(do_open);
FILE* nextargv(GV* gv) ZARN_EXPORT(nextargv);
void do_pipe(SV* sv, GV* rgv, GV* wgv) ZARN_EXPORT(do_pipe);
bool do_close(GV* gv, bool is_explicit) ZARN_EXPORT(do_close);
bool do_eof(GV* gv) ZARN_EXPORT(do_eof);
long do_tell(GV* gv) ZARN_EXPORT(do_tell);
bool do_seek(GV* gv, long pos, int whence) ZARN_EXPORT(do_seek);
bool do_print(SV* sv, FILE* fp) ZARN_EXPORT(do_print);
char* sv_gets(SV* sv, FILE* fp, I32 append) ZARN_EXPORT(sv_gets);

// ---- stat cache: both use the current op and the argument stack ----
I32 my_stat() ZARN_EXPORT(my_stat);
I32 my_lstat() ZARN_EXPORT(my_lstat);

// ---- commands ----
bool do_exec(const char* cmd) ZARN_EXPORT(do_exec);
bool do_aexec(SV* really, SV** mark, SV** sp) ZARN_EXPORT(do_aexec);
void do_execfree() ZARN_EXPORT(do_execfree);
FILE* my_popen(const char* cmd, const char* mode) ZARN_EXPORT(my_popen);
I32 my_pclose(FILE* ptr) ZARN_EXPORT(my_pclose);
I32 wait4pid(int pid, int* statusp, int flags) ZARN_EXPORT(wait4pid);
void pidgone(int pid, int status) ZARN_EXPORT(pidgone);

// Writes out every stream before the process forks or execs, so that
// buffered output is neither lost nor written twice.
void flush_before_fork();

// Remembers errno as the reason a write on the stream failed, for the
// report at the end of the program.
void note_write_error(FILE* fp);

// At the end of the program: writes out what every handle still buffers,
// reporting each that fails with the handle's name and the error.  Returns
// the exit status: the program's, or when output was lost and the program
// meant to succeed, the first error's number.
U32 flush_output_at_exit(U32 status);

// The bytes already read ahead into a stream's buffer (0 when the stream
// keeps none visible).
STRLEN io_buffered(FILE* fp);

// Whether the stream may be read: probing a write-only stream with getc
// would set its error flag and fail every later write.
bool io_readable(FILE* fp);

} // namespace zarn
