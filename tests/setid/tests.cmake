# Test configuration of the set-id interpreter: copies of `zarn` whose
# compiled-in hand-over folder and alarm mailer point into a folder of the
# test's own (a recorder stands in for zarn5.003, another for the mailer),
# and one that, between opening and validating its program, leaves a file
# "opened" in that folder and waits a second, so that a test can replace
# the program in between.  The paths are compiled in, as in
# the shipped `zarn`; nothing at run time redirects them.
string(MD5 _zarn_setid_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_zarn_setid_hash}" 0 12 _zarn_setid_hash)
set(ZARN_SETID_TEST_DIR "/tmp/zarn-setid-${_zarn_setid_hash}")
set(ZARN_SETID_RACE_DIR "/tmp/zarn-setid-race-${_zarn_setid_hash}")

# The stand-ins run with changed ids, where the leak checker cannot work:
# they are built without the sanitizers.
add_executable(setid_recorder ${CMAKE_SOURCE_DIR}/tests/setid/recorder.cpp)
add_executable(setid_mailer ${CMAKE_SOURCE_DIR}/tests/setid/mailer.cpp)
foreach(standin setid_recorder setid_mailer)
  target_compile_options(${standin} PRIVATE -fno-sanitize=all)
  target_link_options(${standin} PRIVATE -fno-sanitize=all)
endforeach()

foreach(variant test race)
  add_executable(zarn_setid_${variant} ${CMAKE_SOURCE_DIR}/interp/driver/zarnmain.cpp)
  target_link_libraries(zarn_setid_${variant} PRIVATE ${ZARN_WHOLE})
  set_target_properties(zarn_setid_${variant} PROPERTIES ENABLE_EXPORTS ON)
endforeach()
target_compile_definitions(zarn_setid_test PRIVATE ZARN_SETID=1
  ZARN_TEST_BIN_DIR="${ZARN_SETID_TEST_DIR}"
  ZARN_TEST_MAIL_COMMAND="${ZARN_SETID_TEST_DIR}/mail")
target_compile_definitions(zarn_setid_race PRIVATE ZARN_SETID=1
  ZARN_TEST_BIN_DIR="${ZARN_SETID_RACE_DIR}"
  ZARN_TEST_MAIL_COMMAND="${ZARN_SETID_RACE_DIR}/mail"
  ZARN_TEST_RACE_WINDOW=1000000)

# Read by the t/setid scripts.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tests/setid/config.sh CONTENT
"SETID_DIR=${ZARN_SETID_TEST_DIR}
RACE_DIR=${ZARN_SETID_RACE_DIR}
ZARN_SETID_TEST=$<TARGET_FILE:zarn_setid_test>
ZARN_SETID_RACE=$<TARGET_FILE:zarn_setid_race>
SETID_RECORDER=$<TARGET_FILE:setid_recorder>
SETID_MAILER=$<TARGET_FILE:setid_mailer>
")
