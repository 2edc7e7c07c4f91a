#include "utils.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace slotkit {

const char* version_string = "2.17";
const char* kit_name = "slotkit";
const char* program = "slotkit";
void (*on_error)() = nullptr;

static void run_error_hook() {
    void (*hook)() = on_error;
    on_error = nullptr;  // a hook that fails must not loop
    if (hook) hook();
}

void usage(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "usage: %s ", program);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    run_error_hook();
    exit(1);
}

void error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fflush(stdout);
    fprintf(stderr, "\n%s: ", program);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    run_error_hook();
    exit(1);
}

void xsystem(const char* fmt, ...) {
    // The command may name many files, so it is built to any length.
    static std::string command;
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    command.assign(n > 0 ? n : 0, '\0');
    vsnprintf(command.data(), command.size() + 1, fmt, ap2);
    va_end(ap2);
    fflush(stdout);
    fflush(stderr);
    if (system(command.c_str()) != 0) {
        perror("system");
        error("error running '%s'\n", command.c_str());
    }
}

void* xmalloc(size_t size) {
    void* p = malloc(size ? size : 1);
    if (!p) error("out ot memory\n");
    return p;
}

char* xstrdup(const char* s) {
    char* p = strdup(s);
    if (!p) error("out of memory\n");
    return p;
}

void xfree(void* p) {
    if (p) free(p);
}

std::string shq(const char* s) {
    std::string out = "'";
    for (; *s; s++) {
        if (*s == '\'')
            out += "'\\''";
        else
            out += *s;
    }
    out += '\'';
    return out;
}

const char* assembler() {
#if defined(__x86_64__)
    return "as --32";  // the kit's code is i386; this host's assembler defaults to x86-64
#else
    return "as";
#endif
}

std::string kit_directory(bool* was_set) {
    const char* d = getenv("JUMP_DIR");
    *was_set = d != nullptr;
    if (!d) return "";
    std::string dir = d;
    // An empty setting means the current directory, not the root.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace slotkit
