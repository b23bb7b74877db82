#include "tests/support/test_services.h"

#include "install/install_path.h"

namespace ravelin::test_support {

Status RecordingStarter::Start(StartMode, const std::string& program,
                               const std::vector<std::string>&, std::string_view) {
  // Guards `started` against starts from several threads at once.
  std::lock_guard lock(mutex_);
  started.push_back(program);
  return Status::Error(StatusCode::kNotFound, program + ": not started in a test");
}

// registry_ is initialized from *hives_, so the members must stay declared in the order folder,
// hives, registry.
TestServices::TestServices() : hives_(OpenHiveRegistry(registry_folder_.path())) {}

AppServices TestServices::For(UserInterface& ui, Clock& clock, std::string program_path) {
  // Points into this object and at the caller's `ui` and `clock`.
  return AppServices{.ui = &ui,
                     .clock = &clock,
                     .registry = &registry_,
                     .starter = &starter_,
                     .url_cache = &url_cache_,
                     .icmp_echo = &SystemIcmpEcho(),
                     .network = &SystemNetworkState(),
                     .log_folder = FindLogFolder,
                     .program_path = std::move(program_path)};
}

}  // namespace ravelin::test_support
