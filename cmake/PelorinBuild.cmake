# Build conventions shared by every library and program of the project.
#
# A library is one folder per area (core/text, core/net, ...). Its sources are
# every .cpp below it except tests (*_test.cpp), benchmarks (*_bench.cpp),
# fuzz targets (*_fuzz.cpp) and the main files of small programs kept beside
# the library in a programs/ folder. Tests of a library form one test program
# per CTest label, run by CTest area by area (pelorin_area_tests); benchmarks
# of one area form <library>_<area>_bench.

option(PELORIN_FUZZ "Link fuzz targets with libFuzzer (clang only)" OFF)

# Warnings are errors in our builds; the clang fuzzing build keeps them as
# warnings, since another compiler warns of other things.
set(PELORIN_WARNINGS -Wall -Wextra -Werror)
if(PELORIN_FUZZ)
  set(PELORIN_WARNINGS -Wall -Wextra)
endif()

# The address build checks the product's code (libraries and programs) for
# undefined behaviour as well; test code (the test programs and the libraries
# of test helpers) is built with AddressSanitizer alone, which halves what
# their many GoogleTest templates cost to compile. Code of a library still
# carries its checks when a test calls it.
if(PELORIN_SANITIZE STREQUAL "address")
  set(PELORIN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  set(PELORIN_TEST_SANITIZER_FLAGS -fsanitize=address -fno-omit-frame-pointer)
elseif(PELORIN_SANITIZE STREQUAL "thread")
  set(PELORIN_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  set(PELORIN_TEST_SANITIZER_FLAGS ${PELORIN_SANITIZER_FLAGS})
elseif(NOT PELORIN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PELORIN_SANITIZE must be empty, address or thread")
endif()
if(PELORIN_SANITIZER_FLAGS)
  add_link_options(${PELORIN_SANITIZER_FLAGS})
endif()

# The optimised build (the programs that ship) is hardened as Debian builds
# its packages: the compile and link flags dpkg-buildflags gives with every
# hardening feature on (stack protector, _FORTIFY_SOURCE, format checks,
# relro and immediate binding; the compiler makes position-independent
# programs by itself). Its optimisation, debug and file-prefix flags are left
# out: the build type's "-O2 -DNDEBUG" holds, and no debug data ships.
option(PELORIN_HARDENING "Build the optimised build with Debian's hardening flags" ON)
if(PELORIN_HARDENING AND CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT PELORIN_SANITIZER_FLAGS
    AND NOT PELORIN_FUZZ)
  find_program(PELORIN_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  set(PELORIN_HARDENING_COMPILE_FLAGS)
  set(PELORIN_HARDENING_LINK_FLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
        "${PELORIN_DPKG_BUILDFLAGS}" --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
    if(kind STREQUAL "LDFLAGS")
      list(APPEND PELORIN_HARDENING_LINK_FLAGS ${flags})
    else()
      list(APPEND PELORIN_HARDENING_COMPILE_FLAGS ${flags})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES PELORIN_HARDENING_COMPILE_FLAGS)
  message(STATUS "Hardening: ${PELORIN_HARDENING_COMPILE_FLAGS} ${PELORIN_HARDENING_LINK_FLAGS}")
  add_compile_options(${PELORIN_HARDENING_COMPILE_FLAGS})
  add_link_options(${PELORIN_HARDENING_LINK_FLAGS})
endif()

# Sanitizer builds make our libraries shared objects: the many test programs
# then load one copy of the library code instead of each carrying its own
# (about 190 MB apiece with the sanitizers' data), which keeps the build tree
# a few gigabytes smaller and every link short. Programs that ship, and the
# fuzzing build, stay static.
if(PELORIN_SANITIZER_FLAGS AND NOT PELORIN_FUZZ)
  set(PELORIN_LIBRARY_TYPE SHARED)
else()
  set(PELORIN_LIBRARY_TYPE STATIC)
endif()

# Compiling one batch of sources takes up to about 2 GB of memory (a batch of
# 32 test files with the sanitizers), so compile jobs share a pool sized to
# the machine's memory: a build on many cores with little memory waits for a
# place instead of running out of it. Links and generated files run beside.
cmake_host_system_information(RESULT PELORIN_MEMORY_MIB QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR PELORIN_COMPILE_JOBS "${PELORIN_MEMORY_MIB} / 2560")
if(PELORIN_COMPILE_JOBS LESS 1)
  set(PELORIN_COMPILE_JOBS 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS pelorin_compile=${PELORIN_COMPILE_JOBS})
set(CMAKE_JOB_POOL_COMPILE pelorin_compile)

# LLVM's linker (Debian package lld) links the many test programs in half
# the time of the default one; the default stays when it is missing.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" PELORIN_HAVE_LLD)
if(PELORIN_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Applies the project's warnings and sanitizer flags to one of our own
# targets; KIND test marks a test program (see above).
function(pelorin_target_defaults target)
  cmake_parse_arguments(ARG "" "KIND" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${PELORIN_WARNINGS})
  if(ARG_KIND STREQUAL "test")
    target_compile_options(${target} PRIVATE ${PELORIN_TEST_SANITIZER_FLAGS})
  else()
    target_compile_options(${target} PRIVATE ${PELORIN_SANITIZER_FLAGS})
  endif()
endfunction()

# pelorin_link_only_what_is_reached(<target>)
# For a program started for every command: it links only the code it
# reaches. A batch of library sources is one object, so a program calling one
# function of it would carry the whole batch and every shared library the
# batch calls (for pelorinctl: libcurl, libsystemd and libcrypto with about
# thirty more, about 10 ms of every start). The linker drops the sections
# nothing reaches and loads no shared library that only they called. Static
# libraries only: a shared one is loaded whole anyway.
function(pelorin_link_only_what_is_reached target)
  if(PELORIN_LIBRARY_TYPE STREQUAL "STATIC")
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    target_link_options(${target} PRIVATE -Wl,--gc-sections -Wl,--as-needed)
  endif()
endfunction()

# pelorin_embed_text(<target> <file> <include> <delimiter>)
# Embeds the bytes of a file that people edit (a data table, a script) as one
# raw string literal: <include> (a path such as "core/text/x.inc", relative to
# the generated folder that <target> gets on its include path) holds the
# literal, written again whenever the file changes. The delimiter must not
# appear in the file as the literal's closing mark.
function(pelorin_embed_text target file include delimiter)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/generated/${include}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(READ "${file}" bytes)
  string(FIND "${bytes}" ")${delimiter}\"" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${file} holds the literal's closing mark )${delimiter}\"")
  endif()
  file(WRITE "${output}.new" "R\"${delimiter}(${bytes})${delimiter}\"\n")
  configure_file("${output}.new" "${output}" COPYONLY)
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated")
endfunction()

# pelorin_library(<name> [STATIC] [TEST] [DEPENDS <targets>...])
# A library from every source file below the current folder: shared in the
# sanitizer builds (see PELORIN_LIBRARY_TYPE) unless STATIC is given, as for
# a library of test helpers that carries GoogleTest's static library, of
# which a test program must hold one copy. TEST marks such a library of test
# code: it gets the test programs' sanitizer flags.
function(pelorin_library name)
  cmake_parse_arguments(ARG "STATIC;TEST" "" "DEPENDS" ${ARGN})
  set(type ${PELORIN_LIBRARY_TYPE})
  if(ARG_STATIC)
    set(type STATIC)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "(_test|_bench|_fuzz)\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/testdata/")
  list(FILTER sources EXCLUDE REGEX "/programs/")
  if(NOT sources)
    # A layer with no code yet still gives its dependants the include root.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    return()
  endif()
  add_library(${name} ${type} ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  target_precompile_headers(${name} PRIVATE
    <nlohmann/json.hpp> <functional> <map> <memory> <optional> <string> <string_view> <vector>)
  # Library sources build in batches: each is compiled three times by the
  # test command (two sanitizers and the optimised build), and most of a
  # batch's time goes to the code of the templates and inline functions it
  # uses, which every batch emits again: batches of 32 cost about a sixth
  # less than batches of 16, and batches of 64 (the core library's five
  # instead of ten) a fifth less than those. Names in a file's anonymous
  # namespace must therefore be unique within its library.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 64)
  if(type STREQUAL "STATIC")
    # Each function in a section of its own, so that a program linked with
    # pelorin_link_only_what_is_reached takes only what it reaches of a batch.
    target_compile_options(${name} PRIVATE -ffunction-sections -fdata-sections)
  endif()
  if(ARG_TEST)
    pelorin_target_defaults(${name} KIND test)
  else()
    pelorin_target_defaults(${name})
  endif()
endfunction()

# The area folders below the current folder that hold files matching
# `pattern` (for example "*_test.cpp"), and those files by area.
function(pelorin_areas_with pattern out_areas)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${pattern}")
  set(areas "")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${CMAKE_CURRENT_SOURCE_DIR}" "${source}")
    string(REGEX MATCH "^[^/]+" area "${relative}")
    list(APPEND areas ${area})
  endforeach()
  list(REMOVE_DUPLICATES areas)
  set(${out_areas} ${areas} PARENT_SCOPE)
endfunction()

# pelorin_shared_precompiled_header(<target> <programs' words> [KIND test]
#                                   LINK <libraries>... HEADERS <headers>...)
# One precompiled header that a group of programs reuses (REUSE_FROM), built
# once per build tree in an object library of its own.
function(pelorin_shared_precompiled_header target words)
  cmake_parse_arguments(ARG "" "KIND" "LINK;HEADERS" ${ARGN})
  if(TARGET ${target})
    return()
  endif()
  file(WRITE "${CMAKE_BINARY_DIR}/${target}.cpp" "// Carries the ${words}' precompiled header.\n")
  add_library(${target} OBJECT "${CMAKE_BINARY_DIR}/${target}.cpp")
  target_link_libraries(${target} PRIVATE ${ARG_LINK})
  pelorin_target_defaults(${target} KIND ${ARG_KIND})
  target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()

# Test programs share one precompiled header (GoogleTest, the JSON library
# and the standard library), built once per build tree. Nearly every batch of
# tests reads JSON (through core/json/json_value.h), and parsing the JSON
# library costs a batch more than loading it with the header costs the few
# batches without it. GoogleMock stays out: only a few tests use it.
function(pelorin_test_precompiled_header)
  pelorin_shared_precompiled_header(pelorin_test_pch "test programs" KIND test
    LINK pelorin_core GTest::gtest GTest::gmock
    HEADERS <gtest/gtest.h> <nlohmann/json.hpp> <functional> <map> <memory> <optional> <string>
      <string_view> <vector>)
endfunction()

# pelorin_area_tests(<library> [THREADED <areas>...]
#                    [SEPARATE <area>:<suite>[:<parts>]...])
# The tests of a library's area folders (those that hold *_test.cpp files)
# build into one test program per CTest label: <library>_tests for the
# areas labelled "unit", <library>_threads_tests for the areas listed under
# THREADED, which start threads and so also run in the ThreadSanitizer build
# (label "threads"). One program per label instead of one per area compiles
# far fewer batches and links far fewer programs. CTest still runs each area
# as a test of its own, named <library>_<area>_tests as the area's program
# was, through the program's --area (testlab/programs/test_area.h), from the
# area's source folder, so fixtures are found as testdata/<name>.
# A suite listed under SEPARATE (the slow lab suites) is left out of its
# area's test and registered as tests of its own, <library>_<area>_tests_<suite>_<n>,
# split into <parts> by GoogleTest's sharding, so that CTest runs them side
# by side with the rest.
# pelorin_area_test_program(<out> <library> <area>) names the program that
# holds an area's tests, or gives an empty name when the area has none.
set_property(GLOBAL PROPERTY PELORIN_THREADED_TEST_TARGETS "")
function(pelorin_area_test_program out library area)
  get_property(program GLOBAL PROPERTY PELORIN_TEST_PROGRAM_${library}_${area})
  set(${out} "${program}" PARENT_SCOPE)
endfunction()

function(pelorin_area_tests library)
  if(NOT PELORIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "THREADED;SEPARATE" ${ARGN})
  pelorin_test_precompiled_header()
  pelorin_areas_with("*_test.cpp" areas)
  foreach(area IN LISTS areas)
    file(GLOB_RECURSE area_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${area}/*_test.cpp")
    if(area IN_LIST ARG_THREADED)
      set(label threads)
      set(target ${library}_threads_tests)
    else()
      set(label unit)
      set(target ${library}_tests)
    endif()
    if(NOT TARGET ${target})
      add_executable(${target} "${PROJECT_SOURCE_DIR}/testlab/programs/area_test_main.cpp")
      target_link_libraries(${target} PRIVATE ${library} pelorin_testlab pelorin_test_area
        GTest::gtest GTest::gmock)
      target_precompile_headers(${target} REUSE_FROM pelorin_test_pch)
      # Test files build in batches too, so each keeps its names in a
      # namespace of its own, named after the file: namespace pelorin::<file> {.
      # Most of a batch's time goes to emitting the inline code of GoogleTest,
      # the JSON library and the standard library again: two batches of 16
      # engine tests took 145 s, the same 32 files in one batch 115 s, and
      # the core's threaded tests took 227 s of processor time in five
      # batches of 32, 162 s in two of about 70.
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 64)
      pelorin_target_defaults(${target} KIND test)
      if(label STREQUAL "threads")
        set_property(GLOBAL APPEND PROPERTY PELORIN_THREADED_TEST_TARGETS ${target})
      endif()
    endif()
    target_sources(${target} PRIVATE ${area_sources})
    set_property(GLOBAL PROPERTY PELORIN_TEST_PROGRAM_${library}_${area} ${target})
    set(name ${library}_${area}_tests)
    set(run ${target} --area=${CMAKE_CURRENT_SOURCE_DIR}/${area}/ --gtest_brief=1)
    set(left_out "")
    foreach(entry IN LISTS ARG_SEPARATE)
      string(REPLACE ":" ";" parts "${entry}")
      list(GET parts 0 entry_area)
      if(NOT entry_area STREQUAL area)
        continue()
      endif()
      list(GET parts 1 suite)
      set(count 1)
      list(LENGTH parts length)
      if(length GREATER 2)
        list(GET parts 2 count)
      endif()
      string(APPEND left_out ":${suite}.*")
      math(EXPR last "${count} - 1")
      foreach(index RANGE ${last})
        set(part ${name}_${suite}_${index})
        add_test(NAME ${part} COMMAND ${run} --gtest_filter=${suite}.*
          WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${area}")
        set_tests_properties(${part} PROPERTIES LABELS ${label} TIMEOUT 900
          ENVIRONMENT "GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${index}")
      endforeach()
    endforeach()
    set(filter "")
    if(left_out)
      string(SUBSTRING "${left_out}" 1 -1 left_out)
      set(filter --gtest_filter=-${left_out})
    endif()
    add_test(NAME ${name} COMMAND ${run} ${filter}
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${area}")
    set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT 900)
  endforeach()
endfunction()

# pelorin_benchmark_test(<name> <target> [WORKING_DIRECTORY <dir>]
#                        [ARGS <argument>...])
# Registers a benchmark program with CTest (label "bench") through
# tools/run_benchmark.py, which fails the test when one of its benchmarks
# reports an error, unless the message begins "not here: " (no root, a tool
# missing on this computer): those are listed as not run.
function(pelorin_benchmark_test name target)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "WORKING_DIRECTORY" "ARGS")
  # Debian's own Python (tools/debian-packages.txt), not one first on the PATH.
  find_program(PELORIN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  set(directory "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_WORKING_DIRECTORY)
    set(directory "${ARG_WORKING_DIRECTORY}")
  endif()
  add_test(NAME ${name}
    COMMAND "${PELORIN_PYTHON3}" "${PROJECT_SOURCE_DIR}/tools/run_benchmark.py"
            "$<TARGET_FILE:${target}>" ${ARG_ARGS}
    WORKING_DIRECTORY "${directory}")
  set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT 600)
endfunction()

# Benchmark programs share one precompiled header too (Google Benchmark, the
# JSON library and the standard library), built once per build tree: each
# benchmark is a program of its own, and parsing those headers was most of
# its compile time.
function(pelorin_bench_precompiled_header)
  pelorin_shared_precompiled_header(pelorin_bench_pch "benchmark programs"
    LINK pelorin_core benchmark::benchmark
    HEADERS <benchmark/benchmark.h> <nlohmann/json.hpp> <functional> <map> <memory> <optional>
      <string> <string_view> <vector>)
endfunction()

# pelorin_bench_program(<target>): a benchmark program's build settings: the
# shared precompiled header and the project's defaults.
function(pelorin_bench_program target)
  pelorin_bench_precompiled_header()
  target_precompile_headers(${target} REUSE_FROM pelorin_bench_pch)
  pelorin_target_defaults(${target})
endfunction()

# pelorin_area_benchmarks(<library>)
# One benchmark program per area folder that holds *_bench.cpp files; each is
# registered with CTest under the label "bench" and a short run time.
function(pelorin_area_benchmarks library)
  if(NOT PELORIN_BUILD_BENCHMARKS)
    return()
  endif()
  pelorin_areas_with("*_bench.cpp" areas)
  foreach(area IN LISTS areas)
    file(GLOB_RECURSE area_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${area}/*_bench.cpp")
    set(target ${library}_${area}_bench)
    add_executable(${target} ${area_sources})
    target_link_libraries(${target} PRIVATE ${library} benchmark::benchmark benchmark::benchmark_main)
    pelorin_bench_program(${target})
    pelorin_benchmark_test(${target} ${target} ARGS --benchmark_min_time=0.05
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${area}")
  endforeach()
endfunction()

# A target that builds every threaded test program, for the TSan build.
function(pelorin_finish_test_groups)
  get_property(targets GLOBAL PROPERTY PELORIN_THREADED_TEST_TARGETS)
  add_custom_target(threaded_tests)
  if(targets)
    add_dependencies(threaded_tests ${targets})
  endif()
endfunction()

# pelorin_area_fuzzers(<library>)
# Every *_fuzz.cpp file is a libFuzzer target. With PELORIN_FUZZ on (clang)
# each becomes a program linked with libFuzzer, for tools/fuzz.sh. Otherwise
# all targets of the library go into one replay program,
# <library>_fuzz_replay, which runs a named target over saved inputs, and
# CTest replays each target's corpus, testdata/fuzz/<target>/ beside it, in
# every test build (one program links far quicker than one per target). The
# replay program compiles its targets as one source file, each with its entry
# renamed, so names in a target's anonymous namespace must be unique within
# its library.
function(pelorin_area_fuzzers library)
  if(NOT PELORIN_BUILD_TESTS AND NOT PELORIN_FUZZ)
    return()
  endif()
  file(GLOB_RECURSE fuzzers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp")
  if(NOT fuzzers)
    return()
  endif()
  set(replay ${library}_fuzz_replay)
  set(targets_included "")
  set(entries "")
  foreach(source IN LISTS fuzzers)
    get_filename_component(name "${source}" NAME_WE)
    get_filename_component(folder "${source}" DIRECTORY)
    if(PELORIN_FUZZ)
      set(target pelorin_${name})
      add_executable(${target} "${source}")
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${target} PRIVATE ${library})
      pelorin_target_defaults(${target})
    else()
      set(entry pelorin_fuzz_entry_${name})
      string(APPEND targets_included "#define LLVMFuzzerTestOneInput ${entry}\n"
        "#include \"${source}\"\n#undef LLVMFuzzerTestOneInput\n")
      string(APPEND entries "    {\"${name}\", ${entry}},\n")
      add_test(NAME pelorin_${name}_corpus COMMAND ${replay} ${name} "${folder}/testdata/fuzz/${name}")
      set_tests_properties(pelorin_${name}_corpus PROPERTIES LABELS unit TIMEOUT 600)
    endif()
  endforeach()
  if(PELORIN_FUZZ)
    return()
  endif()
  set(table "${CMAKE_CURRENT_BINARY_DIR}/generated/${replay}_targets.cpp")
  file(WRITE "${table}.new"
    "// The fuzz targets of ${library}, by name, for the replay program.\n"
    "#include \"tools/fuzz/fuzz_target_table.h\"\n\n"
    "${targets_included}\n"
    "const std::vector<FuzzTarget>& fuzzTargets() {\n"
    "  static const std::vector<FuzzTarget> targets{\n${entries}  };\n"
    "  return targets;\n"
    "}\n")
  configure_file("${table}.new" "${table}" COPYONLY)
  add_executable(${replay} "${table}" "${PROJECT_SOURCE_DIR}/tools/fuzz/replay_main.cpp")
  target_link_libraries(${replay} PRIVATE ${library})
  pelorin_target_defaults(${replay})
endfunction()
