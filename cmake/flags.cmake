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
    # One partition per job keeps the link parallel without a jobserver.
    add_link_options($<$<CXX_COMPILER_ID:GNU>:-flto=auto>)
  endif()
endif()

if(ZARN_PGO STREQUAL "generate")
  add_compile_options(-fprofile-generate -fprofile-update=atomic "-fprofile-dir=${ZARN_PGO_DIR}")
  add_link_options(-fprofile-generate)
elseif(ZARN_PGO STREQUAL "use")
  add_compile_options(-fprofile-use -fprofile-partial-training -Wno-missing-profile
                      "-fprofile-dir=${ZARN_PGO_DIR}")
endif()
