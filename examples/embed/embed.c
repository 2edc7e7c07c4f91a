/* embed: runs a Zarn program inside a C program, then calls one of the
 * subroutines it defined.
 *
 *     embed PROGRAM SUB [ARG...]
 *
 * runs PROGRAM (its main part and END blocks, as zarn5.003 would), calls
 * SUB(ARG...) in list context and prints each value it returns on a line
 * of its own.  A die inside SUB is caught: the message goes to standard
 * error and the status is 1.
 *
 * Built against an installed interpreter:
 *     cc -fexceptions -c embed.c $(pkg-config --cflags zarn)
 *     cc -o embed embed.o $(pkg-config --libs zarn)
 * pkg-config's link line exports the interpreter's names (-rdynamic and the
 * whole archive), so the program may `use` modules that load extensions. */
#include <stdio.h>

#include "zarn/zarn.h"

static const char* text(SV* sv)
{
    STRLEN len;
    return SvPV(sv, &len);
}

/* Registers the natives linked into this program before the program is
 * compiled: here only DynaLoader's own, which `use` of an extension module
 * needs to load the module's shared object. */
static void xsinit(void)
{
    Zarn_newXS("DynaLoader::boot_DynaLoader", Zarn_boot_DynaLoader, __FILE__);
}

/* Calls name(args...) in list context, catching a die; prints the values. */
static int call_and_print(const char* name, char** args)
{
    I32 count = zarn_call_argv(name, WANT_LIST | CALL_EVAL, args);
    SV** first = Zarn_stack_sp - count + 1;
    for (I32 i = 0; i < count; i++)
        printf("%s\n", SvOK(first[i]) ? text(first[i]) : "(undef)");
    Zarn_stack_sp -= count;

    SV* error = zarn_get_sv("@", 0);
    if (error && SvOK(error) && *text(error)) {
        fflush(stdout);
        fprintf(stderr, "embed: %s died: %s", name, text(error));
        return 1;
    }
    return 0;
}

int main(int argc, char** argv, char** env)
{
    if (argc < 3) {
        fprintf(stderr, "usage: embed PROGRAM SUB [ARG...]\n");
        return 2;
    }
    Interpreter* zarn = zarn_alloc();
    if (!zarn) {
        fprintf(stderr, "embed: out of memory\n");
        return 1;
    }
    zarn_construct(zarn);

    /* The interpreter's command line: the program name and the file. */
    char* command[] = {argv[0], argv[1], NULL};
    int status = zarn_parse(zarn, xsinit, 2, command, env);
    if (status == 0)
        status = zarn_run(zarn);
    fflush(stdout);
    if (status == 0 && !zarn_get_cv(argv[2], 0)) {
        fprintf(stderr, "embed: %s defines no subroutine %s\n", argv[1], argv[2]);
        status = 1;
    }
    if (status == 0)
        status = call_and_print(argv[2], argv + 3);

    zarn_destruct(zarn);
    zarn_free(zarn);
    return status;
}
