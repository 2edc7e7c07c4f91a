// The process environment vector, kept in step with %ENV.
#include <cstring>

#include "state/state.h"
#include "support/diag.h"

extern char** environ;

namespace zarn {

I32 setenv_getix(const char* name)
{
    size_t len = std::strlen(name);
    I32 i = 0;
    for (; environ && environ[i]; i++)
        if (std::strncmp(environ[i], name, len) == 0 && environ[i][len] == '=')
            break;
    return i;
}

// The vector the process started with is not ours to edit: the first
// change replaces it with a private copy.
static char** private_environ;

static void make_private()
{
    if (private_environ && environ == private_environ)
        return;
    I32 n = 0;
    while (environ && environ[n])
        n++;
    char** copy = New<char*>(size_t(n) + 2);
    for (I32 i = 0; i < n; i++)
        copy[i] = savepv(environ[i]);
    copy[n] = nullptr;
    environ = private_environ = copy;
}

// Removed entries stay allocated (a getenv result may still point into
// one); they are kept here rather than dropped on the floor.
static char** retired;
static size_t retired_count;
static size_t retired_max;

static void retire(char* entry)
{
    if (retired_count == retired_max) {
        retired_max = retired_max ? retired_max * 2 : 8;
        retired = retired ? Renew(retired, retired_max) : New<char*>(retired_max);
    }
    retired[retired_count++] = entry;
}

void my_setenv(const char* name, const char* value)
{
    I32 i = setenv_getix(name);
    if (!value && (!environ || !environ[i]))
        return;   // deleting an absent name changes nothing
    make_private();
    if (!value) {
        retire(environ[i]);
        while (environ[i]) {
            environ[i] = environ[i + 1];
            i++;
        }
        return;
    }
    if (!environ[i]) {
        environ = private_environ = Renew(environ, size_t(i) + 2);
        environ[i + 1] = nullptr;
    } else {
        safefree(environ[i]);
    }
    size_t n = std::strlen(name) + std::strlen(value) + 2;
    environ[i] = New<char>(n);
    std::snprintf(environ[i], n, "%s=%s", name, value);
}

} // namespace zarn
