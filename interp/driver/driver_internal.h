// Helpers shared by the driver's own files; nothing here is exported.
#pragma once

#include <sys/stat.h>

#include "driver/driver.h"

namespace zarn {

// The program stream from opening until the lexer takes it as rsfp
// (lex_start clears rsfp).
extern FILE* program_stream;

// zarn_call_sv for BEGIN and END blocks: an exit inside reaches calllist
// instead of becoming "Callback called exit".
I32 call_block_sv(SV* sv, I32 flags);

// Marks a region that catches the interpreter's exits (zarn_parse, zarn_run,
// calllist, calls under CALL_EVAL, main, and tests that catch JumpOut).
// my_exit throws only inside one; outside any (an embedding program calling
// in after the run, a bare test process) it prints nothing more and ends
// the process with the status.
extern int exit_handlers;
struct ExitHandler {
    ExitHandler() { ++exit_handlers; }
    ~ExitHandler() { --exit_handlers; }
    ExitHandler(const ExitHandler&) = delete;
    ExitHandler& operator=(const ExitHandler&) = delete;
};

// Pushes a directory (a new scalar, owned by @INC) on @INC.
void inc_push(SV* dir);

// The debugger's globals in package DB (first -d).
void setup_debugger_globals();

// Parse-time steps of the life cycle that intake calls.
void create_main_package();
void build_include_path();
void create_standard_handles();
void create_runtime_symbols(int argc, char** argv, char** env);
void taint_startup_values();

// Makes name the file of the statement being compiled (messages, __FILE__).
void set_program_file(const char* name);
// The set-id check reads the #! line itself: it counts as line 1.
void count_program_line();

// May the real (effective = false) or effective ids read, write or run the
// file?  bit is S_IRUSR, S_IWUSR or S_IXUSR.
bool may_access(const struct stat& st, unsigned bit, bool effective);

} // namespace zarn
