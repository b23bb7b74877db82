#pragma once

#include <string>

namespace ravelin::test_support {

// Makes `folder` read-only for the test's lifetime, as a read-only mount is:
// every change fails with EROFS, also for root, who ignores permission bits.
// A bind mount of the folder onto itself, remounted read-only, and taken
// away again when the object goes. Only for programs inside the private
// namespaces (tests/support/private_network.h), where the test is root of
// a mount namespace of its own; throws std::logic_error elsewhere and
// std::runtime_error when the mount fails.
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(std::string folder);
  ~ReadOnlyMount();
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

 private:
  std::string folder_;
};

}  // namespace ravelin::test_support
