# The value-model self-check (run by the README's demonstration).
add_executable(zarn_selfcheck ${CMAKE_SOURCE_DIR}/tests/selfcheck/selfcheck.cpp)
target_link_libraries(zarn_selfcheck PRIVATE ${ZARN_WHOLE})
add_test(NAME selfcheck COMMAND zarn_selfcheck)
set_tests_properties(selfcheck PROPERTIES PASS_REGULAR_EXPRESSION "selfcheck: ok\n$")

# The value-model benchmark: built on request, never run by ctest.
add_executable(values_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/selfcheck/values_bench.cpp)
target_link_libraries(values_bench PRIVATE ${ZARN_WHOLE})
