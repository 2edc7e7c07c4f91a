// Ends an expansion of the api_*.def lists (see export_cxx.h and zarn.h).
#undef ZARN_FN
#undef ZARN_FN_FMT
#undef ZARN_FN_NORETURN
#undef ZARN_FN_NORETURN_FMT
#undef ZARN_FN_LC
#undef ZARN_VAR
#undef ZARN_ARRAY
