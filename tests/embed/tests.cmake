# An embedding program in plain C: drives the life cycle and the call-in
# interface through the public header.
add_executable(embed_test ${CMAKE_SOURCE_DIR}/tests/embed/embed.c)
set_target_properties(embed_test PROPERTIES LINKER_LANGUAGE CXX C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_compile_options(embed_test PRIVATE -fexceptions)
target_link_libraries(embed_test PRIVATE ${ZARN_WHOLE})
add_test(NAME embed/c_program COMMAND embed_test)
set_tests_properties(embed/c_program PROPERTIES PASS_REGULAR_EXPRESSION "^embed: ok\n$")
