# GDBM_File: dbm files over GNU dbm (libgdbm-dev), a C extension loaded by
# DynaLoader, built and installed like the other extensions (ext/ext.cmake).
include(${CMAKE_SOURCE_DIR}/ext/ext.cmake)
find_path(GDBM_INCLUDE_DIR gdbm.h)
find_library(GDBM_LIBRARY gdbm)
if(NOT GDBM_INCLUDE_DIR OR NOT GDBM_LIBRARY)
  message(FATAL_ERROR "GDBM_File needs GNU dbm: apt-get install libgdbm-dev")
endif()
zarn_extension(GDBM_File ${CMAKE_CURRENT_LIST_DIR}/GDBM_File.c)
target_include_directories(ext_GDBM_File PRIVATE ${GDBM_INCLUDE_DIR})
target_link_libraries(ext_GDBM_File PRIVATE ${GDBM_LIBRARY})
