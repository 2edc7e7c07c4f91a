/* An embedding program in plain C: it runs a program through the life cycle,
 * then calls the subroutines the program defined, with arguments, in scalar
 * and list context, reads a variable the program set and evaluates code that
 * dies inside an eval.  It prints "embed: ok" when every value is right. */
#include <stdio.h>
#include <string.h>

#include "zarn/zarn.h"

static int failures;

static void check(int ok, const char* what)
{
    if (!ok) {
        printf("FAIL: %s\n", what);
        failures++;
    }
}

/* The calling convention: a mark below the arguments, the arguments above it. */
static void push_args(int n, SV** args)
{
    SV** sp = Zarn_stack_sp;
    if (++Zarn_markstack_ptr == Zarn_markstack_max)
        Zarn_markstack_grow();
    *Zarn_markstack_ptr = (I32)(sp - Zarn_stack_base);
    if (Zarn_stack_max - sp < n)
        sp = Zarn_stack_grow(sp, sp, n);
    for (int i = 0; i < n; i++)
        *++sp = args[i];
    Zarn_stack_sp = sp;
}

static const char* text(SV* sv)
{
    STRLEN len;
    return SvPV(sv, &len);
}

int main(int argc, char** argv, char** env)
{
    (void)argc;
    (void)argv;
    Interpreter* interp = zarn_alloc();
    zarn_construct(interp);
    char* args[] = {"embed", "-e",
                    "sub add { my ($x, $y) = @_; return $x + $y }\n"
                    "sub pair { return ($_[0] . 'x', $_[0] . 'y') }\n"
                    "$greeting = 'hello';\n",
                    NULL};
    check(zarn_parse(interp, NULL, 3, args, env) == 0, "parse");
    check(zarn_run(interp) == 0, "run");

    SV* two[2] = {Zarn_sv_2mortal(Zarn_newSViv(40)), Zarn_sv_2mortal(Zarn_newSViv(2))};
    push_args(2, two);
    I32 n = zarn_call_pv("add", WANT_SCALAR);
    check(n == 1, "add returns one value");
    check(SvIV(*Zarn_stack_sp) == 42, "add(40, 2) is 42");
    Zarn_stack_sp -= n;

    SV* one[1] = {Zarn_sv_2mortal(Zarn_newSVpv("a", 1))};
    push_args(1, one);
    n = zarn_call_pv("pair", WANT_LIST);
    check(n == 2, "pair returns two values");
    check(n == 2 && strcmp(text(Zarn_stack_sp[-1]), "ax") == 0, "first value of pair");
    check(n == 2 && strcmp(text(Zarn_stack_sp[0]), "ay") == 0, "second value of pair");
    Zarn_stack_sp -= n;

    SV* greeting = zarn_get_sv("main::greeting", 0);
    check(greeting && strcmp(text(greeting), "hello") == 0, "$greeting read back");

    SV* code = Zarn_sv_2mortal(Zarn_newSVpv("die qq{stop\\n}; 1", 0));
    n = zarn_eval_sv(code, WANT_SCALAR);   /* entereval catches the die itself */
    Zarn_stack_sp -= n;
    SV* err = zarn_get_sv("@", 0);
    check(err && strcmp(text(err), "stop\n") == 0, "$@ after a dying eval");

    zarn_destruct(interp);
    zarn_free(interp);
    if (failures)
        return 1;
    printf("embed: ok\n");
    return 0;
}
