/*
 * Recognises a site's scheme by plain text search and cuts the address into host and path, working
 * on views until the parts are copied into SiteParts.
 */
#include "net/site_url.h"

namespace ravelin {
namespace {

constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kFtpPrefix = "ftp://";

std::string_view PrefixOf(SiteScheme scheme) {
  switch (scheme) {
    case SiteScheme::kHttp:
      return kHttpPrefix;
    case SiteScheme::kHttps:
      return kHttpsPrefix;
    case SiteScheme::kFtp:
      return kFtpPrefix;
    default:
      return {};
  }
}

}  // namespace

SiteScheme SchemeOfSite(std::string_view site) {
  if (site.find(kHttpPrefix) != std::string_view::npos) return SiteScheme::kHttp;
  if (site.find(kHttpsPrefix) != std::string_view::npos) return SiteScheme::kHttps;
  if (site.find(kFtpPrefix) != std::string_view::npos) return SiteScheme::kFtp;
  return SiteScheme::kNone;
}

SiteParts SplitSite(std::string_view site, SiteScheme scheme, HostEnd host_end) {
  std::string_view prefix = PrefixOf(scheme);
  if (!prefix.empty() && site.find(prefix) != std::string_view::npos) {
    site.remove_prefix(prefix.size());
  }
  SiteParts parts;
  parts.host = site.substr(0, site.find_first_of(host_end == HostEnd::kSlash ? "/" : "/\\"));
  size_t slash = site.find('/');
  if (slash != std::string_view::npos) parts.path = site.substr(slash);
  return parts;
}

}  // namespace ravelin
