# Writes a ctest file with one entry per test suite of a test program: PREFIX plus the
# suite's name, running that suite's tests in one process. Run after each link with
#   -D TEST_EXECUTABLE=... -D TEST_PREFIX=... -D TEST_WORKING_DIR=... -D TEST_ENV=a=1|b=2 -D OUTPUT=...
# The sanitised program spends most of a small test's time starting and leak-checking
# on its way out; a process per suite instead of per test saves that hundreds of times.
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
# One value, the variables separated by ";" as ctest reads a list.
string(REPLACE "|" ";" environment "${TEST_ENV}")
set(content "")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = int").
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${TEST_PREFIX}${suite}")
    string(APPEND content
      "add_test([=[${name}]=] \"${TEST_EXECUTABLE}\" [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY \"${TEST_WORKING_DIR}\" ENVIRONMENT [==[${environment}]==])\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${content}")
