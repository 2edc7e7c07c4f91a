# IPC::SysV: the System V IPC constants and structure sizes, from the host's
# headers.
include(${CMAKE_SOURCE_DIR}/ext/ext.cmake)
zarn_extension(IPC::SysV ${CMAKE_CURRENT_LIST_DIR}/SysV.c)
