# The release version, written once: the program (a generated header), the
# sample release's data, the tests (ctest's environment) and scripts/release
# take it from here. `cmake -P cmake/version.cmake` prints it.
set(ZARVEK_VERSION "1.12 A47")

# zarvek.dat holds it in a string[8].
string(LENGTH "${ZARVEK_VERSION}" zarvek_version_length)
if(zarvek_version_length GREATER 8)
  message(FATAL_ERROR "ZARVEK_VERSION \"${ZARVEK_VERSION}\" is longer than 8 characters")
endif()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${ZARVEK_VERSION}")
endif()
