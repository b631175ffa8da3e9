# Script mode: lists a GoogleTest program's suites and writes a CTest file with one test per
# suite. Arguments: PROGRAM, OUTPUT, WORKING_DIRECTORY. The including file sets
# vuqra_suite_properties (name value pairs for every suite, possibly none).
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ...");
  # its tests follow, indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND script
      "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n"
      "if(vuqra_suite_properties)\n"
      "  set_tests_properties([==[${suite}]==] PROPERTIES \${vuqra_suite_properties})\n"
      "endif()\n")
  endif()
endforeach()
# A listing this script misreads must not leave the program's tests unregistered, and so unrun.
if(script STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests lists no test suite:\n${listing}")
endif()
file(WRITE "${OUTPUT}" "${script}")
