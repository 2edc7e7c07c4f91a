/* Checksum::Fnv: a small extension in C, the 32-bit FNV-1a hash.
 *
 *     use Checksum::Fnv qw(fnv1a bucket);
 *     fnv1a(STRING)       the hash as 8 hexadecimal digits
 *     bucket(STRING, N)   the hash modulo N: a stable bucket in 0 .. N-1
 *
 * The shared object is linked with nothing of the interpreter: its Zarn_
 * names resolve against the executable that loads it (zarn5.003, or an
 * embedding program linked as pkg-config says).  Built against an installed
 * interpreter:
 *     mkdir -p auto/Checksum/Fnv
 *     cc -fexceptions -shared -fPIC -o auto/Checksum/Fnv/Fnv.so fnv.c $(pkg-config --cflags zarn)
 * and found by bootstrap as auto/Checksum/Fnv/Fnv.so below a folder of @INC,
 * with Checksum/Fnv.zu below the same or another one. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "zarn/zarn.h"

#define FNV_VERSION "1.00"

/* The argument window of a native call: the mark its caller pushed (popped
 * here) and the number of arguments above it. */
typedef struct {
    I32 ax;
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

/* One result, in the slot above the mark (an argument's slot, never past
 * the top: no room to make). */
static void return_one(Args a, SV* result)
{
    Zarn_stack_base[a.ax + 1] = result;
    Zarn_stack_sp = Zarn_stack_base + a.ax + 1;
}

static uint32_t fnv1a_of(SV* sv)
{
    STRLEN len;
    const unsigned char* s = (const unsigned char*)SvPV(sv, &len);
    uint32_t hash = 2166136261u;
    for (STRLEN i = 0; i < len; i++) {
        hash ^= s[i];
        hash *= 16777619u;
    }
    return hash;
}

static void xs_fnv1a(CV* cv)
{
    (void)cv;
    Args a = args_of();
    if (a.items != 1)
        Zarn_croak("Usage: Checksum::Fnv::fnv1a(string)");
    char hex[9];
    snprintf(hex, sizeof hex, "%08x", (unsigned)fnv1a_of(arg(a, 0)));
    return_one(a, Zarn_sv_2mortal(Zarn_newSVpv(hex, 8)));
}

static void xs_bucket(CV* cv)
{
    (void)cv;
    Args a = args_of();
    if (a.items != 2)
        Zarn_croak("Usage: Checksum::Fnv::bucket(string, count)");
    IV count = SvIV(arg(a, 1));
    if (count < 1)
        Zarn_croak("Checksum::Fnv::bucket: count must be positive, not %ld", (long)count);
    return_one(a, Zarn_sv_2mortal(Zarn_newSViv((IV)(fnv1a_of(arg(a, 0)) % (uint32_t)count))));
}

/* Called by DynaLoader::bootstrap with the module's name and, from
 * `Checksum::Fnv->bootstrap($VERSION)`, the version the .zu file expects: a
 * shared object left from another version is refused, not half-used. */
void boot_Checksum__Fnv(CV* cv)
{
    (void)cv;
    Args a = args_of();
    if (a.items > 1) {
        STRLEN len;
        const char* wanted = SvPV(arg(a, 1), &len);
        if (strcmp(wanted, FNV_VERSION) != 0)
            Zarn_croak("Checksum::Fnv object version %s does not match Checksum/Fnv.zu version %s",
                       FNV_VERSION, wanted);
    }
    Zarn_newXS("Checksum::Fnv::fnv1a", xs_fnv1a, __FILE__);
    Zarn_newXS("Checksum::Fnv::bucket", xs_bucket, __FILE__);
    return_one(a, &Zarn_sv_yes);
}
