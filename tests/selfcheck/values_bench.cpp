// Value-model benchmark: the hot operations of scalars against the plain
// C++ way of doing the same work.
//
//   values_bench [N]     N operations per job (default 2,000,000)
//
// Built on request only: cmake --build BUILD --target values_bench.
// Prints one line per job: "<job> <zarn seconds> <baseline seconds>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "runtime/scope.h"
#include "runtime/stack.h"
#include "values/sv.h"

using namespace zarn;

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double seconds(F f)
{
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

long sink;   // printed at the end, so the work cannot be optimised away

void report(const char* job, double zarn, double baseline)
{
    std::printf("%-14s %8.3f %8.3f\n", job, zarn, baseline);
}

// Integer values made and dropped: heads and cells are free-list pops.
void integers(long n)
{
    double z = seconds([&] {
        std::vector<SV*> held(1000);
        for (long i = 0; i < n; i += 1000) {
            for (int j = 0; j < 1000; j++)
                held[j] = newSViv(IV(i + j));
            for (int j = 0; j < 1000; j++) {
                sink += SvIVX(held[j]);
                sv_free(held[j]);
            }
        }
    });
    double b = seconds([&] {
        std::vector<std::unique_ptr<long>> held(1000);
        for (long i = 0; i < n; i += 1000) {
            for (int j = 0; j < 1000; j++)
                held[j] = std::make_unique<long>(i + j);
            for (int j = 0; j < 1000; j++) {
                sink += *held[j];
                held[j].reset();
            }
        }
    });
    report("integers", z, b);
}

// Number to text and text to number.
void conversions(long n)
{
    SV* sv = newSV(0);
    double z = seconds([&] {
        for (long i = 0; i < n; i++) {
            sv_setnv(sv, NV(i) / 8);
            STRLEN len;
            sink += SvPV(sv, len)[0];
            sv_setpv(sv, "12345");
            sink += SvIV(sv);
        }
    });
    char text[32];
    double b = seconds([&] {
        for (long i = 0; i < n; i++) {
            std::snprintf(text, sizeof text, "%.15g", double(i) / 8);
            sink += text[0];
            std::string s = "12345";
            sink += std::strtol(s.c_str(), nullptr, 10);
        }
    });
    sv_free(sv);
    report("conversions", z, b);
}

// Appending short pieces to one string.
void append(long n)
{
    SV* sv = newSVpv("", 0);
    double z = seconds([&] {
        for (long i = 0; i < n; i++)
            sv_catpvn(sv, "abcdefgh", 8);
        sink += SvCUR(sv);
    });
    std::string s;
    double b = seconds([&] {
        for (long i = 0; i < n; i++)
            s.append("abcdefgh", 8);
        sink += long(s.size());
    });
    sv_free(sv);
    report("append", z, b);
}

// Assigning a fresh temporary string: the buffer is taken, not copied.
void assign_temporary(long n)
{
    SV* dst = newSV(0);
    std::string payload(200, 'x');
    double z = seconds([&] {
        for (long i = 0; i < n; i++) {
            SV* tmp = sv_2mortal(newSVpv(payload.data(), STRLEN(payload.size())));
            sv_setsv(dst, tmp);
            if ((i & 127) == 127)
                FREE_TEMPS();
        }
        FREE_TEMPS();
        sink += SvCUR(dst);
    });
    std::string d;
    double b = seconds([&] {
        for (long i = 0; i < n; i++) {
            std::string tmp(payload);
            d = std::move(tmp);
        }
        sink += long(d.size());
    });
    sv_free(dst);
    report("assign-temp", z, b);
}

// The magic string increment against a hand-written one.
void increment(long n)
{
    SV* sv = newSVpv("aa0", 0);
    double z = seconds([&] {
        for (long i = 0; i < n; i++)
            sv_inc(sv);
        sink += SvCUR(sv);
    });
    std::string s = "aa0";
    double b = seconds([&] {
        for (long i = 0; i < n; i++) {
            size_t k = s.size();
            bool carry = true;
            while (carry && k > 0) {
                char& c = s[--k];
                carry = c == '9' || c == 'z' || c == 'Z';
                c = c == '9' ? '0' : c == 'z' ? 'a' : c == 'Z' ? 'A' : char(c + 1);
            }
            if (carry)
                s.insert(s.begin(), s[0] == '0' ? '1' : s[0]);
        }
        sink += long(s.size());
    });
    sv_free(sv);
    report("increment", z, b);
}

} // namespace

int main(int argc, char** argv)
{
    long n = argc > 1 ? std::atol(argv[1]) : 2000000;
    Interpreter* interp = zarn_alloc();
    zarn_construct(interp);
    std::printf("# job           zarn(s) baseline(s)   %ld operations each\n", n);
    integers(n);
    conversions(n);
    append(n);
    assign_temporary(n);
    increment(n);
    std::printf("# checksum %ld\n", sink);
    return 0;
}
