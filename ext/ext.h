/* What the extensions shipped with the interpreter share around the public
 * header: the argument window of a native call, its results, and the
 * definition of a module's constants as subroutines whose values come from
 * the host's headers when the extension is compiled. */
#ifndef ZARN_EXT_H
#define ZARN_EXT_H

#include <stdio.h>
#include <string.h>

#include "zarn/zarn.h"

/* The argument window of a native call: pops the mark. */
typedef struct {
    I32 ax;      /* stack index of the mark */
    I32 items;
} XsArgs;

static inline XsArgs xs_args(void)
{
    XsArgs a;
    a.ax = *Zarn_markstack_ptr--;
    a.items = (I32)(Zarn_stack_sp - (Zarn_stack_base + a.ax));
    return a;
}

static inline SV* xs_arg(XsArgs a, I32 i) { return Zarn_stack_base[a.ax + 1 + i]; }

/* Room for n results above the mark; returns the first result slot. */
static inline SV** xs_results(XsArgs a, I32 n)
{
    SV** sp = Zarn_stack_base + a.ax;
    if (Zarn_stack_max - sp < n)
        sp = Zarn_stack_grow(sp, sp, n);
    return sp + 1;
}

/* Ends the call with the n results written from xs_results(a, n). */
static inline void xs_return(XsArgs a, I32 n) { Zarn_stack_sp = Zarn_stack_base + a.ax + n; }

static inline void xs_return_one(XsArgs a, SV* sv)
{
    xs_results(a, 1)[0] = sv;
    xs_return(a, 1);
}

static inline void xs_return_undef(XsArgs a) { xs_return_one(a, &Zarn_sv_undef); }

/* A mortal integer: a number when it does not fit the language's 32 bits. */
static inline SV* xs_mortal_int(long long v)
{
    if (v >= -2147483647LL - 1 && v <= 2147483647LL)
        return Zarn_sv_2mortal(Zarn_newSViv((IV)v));
    return Zarn_sv_2mortal(Zarn_newSVnv((NV)v));
}

static inline SV* xs_mortal_bytes(const void* p, size_t len)
{
    return Zarn_sv_2mortal(Zarn_newSVpv((const char*)p, (STRLEN)len));
}

/* The usage croak of a call with the wrong number of operands. */
static inline void xs_usage(XsArgs a, I32 min, I32 max, const char* usage)
{
    if (a.items < min || a.items > max)
        Zarn_croak("Usage: %s", usage);
}

/* One constant of a module: its name and the value the header gives. */
typedef struct {
    const char* name;
    long long value;
} XsConstant;

#define XS_CONSTANT(name) { #name, (long long)(name) }

/* An export list of the package (list is "EXPORT" or "EXPORT_OK"), made
 * when missing. */
static inline AV* xs_export_list(const char* package, const char* list)
{
    char name[256];
    snprintf(name, sizeof name, "%s::%s", package, list);
    return zarn_get_av(name, 1);
}

static inline AV* xs_exports(const char* package) { return xs_export_list(package, "EXPORT"); }

/* Defines each constant of the table as a subroutine without operands of
 * package `package` and appends its name to the package's export list
 * `list`. */
static inline void xs_define_constants(const char* package, const char* list,
                                       const XsConstant* table, size_t n)
{
    SV* code = Zarn_sv_2mortal(Zarn_newSVpv("package ", 0));
    Zarn_sv_catpv(code, package);
    Zarn_sv_catpv(code, ";\n");
    AV* exports = xs_export_list(package, list);
    for (size_t i = 0; i < n; i++) {
        char line[160];
        snprintf(line, sizeof line, "sub %s () { %lld }\n", table[i].name, table[i].value);
        Zarn_sv_catpv(code, line);
        Zarn_av_push(exports, Zarn_newSVpv(table[i].name, 0));
    }
    zarn_eval_sv(code, CALL_DISCARD);
}

/* Defines a constant whose value is a byte string (a packed address). */
static inline void xs_define_bytes(const char* package, const char* name, const void* bytes,
                                   size_t len)
{
    SV* code = Zarn_sv_2mortal(Zarn_newSVpv("package ", 0));
    Zarn_sv_catpv(code, package);
    Zarn_sv_catpv(code, "; sub ");
    Zarn_sv_catpv(code, name);
    Zarn_sv_catpv(code, " () { \"");
    for (size_t i = 0; i < len; i++) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", ((const unsigned char*)bytes)[i]);
        Zarn_sv_catpv(code, hex);
    }
    Zarn_sv_catpv(code, "\" }\n");
    Zarn_av_push(xs_exports(package), Zarn_newSVpv(name, 0));
    zarn_eval_sv(code, CALL_DISCARD);
}

/* Registers the native functions of a module, exporting each. */
typedef struct {
    const char* name;   /* without the package */
    void (*fn)(CV*);
} XsFunction;

static inline void xs_define_functions(const char* package, const XsFunction* table, size_t n,
                                       const char* file)
{
    AV* exports = xs_exports(package);
    for (size_t i = 0; i < n; i++) {
        char full[256];
        snprintf(full, sizeof full, "%s::%s", package, table[i].name);
        Zarn_newXS(full, table[i].fn, file);
        Zarn_av_push(exports, Zarn_newSVpv(table[i].name, 0));
    }
}

#define XS_COUNT(table) (sizeof(table) / sizeof((table)[0]))

#endif
