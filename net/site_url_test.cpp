#include "net/site_url.h"

#include <gtest/gtest.h>

namespace ravelin {

void PrintTo(const SiteParts& parts, std::ostream* out) {
  *out << "{\"" << parts.host << "\", \"" << parts.path << "\"}";
}

namespace {

TEST(SiteUrlTest, SchemeOfSite) {
  struct Case {
    std::string_view site;
    SiteScheme scheme;
  } cases[] = {
      {"http://patch.example.test/zarnoth", SiteScheme::kHttp},
      {"https://patch.example.test/zarnoth", SiteScheme::kHttps},
      {"ftp://patch.example.test/zarnoth", SiteScheme::kFtp},
      {"patch.example.test", SiteScheme::kNone},
      {"HTTPS://patch.example.test", SiteScheme::kNone},
      {"HTTP://patch.example.test", SiteScheme::kNone},  // the prefix is matched as written
      // Anywhere in the text, and HTTP first.
      {"mirror ftp://patch.example.test", SiteScheme::kFtp},
      {"ftp://a/http://b", SiteScheme::kHttp},
      {"https://a/http://b", SiteScheme::kHttp},
      {"ftp://a/https://b", SiteScheme::kHttps},
  };
  for (const Case& c : cases) EXPECT_EQ(SchemeOfSite(c.site), c.scheme) << c.site;
}

TEST(SiteUrlTest, SplitSite) {
  constexpr HostEnd kSlash = HostEnd::kSlash;
  constexpr HostEnd kEither = HostEnd::kSlashOrBackslash;
  struct Case {
    std::string_view site;
    SiteScheme scheme;
    HostEnd host_end;
    SiteParts parts;
  } cases[] = {
      {"http://patch.example.test/zarnoth/",
       SiteScheme::kHttp,
       kSlash,
       {"patch.example.test", "/zarnoth/"}},
      {"patch.example.test/a/b", SiteScheme::kHttp, kSlash, {"patch.example.test", "/a/b"}},
      {"http://patch.example.test", SiteScheme::kHttp, kSlash, {"patch.example.test", ""}},
      {"https://patch.example.test/zarnoth",
       SiteScheme::kHttps,
       kSlash,
       {"patch.example.test", "/zarnoth"}},
      {"https://10.1.2.3\\pub", SiteScheme::kHttps, kEither, {"10.1.2.3", ""}},
      // An HTTPS site read as HTTP keeps its scheme in the host.
      {"https://10.1.2.3/pub", SiteScheme::kHttp, kSlash, {"https:", "//10.1.2.3/pub"}},
      {"ftp://10.1.2.3/pub", SiteScheme::kFtp, kEither, {"10.1.2.3", "/pub"}},
      // Only the named scheme is dropped.
      {"ftp://10.1.2.3/pub", SiteScheme::kHttp, kSlash, {"ftp:", "//10.1.2.3/pub"}},
      {"http://10.1.2.3/pub", SiteScheme::kNone, kSlash, {"http:", "//10.1.2.3/pub"}},
      // A scheme further in costs the same number of leading characters.
      {"xx http://host/p", SiteScheme::kHttp, kSlash, {":", "//host/p"}},
      {"mirror ftp://host/p", SiteScheme::kFtp, kEither, {" ftp:", "//host/p"}},
      // A backslash ends the host only where the caller says so; the path
      // still starts at the first slash.
      {"host\\dir/file", SiteScheme::kHttp, kSlash, {"host\\dir", "/file"}},
      {"host\\dir/file", SiteScheme::kFtp, kEither, {"host", "/file"}},
      {"ftp://host\\dir", SiteScheme::kFtp, kEither, {"host", ""}},
      {"", SiteScheme::kHttp, kSlash, {"", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitSite(c.site, c.scheme, c.host_end), c.parts) << c.site;
  }
}

}  // namespace
}  // namespace ravelin
