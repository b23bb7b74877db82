// main() of the network tests: every run, also one CTest case, gets network
// namespaces of its own, so that tests may use the same ports side by side.
#include <gtest/gtest.h>

#include "tests/support/private_network.h"

int main(int argc, char** argv) {
  ravelin::test_support::EnterPrivateNetwork(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
