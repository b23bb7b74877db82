/*
 * Pins down which addresses IsWebAddress accepts, and that both built-in logo addresses pass the
 * same check.
 */
#include "ui/rules/web_address.h"

#include <gtest/gtest.h>

namespace ravelin {
namespace {

TEST(WebAddressTest, OnlyHttpAndHttpsOpen) {
  struct Case {
    const char* url;
    bool opens;
  };
  const Case kCases[] = {
      {"http://www.veltrik.example/xq", true},
      {"https://games.tarsis.example/xq", true},
      {"HTTPS://Games.Tarsis.example/", true},
      {"hTtP://x", true},
      {"", false},
      {"http://", false},
      {"https:/x.example", false},
      {"file:///etc/passwd", false},
      {"C:\\Windows\\system32\\calc.exe", false},
      {"javascript:alert(1)", false},
      {"ftp://ftp.veltrik.example/", false},
      {" http://x.example", false},
      {"mailto:help@veltrik.example", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsWebAddress(c.url), c.opens) << c.url;
  }
}

TEST(WebAddressTest, TheLogosOpenWebPages) {
  EXPECT_TRUE(IsWebAddress(MakerGamePageAddress())) << MakerGamePageAddress();
  EXPECT_TRUE(IsWebAddress(PublisherPageAddress())) << PublisherPageAddress();
}

}  // namespace
}  // namespace ravelin
