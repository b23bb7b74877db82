# ravelin_add_test(NAME [PRIVATE_NETWORK] SOURCES... LIBS...) builds one
# GoogleTest program from the *_test.cpp files that sit beside the code they
# test and registers every test in it with CTest. It links LIBS, what the
# tests try out and the fixtures they use beyond tests/support's lowest layer
# (ravelin_test_base; see tests/support/CMakeLists.txt). With PRIVATE_NETWORK every
# run of the program happens in network namespaces of its own, with loopback
# only (tests/support/private_network.h). A test program that draws sets
# Qt's offscreen platform and a runtime folder of its own itself.
function(ravelin_add_test name)
  if(NOT RAVELIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "PRIVATE_NETWORK" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_PRIVATE_NETWORK)
    set(main_library ravelin_private_network_main)
  else()
    set(main_library GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ravelin_test_base GTest::gtest
                                        ${main_library} ravelin_warnings)
  # A test keeps what it writes in folders of its own. The configuration
  # folder the tests get is one that scripts/test checks is still empty
  # afterwards, so that a test which forgets to (one that opens the default
  # registry folder, say) is caught instead of writing into the developer's.
  # A test starts only programs it owns: first in its search path is a "wine"
  # that records that it was started (see below).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
                       PROPERTIES ENVIRONMENT "XDG_CONFIG_HOME=${RAVELIN_TEST_CONFIG_HOME}"
                                  ENVIRONMENT_MODIFICATION
                                  "PATH=path_list_prepend:${RAVELIN_TEST_GUARD_BIN}")
endfunction()

set(RAVELIN_TEST_CONFIG_HOME "${PROJECT_BINARY_DIR}/test-config-home")
file(MAKE_DIRECTORY "${RAVELIN_TEST_CONFIG_HOME}")
# The runtime folder the window tests give Qt, private to the user as Qt
# wants it.
set(RAVELIN_TEST_RUNTIME_DIR "${PROJECT_BINARY_DIR}/test-runtime")
file(MAKE_DIRECTORY "${RAVELIN_TEST_RUNTIME_DIR}")
file(CHMOD "${RAVELIN_TEST_RUNTIME_DIR}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# The "wine" the tests find in their search path. It starts nothing: it notes
# the start in test-wine-starts/, which scripts/test checks is left empty, and
# fails. A test installation names a runner of its own; a test that reaches
# this one forgot to.
set(RAVELIN_TEST_GUARD_BIN "${PROJECT_BINARY_DIR}/test-guard-bin")
set(RAVELIN_TEST_WINE_STARTS "${PROJECT_BINARY_DIR}/test-wine-starts")
file(MAKE_DIRECTORY "${RAVELIN_TEST_WINE_STARTS}")
file(WRITE "${RAVELIN_TEST_GUARD_BIN}/wine"
     "#!/bin/sh\n"
     "printf '%s\\n' \"$PWD: wine $*\" >> '${RAVELIN_TEST_WINE_STARTS}/starts.txt'\n"
     "echo \"a test started wine: $*\" >&2\n"
     "exit 127\n")
# The desktop's opener likewise: a test that opens an address or a document
# puts a recording opener of its own first in the search path.
file(WRITE "${RAVELIN_TEST_GUARD_BIN}/xdg-open"
     "#!/bin/sh\n"
     "printf '%s\\n' \"$PWD: xdg-open $*\" >> '${RAVELIN_TEST_WINE_STARTS}/starts.txt'\n"
     "echo \"a test started xdg-open: $*\" >&2\n"
     "exit 127\n")
foreach(guard wine xdg-open)
  file(CHMOD "${RAVELIN_TEST_GUARD_BIN}/${guard}" PERMISSIONS OWNER_READ OWNER_WRITE
       OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
