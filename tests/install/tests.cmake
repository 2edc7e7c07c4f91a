# Installation into a scratch DESTDIR below the build tree, with an install-
# time prefix other than the configured one; then the examples of
# examples/embed and examples/extension are built from that tree through
# pkg-config alone and run (tests/install/install.sh says what is checked).
include(GNUInstallDirs)
get_property(_zarn_install_extensions GLOBAL PROPERTY ZARN_EXTENSIONS)
list(LENGTH _zarn_install_extensions _zarn_install_extension_count)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tests/install/config.sh CONTENT
"SOURCE=${CMAKE_SOURCE_DIR}
BUILD=${CMAKE_BINARY_DIR}
CMAKE=${CMAKE_COMMAND}
BIN_DIR=${ZARN_BIN_DIR}
LIB_DIR=${ZARN_LIB_DIR}
INCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
LIBDIR=${CMAKE_INSTALL_LIBDIR}
MANDIR=${CMAKE_INSTALL_MANDIR}
VERSION=${PROJECT_VERSION}
EXTENSIONS=${_zarn_install_extension_count}
")
add_test(NAME install/destdir_pkg_config
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/install.sh ${CMAKE_BINARY_DIR}/tests/install/config.sh)
set_tests_properties(install/destdir_pkg_config PROPERTIES PASS_REGULAR_EXPRESSION "install: ok\n$")
