# The pattern-engine benchmark: built on request (bench/regex/run.sh), never run by ctest.
add_executable(regex_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/regex/regex_bench.cpp)
target_link_libraries(regex_bench PRIVATE ${ZARN_WHOLE})
