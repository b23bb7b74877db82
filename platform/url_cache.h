#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravelin {

// The system's cache of downloaded addresses. Before the updater asks for
// its manifests it deletes what the cache holds from the patch host, so that
// no stale copy can answer for the host.
class UrlCache {
 public:
  virtual ~UrlCache() = default;
  // The source addresses of the entries, in the cache's order. A listing
  // that fails part-way ends with what it had.
  virtual std::vector<std::string> EntryUrls() = 0;
  // Deletes the entry of `url`. On failure, false and the system's error
  // number in `error_code`.
  [[nodiscard]] virtual bool DeleteEntry(const std::string& url, uint32_t& error_code) = 0;
};

// The cache of this machine. The updater's HTTP layer keeps no cache here,
// so it is always empty.
UrlCache& SystemUrlCache();

}  // namespace ravelin
