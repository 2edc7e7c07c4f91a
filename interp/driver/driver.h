// The interpreter driver: command-line switches, program intake, set-id
// validation and the life cycle of the one interpreter.  All state here is
// interpreter-wide and exported, so extensions and embedders see it too.
#pragma once

#include <cstdio>

#include "state/state.h"
#include "support/callflags.h"
#include "support/types.h"

namespace zarn {

// The handle of the life-cycle functions is only a token: one interpreter
// per process, its state in the globals below.
struct Interpreter {
    char unused;
};

#include "zarn/export_cxx.h"
#include "zarn/api_driver.def"
#include "zarn/export_end.h"

// ---- switches and intake ----
void print_usage(const char* name);
[[noreturn]] void print_version();
[[noreturn]] void end_run_after_switch();
void record_ids();

// What the switch loop leaves for the rest of zarn_parse: the program name
// and the arguments that follow it (argv[0] is the program's own slot).
struct Intake {
    const char* scriptname;
    bool dosearch;      // -S
    bool from_e;        // program text in the -e temporary file
    int argc;
    char** argv;
};
void parse_switches(int argc, char** argv, SV* itext, Intake* in);
void choose_program_name(Intake* in);
void locate_and_open_program(Intake* in, SV* itext);
void check_setid_program(const char* sw, const char* name);
void skip_to_program_start();

// What only the set-id executable has: where it hands programs over, whom
// it alarms, and (test builds only) a pause before validation.  Null in
// the ordinary interpreter, which validates nothing.
struct SetidConfig {
    const char* handover_dir;      // holds zarn<patchlevel>
    const char* mail_command;      // run as "<mail_command> root"
    void (*before_validation)();
};
extern const SetidConfig* setid_config;

// Closes a program stream: a -P pipeline is waited for, a file closed.
int close_program_stream(FILE* fp);

// Removes the -e temporary file (closing it first when still open).
void remove_e_tmpfile();

// Single-quotes text for /bin/sh, so that it reaches the command as one word.
void shell_quote(SV* out, const char* text);

} // namespace zarn
