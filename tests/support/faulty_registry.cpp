#include "tests/support/faulty_registry.h"

#include "platform/ascii.h"

namespace ravelin::test_support {

void FaultyRegistry::Fail(unsigned operations, Status status, std::string_view key,
                          std::string_view name) {
  std::lock_guard lock(mutex_);
  faults_.push_back({operations, std::move(status), std::string(key), std::string(name)});
}

void FaultyRegistry::Heal() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

int FaultyRegistry::failed_calls() const {
  std::lock_guard lock(mutex_);
  return failed_calls_;
}

// Stops at the first match, so a call that fits several faults is counted once. `status` is
// written only on a match.
bool FaultyRegistry::Injected(Operation operation, std::string_view key, std::string_view name,
                              Status& status) {
  std::lock_guard lock(mutex_);
  for (const Fault& fault : faults_) {
    // A bit test: a fault set for kChange (2 | 4 = 6) meets kDelete (4) but not kQuery (1).
    if (!(fault.operations & operation)) continue;
    if (!fault.key.empty() && !EqualsIgnoringAsciiCase(fault.key, key)) continue;
    if (!fault.name.empty() && !EqualsIgnoringAsciiCase(fault.name, name)) continue;
    status = fault.status;
    ++failed_calls_;
    return true;
  }
  return false;
}

Status FaultyRegistry::QueryValue(RegistryRoot root, std::string_view key, std::string_view name,
                                  RegistryValue& value) {
  Status status;
  if (Injected(kQuery, key, name, status)) return status;
  return target_.QueryValue(root, key, name, value);
}

Status FaultyRegistry::SetValue(RegistryRoot root, std::string_view key, std::string_view name,
                                const RegistryValue& value) {
  Status status;
  if (Injected(kSet, key, name, status)) return status;
  return target_.SetValue(root, key, name, value);
}

Status FaultyRegistry::DeleteValue(RegistryRoot root, std::string_view key, std::string_view name) {
  Status status;
  if (Injected(kDelete, key, name, status)) return status;
  return target_.DeleteValue(root, key, name);
}

}  // namespace ravelin::test_support
