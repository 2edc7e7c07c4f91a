/* A C extension's view of the interpreter: compiled as C against the public
 * header only, linked with libzarn, it builds values through the exported
 * functions and reads them back both through those functions and through
 * the header's own layout of the heads and bodies. */
#include <stdio.h>
#include <string.h>

#include "zarn/zarn.h"

static int failures;

#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                \
        }                                                              \
    } while (0)

static I32 reads;
static I32 counter_value(IV index, SV* sv)
{
    reads++;
    Zarn_sv_setiv(sv, index * 100 + reads);
    return 0;
}

static int text_is(SV* sv, const char* want)
{
    STRLEN len;
    char* s = SvPV(sv, &len);
    return len == strlen(want) && memcmp(s, want, len) == 0;
}

int main(void)
{
    Interpreter* interp = zarn_alloc();
    zarn_construct(interp);
    I32 live = Zarn_sv_count;

    /* Integers: the public flag and the body as the header lays them out. */
    SV* i = Zarn_newSViv(42);
    CHECK(SvTYPE(i) == SVt_IV);
    CHECK(SvIOK(i));
    CHECK(SvIVX(i) == 42);
    CHECK(text_is(i, "42"));
    CHECK(SvPOK(i) && SvTYPE(i) == SVt_PVIV);
    CHECK(strcmp(SvPVX(i), "42") == 0);
    CHECK(SvCUR(i) == 2);

    /* Numbers and their 15-digit text. */
    SV* n = Zarn_newSVnv(0.1);
    CHECK(SvNOK(n) && SvNVX(n) == 0.1);
    CHECK(text_is(n, "0.1"));
    SV* big = Zarn_newSVnv(1e21);
    CHECK(text_is(big, "1e+21"));

    /* Strings, conversion back, append, assignment. */
    SV* s = Zarn_newSVpv("3.5apples", 0);
    CHECK(SvNV(s) == 3.5);
    CHECK(SvIV(s) == 3);
    Zarn_sv_catpvn(s, " and pears", 10);
    CHECK(text_is(s, "3.5apples and pears"));
    SV* copy = Zarn_newSV(0);
    Zarn_sv_setsv(copy, s);
    CHECK(text_is(copy, "3.5apples and pears"));
    CHECK(SvPVX(copy) != SvPVX(s));
    Zarn_sv_inc(copy);
    CHECK(SvNOK(copy) && SvNVX(copy) == 4.5);
    SV* word = Zarn_newSVpv("az", 2);
    Zarn_sv_inc(word);
    CHECK(text_is(word, "ba"));

    /* The constants. */
    CHECK(text_is(&Zarn_sv_yes, "1") && SvIV(&Zarn_sv_yes) == 1);
    CHECK(text_is(&Zarn_sv_no, "") && SvNV(&Zarn_sv_no) == 0.0);
    CHECK(!SvOK(&Zarn_sv_undef));

    /* Hashes and arrays hold one count of what they store. */
    HV* hv = Zarn_newHV();
    SV** slot = Zarn_hv_store(hv, "answer", 6, Zarn_newSViv(42), 0);
    CHECK(slot && SvIV(*slot) == 42);
    SV** got = Zarn_hv_fetch(hv, "answer", 6, 0);
    CHECK(got && *got == *slot);
    CHECK(Zarn_hv_fetch(hv, "question", 8, 0) == NULL);
    CHECK(Zarn_hv_exists(hv, "answer", 6));
    AV* av = Zarn_newAV();
    Zarn_av_push(av, Zarn_newSVpv("first", 0));
    Zarn_av_push(av, Zarn_newSViv(2));
    CHECK(AvFILL(av) == 1);
    CHECK(text_is(AvARRAY(av)[0], "first"));
    SV** second = Zarn_av_fetch(av, -1, 0);
    CHECK(second && SvIV(*second) == 2);

    /* References count their referent. */
    SV* ref = Zarn_newRV(i);
    CHECK(SvROK(ref) && SvRV(ref) == i);
    CHECK(i->sv_refcount == 2);
    CHECK(strcmp(Zarn_sv_reftype(SvRV(ref), 0), "SCALAR") == 0);
    Zarn_sv_free(ref);
    CHECK(i->sv_refcount == 1);

    /* User magic: the extension's function runs on every read. */
    struct ufuncs uf = {counter_value, NULL, 7};
    SV* magical = Zarn_newSV(0);
    Zarn_sv_magic(magical, NULL, 'U', (const char*)&uf, -1);
    CHECK(SvTYPE(magical) == SVt_PVMG);
    CHECK(SvIV(magical) == 701);
    CHECK(SvIV(magical) == 702);
    CHECK(Zarn_mg_find(magical, 'U') != NULL);
    Zarn_sv_free(magical);

    /* Message texts are shared constants. */
    CHECK(strcmp(Zarn_no_modify, "Modification of a read-only value attempted") == 0);
    CHECK(Zarn_fold['A'] == 'a');

    Zarn_sv_free(i);
    Zarn_sv_free(n);
    Zarn_sv_free(big);
    Zarn_sv_free(s);
    Zarn_sv_free(copy);
    Zarn_sv_free(word);
    Zarn_sv_free((SV*)hv);
    Zarn_sv_free((SV*)av);
    CHECK(Zarn_sv_count == live);

    if (failures) {
        fprintf(stderr, "capi: %d check(s) failed\n", failures);
        return 1;
    }
    printf("capi: ok\n");
    return 0;
}
