// Pattern-engine benchmark.
//
//   regex_bench generate FILE MEGABYTES   write the test text (deterministic)
//   regex_bench rare FILE [off]           count the matches of a pattern around a rare
//                                          literal in the whole file, as one subject;
//                                          "off" strips the compiled prefilter facts first
//   regex_bench grep FILE PATTERN [off]   count the lines that match, like grep -c
//
// Prints one line "<job> <prefilters> <matches> <seconds> <MB/s>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "regex/regcomp.h"
#include "runtime/stack.h"
#include "support/alloc.h"
#include "values/sv.h"

using namespace zarn;

namespace {

const char* const words[] = {"the",     "request", "server", "client", "value",   "table",  "error",
                             "warning", "session", "cache",  "index",  "timeout", "record", "user",
                             "update",  "commit",  "status", "token",  "buffer",  "stream", "thread"};

std::string read_file(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::perror(path);
        std::exit(2);
    }
    std::string data;
    char chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data.append(chunk, n);
    std::fclose(f);
    return data;
}

// Log-like lines; one line in 20000 holds "Zebrafish-<digits>", one in 40
// is an "ERROR <n>: ..." line and one in 400 of those says "timeout".
int generate(const char* path, long megabytes)
{
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::perror(path);
        return 2;
    }
    unsigned long state = 12345;
    auto next = [&state]() {
        state = state * 6364136223846793005UL + 1442695040888963407UL;
        return static_cast<unsigned>(state >> 33);
    };
    long target = megabytes * 1000000L, written = 0;
    std::string line;
    for (long n = 0; written < target; n++) {
        line.clear();
        if (n % 40 == 7)
            line += "ERROR " + std::to_string(next() % 1000) + ": ";
        else
            line += "info " + std::to_string(next() % 100000) + " ";
        int count = 6 + next() % 8;
        for (int i = 0; i < count; i++) {
            line += words[next() % (sizeof words / sizeof *words)];
            line += ' ';
        }
        if (n % 20000 == 9999)
            line += "Zebrafish-" + std::to_string(next() % 100000) + " ";
        if (n % 16000 == 47)
            line += "timeout after " + std::to_string(next() % 60) + "s";
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), f);
        written += static_cast<long>(line.size());
    }
    std::fclose(f);
    return 0;
}

regexp* compile(const char* pat, bool prefilters)
{
    U16 flags = 0;
    std::string copy = pat;
    regexp* r = regcomp_flags(copy.data(), copy.data() + copy.size(), &flags);
    if (!prefilters) {
        // The same program, but every candidate position goes to the matcher.
        if (r->must_string)
            sv_free(r->must_string);
        if (r->start_string)
            sv_free(r->start_string);
        r->must_string = r->start_string = nullptr;
        r->start_class = nullptr;
        r->anchor_flags = 0;
    }
    return r;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void report(const char* job, bool prefilters, long matches, double secs, size_t bytes)
{
    std::printf("%s %s %ld %.3f %.1f\n", job, prefilters ? "on" : "off", matches, secs,
                static_cast<double>(bytes) / 1e6 / secs);
}

// //g over the whole text: each match starts the next search after it.
int rare(const char* path, bool prefilters)
{
    std::string data = read_file(path);
    regexp* r = compile("[Zz]ebrafish-[0-9]+", prefilters);
    char* base = data.data();
    char* end = base + data.size();
    auto t0 = std::chrono::steady_clock::now();
    long matches = 0;
    char* from = base;
    while (from <= end && pregexec(r, from, end, base, 0, nullptr, 1)) {
        matches++;
        from = r->group_end[0] > from ? r->group_end[0] : from + 1;
    }
    report("rare", prefilters, matches, seconds(t0), data.size());
    pregfree(r);
    return 0;
}

int grep(const char* path, const char* pat, bool prefilters)
{
    std::string data = read_file(path);
    regexp* r = compile(pat, prefilters);
    char* p = data.data();
    char* end = p + data.size();
    auto t0 = std::chrono::steady_clock::now();
    long matches = 0;
    while (p < end) {
        char* nl = static_cast<char*>(std::memchr(p, '\n', end - p));
        char* line_end = nl ? nl + 1 : end;
        // The line with its newline, as a line read from a handle.
        char saved = *line_end;
        if (line_end < end)
            *line_end = '\0';
        if (pregexec(r, p, line_end, p, 0, nullptr, 1))
            matches++;
        if (line_end < end)
            *line_end = saved;
        p = line_end;
    }
    report("grep", prefilters, matches, seconds(t0), data.size());
    pregfree(r);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    savestack_max = 1024;
    savestack = New<ANY>(static_cast<size_t>(savestack_max));
    savestack_ix = 0;
    if (argc >= 4 && !std::strcmp(argv[1], "generate"))
        return generate(argv[2], std::atol(argv[3]));
    if (argc >= 3 && !std::strcmp(argv[1], "rare"))
        return rare(argv[2], !(argc >= 4 && !std::strcmp(argv[3], "off")));
    if (argc >= 4 && !std::strcmp(argv[1], "grep"))
        return grep(argv[2], argv[3], !(argc >= 5 && !std::strcmp(argv[4], "off")));
    std::fprintf(stderr, "usage: regex_bench generate FILE MB | rare FILE [off] | grep FILE PATTERN [off]\n");
    return 2;
}
