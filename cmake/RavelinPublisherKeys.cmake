# The publisher's public keys built into an updater: a ;-list of texts of 64
# hexadecimal digits, as `ravelin-publish --new-key` prints them. An updater
# with keys takes manifests and downloads only with a valid signature by one
# of them; without any it checks none.

# Sets `out` to the C++ initialisers of the keys in `keys`, one
# "Ed25519PublicKey{{{0x.., ...}}}," each; stops the configure with a message
# naming `what` and the text that is not a key. Empty items are skipped.
function(ravelin_publisher_key_initializers out what keys)
  set(initializers "")
  foreach(key IN LISTS keys)
    string(STRIP "${key}" key)
    if(key STREQUAL "")
      continue()
    endif()
    string(TOLOWER "${key}" lower)
    string(LENGTH "${lower}" length)
    if(NOT length EQUAL 64 OR NOT lower MATCHES "^[0-9a-f]+$")
      message(FATAL_ERROR "${what}: \"${key}\" is not a public key. A key is 64 hexadecimal "
                          "digits, as ravelin-publish --new-key prints it; several are "
                          "separated by \";\".")
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${lower}")
    string(APPEND initializers "      Ed25519PublicKey{{{${bytes}}}},\n")
  endforeach()
  set(${out} "${initializers}" PARENT_SCOPE)
endfunction()

# A library `target` that defines BuiltInPublisherKeys() (core/publisher_keys.h)
# with `keys`; each updater program links one.
function(ravelin_add_publisher_keys target what keys)
  ravelin_publisher_key_initializers(RAVELIN_PUBLISHER_KEY_INITIALIZERS "${what}" "${keys}")
  set(source ${PROJECT_BINARY_DIR}/generated/${target}.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/core/publisher_keys.cpp.in ${source} @ONLY)
  add_library(${target} STATIC ${source})
  target_link_libraries(${target} PUBLIC ravelin_core PRIVATE ravelin_warnings)
endfunction()
