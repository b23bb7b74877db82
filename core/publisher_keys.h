#pragma once

#include <vector>

#include "platform/ed25519.h"

namespace ravelin {

// The publisher's public keys built into this program, in the order they
// were given (the CMake cache variable RAVELIN_PUBLISHER_KEYS). Empty when
// none were: the program then checks no signature. Defined by the keys
// library that the program links, so that one set of sources makes updaters
// with different keys.
std::vector<Ed25519PublicKey> BuiltInPublisherKeys();

}  // namespace ravelin
