# The C extensions shipped with the interpreter (ext/<Module>/<module>.cmake
# call zarn_extension).  Each is built against the public header only, with
# -fexceptions, and linked with nothing of libzarn: its Zarn_ references
# resolve against the executable that loads it.
include_guard(GLOBAL)

# zarn_extension(MODULE SOURCE): the shared object of MODULE (A::B) lands as
# auto/A/B/B.so in lib/ of the build tree, which the modules of a build not
# yet installed search beside the interpreter; it is registered for
# cmake/install.cmake, which installs it as auto/A/B/B.so below the
# architecture folder of ZARN_LIB_DIR, where DynaLoader finds it through @INC.
function(zarn_extension module source)
  string(REPLACE "::" "/" path ${module})
  string(REPLACE "::" "_" target ext_${module})
  get_filename_component(name ${path} NAME)
  add_library(${target} MODULE ${source})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE -fexceptions)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name} SUFFIX ".so" C_STANDARD 11 C_STANDARD_REQUIRED ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/auto/${path})
  set_target_properties(${target} PROPERTIES ZARN_MODULE ${module})
  set_property(GLOBAL APPEND PROPERTY ZARN_EXTENSIONS ${target})
endfunction()
