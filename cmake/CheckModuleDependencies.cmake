# The modules' "Depends on" lines, checked: every module folder with a
# README.md says in it, on the line that holds "Depends on", which
# modules of the tree it uses (`folder/` in backquotes, up to the "Used
# by" that follows; "the plug-in hosts"
# for clap-host/, vst3-host/ and au-host/, "both plug-in hosts" for the first
# two). A source or public header of the module (under its src/ and include/
# folders, its sub-modules' included; tests left out) that includes a header
# of another module it does not name there fails the check, with the file,
# the line and the module, as LLVM's LINK_COMPONENTS and JUCE's module
# dependencies are checked.
#
# Included from the top-level CMakeLists.txt, it registers the tests
# docs.module_dependencies (the tree) and
# docs.module_dependencies_reports_undeclared (a tree of two modules made for
# it, one including the other without naming it). Run as a script:
#
#   cmake -DROOT=<tree> -P cmake/CheckModuleDependencies.cmake

if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME docs.module_dependencies COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -P
                                                 ${CMAKE_CURRENT_LIST_FILE})
  set(undeclared ${CMAKE_BINARY_DIR}/module-dependencies)
  file(WRITE ${undeclared}/low/README.md "# low\n\nDepends on nothing of the tree.\n")
  file(WRITE ${undeclared}/low/include/low/low.hpp "#pragma once\n")
  file(WRITE ${undeclared}/high/README.md "# high\n\nDepends on `common/`.\n")
  file(WRITE ${undeclared}/high/src/high.cpp "#include \"high/high.hpp\"\n\n#include \"low/low.hpp\"\n")
  file(WRITE ${undeclared}/high/include/high/high.hpp "#pragma once\n")
  add_test(NAME docs.module_dependencies_reports_undeclared
           COMMAND ${CMAKE_COMMAND} -DROOT=${undeclared} -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(docs.module_dependencies_reports_undeclared PROPERTIES PASS_REGULAR_EXPRESSION "high/src/high.cpp:3: includes low/ \\(low/low.hpp\\)")
  return()
endif()

cmake_policy(VERSION 3.20)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<tree> -P CheckModuleDependencies.cmake")
endif()

# The modules: the folders of the tree's top level with a README.md.
file(GLOB readmes RELATIVE ${ROOT} ${ROOT}/*/README.md)
set(modules "")
foreach(readme IN LISTS readmes)
  get_filename_component(module ${readme} DIRECTORY)
  list(APPEND modules ${module})
endforeach()

# Which module an include's first folder belongs to: the folders under each
# module's include/ folders (its own and its sub-modules').
foreach(module IN LISTS modules)
  file(GLOB folders LIST_DIRECTORIES true ${ROOT}/${module}/include/* ${ROOT}/${module}/*/include/*)
  foreach(folder IN LISTS folders)
    if(IS_DIRECTORY ${folder})
      get_filename_component(name ${folder} NAME)
      set(owner_${name} ${module})
    endif()
  endforeach()
endforeach()

set(failures 0)
foreach(module IN LISTS modules)
  file(STRINGS ${ROOT}/${module}/README.md depends REGEX "Depends on")
  set(declared ${module} common)
  foreach(line IN LISTS depends)
    string(REGEX REPLACE "^.*Depends on" "" line "${line}")
    string(REGEX REPLACE "(Used by|Nothing depends|Everything else).*$" "" line "${line}")
    string(REGEX MATCHALL "`[^`/]+/" named "${line}")
    foreach(n IN LISTS named)
      string(REGEX REPLACE "^`|/$" "" n "${n}")
      list(APPEND declared ${n})
    endforeach()
    if(line MATCHES "both plug-in hosts")
      list(APPEND declared clap-host vst3-host)
    elseif(line MATCHES "plug-in hosts")
      list(APPEND declared clap-host vst3-host au-host)
    endif()
  endforeach()

  file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/${module}/*.cpp ${ROOT}/${module}/*.hpp
       ${ROOT}/${module}/*.h)
  foreach(source IN LISTS sources)
    if(source MATCHES "/(tests|window_tests|fixtures|node_modules)/" OR NOT source MATCHES "/(src|include)/")
      continue()
    endif()
    file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${include}")
      string(REGEX REPLACE "/.*" "" first "${header}")
      if(NOT DEFINED owner_${first})
        continue()
      endif()
      set(owner ${owner_${first}})
      list(FIND declared ${owner} known)
      if(known EQUAL -1)
        # The line's number, found only for a failure.
        file(READ ${ROOT}/${source} text)
        string(FIND "${text}" "${include}" offset)
        string(SUBSTRING "${text}" 0 ${offset} before)
        string(REGEX MATCHALL "\n" breaks "${before}")
        list(LENGTH breaks at)
        math(EXPR at "${at} + 1")
        message("${source}:${at}: includes ${owner}/ (${header}), which ${module}/README.md does not name")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) of modules that the READMEs' \"Depends on\" lines do not name")
endif()
