# Socket: constants and address conversions from the host's socket headers.
include(${CMAKE_SOURCE_DIR}/ext/ext.cmake)
zarn_extension(Socket ${CMAKE_CURRENT_LIST_DIR}/Socket.c)
