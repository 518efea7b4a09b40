# The machine around the tests, left out: every test runs with these
# changes to its environment (on top of DRAVELIN_TEST_ENVIRONMENT), so that
# the tests pass alike on a build machine and on a musician's, with plug-ins
# and a sound server installed.
#
# - HOME: an empty folder of the build tree, so that nothing of the user's
#   (~/.clap, ~/.vst3, ~/.asoundrc, ~/.config, ~/.cache) is read or written;
#   XDG_CONFIG_HOME and XDG_CACHE_HOME unset, so that the settings and cache
#   folders follow it.
# - CLAP_PATH and VST3_PATH empty, DRAVELIN_NO_SYSTEM_PLUGINS set: the hosts
#   search the folders a test names and no system folder; a test of an
#   installed plug-in names its folder (/usr/lib/clap) in CLAP_PATH.
# - ALSA_CONFIG_PATH: tests/support/alsa.conf, the null device and the
#   test's own ~/.asoundrc, without the machine's sound-server plug-ins.
#
# A test sets any of them otherwise for itself where it means to.
set(DRAVELIN_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${DRAVELIN_TEST_HOME})
set(DRAVELIN_TEST_ENVIRONMENT_CHANGES
    "HOME=set:${DRAVELIN_TEST_HOME}"
    "XDG_CONFIG_HOME=unset:"
    "XDG_CACHE_HOME=unset:"
    "CLAP_PATH=set:"
    "VST3_PATH=set:"
    "DRAVELIN_NO_SYSTEM_PLUGINS=set:1"
    "ALSA_CONFIG_PATH=set:${CMAKE_SOURCE_DIR}/tests/support/alsa.conf")

# dravelin_test_environment_everywhere()
#
# Gives every test that gtest_discover_tests finds the changes above;
# called once, after the last add_subdirectory. Those tests exist only when
# CTest runs, so each folder gets a CTest include file, run after the
# discovery's own, that sets the property on the tests its programs listed
# (`<target>_TESTS`). A test made with add_test names the changes itself
# (ENVIRONMENT_MODIFICATION "${DRAVELIN_TEST_ENVIRONMENT_CHANGES}").
function(dravelin_test_environment_everywhere)
  set(pending ${CMAKE_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    set(lists "")
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE")
        string(APPEND lists " \${${t}_TESTS}")
      endif()
    endforeach()
    if(lists STREQUAL "")
      continue()
    endif()
    get_property(binary DIRECTORY ${dir} PROPERTY BINARY_DIR)
    set(file ${binary}/test_environment.cmake)
    file(WRITE ${file}
         "set(dravelin_tests${lists})\n"
         "if(dravelin_tests)\n"
         "  set_tests_properties(\${dravelin_tests} PROPERTIES ENVIRONMENT_MODIFICATION \"${DRAVELIN_TEST_ENVIRONMENT_CHANGES}\")\n"
         "endif()\n")
    set_property(DIRECTORY ${dir} APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endwhile()
endfunction()
