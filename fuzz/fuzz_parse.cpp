// libFuzzer target: any byte sequence given as a program must compile to
// "syntax OK" or to diagnostics, never crash or hang. Each input is written
// to a file and compiled with `-c` through the interpreter's life cycle, as
// `zarn5.003 -c FILE` would.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <string>
#include <unistd.h>

#include "driver/driver.h"
#include "support/diag.h"

namespace {

std::string program_path()
{
    static std::string path = [] {
        char name[] = "/tmp/zarn-fuzz-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    return path;
}

std::set<int> open_descriptors()
{
    std::set<int> fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd != own)
                fds.insert(fd);
        }
        closedir(d);
    }
    return fds;
}

// Descriptors the compile left open (the DATA handle keeps the program
// stream) are closed, so that a long run does not run out of them.
void close_new_descriptors(const std::set<int>& before)
{
    for (int fd : open_descriptors())
        if (!before.count(fd))
            close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = program_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // The interpreter keeps pointers into its arguments beyond one parse.
    static char arg0[] = "zarn5.003";
    static char arg1[] = "-c";
    static std::string file = path;
    char* argv[] = {arg0, arg1, file.data(), nullptr};
    char* env[] = {nullptr};
    const std::set<int> before = open_descriptors();
    zarn::Interpreter* interp = zarn::zarn_alloc();
    zarn::zarn_construct(interp);
    try {
        zarn::zarn_parse(interp, nullptr, 3, argv, env);
    } catch (const zarn::JumpOut&) {
        // A fatal compile error that escaped: reported, not a crash.
    }
    zarn::zarn_destruct(interp);
    zarn::zarn_free(interp);
    close_new_descriptors(before);
    return 0;
}
