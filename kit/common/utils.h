// Helpers shared by every slotkit program: messages, checked allocation,
// running host tools, the symbol files and the parameter file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace slotkit {

extern const char* version_string;
extern const char* kit_name;
extern const char* program;  // argv[0], for messages

// Called by error() and usage() before exiting, so a program can remove
// working files it owns (never files the user asked for).
extern void (*on_error)();

[[noreturn]] void usage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void xsystem(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void* xmalloc(size_t size);
char* xstrdup(const char* s);
void xfree(void* p);

// A word for /bin/sh that stands for exactly the given text.
std::string shq(const char* s);
inline std::string shq(const std::string& s) { return shq(s.c_str()); }

// The host's assembler, invoked for 32-bit i386 output.
const char* assembler();

// The kit directory from JUMP_DIR with a trailing '/', or "" (the current
// directory) when JUMP_DIR is unset; *was_set tells which.
std::string kit_directory(bool* was_set);

// One entry of a symbol file.
struct gbl {
    gbl* next;
    int index;
    char type;
    unsigned offset;
    unsigned size;
    char* name;
    char* library;
    char* object;
    char* extra;
};

enum { GBL_NEED_SIZE = 1, GBL_SHORT_OK = 2 };

gbl* readgbls(const char* dir, const char* file, int flags, const char* types);
gbl* findgbl(gbl* list, const char* name);
void freegbls(gbl* list);
bool is_global_ctor(const char* name);

void vfyparams(const char* dir, const char* name, unsigned text, unsigned data,
               unsigned jump, unsigned got, int major, int minor, int force);

}  // namespace slotkit
