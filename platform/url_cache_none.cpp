#include "platform/url_cache.h"

namespace ravelin {
namespace {

// Nothing is cached between requests: every request asks the server.
class NoUrlCache : public UrlCache {
 public:
  std::vector<std::string> EntryUrls() override { return {}; }
  bool DeleteEntry(const std::string&, uint32_t& error_code) override {
    error_code = 2;  // the system's "file not found": there is no such entry
    return false;
  }
};

}  // namespace

UrlCache& SystemUrlCache() {
  static NoUrlCache cache;
  return cache;
}

}  // namespace ravelin
