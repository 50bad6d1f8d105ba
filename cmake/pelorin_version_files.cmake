# Writes the build's version and source date (see cmake/PelorinVersion.cmake):
#   cmake -DPELORIN_RELEASE=2.3.28 -DPELORIN_SOURCE_DIR=<checkout>
#         -DPELORIN_VERSION_DIR=<build>/version -P pelorin_version_files.cmake
# A file is rewritten only when what it holds changes.

set(version "${PELORIN_RELEASE}")
# The caller's SOURCE_DATE_EPOCH: the build runs this step through
# source_date_run.sh, which sets the variable from the last run's result and
# keeps the caller's own as PELORIN_GIVEN_SOURCE_DATE.
if(DEFINED ENV{PELORIN_GIVEN_SOURCE_DATE})
  set(ENV{SOURCE_DATE_EPOCH} "$ENV{PELORIN_GIVEN_SOURCE_DATE}")
endif()
set(epoch "")
find_program(pelorin_git git)
set(checkout "")
if(pelorin_git)
  # The checkout's own repository only, not one that a tarball was unpacked in.
  execute_process(COMMAND "${pelorin_git}" -C "${PELORIN_SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${PELORIN_SOURCE_DIR}" source)
    if(top STREQUAL source)
      set(checkout 1)
    endif()
  endif()
endif()
if(checkout)
  execute_process(COMMAND "${pelorin_git}" -C "${PELORIN_SOURCE_DIR}" log -1 --format=%ct:%H
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT commit MATCHES "^([0-9]+):([0-9a-f]+)$")
    message(FATAL_ERROR "no commit in the git checkout ${PELORIN_SOURCE_DIR}: ${commit}")
  endif()
  set(epoch "${CMAKE_MATCH_1}")
  string(SUBSTRING "${CMAKE_MATCH_2}" 0 7 hash)
  set(given "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP date "%Y%m%d.%H%M%S" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${given}")
  string(APPEND version "+git${date}.${hash}")
  # Changes to tracked files (new untracked files are no part of a build's
  # sources until they are added). git status refreshes what it knows of
  # files whose times alone changed.
  execute_process(COMMAND "${pelorin_git}" --no-optional-locks -C "${PELORIN_SOURCE_DIR}" status --porcelain
      --untracked-files=no --ignore-submodules
    OUTPUT_VARIABLE changes ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT changes STREQUAL "")
    string(APPEND version ".dirty")
  endif()
endif()
if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
elseif(NOT epoch)
  # A source tarball: git archive gives each file the commit's time.
  file(TIMESTAMP "${PELORIN_SOURCE_DIR}/CMakeLists.txt" epoch "%s" UTC)
endif()

function(write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}.new" "${text}")
  file(RENAME "${path}.new" "${path}")
endfunction()

file(MAKE_DIRECTORY "${PELORIN_VERSION_DIR}")
write_if_changed("${PELORIN_VERSION_DIR}/version" "${version}\n")
write_if_changed("${PELORIN_VERSION_DIR}/source-date-epoch" "${epoch}\n")
string(CONCAT source "// Made by cmake/pelorin_version_files.cmake.\n"
  "#include \"core/protocol/build_version.h\"\n\n"
  "namespace pelorin {\n\nconst char kBuildVersion[] = \"${version}\";\n\n}  // namespace pelorin\n")
write_if_changed("${PELORIN_VERSION_DIR}/build_version.cpp" "${source}")
