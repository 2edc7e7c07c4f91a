// Stands in for the hand-over target of the set-id tests: reports the ids
// it runs with, its arguments, and the first line it can read from the
// descriptor named by an argument of the form /dev/fd/N/name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::printf("handed over: ruid=%d euid=%d rgid=%d egid=%d\n", static_cast<int>(getuid()),
                static_cast<int>(geteuid()), static_cast<int>(getgid()), static_cast<int>(getegid()));
    for (int i = 0; i < argc; ++i)
        std::printf("argv[%d]=%s\n", i, i == 0 ? "(name)" : argv[i]);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "/dev/fd/", 8) != 0)
            continue;
        int fd = std::atoi(argv[i] + 8);
        FILE* fp = fdopen(fd, "r");
        char line[512];
        if (fp && std::fgets(line, sizeof line, fp))
            std::printf("fd %d: %s", fd, line);
        else
            std::printf("fd %d: unreadable\n", fd);
        break;
    }
    return 0;
}
