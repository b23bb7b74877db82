// Replaced by the checks of a host; until then every host passes.
#include "tools/publish/host_check.h"

#include <filesystem>

namespace ravelin::publish {

std::string HostView::Path(std::string_view relative) const {
  if (!staging.empty()) {
    std::string staged = staging + "/" + std::string(relative);
    std::error_code error;
    if (std::filesystem::exists(staged, error)) return staged;
  }
  return root + "/" + std::string(relative);
}

std::vector<std::string> CheckHost(const HostView&, const CheckOptions&) { return {}; }

}  // namespace ravelin::publish
