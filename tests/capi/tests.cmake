# A C extension built against the public header only: compiled as C (with
# -fexceptions, as extensions must be), linked with libzarn.
add_executable(capi_test ${CMAKE_SOURCE_DIR}/tests/capi/capi_test.c)
set_target_properties(capi_test PROPERTIES LINKER_LANGUAGE CXX C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_compile_options(capi_test PRIVATE -fexceptions)
target_link_libraries(capi_test PRIVATE ${ZARN_WHOLE})
add_test(NAME capi/c_extension COMMAND capi_test)
set_tests_properties(capi/c_extension PROPERTIES PASS_REGULAR_EXPRESSION "^capi: ok\n$")
