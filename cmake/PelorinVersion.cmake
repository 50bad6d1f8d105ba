# The build's version and source date, made anew by every build from the
# checkout (cmake/pelorin_version_files.cmake):
#   <build>/version/version            the version: the release number (the
#                                      project's VERSION), and in a git
#                                      checkout "+git", the last commit's UTC
#                                      date and time and its short hash:
#                                      2.3.28+git20250114.093012.6ca81e5
#                                      (".dirty" after it when tracked files
#                                      differ from the commit), so that the
#                                      package of a later commit sorts after
#                                      the earlier one's; outside a checkout
#                                      (a source tarball) the release number
#   <build>/version/source-date-epoch  the time every file of the build
#                                      carries: SOURCE_DATE_EPOCH when the
#                                      caller gives it, else the last
#                                      commit's time, else the time of the
#                                      tarball's CMakeLists.txt
#   <build>/version/build_version.cpp  pelorin::kBuildVersion for the programs
# Each is rewritten only when it changes, so a new commit recompiles one file.
# Every custom command and compile of the build runs with SOURCE_DATE_EPOCH
# set from that file (cmake/source_date_run.sh): Qt's resource compiler then
# writes the commit's time for each resource instead of the checkout's file
# times, the compilers' __DATE__ and __TIME__ follow it, and two builds of
# one commit make the same programs.

set(PELORIN_VERSION_DIR "${CMAKE_BINARY_DIR}/version")
set(PELORIN_VERSION_FILE "${PELORIN_VERSION_DIR}/version")
set(PELORIN_SOURCE_DATE_FILE "${PELORIN_VERSION_DIR}/source-date-epoch")
set(pelorin_version_source "${PELORIN_VERSION_DIR}/build_version.cpp")
set(pelorin_version_command "${CMAKE_COMMAND}" -DPELORIN_RELEASE=${PROJECT_VERSION}
  "-DPELORIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DPELORIN_VERSION_DIR=${PELORIN_VERSION_DIR}"
  -P "${PROJECT_SOURCE_DIR}/cmake/pelorin_version_files.cmake")

# Once now, so that the files are there for the first build's rules.
execute_process(COMMAND ${pelorin_version_command} COMMAND_ERROR_IS_FATAL ANY)
add_custom_target(pelorin_version_files ALL
  COMMAND ${pelorin_version_command}
  BYPRODUCTS "${PELORIN_VERSION_FILE}" "${PELORIN_SOURCE_DATE_FILE}" "${pelorin_version_source}"
  COMMENT "The build's version and source date"
  VERBATIM)

set(pelorin_source_date_run
  "/bin/sh \"${PROJECT_SOURCE_DIR}/cmake/source_date_run.sh\" \"${PELORIN_SOURCE_DATE_FILE}\"")
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM "${pelorin_source_date_run}")
set_property(GLOBAL PROPERTY RULE_LAUNCH_COMPILE "${pelorin_source_date_run}")

# pelorin::kBuildVersion (core/protocol/build_version.h), a library of its own
# that the core library and the interface link.
add_library(pelorin_version STATIC "${pelorin_version_source}")
target_include_directories(pelorin_version PUBLIC "${PROJECT_SOURCE_DIR}")
set_target_properties(pelorin_version PROPERTIES POSITION_INDEPENDENT_CODE ON)
pelorin_target_defaults(pelorin_version)

# pelorin_depends_on_source_date(<output>...): outputs of custom commands of
# the current folder that carry the source date (Qt's resource sources) are
# made again when it changes.
function(pelorin_depends_on_source_date)
  foreach(output IN LISTS ARGN)
    add_custom_command(OUTPUT "${output}" APPEND DEPENDS "${PELORIN_SOURCE_DATE_FILE}")
  endforeach()
endfunction()

# The version script's own test: ctest -R pelorin_version_files.
if(PELORIN_BUILD_TESTS)
  add_test(NAME pelorin_version_files
    COMMAND bash "${PROJECT_SOURCE_DIR}/cmake/pelorin_version_files_test.sh")
  set_tests_properties(pelorin_version_files PROPERTIES LABELS unit TIMEOUT 120)
endif()
