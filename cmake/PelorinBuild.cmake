# Build conventions shared by every library and program of the project.
#
# A library is one folder per area (core/text, core/net, ...). Its sources are
# every .cpp below it except tests (*_test.cpp), benchmarks (*_bench.cpp),
# fuzz targets (*_fuzz.cpp) and the main files of small programs kept beside
# the library in a programs/ folder. Tests of one area form one test program, named
# <library>_<area>_tests; benchmarks of one area form <library>_<area>_bench.

option(PELORIN_FUZZ "Link fuzz targets with libFuzzer (clang only)" OFF)

# Warnings are errors in our builds; the clang fuzzing build keeps them as
# warnings, since another compiler warns of other things.
set(PELORIN_WARNINGS -Wall -Wextra -Werror)
if(PELORIN_FUZZ)
  set(PELORIN_WARNINGS -Wall -Wextra)
endif()

if(PELORIN_SANITIZE STREQUAL "address")
  set(PELORIN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(PELORIN_SANITIZE STREQUAL "thread")
  set(PELORIN_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT PELORIN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PELORIN_SANITIZE must be empty, address or thread")
endif()
if(PELORIN_SANITIZER_FLAGS)
  add_compile_options(${PELORIN_SANITIZER_FLAGS})
  add_link_options(${PELORIN_SANITIZER_FLAGS})
endif()

# Applies the project's warnings and include root to one of our own targets.
function(pelorin_target_defaults target)
  target_compile_options(${target} PRIVATE ${PELORIN_WARNINGS})
endfunction()

# pelorin_library(<name> [DEPENDS <targets>...])
# A static library from every source file below the current folder.
function(pelorin_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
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
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  target_precompile_headers(${name} PRIVATE
    <nlohmann/json.hpp> <functional> <map> <memory> <optional> <string> <string_view> <vector>)
  # Library sources build in batches: each is compiled three times by the
  # test command (two sanitizers and the optimised build). Names in a file's
  # anonymous namespace must therefore be unique within its library.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  pelorin_target_defaults(${name})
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

# Test programs share one precompiled header (GoogleTest, GoogleMock, the
# JSON library and the standard library), built once per build tree.
function(pelorin_test_precompiled_header)
  if(TARGET pelorin_test_pch)
    return()
  endif()
  file(WRITE "${CMAKE_BINARY_DIR}/pelorin_test_pch.cpp" "// Carries the test programs' precompiled header.\n")
  add_library(pelorin_test_pch OBJECT "${CMAKE_BINARY_DIR}/pelorin_test_pch.cpp")
  target_link_libraries(pelorin_test_pch PRIVATE pelorin_core GTest::gtest GTest::gmock)
  target_compile_options(pelorin_test_pch PRIVATE ${PELORIN_WARNINGS})
  target_precompile_headers(pelorin_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <functional> <map> <memory> <optional> <string> <string_view> <vector>)
endfunction()

# pelorin_area_tests(<library> [THREADED <areas>...])
# One test program per area folder that holds *_test.cpp files, registered
# with CTest as one test that runs every case of the program. Areas listed
# under THREADED start threads: their programs also run in the
# ThreadSanitizer build (CTest label "threads"; the others are "unit"). Every
# test program runs from its own source folder, so fixtures are found as
# testdata/<name>.
set_property(GLOBAL PROPERTY PELORIN_THREADED_TEST_TARGETS "")
function(pelorin_area_tests library)
  if(NOT PELORIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "THREADED" ${ARGN})
  pelorin_test_precompiled_header()
  pelorin_areas_with("*_test.cpp" areas)
  foreach(area IN LISTS areas)
    file(GLOB_RECURSE area_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${area}/*_test.cpp")
    set(target ${library}_${area}_tests)
    add_executable(${target} ${area_sources})
    target_link_libraries(${target} PRIVATE ${library} pelorin_testlab GTest::gtest GTest::gmock GTest::gtest_main)
    target_precompile_headers(${target} REUSE_FROM pelorin_test_pch)
    pelorin_target_defaults(${target})
    set(label unit)
    if(area IN_LIST ARG_THREADED)
      set(label threads)
      set_property(GLOBAL APPEND PROPERTY PELORIN_THREADED_TEST_TARGETS ${target})
    endif()
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${area}")
    set_tests_properties(${target} PROPERTIES LABELS ${label} TIMEOUT 900)
  endforeach()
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
    pelorin_target_defaults(${target})
    add_test(NAME ${target} COMMAND ${target} --benchmark_min_time=0.05
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${area}")
    set_tests_properties(${target} PROPERTIES LABELS bench TIMEOUT 600)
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
# One program per *_fuzz.cpp file (a libFuzzer target). With PELORIN_FUZZ on
# (clang) it links libFuzzer for tools/fuzz.sh; otherwise it links a driver
# that replays saved inputs, and CTest replays the target's corpus,
# testdata/fuzz/<target>/ beside it, in every test build.
function(pelorin_area_fuzzers library)
  if(NOT PELORIN_BUILD_TESTS AND NOT PELORIN_FUZZ)
    return()
  endif()
  file(GLOB_RECURSE fuzzers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp")
  foreach(source IN LISTS fuzzers)
    get_filename_component(name "${source}" NAME_WE)
    get_filename_component(folder "${source}" DIRECTORY)
    set(target pelorin_${name})
    if(PELORIN_FUZZ)
      add_executable(${target} "${source}")
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    else()
      add_executable(${target} "${source}" "${PROJECT_SOURCE_DIR}/tools/fuzz/replay_main.cpp")
      add_test(NAME ${target}_corpus COMMAND ${target} "${folder}/testdata/fuzz/${name}")
      set_tests_properties(${target}_corpus PROPERTIES LABELS unit TIMEOUT 600)
    endif()
    target_link_libraries(${target} PRIVATE ${library})
    pelorin_target_defaults(${target})
    set_property(GLOBAL APPEND PROPERTY PELORIN_FUZZ_TARGETS ${target})
  endforeach()
endfunction()
