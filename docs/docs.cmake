# Installs the manual pages of docs/man: a page NAME.N goes to the section N
# folder of the manual (man1 for programs and references, man3 for library
# modules, man5 for file formats, man7 for the language page).
include(GNUInstallDirs)

file(GLOB ZARN_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/man/*.[1-9])
foreach(page IN LISTS ZARN_MAN_PAGES)
  string(REGEX MATCH "[1-9]$" section "${page}")
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
