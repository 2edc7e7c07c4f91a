# Extension modules loaded at run time by DynaLoader (t/loader): built as C
# against the public header, with -fexceptions, and linked with nothing of
# libzarn: their Zarn_ references resolve against the executable.  Each lands
# where bootstrap looks for it, auto/NAME/NAME.so below an @INC directory.
foreach(module ZarnTest NoBoot)
  add_library(loader_${module} MODULE ${CMAKE_SOURCE_DIR}/tests/loader/${module}.c)
  target_include_directories(loader_${module} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(loader_${module} PRIVATE -fexceptions)
  set_target_properties(loader_${module} PROPERTIES
    PREFIX "" OUTPUT_NAME ${module} SUFFIX ".so" C_STANDARD 11 C_STANDARD_REQUIRED ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/loader/auto/${module})
endforeach()
