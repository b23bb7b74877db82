// The transfers and the patch host setting over HTTPS, against nginx on
// loopback with certificates of a test authority.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_transfer.h"
#include "net/patch_host.h"
#include "net/site_choice.h"
#include "net/transfer_test_support.h"
#include "tests/support/private_network.h"
#include "tests/support/test_certificates.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;
using test_support::ScopedEnvironment;
using test_support::TestCertificateAuthority;

// The patch host's web server on HTTPS too, with a certificate for
// 127.0.0.1 and patch.example.test from the authority the client is handed.
class HttpsTransferTest : public test_support::TransferTest {
 protected:
  // The base fixture and both members below are already built when this body runs, so the
  // certificate issued here comes from the authority that the environment variable names by then.
  HttpsTransferTest() {
    test_support::AddHostsEntry("127.0.0.1", "patch.example.test");
    Serve(authority_.Issue({"127.0.0.1", "patch.example.test"}));
  }

  // Called by the constructor and again for each case of the unverified servers, which changes the
  // certificate of the one host under test while its files stay in place.
  void Serve(const TestCertificateAuthority::ServerCertificate& made) {
    host_.ServeHttps(made.certificate, made.key);
  }

  // Must stay declared before authorities_: members are initialised in the order of declaration,
  // and the initialiser of authorities_ calls authority_.certificate().
  TestCertificateAuthority authority_;
  ScopedEnvironment authorities_{"RAVELIN_TEST_CA_FILE", authority_.certificate()};
};

TEST_F(HttpsTransferTest, DownloadsAFileAndAText) {
  // The 10000 bytes are what the log reports below as 10 KB.
  const std::string body = Bytes(10000);
  host_.WriteFile("zarnoth/xq_a.zip", body);
  host_.WriteFile("zarnoth/xq_a.txt", "latestversion=1.04\r\n");
  // A result of 1 means success. The checks that follow make sense only with a downloaded file, so
  // a failure here ends the test and prints the server's logs.
  ASSERT_EQ(HttpDownloadFile(context_, "https://patch.example.test/zarnoth", "xq_a.zip",
                             "temp\\xq_a.zip", Md5Lower(body)),
            1)
      << host_.Logs();
  EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body);
  // The whole log is compared, so a missing, extra or reordered line fails the test as much as a
  // wrong text or colour.
  EXPECT_EQ(ui_.log, (std::vector<Entry>{
                         {"Connecting... patch.example.test\r\n", kWhite},
                         {"HTTP download attempt\r\n", kYellow},
                         {"Locate patch file  xq_a.zip\r\n", kWhite},
                         {"Found patch file: xq_a.zip\r\n", kYellow},
                         {"Downloading  xq_a.zip 10 KB\r\n", kWhite},
                         {"Done downloading. \r\n", kWhite},
                         {"Checksum passed: " + Md5Upper(body) + "\r\n", kYellow},
                     }));

  // This request names the host by address, the download above by name, so both names in the
  // certificate are put to use. An empty result means success; a failure would return its reason.
  std::string contents;
  EXPECT_EQ(HttpGetFileContents(context_, "https://127.0.0.1/zarnoth", "xq_a.txt", contents), "");
  // The text comes back with one "\n" more than the file on the server holds.
  EXPECT_EQ(contents, "latestversion=1.04\r\n\n");
  EXPECT_TRUE(host_.WaitForHttpsRequest("/zarnoth/xq_a.txt")) << host_.Logs();
  EXPECT_EQ(host_.HttpAccessLog(), "") << "a request went out without TLS";
}

