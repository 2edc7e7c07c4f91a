# Release flags of every C and C++ target, link-time optimisation, and an
# optional build trained on the benchmarks.
#   ZARN_OPT_LEVEL   the optimisation level of Release (measured: see bench/README.md)
#   ZARN_LTO         link-time optimisation of Release (on where the compiler has it)
#   ZARN_PGO         off, generate (instrumented, writes profiles) or use (reads them)
set(ZARN_OPT_LEVEL "-O2" CACHE STRING "optimisation level of the Release build")
option(ZARN_LTO "link-time optimisation in Release" ON)
set(ZARN_PGO "off" CACHE STRING "profile-guided optimisation: off, generate or use")
set(ZARN_PGO_DIR "${CMAKE_BINARY_DIR}/pgo" CACHE PATH "where the training profiles go")

set(CMAKE_CXX_FLAGS_RELEASE "${ZARN_OPT_LEVEL}")
set(CMAKE_C_FLAGS_RELEASE "${ZARN_OPT_LEVEL}")

if(ZARN_LTO AND CMAKE_BUILD_TYPE STREQUAL "Release")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT zarn_ipo_ok OUTPUT zarn_ipo_message LANGUAGES C CXX)
  if(zarn_ipo_ok)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
    # Objects carry machine code too: only the two interpreters are linked
    # through the optimiser (one partition per job), every other program
    # (the tests, the kit) links the plain code as before.
    add_compile_options(-ffat-lto-objects)
    add_link_options($<$<CXX_COMPILER_ID:GNU>:-flto=auto>)
    function(zarn_plain_links dir)
      get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(NOT target MATCHES "^zarn(5\\.003)?$" AND type MATCHES "EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY")
          target_link_options(${target} PRIVATE -fno-lto)
        endif()
      endforeach()
      get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
      foreach(subdir ${subdirs})
        zarn_plain_links(${subdir})
      endforeach()
    endfunction()
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zarn_plain_links ${CMAKE_SOURCE_DIR})
  endif()
endif()

# Start-up: the C++ runtime linked into the interpreters saves loading and
# relocating its shared library on every run (measured: bench/README.md).
option(ZARN_STATIC_CXX_RUNTIME "link the C++ runtime into the Release interpreters" ON)
if(ZARN_STATIC_CXX_RUNTIME AND CMAKE_BUILD_TYPE STREQUAL "Release")
  function(zarn_static_cxx_runtime)
    foreach(target zarn5.003 zarn)
      if(TARGET ${target})
        target_link_options(${target} PRIVATE -static-libstdc++)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zarn_static_cxx_runtime)
endif()

if(ZARN_PGO STREQUAL "generate")
  add_compile_options(-fprofile-generate -fprofile-update=atomic "-fprofile-dir=${ZARN_PGO_DIR}")
  add_link_options(-fprofile-generate)
elseif(ZARN_PGO STREQUAL "use")
  add_compile_options(-fprofile-use -fprofile-partial-training -Wno-missing-profile
                      "-fprofile-dir=${ZARN_PGO_DIR}")
endif()

# `cmake --build build --target pgo`: build-pgo/ is built instrumented,
# trained on the benchmarks (bench/run.sh, one run each) and built again
# from the profiles (the same folder, so that each object finds its own).
# The ordinary build is left as it is.
if(NOT ZARN_PGO STREQUAL "generate" AND NOT ZARN_PGO STREQUAL "use")
  set(zarn_pgo_build ${CMAKE_SOURCE_DIR}/build-pgo)
  set(zarn_pgo_flags -DCMAKE_BUILD_TYPE=Release -DZARN_PGO_DIR=${zarn_pgo_build}/profiles)
  add_custom_target(pgo
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${zarn_pgo_build} ${zarn_pgo_flags}
            -DZARN_TESTS=OFF -DZARN_PGO=generate
    COMMAND ${CMAKE_COMMAND} --build ${zarn_pgo_build} --target zarn5.003
    COMMAND ${CMAKE_SOURCE_DIR}/bench/run.sh -n 1 ${zarn_pgo_build}
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${zarn_pgo_build} ${zarn_pgo_flags} -DZARN_PGO=use
    COMMAND ${CMAKE_COMMAND} --build ${zarn_pgo_build} --target zarn5.003 zarn
    USES_TERMINAL VERBATIM)
endif()
