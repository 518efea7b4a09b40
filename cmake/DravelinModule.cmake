# dravelin_module(<target> [UNITY] DEPS <libs...> [TEST_DEPS <libs...>] [EXCLUDE <sources...>])
#
# One module = one static library built from src/*.cpp with its public headers
# in include/, plus one GoogleTest executable built from tests/*_test.cpp.
# UNITY builds the library's sources in unity batches (dravelin_library_unity).
# EXCLUDE names sources (full paths) under src/ that other targets of the
# folder build instead.
function(dravelin_module target)
  cmake_parse_arguments(M "UNITY" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(M_EXCLUDE)
    list(REMOVE_ITEM srcs ${M_EXCLUDE})
  endif()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${M_DEPS})
    if(M_UNITY)
      dravelin_library_unity(${target})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
  dravelin_tests(${target}_tests ${CMAKE_CURRENT_SOURCE_DIR} ${target} ${M_TEST_DEPS})
endfunction()

# dravelin_tests(<name> <folder> <libs...>)
#
# A GoogleTest executable from <folder>/tests/*_test.cpp, linked with <libs>;
# nothing when the folder has no tests.
function(dravelin_tests name dir)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/tests/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${name} ${tests})
  target_include_directories(${name} PRIVATE ${dir}/tests ${dir}/src ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE DRAVELIN_TEST_DATA="${dir}/tests/fixtures")
  dravelin_test_options(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# dravelin_test_options(<target>)
#
# Test code is compiled for a quick build: most of a test's time is spent in
# the libraries it calls, which keep the build type's optimisation, while the
# test bodies (many small functions full of inlined GoogleTest and JSON code)
# build in two thirds of the time without optimisation or debug information.
# Failures still name their file and line (GoogleTest's macros carry them).
#
# The headers nearly every test includes are precompiled once per test
# program.
#
# In the sanitizer build (DRAVELIN_FUZZ) test code keeps line tables for the
# sanitizers' reports.
#
# The test files of a program build as unity batches: DRAVELIN_TEST_BATCH
# files (0: all of them) are compiled as one source, which parses the headers
# they share once instead of once per file and instantiates the templates
# they share (GoogleTest's, JSON's, the module's) once per batch. Batches of
# 40 take about half the compile time of batches of 8 (measured: the command
# tests 98 CPU-s in two batches instead of 218 in ten, the dsp tests 29
# instead of 64, the end-to-end tests 21 instead of 41) and stay below 2 GB
# of compiler memory. The rule for test files that follows: the helpers,
# constants and fixtures in a test file's anonymous namespace must not reuse
# a name that another test file of the same program defines (whatever batch
# it falls in today, since adding a file moves the others between batches).
# Helpers that several files share go in the program's test headers
# (edit_run.hpp, edit_fixtures.hpp, test_values.hpp and the like) as inline
# functions and constants; a helper of one file gets a name of its own. A
# build with -DDRAVELIN_TEST_BATCH=0 checks every pair of files at once.
set(DRAVELIN_TEST_BATCH 40 CACHE STRING "Test files per unity batch of a test program (0: one batch per program)")

function(dravelin_test_options target)
  if(DRAVELIN_FUZZ)
    target_compile_options(${target} PRIVATE -O0)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0 -g0>)
  endif()
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <nlohmann/json.hpp> <fmt/format.h>
                            <filesystem> <string> <vector>)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${DRAVELIN_TEST_BATCH})
endfunction()

# dravelin_library_headers(<target> <headers...>)
#
# The headers (outside libraries and the project's own most included ones)
# that nearly every source of a large library includes, precompiled once for
# the library: parsing them is a third of each source's compile time.
function(dravelin_library_headers target)
  target_precompile_headers(${target} PRIVATE <expected> <map> <optional> <string> <string_view> <vector> ${ARGN})
endfunction()

# dravelin_library_unity(<target>)
#
# A library whose sources share most of their headers and templates builds
# as unity batches, as the test files do: DRAVELIN_LIBRARY_BATCH sources are
# compiled as one, which parses what they share once (measured: the model,
# audio-io, MIDI, dsp, plug-in host, mix and automation libraries build in
# 199 CPU-s instead of 485 one source at a time, the engine in 224 instead
# of 318 in batches of 8, with under 1 GB of compiler memory). The rule for its sources that follows: a helper or constant
# in a source's anonymous namespace must not reuse a name another source of
# the same library defines, whatever batch it falls in today (adding a file
# moves the others between batches); helpers that several sources share live
# in one internal header of the library (command_texts.hpp, finite_check.hpp
# and the like). A build with -DDRAVELIN_LIBRARY_BATCH=0 checks every pair of
# sources of a library at once.
set(DRAVELIN_LIBRARY_BATCH 16 CACHE STRING "Sources per unity batch of a unity library (0: one batch per library)")

function(dravelin_library_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${DRAVELIN_LIBRARY_BATCH})
endfunction()