// A server the client cannot verify: the red line of the layer's failure
// gives libcurl's reason, and nothing is left on disk.
TEST_F(HttpsTransferTest, AnUnverifiedServerIsARedLineWithTheReason) {
  // Both files exist on the server, so a failure below cannot come from a missing file.
  host_.WriteFile("zarnoth/xq_a.zip", Bytes(100));
  host_.WriteFile("zarnoth/xq_a.txt", "latestversion=1.04\r\n");
  // The client is handed only the fixture's authority, so nothing this one signs can be verified,
  // even with the right host name in it.
  TestCertificateAuthority stranger("Another Authority");
  // Each case spoils one thing and keeps the others good: the first has a known authority but a
  // wrong name, the second the right name but a past validity, the third the right name but an
  // unknown authority. The reason expected therefore belongs to that one defect.
  struct Case {
    const char* name;
    TestCertificateAuthority::ServerCertificate certificate;
    std::string reason;
  } cases[] = {
      {"another name", authority_.Issue({"other.example.test"}),
       "SSL: no alternative certificate subject name matches target host name "
       "'patch.example.test'"},
      {"expired",
       authority_.Issue({"patch.example.test"}, TestCertificateAuthority::Validity::kExpired),
       "SSL certificate problem: certificate has expired"},
      {"an unknown authority", stranger.Issue({"patch.example.test"}),
       "SSL certificate problem: unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.certificate);
    ui_.log.clear();
    // The older copy gives the check for absence its meaning: without it, that check would pass
    // even if a failed download left existing files alone.
    install_.game().WriteFile("temp/xq_a.zip", "an older copy");
    EXPECT_EQ(HttpDownloadFile(context_, "https://patch.example.test/zarnoth", "xq_a.zip",
                               "temp\\xq_a.zip", ""),
              0);
    EXPECT_FALSE(install_.game().Exists("temp/xq_a.zip"));
    // No "Locate patch file" line is expected, because the attempt ends at the connection, before
    // any file is asked for.
    EXPECT_EQ(ui_.log, (std::vector<Entry>{{"Connecting... patch.example.test\r\n", kWhite},
                                           {"HTTP download attempt\r\n", kYellow},
                                           {c.reason + "\r\n", kRed}}));
    std::string contents;
    // The same reason is the return value here, without the "\r\n" that the log line adds.
    EXPECT_EQ(
        HttpGetFileContents(context_, "https://patch.example.test/zarnoth", "xq_a.txt", contents),
        c.reason);
    EXPECT_EQ(contents, "");
  }
  // Checked once after the loop, so it covers both kinds of transfer in all three cases.
  EXPECT_EQ(host_.HttpsAccessLog(), "") << "a request went out over an unverified connection";
}

// An HTTPS site among a manifest's download sites: pinged by its host,
// downloaded over HTTPS; FTP and HTTP sites beside it as before.
TEST_F(HttpsTransferTest, AnHttpsSiteAmongTheDownloadSites) {
  const std::string body = Bytes(3000);
  host_.WriteFile("zarnoth/xq_a.zip", body);
  // A host that cannot be resolved measures as the ping timeout, so nowhere.test counts as 500 ms
  // and loopback wins with any quicker answer.
  install_.SetSetting("Ping Timeout", "500");
  const std::vector<std::string> sites = {"http://nowhere.test/zarnoth",
                                          "https://127.0.0.1/zarnoth"};
  ASSERT_TRUE(
      DownloadFromClosestSite(context_, "xq_a.zip", "temp\\xq_a.zip", sites, Md5Lower(body)))
      << host_.Logs();
  EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body);
  EXPECT_EQ(ui_.log.front(), (Entry{"Determining the closest server to use.\r\n", kWhite}));
  // The unresolvable site comes first in the list yet leaves no line, so the second entry already
  // belongs to 127.0.0.1. The delay varies from run to run, which is why only fixed lines are
  // compared.
  EXPECT_EQ(ui_.log[1], (Entry{"Pinging:  127.0.0.1\r\n", kWhite}));
  EXPECT_EQ(ui_.log.back(), (Entry{"Checksum passed: " + Md5Upper(body) + "\r\n", kYellow}));
  EXPECT_TRUE(host_.WaitForHttpsRequest("/zarnoth/xq_a.zip")) << host_.Logs();
  // Has to come before the loop below, whose second site makes a plain HTTP request on purpose.
  EXPECT_EQ(host_.HttpAccessLog(), "");

  // The same through DownloadFromSite, and plain HTTP and FTP beside it.
  for (const char* site :
       {"https://127.0.0.1/zarnoth", "http://127.0.0.1/zarnoth", "ftp://127.0.0.1/zarnoth"}) {
    SCOPED_TRACE(site);
    EXPECT_EQ(DownloadFromSite(context_, site, "xq_a.zip", "temp\\xq_a.zip", Md5Lower(body)), 1);
    EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body);
  }
  EXPECT_TRUE(host_.WaitForHttpRequest("/zarnoth/xq_a.zip")) << host_.Logs();
}

// The patch host setting with "https://": the manifests' folder over HTTPS,
// the host part for the version server and the pings.
TEST_F(HttpsTransferTest, AnHttpsPatchHostSetting) {
  struct Case {
    const char* setting;
    const char* name;
    const char* base_url;
    const char* web_site;
    bool https;
  } cases[] = {
      {"patch.example.test", "patch.example.test", "patch.example.test/zarnoth",
       "http://patch.example.test/zarnoth", false},
      {"https://patch.example.test", "patch.example.test", "https://patch.example.test/zarnoth",
       "https://patch.example.test/zarnoth", true},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1/zarnoth", "http://127.0.0.1/zarnoth", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // Lives for one pass of the loop. The next setting takes effect without any reset because the
    // patch host functions read the variable on every call.
    ScopedEnvironment setting("RAVELIN_PATCH_HOST", c.setting);
    EXPECT_EQ(PatchHostName(), c.name);
    EXPECT_EQ(PatchHostBaseUrl(), c.base_url);
    EXPECT_EQ(PatchHostWebSite(), c.web_site);
    EXPECT_EQ(PatchHostFtpSite(), "ftp://" + std::string(c.name) + "/zarnoth");
    EXPECT_EQ(PatchHostUsesHttps(), c.https);
  }

  ScopedEnvironment setting("RAVELIN_PATCH_HOST", "https://patch.example.test");
  host_.WriteFile("zarnoth/xq_pc_autopatch.txt", "latestautopatcherversion=1.2\r\n");
  std::string contents;
  // The base URL goes in just as the setting produced it, scheme included, which is what sends
  // this request over HTTPS.
  EXPECT_EQ(HttpGetFileContents(context_, PatchHostBaseUrl(), "xq_pc_autopatch.txt", contents), "");
  EXPECT_EQ(contents, "latestautopatcherversion=1.2\r\n\n");
  EXPECT_TRUE(host_.WaitForHttpsRequest("/zarnoth/xq_pc_autopatch.txt")) << host_.Logs();
  EXPECT_EQ(host_.HttpAccessLog(), "");
}

}  // namespace
}  // namespace ravelin
