# Turns -DKEYS (the keys separated by "," rather than ";", which a test's
# command line would split) into the initialisers of the keys library and
# prints them between "keys: <" and ">", as the configure would, or fails as
# it would.
include(${SOURCE}/cmake/RavelinPublisherKeys.cmake)
string(REPLACE "," ";" keys "${KEYS}")
ravelin_publisher_key_initializers(initializers RAVELIN_PUBLISHER_KEYS "${keys}")
message("keys: <${initializers}>")
