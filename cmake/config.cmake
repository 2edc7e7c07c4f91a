# lib/Config_build.zu of the build tree: the compiler, its flags and the
# compiled-in folders, for Config and -V.  Installed beside the modules.
set(ZARN_CFG_CC "${CMAKE_CXX_COMPILER}")
string(TOUPPER "${CMAKE_BUILD_TYPE}" zarn_cfg_type)
string(STRIP "${CMAKE_CXX_FLAGS} -std=c++${CMAKE_CXX_STANDARD}" ZARN_CFG_CCFLAGS)
string(STRIP "${CMAKE_CXX_FLAGS_${zarn_cfg_type}}" ZARN_CFG_OPTIMIZE)
if(CMAKE_INTERPROCEDURAL_OPTIMIZATION)
  string(APPEND ZARN_CFG_OPTIMIZE " -flto")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/Config_build.zu.in ${CMAKE_BINARY_DIR}/lib/Config_build.zu @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/lib/Config_build.zu DESTINATION ${ZARN_LIB_DIR})
