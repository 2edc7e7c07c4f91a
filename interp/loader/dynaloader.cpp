// The built-in DynaLoader package: open shared objects, look up symbols in
// them, install symbols as subroutines, report the last loader error.
// The script-level module (lib/DynaLoader.zu) decides what to load.
#include <dlfcn.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "loader/loader.h"
#include "runtime/stack.h"
#include "support/diag.h"
#include "values/sv.h"

namespace zarn {

namespace {

// The most recent failure, with its location; replaced by every failure,
// kept across successes.  Null until the first one.
char* last_error;

// What dl_load_file and dl_find_symbol handed out.  A script may pass any
// number back; only these are ever given to dlsym or called, so a wrong
// number is an error rather than a jump into the void.
struct AddressList {
    void** items;
    size_t count;
    size_t size;
};
AddressList handles;
AddressList symbols;

void remember(AddressList& list, void* p)
{
    for (size_t i = 0; i < list.count; ++i)
        if (list.items[i] == p)
            return;
    if (list.count == list.size) {
        list.size = list.size ? list.size * 2 : 16;
        size_t bytes = list.size * sizeof(void*);
        list.items = static_cast<void**>(list.items ? saferealloc(list.items, bytes) : safemalloc(bytes));
    }
    list.items[list.count++] = p;
}

bool known(const AddressList& list, void* p)
{
    for (size_t i = 0; i < list.count; ++i)
        if (list.items[i] == p)
            return true;
    return false;
}

char* build_message(const char* pat, ...)
{
    va_list args;
    va_start(args, pat);
    char* text = vmess(pat, args);
    va_end(args);
    return text;
}

// Keeps a copy of the message, completed like croak's (" at FILE line N.").
void save_error(const char* text)
{
    char* message = build_message("%s", text ? text : "unknown dynamic loader error");
    size_t len = std::strlen(message);
    last_error = static_cast<char*>(last_error ? saferealloc(last_error, len + 1) : safemalloc(len + 1));
    std::memcpy(last_error, message, len + 1);
}

// Handles and symbol addresses travel through scripts as numbers.  An IV
// is 32 bits wide and a pointer here is not, so they are stored as NVs,
// which hold every user-space address exactly.
void set_address(SV* sv, void* p)
{
    sv_setnv(sv, static_cast<NV>(reinterpret_cast<uintptr_t>(p)));
}

void* address_of(SV* sv)
{
    if (SvIOK(sv) && !SvNOK(sv))
        return SvIVX(sv) > 0 ? reinterpret_cast<void*>(static_cast<uintptr_t>(SvIVX(sv))) : nullptr;
    NV n = SvNV(sv);
    if (!(n > 0) || n >= 18446744073709551616.0 || n != std::floor(n))
        return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(n));
}

// The argument window of a native call: pops the mark.  By offset: an
// argument's conversion may warn, and the hook may move the stack.
struct XsArgs {
    I32 mark_ix;
    I32 items;
    SV* operator[](I32 i) const { return stack_base[mark_ix + i + 1]; }
    SV** mark() const { return stack_base + mark_ix; }
};

XsArgs xs_args()
{
    I32 mark_ix = POPMARK();
    return {mark_ix, static_cast<I32>(stack_sp - stack_base) - mark_ix};
}

// Leaves sv as the one result.
void return_one(const XsArgs& args, SV* sv)
{
    SV** sp = args.mark();
    EXTEND(sp, 1);
    sp[1] = sv;
    stack_sp = sp + 1;
}

const char* string_of(SV* sv)
{
    STRLEN len;
    return SvPV(sv, len);
}

void dl_load_file(CV*)
{
    XsArgs args = xs_args();
    if (args.items != 1)
        croak("Usage: DynaLoader::dl_load_file(filename)");
    STRLEN len;
    const char* filename = SvPV(args[0], len);
    SV* result = sv_newmortal();
    if (std::strlen(filename) != len) {
        // dlopen would open a shorter name than the one asked for.
        save_error("dl_load_file: file name contains a null byte");
    } else if (void* handle = dlopen(filename, RTLD_LAZY)) {
        remember(handles, handle);
        set_address(result, handle);
    } else {
        save_error(dlerror());
    }
    return_one(args, result);
}

void dl_find_symbol(CV*)
{
    XsArgs args = xs_args();
    if (args.items != 2)
        croak("Usage: DynaLoader::dl_find_symbol(libhandle, symbolname)");
    void* handle = address_of(args[0]);
    const char* name = string_of(args[1]);
    SV* result = sv_newmortal();
    if (!known(handles, handle)) {
        save_error("dl_find_symbol: not a library handle from dl_load_file");
    } else {
        dlerror();   // a null symbol is told from a missing one by dlerror
        void* addr = dlsym(handle, name);
        const char* failure = dlerror();
        if (addr && !failure) {
            remember(symbols, addr);
            set_address(result, addr);
        } else {
            save_error(failure ? failure : "dl_find_symbol: symbol has a null address");
        }
    }
    return_one(args, result);
}

void dl_undef_symbols(CV*)
{
    XsArgs args = xs_args();
    if (args.items != 0)
        croak("Usage: DynaLoader::dl_undef_symbols()");
    stack_sp = args.mark();
}

void dl_install_xsub(CV*)
{
    XsArgs args = xs_args();
    if (args.items < 2 || args.items > 3)
        croak("Usage: DynaLoader::dl_install_xsub(zarn_name, symref, filename=\"$Package\")");
    std::string name = string_of(args[0]);
    void* addr = address_of(args[1]);
    std::string file = args.items > 2 ? string_of(args[2]) : "DynaLoader";
    if (!known(symbols, addr))
        croak("DynaLoader::dl_install_xsub: symbol reference not found by dl_find_symbol");
    auto fn = reinterpret_cast<void (*)(CV*)>(addr);
    CV* cv = newXS(name.c_str(), fn, file.c_str());
    return_one(args, sv_2mortal(newRV(cv)));
}

void dl_error(CV*)
{
    XsArgs args = xs_args();
    if (args.items != 0)
        croak("Usage: DynaLoader::dl_error()");
    SV* result = sv_newmortal();
    if (last_error)
        sv_setpv(result, last_error);
    return_one(args, result);
}

} // namespace

void boot_DynaLoader(CV*)
{
    XsArgs args = xs_args();
    if (args.items < 1)
        croak("Usage: DynaLoader::boot_DynaLoader(module, version)");
    std::string module = string_of(args[0]);
    SV* version = args.items > 1 ? args[1] : zarn_get_sv((module + "::VERSION").c_str(), 0);
    if (version) {
        bool ok = SvOK(version) && !std::strcmp(string_of(version), dl_native_version);
        if (!ok)
            croak("%s object version %s does not match %s.zu $VERSION %s", module.c_str(),
                  dl_native_version, module.c_str(), SvOK(version) ? string_of(version) : "(undef)");
    }

    newXS("DynaLoader::dl_load_file", dl_load_file, "DynaLoader");
    newXS("DynaLoader::dl_find_symbol", dl_find_symbol, "DynaLoader");
    newXS("DynaLoader::dl_undef_symbols", dl_undef_symbols, "DynaLoader");
    newXS("DynaLoader::dl_install_xsub", dl_install_xsub, "DynaLoader");
    newXS("DynaLoader::dl_error", dl_error, "DynaLoader");

    return_one(args, &sv_yes);
}

char* dl_add_underscore(const char* name, char* out)
{
    out[0] = '_';
    std::strcpy(out + 1, name);
    return out;
}

} // namespace zarn
