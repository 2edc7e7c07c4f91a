// File and process I/O: handles and open, the ARGV iteration with in-place
// editing, close and piped-command status, line input under $/, printing of
// one value, the stat cache behind the file tests, and running commands
// with or without the shell.
#pragma once

#include <cstdio>
#include <sys/stat.h>

#include "support/types.h"

namespace zarn {

// ---- process bookkeeping (fdpid, pidstatus and statusvalue are the
// life cycle's, in driver.h) ----
extern I32 forkprocess ZARN_EXPORT(forkprocess);   // 1 ordinary open, child pid, 0 in a child
extern I32 maxsysfd ZARN_EXPORT(maxsysfd);         // $^F
extern char** Argv ZARN_EXPORT(Argv);              // exec vector, freed by do_execfree
extern char* Cmd ZARN_EXPORT(Cmd);                 // its command copy

// ---- stat cache ----
extern struct stat statcache ZARN_EXPORT(statcache);
extern GV* statgv ZARN_EXPORT(statgv);
extern I32 laststype ZARN_EXPORT(laststype);       // OP_stat or OP_lstat
extern I32 laststatval ZARN_EXPORT(laststatval);   // 0 or -1
extern struct stat statbuf ZARN_EXPORT(statbuf);   // scratch for open and in-place editing

// ---- output settings and the ARGV loop (ors, inplace, rs, defoutgv,
// argvgv are the driver's) ----
extern char* ofs ZARN_EXPORT(ofs);                 // $,
extern STRLEN ofslen ZARN_EXPORT(ofslen);
extern char* ofmt ZARN_EXPORT(ofmt);               // $#, null when unset
extern GV* argvoutgv ZARN_EXPORT(argvoutgv);       // ARGVOUT
extern char* oldname ZARN_EXPORT(oldname);         // file being edited in place (owned)
extern int lastfd ZARN_EXPORT(lastfd);             // descriptor of the in-place output
extern int filemode ZARN_EXPORT(filemode);         // permission bits of the edited file

// ---- handles ----
extern GV* last_in_gv ZARN_EXPORT(last_in_gv);     // handle last read from
bool io_close(IO* io) ZARN_EXPORT(io_close);       // also run when a handle is freed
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

// The bytes already read ahead into a stream's buffer (0 when the stream
// keeps none visible).
STRLEN io_buffered(FILE* fp);

// Whether the stream may be read: probing a write-only stream with getc
// would set its error flag and fail every later write.
bool io_readable(FILE* fp);

} // namespace zarn
