// Ends an expansion of the state rows (see state.h).
#undef ZARN_STATE
#undef ZARN_STATE_ARRAY
#undef ZARN_PUBLIC
#undef ZARN_PUBLIC_ARRAY
#undef ZARN_LEX
#undef ZARN_LEX_ARRAY
