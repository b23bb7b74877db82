# ravelin_add_test(NAME SOURCES... LIBS...) builds one GoogleTest program from
# the *_test.cpp files that sit beside the code they test and registers every
# test in it with CTest.
function(ravelin_add_test name)
  if(NOT RAVELIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ravelin_test_support GTest::gtest
                                        GTest::gtest_main ravelin_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
endfunction()
