# Fcntl: the host's open flags, fcntl commands, lock and seek constants.
include(${CMAKE_SOURCE_DIR}/ext/ext.cmake)
zarn_extension(Fcntl ${CMAKE_CURRENT_LIST_DIR}/Fcntl.c)
