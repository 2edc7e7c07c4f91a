# Installation.  Two kinds of destination:
#  - the programs, the library modules and the shipped extensions go where the
#    compiled-in paths say (ZARN_BIN_DIR, ZARN_LIB_DIR): that is where `zarn`
#    hands over and where @INC looks, so installing them anywhere else would
#    leave an interpreter that cannot find itself;
#  - what embedders and extension writers build on (the header, libzarn.a,
#    zarn.pc) and the manual follow CMAKE_INSTALL_PREFIX, also when it is
#    changed at install time (`cmake --install build --prefix DIR`).
# DESTDIR moves both, and changes nothing compiled in.
include(GNUInstallDirs)

foreach(compiled_in ZARN_BIN_DIR ZARN_LIB_DIR)
  # A relative hand-over target or @INC root would be looked up from the
  # current directory of whoever runs the program.
  if(NOT IS_ABSOLUTE "${${compiled_in}}")
    message(FATAL_ERROR "${compiled_in} must be an absolute path, not '${${compiled_in}}'")
  endif()
endforeach()
# The architecture folder of @INC: shared objects of extensions live below it.
set(ZARN_ARCH_DIR "${ZARN_LIB_DIR}/i586-linux/5.003")

# ---- programs and modules, at the compiled-in paths ----
install(TARGETS zarn5.003 DESTINATION ${ZARN_BIN_DIR})
# The set-id variant is meant to be installed set-user-id root.
install(TARGETS zarn DESTINATION ${ZARN_BIN_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                    WORLD_READ WORLD_EXECUTE SETUID)
install(DIRECTORY lib/ DESTINATION ${ZARN_LIB_DIR} FILES_MATCHING PATTERN "*.zu" PATTERN "*.zs")

# Extensions of ext/<Dir>/: the fragment builds a MODULE library and
# registers it,
#   set_property(GLOBAL APPEND PROPERTY ZARN_EXTENSIONS <target>)
#   set_target_properties(<target> PROPERTIES ZARN_MODULE "A::B")
# and keeps the module's .zu files in ext/<Dir>/lib/ laid out as under lib/.
# The shared object is named and placed as bootstrap looks for it,
# auto/A/B/B.so below the architecture folder, and the .zu files go beside it.
get_property(zarn_extensions GLOBAL PROPERTY ZARN_EXTENSIONS)
foreach(extension IN LISTS zarn_extensions)
  get_target_property(module ${extension} ZARN_MODULE)
  if(NOT module)
    message(FATAL_ERROR "extension target ${extension} has no ZARN_MODULE property")
  endif()
  string(REPLACE "::" "/" module_path "${module}")
  string(REGEX REPLACE "^.*::" "" module_name "${module}")
  set_target_properties(${extension} PROPERTIES PREFIX "" OUTPUT_NAME ${module_name} SUFFIX ".so")
  install(TARGETS ${extension} LIBRARY DESTINATION ${ZARN_ARCH_DIR}/auto/${module_path})
endforeach()
file(GLOB zarn_extension_libs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/ext/*/lib)
foreach(extension_lib IN LISTS zarn_extension_libs)
  install(DIRECTORY ${extension_lib}/ DESTINATION ${ZARN_ARCH_DIR} FILES_MATCHING PATTERN "*.zu")
endforeach()

# ---- for embedders and extension writers, below the prefix ----
# zarn.h and every list it includes; export_cxx.h is the interpreter's own
# C++ view of the same lists.
install(DIRECTORY include/zarn DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h" PATTERN "*.def" PATTERN "export_cxx.h" EXCLUDE)
install(TARGETS libzarn ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# zarn.pc links the way the project links its own executables: the whole
# archive (extensions loaded later need every public name, and nothing else
# would pull in some of them), exported with -rdynamic, then the system
# libraries libzarn needs and the C++ runtime, so that a C program links
# with cc.  A sanitizer build's archive needs the sanitizer runtimes too.
set(ZARN_PC_SANITIZE "")
if(ZARN_SANITIZE)
  set(ZARN_PC_SANITIZE " -fsanitize=address,undefined")
endif()
# Written at install time, so that the prefix given to `cmake --install`
# is the one it names.
install(CODE "
  set(ZARN_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(ZARN_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(ZARN_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(ZARN_PC_VERSION \"${PROJECT_VERSION}\")
  set(ZARN_PC_BIN_DIR \"${ZARN_BIN_DIR}\")
  set(ZARN_PC_LIB_DIR \"${ZARN_LIB_DIR}\")
  set(ZARN_PC_ARCH_DIR \"${ZARN_ARCH_DIR}\")
  set(ZARN_PC_SANITIZE \"${ZARN_PC_SANITIZE}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/zarn.pc.in\" \"${CMAKE_BINARY_DIR}/install/zarn.pc\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/install/zarn.pc\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
")
