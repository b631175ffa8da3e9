# Registers a GoogleTest program's tests with CTest: one CTest test per test, or with
# VUQRA_TESTS_PER_SUITE one per test suite, run in one process. Under the sanitizers a process
# costs a few tenths of a second to start and stop, more than most of our tests take to run, so
# the sanitizer stage of CI runs a process per suite.
# Usage: vuqra_discover_tests(target [PROPERTIES name value ...])
option(VUQRA_TESTS_PER_SUITE "Register one CTest test per GoogleTest suite instead of per test" OFF)

function(vuqra_discover_tests target)
  cmake_parse_arguments(arg "" "" "PROPERTIES" ${ARGN})
  if(NOT VUQRA_TESTS_PER_SUITE)
    if(arg_PROPERTIES)
      gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${arg_PROPERTIES})
    else()
      gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
    endif()
    return()
  endif()
  # As gtest_discover_tests does: the program lists its tests after each link, and CTest reads
  # that list through a file written now, which stands in a failing test while it is missing.
  set(listed "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DPROGRAM=$<TARGET_FILE:${target}>" "-DOUTPUT=${listed}"
      "-DWORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
      -P "${PROJECT_SOURCE_DIR}/cmake/write_suite_tests.cmake"
    BYPRODUCTS "${listed}"
    VERBATIM)
  file(WRITE "${include_file}"
    "set(vuqra_suite_properties ${arg_PROPERTIES})\n"
    "if(EXISTS \"${listed}\")\n"
    "  include(\"${listed}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
