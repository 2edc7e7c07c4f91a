/* A small extension module, loaded at run time by DynaLoader: built as a
 * shared object against the public header only and linked with nothing of
 * the interpreter, so every Zarn_ symbol below resolves against the
 * executable that loads it. */
#include <string.h>

#include "zarn/zarn.h"

#define ZARNTEST_VERSION "0.01"

/* The argument window of a native call: pops the mark. */
typedef struct {
    I32 ax;     /* stack index of the mark */
    I32 items;
} Args;

static Args args_of(void)
{
    Args a;
    a.ax = *Zarn_markstack_ptr--;
    a.items = (I32)(Zarn_stack_sp - (Zarn_stack_base + a.ax));
    return a;
}

static SV* arg(Args a, I32 i) { return Zarn_stack_base[a.ax + 1 + i]; }

/* Room for n results above the mark; returns the first result slot. */
static SV** results(Args a, I32 n)
{
    SV** sp = Zarn_stack_base + a.ax;
    if (Zarn_stack_max - sp < n)
        sp = Zarn_stack_grow(sp, sp, n);
    return sp + 1;
}

static void return_one(Args a, SV* sv)
{
    SV** out = results(a, 1);
    out[0] = sv;
    Zarn_stack_sp = out;
}

static const char* text_of(SV* sv)
{
    STRLEN len;
    return SvPV(sv, &len);
}

/* ZarnTest::add(LIST): the integer sum. */
static void xs_add(CV* cv)
{
    (void)cv;
    Args a = args_of();
    IV sum = 0;
    for (I32 i = 0; i < a.items; i++)
        sum += SvIV(arg(a, i));
    return_one(a, Zarn_sv_2mortal(Zarn_newSViv(sum)));
}

/* ZarnTest::greet(NAME): "hello, NAME". */
static void xs_greet(CV* cv)
{
    (void)cv;
    Args a = args_of();
    if (a.items != 1)
        Zarn_croak("Usage: ZarnTest::greet(name)");
    SV* out = Zarn_newSVpv("hello, ", 0);
    Zarn_sv_catpv(out, text_of(arg(a, 0)));
    return_one(a, Zarn_sv_2mortal(out));
}

/* ZarnTest::range(N): the list 1 .. N (grows the stack for large N). */
static void xs_range(CV* cv)
{
    (void)cv;
    Args a = args_of();
    IV n = a.items ? SvIV(arg(a, 0)) : 0;
    if (n < 0)
        n = 0;
    SV** out = results(a, (I32)n);
    for (IV i = 0; i < n; i++)
        out[i] = Zarn_sv_2mortal(Zarn_newSViv(i + 1));
    Zarn_stack_sp = out + n - 1;
}

/* ZarnTest::call(CODE, ARGS): calls back into the program in scalar
 * context and returns what the code returned; a die inside passes
 * through this frame to the program's eval. */
static void xs_call(CV* cv)
{
    (void)cv;
    Args a = args_of();
    if (a.items < 1)
        Zarn_croak("Usage: ZarnTest::call(code, ...)");
    SV** sp = Zarn_stack_sp;
    if (Zarn_stack_max - sp < a.items)
        sp = Zarn_stack_grow(sp, sp, a.items);
    if (++Zarn_markstack_ptr == Zarn_markstack_max)
        Zarn_markstack_grow();
    *Zarn_markstack_ptr = (I32)(sp - Zarn_stack_base);
    for (I32 i = 1; i < a.items; i++)
        *++sp = Zarn_stack_base[a.ax + 1 + i];
    Zarn_stack_sp = sp;
    I32 count = zarn_call_sv(arg(a, 0), WANT_SCALAR);
    SV* result = count ? *Zarn_stack_sp : &Zarn_sv_undef;
    return_one(a, Zarn_sv_mortalcopy(result));
}

/* ZarnTest::fail(TEXT): a fatal error raised in native code. */
static void xs_fail(CV* cv)
{
    (void)cv;
    Args a = args_of();
    Zarn_croak("ZarnTest failure: %s", a.items ? text_of(arg(a, 0)) : "(none)");
}

/* ZarnTest::nothing(): returns the empty list. */
static void xs_nothing(CV* cv)
{
    (void)cv;
    Args a = args_of();
    Zarn_stack_sp = Zarn_stack_base + a.ax;
}

/* The module's bootstrap: checks $ZarnTest::VERSION (or the version the
 * caller passes) against the one compiled in, then registers the subs. */
void boot_ZarnTest(CV* cv)
{
    (void)cv;
    Args a = args_of();
    const char* module = a.items ? text_of(arg(a, 0)) : "ZarnTest";
    SV* version = a.items > 1 ? arg(a, 1) : zarn_get_sv("ZarnTest::VERSION", 0);
    if (version && (!SvOK(version) || strcmp(text_of(version), ZARNTEST_VERSION) != 0))
        Zarn_croak("%s object version %s does not match %s.zu $VERSION %s", module, ZARNTEST_VERSION,
                   module, SvOK(version) ? text_of(version) : "(undef)");
    const char* file = "ZarnTest.c";
    Zarn_newXS("ZarnTest::add", xs_add, file);
    Zarn_newXS("ZarnTest::greet", xs_greet, file);
    Zarn_newXS("ZarnTest::range", xs_range, file);
    Zarn_newXS("ZarnTest::call", xs_call, file);
    Zarn_newXS("ZarnTest::fail", xs_fail, file);
    Zarn_newXS("ZarnTest::nothing", xs_nothing, file);
    return_one(a, &Zarn_sv_yes);
}

/* Natives meant for direct installation with dl_install_xsub (under BEGIN,
 * END and ordinary names): each prints that it ran. */
void zarntest_hello(CV* cv)
{
    (void)cv;
    Args a = args_of();
    fputs("native hello\n", stdout);
    return_one(a, &Zarn_sv_yes);
}

void zarntest_bye(CV* cv)
{
    (void)cv;
    Args a = args_of();
    fputs("native bye\n", stdout);
    Zarn_stack_sp = Zarn_stack_base + a.ax;
}
