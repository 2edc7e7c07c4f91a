# The grammar: bison generates the parser source into the build tree.
find_package(BISON 3.0 REQUIRED)
set(ZARN_GRAMMAR_OUT ${CMAKE_BINARY_DIR}/generated/zarn_grammar.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
# The counted conflicts are intended (the grammar file says which);
# t/syntax/grammar_conflicts.sh keeps their number fixed.
BISON_TARGET(zarn_grammar ${CMAKE_CURRENT_LIST_DIR}/zarn.y ${ZARN_GRAMMAR_OUT}
  COMPILE_FLAGS "-Wno-conflicts-sr -Wno-conflicts-rr -Wno-precedence")
target_sources(libzarn PRIVATE ${BISON_zarn_grammar_OUTPUTS})
