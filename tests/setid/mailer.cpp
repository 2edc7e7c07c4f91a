// Stands in for the alarm mailer of the set-id tests: appends its
// arguments and the message it reads to mail.log beside itself, and what
// it was started with (ids, groups, descriptors, folder, environment) to
// mail.env.
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string describe_descriptor(int fd)
{
    struct stat st;
    if (fstat(fd, &st) < 0)
        return "closed";
    if (S_ISFIFO(st.st_mode))
        return "pipe";
    char target[256];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string("?") : std::string(target, static_cast<size_t>(n));
}

void record_start(const std::string& path)
{
    int others = 0;   // counted before this function opens its own file
    if (DIR* d = opendir("/proc/self/fd")) {
        int own = dirfd(d);
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' && std::stoi(e->d_name) > 2 && std::stoi(e->d_name) != own)
                ++others;
        closedir(d);
    }
    FILE* out = std::fopen(path.c_str(), "a");
    if (!out)
        return;
    uid_t r, e, s;
    gid_t gr, ge, gs;
    getresuid(&r, &e, &s);
    getresgid(&gr, &ge, &gs);
    std::fprintf(out, "uids %u %u %u gids %u %u %u groups %d\n", r, e, s, gr, ge, gs, getgroups(0, nullptr));
    for (int fd = 0; fd < 3; ++fd)
        std::fprintf(out, "fd %d: %s\n", fd, describe_descriptor(fd).c_str());
    std::fprintf(out, "other descriptors: %d\n", others);
    char cwd[256];
    std::fprintf(out, "folder: %s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    for (char** e = environ; *e; ++e)
        std::fprintf(out, "env: %s\n", *e);
    std::fclose(out);
}

} // namespace

int main(int argc, char** argv)
{
    std::string self = argv[0];
    std::string dir = self.substr(0, self.rfind('/') + 1);
    record_start(dir + "mail.env");
    FILE* out = std::fopen((dir + "mail.log").c_str(), "a");
    if (!out)
        return 1;
    std::fprintf(out, "mail to:");
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, " %s", argv[i]);
    std::fprintf(out, "\n");
    int c;
    while ((c = std::getchar()) != EOF)
        std::fputc(c, out);
    std::fclose(out);
    return 0;
}
