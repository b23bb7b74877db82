#pragma once

#include <string>
#include <string_view>

namespace ravelin {

// A site's address as the updater's transfers and pings read it: an optional
// scheme ("http://", "https://" or "ftp://"), a host, an optional path
// ("a/b").

enum class SiteScheme { kNone, kHttp, kHttps, kFtp };

// The scheme a site names: "http://" anywhere in `site` makes it an HTTP
// site; otherwise "https://" anywhere an HTTPS one; otherwise "ftp://"
// anywhere an FTP one; otherwise none.
SiteScheme SchemeOfSite(std::string_view site);

// Where the host ends: at the first "/" only, or also at the first "\".
enum class HostEnd { kSlash, kSlashOrBackslash };

struct SiteParts {
  std::string host;
  std::string path;  // from the first "/" on; empty when there is none
  bool operator==(const SiteParts&) const = default;
};

// Takes `site` apart. When the text holds the prefix of `scheme` anywhere,
// as many leading characters as the prefix has are dropped: sites begin with
// their scheme, and a text that holds one further in loses as many leading
// characters all the same. kNone drops nothing. The path starts at the first
// "/" after that, also when `host_end` ended the host earlier at a "\".
SiteParts SplitSite(std::string_view site, SiteScheme scheme, HostEnd host_end);

}  // namespace ravelin
