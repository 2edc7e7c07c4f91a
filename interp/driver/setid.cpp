// The ids of the process and the set-id validation of the zarn executable:
// a set-user-id or set-group-id program is checked, the process takes the
// program's ids, and the open program is handed to the ordinary
// interpreter as /dev/fd/N/name.  Every other program is refused.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "compiler/toke.h"
#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "support/diag.h"
#include "values/sv.h"

namespace zarn {

const SetidConfig* setid_config = nullptr;

void record_ids()
{
    uid = static_cast<int>(getuid() & 0xffff);
    euid = static_cast<int>(geteuid() & 0xffff);
    gid = static_cast<int>(getgid() & 0xffff);
    egid = static_cast<int>(getegid() & 0xffff);
    if (uid && (euid != uid || egid != gid))
        tainting = true;
}

// A name as the alarm writes it: bytes outside printable ASCII (a newline
// and "~!" would start a mailer command line) as \ooo, the backslash doubled.
static std::string escaped_name(const char* name)
{
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        if (*p == '\\') {
            out += "\\\\";
        } else if (*p < 0x20 || *p > 0x7e) {
            char oct[5];
            std::snprintf(oct, sizeof oct, "\\%03o", *p);
            out += oct;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

// The mailer's process: all ids root's (the caller's are still the real or
// effective ones here), no supplementary groups, signals and limits as new,
// the message on standard input, standard output and error to /dev/null,
// no other descriptor, "/" as the folder and a fixed environment.
[[noreturn]] static void exec_mailer(int message_fd)
{
    if (setresuid(0, 0, 0) != 0 || setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0)
        _exit(127);
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int limit : {RLIMIT_CPU, RLIMIT_FSIZE, RLIMIT_AS, RLIMIT_DATA, RLIMIT_STACK}) {
        struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(limit, &unlimited);
    }
    umask(022);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(message_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0 ||
        chdir("/") != 0)
        _exit(127);
    for (int fd = 3, top = static_cast<int>(sysconf(_SC_OPEN_MAX)); fd < top && fd < 65536; ++fd)
        close(fd);
    const char* mailer = setid_config->mail_command;
    char* const args[] = {const_cast<char*>(mailer), const_cast<char*>("root"), nullptr};
    char* const env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    execve(mailer, args, env);
    _exit(127);
}

// The alarm about a replaced script goes to root through the mailer, run
// without a shell.
static void send_alarm(const char* text)
{
    int fds[2];
    if (pipe(fds) < 0)
        return;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        close(fds[1]);
        exec_mailer(fds[0]);
    }
    close(fds[0]);
    // A mailer that exits early must not kill us with SIGPIPE.
    void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
    size_t len = std::strlen(text);
    const char* p = text;
    while (len > 0) {
        ssize_t n = write(fds[1], p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    close(fds[1]);
    signal(SIGPIPE, old_pipe);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        ;
}

static void swap_ids(int to_real, int to_effective, const char* failure)
{
    if (setreuid(static_cast<uid_t>(to_real), static_cast<uid_t>(to_effective)) != 0
        || static_cast<int>(getuid() & 0xffff) != to_real
        || static_cast<int>(geteuid() & 0xffff) != to_effective)
        croak("%s", failure);
}

// Is "zarn" at the end of the interpreter path [start, end), or 9 before
// the end (as in ".../zarn5.003")?
static bool names_zarn(const char* start, const char* end)
{
    if (end - start >= 4 && std::strncmp(end - 4, "zarn", 4) == 0)
        return true;
    return end - start >= 9 && std::strncmp(end - 9, "zarn", 4) == 0;
}

void check_setid_program(const char* sw, const char* name)
{
    if (!setid_config)
        return;   // the ordinary interpreter runs what it is given
    if (setid_config->before_validation)
        setid_config->before_validation();

    FILE* fp = program_stream;
    struct stat st;
    struct statvfs fs;
    if (fstat(fileno(fp), &st) < 0 || fstatvfs(fileno(fp), &fs) < 0)
        croak("Can't stat script \"%s\"", origfilename);
    // The kernel ignores set-id bits on a file system mounted nosuid: so do we.
    bool setid_bits = (st.st_mode & (S_ISUID | S_ISGID)) && !(fs.f_flag & ST_NOSUID);
    if (program_fd >= 0 || !setid_bits) {
        if (preprocess)
            croak("-P not allowed for setuid/setgid script\n");
        if (program_fd >= 0)
            croak("fd script not allowed in razarodi\n");
        croak("Script is not setuid/setgid in razarodi\n");
    }

    // With the ids swapped the name is looked up with the caller's rights;
    // it must still lead to the file that is open.
    int real = uid, effective = euid;
    swap_ids(effective, real, "Can't swap uid and euid");
    struct stat by_name;
    if (stat(origfilename, &by_name) < 0)
        croak("Permission denied");
    if (by_name.st_dev != st.st_dev || by_name.st_ino != st.st_ino) {
        close_program_stream(fp);
        program_stream = nullptr;
        std::string name = escaped_name(origfilename);
        std::string text(2048 + name.size(), '\0');
        int n = std::snprintf(text.data(), text.size(),
                              "User %d tried to run dev %d ino %d in place of dev %d ino %d!\n"
                              "(Filename of set-id script was %s, uid %d gid %d.)\n\nSincerely,\nzarn\n",
                              real, static_cast<int>(by_name.st_dev), static_cast<int>(by_name.st_ino),
                              static_cast<int>(st.st_dev), static_cast<int>(st.st_ino), name.c_str(),
                              static_cast<int>(st.st_uid), static_cast<int>(st.st_gid));
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        send_alarm(text.c_str());
        croak("Permission denied\n");
    }
    swap_ids(real, effective, "Can't reswap uid and euid");
    if (!may_access(st, S_IXUSR, false))
        croak("Permission denied\n");
    if (!S_ISREG(st.st_mode))
        croak("Permission denied");
    if (st.st_mode & S_IWOTH)
        croak("Setuid/gid script is writable by world");

    doswitches = false;
    count_program_line();
    char* line = tokenbuf;
    if (!std::fgets(line, 256, fp) || std::strncmp(line, "#!", 2) != 0)
        croak("No #! line");
    char* s = line + 2;
    if (*s == ' ')
        ++s;
    char* path = s;
    while (*s && !std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    if (!names_zarn(path, s))
        croak("Not a zarn script");
    while (*s == ' ' || *s == '\t')
        ++s;
    size_t swlen = std::strlen(sw);
    if (std::strcmp(sw, " PHOOEY ") == 0 || std::strncmp(s, sw, swlen) != 0
        || !std::isspace(static_cast<unsigned char>(s[swlen])))
        croak("Args must match #! line");

    if (euid != 0) {
        close_program_stream(fp);
        program_stream = nullptr;
        croak("Can't do setuid\n");
    }
    if ((st.st_mode & S_ISGID) && static_cast<int>(st.st_gid) != egid) {
        if (setegid(st.st_gid) != 0 || getegid() != st.st_gid)
            croak("Can't do setegid!\n");
    }
    if (st.st_mode & S_ISUID) {
        if (static_cast<int>(st.st_uid) != euid) {
            if (seteuid(st.st_uid) != 0 || geteuid() != st.st_uid)
                croak("Can't do seteuid!\n");
        }
    } else if (uid) {
        if (seteuid(static_cast<uid_t>(uid)) != 0 || static_cast<int>(geteuid()) != uid)
            croak("Can't do seteuid!\n");
    }
    record_ids();
    if (!may_access(st, S_IXUSR, true))
        croak("Permission denied\n");

    // Hand-over: the target reads the program from the descriptor that was
    // validated, never by name again.
    std::rewind(fp);
    int which = 0;
    for (int i = 1; i < origargc; ++i) {
        if (origargv[i] == name) {
            which = i;
            break;
        }
    }
    if (!which)
        croak("Permission denied");
    std::snprintf(buf, 2048, "/dev/fd/%d/%.127s", fileno(fp), origargv[which]);
    origargv[which] = buf;
    std::string target = std::string(setid_config->handover_dir) + "/zarn" + patchlevel;
    std::fflush(nullptr);
    execv(target.c_str(), origargv);
    croak("Can't do setuid\n");
}

} // namespace zarn
