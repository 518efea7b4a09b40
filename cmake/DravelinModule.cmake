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

# The programs keep decoded audio in the user's cache folder; the tests keep
# none (an empty folder name turns the cache off), so that they neither
# fill nor depend on one. A test of the cache names a folder of its own.
set(DRAVELIN_TEST_ENVIRONMENT "DRAVELIN_CACHE_DIR=")

# dravelin_window_tests(<target>)
#
# A test program that opens windows runs through cmake/on-own-display: with
# DRAVELIN_OWN_DISPLAY=1 each of its tests gets a virtual display of its
# own, so that scripts/test runs them side by side; otherwise they use the
# display they are given (`xvfb-run ... ctest -L window` by hand).
set(DRAVELIN_WINDOW_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/on-own-display)
function(dravelin_window_tests target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${DRAVELIN_WINDOW_LAUNCHER})
endfunction()

# dravelin_tests_alone(<tests...>)
#
# Window tests of the folder's discovered test programs that run after the
# others, one at a time, with no other test beside them (call it after
# gtest_discover_tests): a test that shoots a state the window shows for a
# moment only, which a slow screenshot on a loaded machine can let pass
# unseen. They carry the labels `window` and `alone`; scripts/test runs them
# last and gives each up to three tries.
function(dravelin_tests_alone)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/tests_alone.cmake)
  file(WRITE ${file} "set_tests_properties(${ARGN} PROPERTIES RUN_SERIAL ON LABELS \"window;alone\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       PROPERTIES ENVIRONMENT "${DRAVELIN_TEST_ENVIRONMENT}")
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
# files (0, the default: all of them) are compiled as one source, which
# parses the headers they share once instead of once per file and
# instantiates the templates they share (GoogleTest's, JSON's, the module's)
# once per batch. Batches of 40 take about half the compile time of batches
# of 8 (measured: the command tests 98 CPU-s in two batches instead of 218
# in ten, the dsp tests 29 instead of 64, the end-to-end tests 21 instead of
# 41), and one batch per program a fifth less again (the interface tests 222
# CPU-s instead of 269 in three, the command tests 150 instead of 206), at
# up to 4.5 GB of compiler memory. Working on one test file, a build
# configured with -DDRAVELIN_TEST_BATCH=8 recompiles less of its program
# each time. The rule for test files that follows: the helpers,
# constants and fixtures in a test file's anonymous namespace must not reuse
# a name that another test file of the same program defines (whatever batch
# it falls in, since adding a file moves the others between batches).
# Helpers that several files share go in the program's test headers
# (edit_run.hpp, edit_fixtures.hpp, test_values.hpp and the like) as inline
# functions and constants; a helper of one file gets a name of its own.
set(DRAVELIN_TEST_BATCH 0 CACHE STRING "Test files per unity batch of a test program (0: one batch per program)")

set(DRAVELIN_TEST_HEADERS <gtest/gtest.h> <nlohmann/json.hpp> <fmt/format.h> <filesystem> <string> <vector>)

function(dravelin_test_compile_options target)
  if(DRAVELIN_FUZZ)
    target_compile_options(${target} PRIVATE -O0)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0 -g0>)
  endif()
endfunction()

# With g++ the test programs share precompiled headers instead of making
# their own (about 7 CPU-s each, as much as parsing the headers in a
# program's one or two unity batches): a host target made by
# dravelin_test_pch_host precompiles them with the test programs' flags and
# without any program's own macros (g++ takes a precompiled header only
# where every macro defined when it was made has the same definition, and
# says so with -Winvalid-pch otherwise: the headers then are read as text).
# Every test program therefore links fmt, whose macro the host has. The
# sanitizer build (clang) keeps one per program.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(DRAVELIN_SHARED_TEST_PCH ON)
else()
  set(DRAVELIN_SHARED_TEST_PCH OFF)
endif()

# dravelin_test_pch_host(<name> [LIBS <libs...>] [HEADERS <headers...>])
#
# A target that only precompiles the test programs' shared headers and
# <headers>, with the include folders and macros of <libs>.
function(dravelin_test_pch_host name)
  cmake_parse_arguments(H "" "" "LIBS;HEADERS" ${ARGN})
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp
       CONTENT "// Hosts a precompiled header that test programs share.\n")
  add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE GTest::gtest nlohmann_json::nlohmann_json fmt::fmt ${H_LIBS})
  dravelin_test_compile_options(${name})
  target_precompile_headers(${name} PRIVATE ${DRAVELIN_TEST_HEADERS} ${H_HEADERS})
endfunction()

if(DRAVELIN_SHARED_TEST_PCH)
  dravelin_test_pch_host(dravelin_test_headers)
endif()

# A folder whose test programs precompile more headers than the shared ones
# (the engine's parts: the session and the engine) sets
# DRAVELIN_TEST_MORE_HEADERS to them while it declares its programs, and
# DRAVELIN_TEST_PCH_FROM to a host of its own that precompiles them
# (dravelin_test_pch_host) when DRAVELIN_SHARED_TEST_PCH is on.
function(dravelin_test_options target)
  dravelin_test_compile_options(${target})
  target_link_libraries(${target} PRIVATE fmt::fmt)
  if(NOT DRAVELIN_SHARED_TEST_PCH)
    # A header precompiled for one program alone saves nothing when the
    # program is one unity source.
    if(NOT DRAVELIN_TEST_BATCH EQUAL 0)
      target_precompile_headers(${target} PRIVATE ${DRAVELIN_TEST_HEADERS} ${DRAVELIN_TEST_MORE_HEADERS})
    endif()
  elseif(DRAVELIN_TEST_PCH_FROM)
    target_precompile_headers(${target} REUSE_FROM ${DRAVELIN_TEST_PCH_FROM})
  else()
    target_precompile_headers(${target} REUSE_FROM dravelin_test_headers)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${DRAVELIN_TEST_BATCH})
endfunction()

# dravelin_library_headers(<target> <headers...>)
#
# The headers (outside libraries and the project's own most included ones)
# that nearly every source of a large library includes, precompiled once for
# the library when it builds in several batches: parsing them is a third of
# each batch's compile time. A library built as one batch parses them once
# anyway, and making the precompiled header would cost as much again.
function(dravelin_library_headers target)
  if(DRAVELIN_LIBRARY_BATCH EQUAL 0)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE <expected> <map> <optional> <string> <string_view> <vector> ${ARGN})
endfunction()

# dravelin_library_unity(<target>)
#
# A library whose sources share most of their headers and templates builds
# as unity batches, as the test files do: DRAVELIN_LIBRARY_BATCH sources
# (0, the default: all of them) are compiled as one, which parses what they
# share once (measured: the model, audio-io, MIDI, dsp, plug-in host, mix
# and automation libraries build in 199 CPU-s instead of 485 one source at a
# time, the engine in 224 instead of 318 in batches of 8; in one batch the
# engine takes 251 CPU-s instead of 426 in four batches of 32, at up to 4 GB
# of compiler memory). Working on one library, a build configured with
# -DDRAVELIN_LIBRARY_BATCH=16 recompiles less of it each time. The rule for
# its sources that follows: a helper or constant
# in a source's anonymous namespace must not reuse a name another source of
# the same library defines, whatever batch it falls in (adding a file
# moves the others between batches); helpers that several sources share live
# in one internal header of the library (command_texts.hpp, finite_check.hpp
# and the like).
set(DRAVELIN_LIBRARY_BATCH 0 CACHE STRING "Sources per unity batch of a unity library (0: one batch per library)")

function(dravelin_library_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${DRAVELIN_LIBRARY_BATCH})
endfunction()
