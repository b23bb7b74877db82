/*
 * Supplies the patch host, the manifest folder on it and the support page; the environment can
 * replace the host, not the page.
 */
#include "net/patch_host.h"

#include <cstdlib>

namespace ravelin {

std::string PatchHostName() {
  const char* configured = std::getenv("RAVELIN_PATCH_HOST");
  if (configured != nullptr && configured[0] != '\0') return configured;
  return RAVELIN_DEFAULT_PATCH_HOST;
}

std::string PatchHostBaseUrl() { return PatchHostName() + "/zarnoth"; }

std::string SupportPageAddress() { return RAVELIN_SUPPORT_PAGE_ADDRESS; }

}  // namespace ravelin
