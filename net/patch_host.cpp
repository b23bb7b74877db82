#include "net/patch_host.h"

#include <cstdlib>
#include <string_view>

namespace ravelin {
namespace {

constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kManifestFolder = "/zarnoth";

std::string PatchHostSetting() {
  const char* configured = std::getenv("RAVELIN_PATCH_HOST");
  if (configured != nullptr && configured[0] != '\0') return configured;
  return RAVELIN_DEFAULT_PATCH_HOST;
}

}  // namespace

bool PatchHostUsesHttps() { return PatchHostSetting().starts_with(kHttpsPrefix); }

std::string PatchHostName() {
  std::string setting = PatchHostSetting();
  if (setting.starts_with(kHttpsPrefix)) setting.erase(0, kHttpsPrefix.size());
  return setting;
}

std::string PatchHostBaseUrl() {
  return (PatchHostUsesHttps() ? std::string(kHttpsPrefix) : std::string()) + PatchHostName() +
         std::string(kManifestFolder);
}

std::string PatchHostWebSite() {
  return (PatchHostUsesHttps() ? "https://" : "http://") + PatchHostName() +
         std::string(kManifestFolder);
}

std::string PatchHostFtpSite() { return "ftp://" + PatchHostName() + std::string(kManifestFolder); }

std::string SupportPageAddress() { return RAVELIN_SUPPORT_PAGE_ADDRESS; }

}  // namespace ravelin
