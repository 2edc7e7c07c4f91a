# POSIX: errno names, wait macros, math and time calls, from the host's headers.
include(${CMAKE_SOURCE_DIR}/ext/ext.cmake)
zarn_extension(POSIX ${CMAKE_CURRENT_LIST_DIR}/POSIX.c)
