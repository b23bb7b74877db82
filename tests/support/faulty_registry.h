#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace ravelin::test_support {

// A registry that hands every call on to another one, except the calls a
// test chooses to fail: those return the test's status and leave the other
// registry untouched. So a test makes "the registry fails here" happen at
// exactly the call it means, with the error it means, without spoiling a
// hive for every call. Safe from any thread; `target` must outlive it.
class FaultyRegistry : public Registry {
 public:
  // The kinds of call, to be or-ed together.
  enum Operation : unsigned {
    kQuery = 1,
    kSet = 2,
    kDelete = 4,
    kChange = kSet | kDelete,
    kEveryCall = kQuery | kSet | kDelete,
  };

  explicit FaultyRegistry(Registry& target) : target_(target) {}

  // From now on, every call of the kinds in `operations` on value `name` of
  // `key` (either root) fails with `status`. An empty key or name stands for
  // any; names are matched without regard to ASCII letter case, as the
  // registry matches them. Of several faults that match, the first set wins.
  void Fail(unsigned operations, Status status, std::string_view key = {},
            std::string_view name = {});
  // Removes every fault: all calls reach the other registry again.
  void Heal();
  // How many calls have failed by a fault so far.
  int failed_calls() const;

  Status QueryValue(RegistryRoot root, std::string_view key, std::string_view name,
                    RegistryValue& value) override;
  Status SetValue(RegistryRoot root, std::string_view key, std::string_view name,
                  const RegistryValue& value) override;
  Status DeleteValue(RegistryRoot root, std::string_view key, std::string_view name) override;
  // Never failed by a fault: opening a key reaches the other registry, so
  // that a fault on a value shows at the call on the value.
  Status OpenKey(RegistryRoot root, std::string_view key) override {
    return target_.OpenKey(root, key);
  }
  std::string Location(RegistryRoot root) const override { return target_.Location(root); }

 private:
  struct Fault {
    unsigned operations;
    Status status;
    std::string key;
    std::string name;
  };

  // True, with the fault's status in `status`, when a fault fails this call.
  bool Injected(Operation operation, std::string_view key, std::string_view name, Status& status);

  Registry& target_;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  int failed_calls_ = 0;
};

}  // namespace ravelin::test_support
