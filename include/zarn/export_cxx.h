// Expands the rows of the include/zarn/api_*.def lists into C++ declarations
// inside namespace zarn: each function or global keeps its short name for
// the interpreter's own code and gets its exported name, with default
// visibility, from ZARN_PUBLIC_EXPORT.
//
//   ZARN_FN(ret, name, args)                  ret name args;              -> Zarn_name
//   ZARN_FN_FMT(ret, name, args, f)           the same, printf format at argument f
//   ZARN_FN_NORETURN(ret, name, args)         the same, never returns
//   ZARN_FN_NORETURN_FMT(ret, name, args, f)  both
//   ZARN_FN_LC(ret, name, args)               ret zarn_name args;         -> zarn_name
//   ZARN_VAR(type, name)                      extern type name;           -> Zarn_name
//   ZARN_ARRAY(type, name, n)                 extern type name[n];        -> Zarn_name
//
// Include this, then the .def files, then zarn/export_end.h.
#define ZARN_FN(ret, name, args) ret name args ZARN_PUBLIC_EXPORT(name);
#define ZARN_FN_FMT(ret, name, args, f) \
    ret name args ZARN_PUBLIC_EXPORT(name) __attribute__((format(printf, f, f + 1)));
#define ZARN_FN_NORETURN(ret, name, args) [[noreturn]] ret name args ZARN_PUBLIC_EXPORT(name);
#define ZARN_FN_NORETURN_FMT(ret, name, args, f) \
    [[noreturn]] ret name args ZARN_PUBLIC_EXPORT(name) __attribute__((format(printf, f, f + 1)));
#define ZARN_FN_LC(ret, name, args) ret zarn_##name args ZARN_PUBLIC_EXPORT_LC(name);
#define ZARN_VAR(type, name) extern type name ZARN_PUBLIC_EXPORT(name);
#define ZARN_ARRAY(type, name, n) extern type name[n] ZARN_PUBLIC_EXPORT(name);
