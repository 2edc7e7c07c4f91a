# GDBM_File: dbm files over GNU dbm (libgdbm-dev), a C extension loaded by
# DynaLoader.  Built against the public header only; its Zarn_ references
# resolve against the interpreter that loads it.  A build that is not
# installed keeps it in ext/auto/GDBM_File below the build folder, where
# GDBM_File.zu looks beside the interpreter; installed, it goes to
# auto/GDBM_File below the library folder, on @INC.
find_path(GDBM_INCLUDE_DIR gdbm.h)
find_library(GDBM_LIBRARY gdbm)
if(NOT GDBM_INCLUDE_DIR OR NOT GDBM_LIBRARY)
  message(FATAL_ERROR "GDBM_File needs GNU dbm: apt-get install libgdbm-dev")
endif()
add_library(ext_GDBM_File MODULE ${CMAKE_CURRENT_LIST_DIR}/GDBM_File.c)
target_include_directories(ext_GDBM_File PRIVATE ${CMAKE_SOURCE_DIR}/include ${GDBM_INCLUDE_DIR})
target_link_libraries(ext_GDBM_File PRIVATE ${GDBM_LIBRARY})
target_compile_options(ext_GDBM_File PRIVATE -fexceptions)
set_target_properties(ext_GDBM_File PROPERTIES
  PREFIX "" OUTPUT_NAME GDBM_File SUFFIX ".so" C_STANDARD 11 C_STANDARD_REQUIRED ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/ext/auto/GDBM_File)
install(TARGETS ext_GDBM_File LIBRARY DESTINATION ${ZARN_LIB_DIR}/auto/GDBM_File)
