// The value-model self-check: builds values of every kind through the
// interpreter's own functions, checks what comes back, and reports each
// area on one line, ending with "selfcheck: ok" or the failures.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "compiler/op_build.h"
#include "driver/driver.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"
#include "values/sv.h"

using namespace zarn;

namespace {

// Each Area adds its failures when it is destroyed, so the sum is complete only once the check
// functions have returned.
int total_failures;

// Declared at the top of a check function, it lives until that function returns; its destructor
// then prints the summary, below any FAILED lines.
struct Area {
    const char* name;
    int checks = 0;
    int failures = 0;
    void check(bool ok, const char* what)
    {
        checks++;
        if (!ok) {
            failures++;
            std::printf("  FAILED %s: %s\n", name, what);
        }
    }
    ~Area()
    {
        std::printf("%-12s %2d checks %s\n", name, checks, failures ? "FAILED" : "ok");
        total_failures += failures;
    }
};

// Copies by length, so the result may hold zero bytes and does not change when the value does
// later.
std::string text(SV* sv)
{
    STRLEN len;
    char* s = SvPV(sv, len);
    return std::string(s, len);
}

void conversions()
{
    Area a{"conversions"};
    // The expected texts have at most 15 significant digits: 0.1 stays "0.1", and a third is cut
    // after fifteen 3s.
    struct {
        NV n;
        const char* text;
    } numbers[] = {{0.1, "0.1"}, {1e21, "1e+21"}, {-2.5, "-2.5"}, {1.0 / 3, "0.333333333333333"}};
    for (auto& c : numbers)
        a.check(text(sv_2mortal(newSVnv(c.n))) == c.text, c.text);
    a.check(text(sv_2mortal(newSViv(INT32_MIN))) == "-2147483648", "-2147483648");
    a.check(SvIV(sv_2mortal(newSVpv("  42abc", 0))) == 42, "\"  42abc\" as integer");
    a.check(SvNV(sv_2mortal(newSVpv("1.5e3", 0))) == 1500.0, "\"1.5e3\" as number");
    // 2147483648 is one more than INT32_MAX; the expected result is the wrapped one, 2147483648 -
    // 2**32 = INT32_MIN.
    a.check(SvIV(sv_2mortal(newSVnv(2147483648.0))) == INT32_MIN, "2**31 as integer");
    // Truth goes by the text and not by the number: "00" and "0.0" equal 0 but are true, while "0"
    // is false.
    for (const char* t : {"00", "0.0", " ", "a"})
        a.check(SvTRUE(sv_2mortal(newSVpv(t, 0))), t);
    a.check(!SvTRUE(sv_2mortal(newSVpv("0", 0))), "\"0\" is false");
}

void strings()
{
    Area a{"strings"};
    // Letters and digits carry within their own kind: in "Az" the z becomes a and A becomes B. A
    // carry out of the front adds a character of the first one's kind, so "Zz" gives "AAa". "99"
    // is simply a number.
    struct {
        const char* from;
        const char* to;
    } incs[] = {{"aa", "ab"}, {"Az", "Ba"}, {"zz", "aaa"}, {"a9", "b0"}, {"Zz", "AAa"}, {"99", "100"}};
    for (auto& c : incs) {
        SV* sv = sv_2mortal(newSVpv(c.from, 0));
        sv_inc(sv);
        a.check(text(sv) == c.to, c.from);
    }
    SV* sv = sv_2mortal(newSVpv("hello world", 0));
    // Drops the 6 bytes of "hello ". SvOOK shows that the start was moved, and the append that
    // follows has to work from that moved start.
    sv_chop(sv, SvPVX(sv) + 6);
    a.check(text(sv) == "world" && SvOOK(sv), "chop moves the start");
    sv_catpv(sv, "!");
    a.check(text(sv) == "world!", "append after chop");
    SV* big = sv_2mortal(newSVpv("abcdef", 0));
    // Replaces the 2 bytes at offset 1, "bc", with 3, so the text has to grow by one.
    sv_insert(big, 1, 2, "XYZ", 3);
    a.check(text(big) == "aXYZdef", "insert");
    a.check(sv_cmp(sv_2mortal(newSVpv("ab", 0)), sv_2mortal(newSVpv("abc", 0))) == -1, "compare");
    SV* tmp = sv_2mortal(newSVpv("stolen", 0));
    // Kept so that the check can tell a handed-over buffer from a copy with equal text.
    char* buffer = SvPVX(tmp);
    SV* dst = sv_newmortal();
    sv_setsv(dst, tmp);
    a.check(SvPVX(dst) == buffer && !SvOK(tmp), "assignment steals a temporary's buffer");
}

void containers()
{
    Area a{"containers"};
    AV* av = newAV();
    for (IV i = 0; i < 100; i++)
        av_push(av, newSViv(i));
    SV* first = av_shift(av);
    // av_len is the highest index, not the count: 99 elements remain, so it is 98.
    a.check(SvIV(first) == 0 && av_len(av) == 98, "shift");
    sv_free(first);
    SV** last = av_fetch(av, -1, 0);
    a.check(last && SvIV(*last) == 99, "fetch from the end");
    HV* hv = newHV();
    char key[16];
    for (int i = 0; i < 200; i++) {
        int n = std::snprintf(key, sizeof key, "k%d", i);
        hv_store(hv, key, n, newSViv(i), 0);
    }
    int found = 0;
    // Looks keys up only after all 200 are stored, so entries that moved in a split are tested
    // too.
    for (int i = 0; i < 200; i++) {
        int n = std::snprintf(key, sizeof key, "k%d", i);
        SV** v = hv_fetch(hv, key, n, 0);
        found += v && SvIV(*v) == i;
    }
    a.check(found == 200, "every key found after the buckets split");
    a.check(HvKEYS(hv) == 200, "key count");
    sv_free(av);
    sv_free(hv);
}

void globs()
{
    Area a{"globs"};
    GV* gv = gv_fetchpv("Self::Check::x", GV_ADD, SVt_PV);
    a.check(gv && SvTYPE(gv) == SVt_PVGV, "qualified name makes a glob");
    sv_setiv(GvSV(gv), 7);
    // Without GV_ADD this lookup is not asked to create anything, so getting the same pointer
    // shows that both spellings reach one glob.
    GV* again = gv_fetchpv("Self'Check'x", 0, SVt_PV);
    a.check(again == gv, "' separates packages too");
    a.check(gv_stashpv("Self::Check", 0) == GvSTASH(gv), "the package's stash");
    SV* name = sv_newmortal();
    gv_fullname(name, gv);
    a.check(text(name) == "Self::Check::x", "full name");
}

// Turns variable arguments into the va_list that vmess takes, and copies the text before va_end.
std::string message(const char* pat, ...)
{
    va_list args;
    va_start(args, pat);
    std::string text = vmess(pat, args);
    va_end(args);
    return text;
}

void messages()
{
    Area a{"messages"};
    COP cop{};
    // curcop will point at a local variable, so the old value must be back before this function
    // returns.
    COP* saved = curcop;
    cop.cop_filegv = gv_fetchfile("demo.zu");
    cop.cop_line = 12;
    curcop = &cop;
    a.check(message("%s", "oops") == "oops at demo.zu line 12.\n", "position suffix");
    a.check(message("%d items", 3) == "3 items at demo.zu line 12.\n", "formatted");
    a.check(message("%s", "as is\n") == "as is\n", "a newline ends the text");
    cop.cop_line = 0;
    a.check(message("early") == "early.\n", "line 0: no position");
    std::string name(5000, 'f');
    cop.cop_line = 1;
    cop.cop_filegv = gv_fetchfile(name.c_str());
    a.check(message("x") == "x at " + name + " line 1.\n", "a long file name is not cut");
    curcop = saved;
}

int magic_reads;
// Stores a new value on each call, 10 and then 20, so a read that skipped the hook would show up
// as a repeated number.
int count_reads(SV* sv, MAGIC*)
{
    magic_reads++;
    sv_setiv(sv, magic_reads * 10);
    return 0;
}

void magic()
{
    Area a{"magic"};
    MGVTBL counter = {count_reads, nullptr, nullptr, nullptr, nullptr};
    MGVTBL* saved = magic_vtbls[U8('~')];
    magic_vtbls[U8('~')] = &counter;
    SV* sv = newSV(0);
    sv_magic(sv, nullptr, '~', nullptr, 0);
    a.check(SvGMAGICAL(sv) && SvTYPE(sv) == SVt_PVMG, "get magic attached");
    a.check(SvIV(sv) == 10 && SvIV(sv) == 20, "every read runs the hook");
    // The hook stored an integer, yet SvIOK has to be off again and the get-magic flag back on.
    a.check(SvGMAGICAL(sv) && !SvIOK(sv), "flags restored after the hook");
    // The hook table is local to this function, so the value that uses it is freed before the
    // function ends.
    sv_free(sv);
    magic_vtbls[U8('~')] = saved;
}

// baseline is the number of live values on entry. target and ref are freed before the comparison,
// so only temporaries that were not released could raise the count.
void lifetimes(I32 baseline)
{
    Area a{"lifetimes"};
    SV* target = newSViv(5);
    SV* ref = newRV(target);
    a.check(SvREFCNT(target) == 2, "a reference counts its referent");
    sv_free(ref);
    a.check(SvREFCNT(target) == 1, "and gives the count back");
    sv_free(target);
    for (int i = 0; i < 1000; i++)
        sv_2mortal(newSVpv("temporary", 0));
    FREE_TEMPS();
    a.check(sv_count == baseline, "temporaries are released at free_tmps");
    SV* x = newSV(0);
    sv_free(x);
    // The newSV call inside the check takes x again, which is why x is freed once more below.
    a.check(newSV(0) == x, "heads are reused last freed first");
    sv_free(x);
}

} // namespace

int main()
{
    Interpreter* interp = zarn_alloc();
    zarn_construct(interp);
    // Makes a main stash if zarn_construct left none, before globs() looks up names.
    if (!defstash) {
        defstash = curstash = newHV();
        HvNAME(defstash) = savepv("main");
    }
    conversions();
    strings();
    containers();
    globs();
    messages();
    magic();
    // Releases the temporaries of the earlier areas first. Otherwise they would be counted in the
    // baseline and then freed inside lifetimes, leaving the count below it.
    FREE_TEMPS();
    lifetimes(sv_count);
    std::printf("values in use: %d, in objects: %d\n", static_cast<int>(sv_count), static_cast<int>(sv_objcount));
    if (total_failures) {
        std::printf("selfcheck: %d failure(s)\n", total_failures);
        return 1;
    }
    std::printf("selfcheck: ok\n");
    return 0;
}
