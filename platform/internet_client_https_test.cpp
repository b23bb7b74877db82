// The HTTPS client against nginx on loopback with certificates of a test
// authority: what it takes, what it refuses and with which reason.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/internet_client.h"
#include "tests/support/faulty_servers.h"
#include "tests/support/patch_host.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_certificates.h"

namespace ravelin {
namespace {

using test_support::PatchHost;
using test_support::ScopedEnvironment;
using test_support::TestCertificateAuthority;
using Validity = TestCertificateAuthority::Validity;

// The hosts entry, the certificates and the requests must agree on this name. The expected
// messages and the redirection targets below spell it out as literals, so a change here has to be
// made there too.
constexpr char kHostName[] = "patch.example.test";

// Sends a GET for `path` on `host` over HTTPS; the body, read to its end,
// lands in `body`.
Status Fetch(const std::string& host, const std::string& path, std::string& body) {
  std::unique_ptr<HttpRequest> request;
  Status made = HttpRequest::Create(HttpScheme::kHttps, "agent", host, path, nullptr, request);
  if (!made.ok()) return made;
  Status sent = request->SendRequest();
  if (!sent.ok()) return sent;
  uint32_t status = 0;
  // The status stays 0 when the query itself fails, so "status 0" means that no status was
  // available, while "status 404" would be an answer from the server.
  if (!request->QueryStatusCode(status).ok() || status != 200) {
    return Status::Error(StatusCode::kOther, "status " + std::to_string(status));
  }
  char block[4096];
  for (;;) {
    size_t got = 0;
    Status read = request->Read(block, sizeof block, got);
    // A successful read of zero bytes is the end of the body. A failed read returns its own error,
    // and the bytes appended before it stay in the caller's string.
    if (!read.ok() || got == 0) return read;
    body.append(block, got);
  }
}

// A patch host whose web server also speaks HTTPS, known as kHostName, and
// the client handed the test authority.
class HttpsClientTest : public testing::Test {
 protected:
  HttpsClientTest() {
    // The certificate is checked against the host name in the request, so the tests have to
    // connect by name; this entry leads the name to loopback.
    test_support::AddHostsEntry("127.0.0.1", kHostName);
    host_.WriteFile("zarnoth/a.txt", "over TLS\n");
  }

  // May be called repeatedly within a test, as the refusal cases do to put a different certificate
  // on the same host.
  void Serve(const TestCertificateAuthority::ServerCertificate& made,
             const std::vector<PatchHost::Redirect>& redirects = {}) {
    host_.ServeHttps(made.certificate, made.key, redirects);
  }

  // Must stay ahead of `authorities_`, whose initialiser asks it for the certificate path; members
  // are initialised in the order of their declaration.
  TestCertificateAuthority authority_;
  PatchHost host_{{.http = true, .ftp = false, .version_server = false}};
  ScopedEnvironment authorities_{"RAVELIN_TEST_CA_FILE", authority_.certificate()};
};

TEST_F(HttpsClientTest, TakesAServerWhoseCertificateNamesIt) {
  Serve(authority_.Issue({kHostName, "127.0.0.1"}));
  // One certificate carries both a DNS name and an IP address, and each has to be accepted as the
  // host of a request.
  for (const char* host : {kHostName, "127.0.0.1"}) {
    SCOPED_TRACE(host);
    std::string body;
    Status fetched = Fetch(host, "/zarnoth/a.txt", body);
    ASSERT_TRUE(fetched.ok()) << fetched.message() << "\n" << host_.Logs();
    EXPECT_EQ(body, "over TLS\n");
  }
  EXPECT_TRUE(host_.WaitForHttpsRequest("/zarnoth/a.txt")) << host_.Logs();
}

// Each certificate the client must not take, refused with libcurl's reason.
TEST_F(HttpsClientTest, RefusesWhatItCannotVerify) {
  // Its certificate is absent from the authorities given to the client, so what it issues has a
  // matching name and valid dates but no known issuer.
  TestCertificateAuthority stranger("Another Authority");
  test_support::TempFolder empty_store;
  empty_store.WriteFile("none.pem", "");
  struct Case {
    const char* name;
    TestCertificateAuthority::ServerCertificate certificate;
    std::string authorities;  // RAVELIN_TEST_CA_FILE; empty: the system's store
    std::string reason;
  } cases[] = {
      {"another name", authority_.Issue({"other.example.test"}), authority_.certificate(),
       "SSL: no alternative certificate subject name matches target host name "
       "'patch.example.test'"},
      {"expired", authority_.Issue({kHostName}, Validity::kExpired), authority_.certificate(),
       "SSL certificate problem: certificate has expired"},
      {"an unknown authority", stranger.Issue({kHostName}), authority_.certificate(),
       "SSL certificate problem: unable to get local issuer certificate"},
      {"the system's store", authority_.Issue({kHostName}), "",
       "SSL certificate problem: unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.certificate);
    // Replaces the fixture's setting for this case. The object ends with the loop body, before the
    // next case sets its own value.
    ScopedEnvironment authorities("RAVELIN_TEST_CA_FILE", c.authorities);
    std::string body;
    Status fetched = Fetch(kHostName, "/zarnoth/a.txt", body);
    EXPECT_EQ(fetched.code(), StatusCode::kOther);
    // The exact text shows which check failed. A mere error code would also accept a case refused
    // for another reason, such as an expired certificate in the case about names.
    EXPECT_EQ(fetched.message(), c.reason);
    EXPECT_EQ(body, "");
  }
  // Looked at once after all the cases, since a single request from one of them would leave a line
  // in this log.
  EXPECT_EQ(host_.HttpsAccessLog(), "") << "a request went out over an unverified connection";
}

// A redirection is followed to another HTTPS address, never to plain HTTP;
// and a plain HTTP request is not sent on to HTTPS either.
TEST_F(HttpsClientTest, RedirectionsKeepTheRequestsScheme) {
  Serve(authority_.Issue({kHostName}),
        {{"/zarnoth/moved.txt", "https://patch.example.test/zarnoth/a.txt"},
         {"/zarnoth/plain.txt", "http://patch.example.test/zarnoth/a.txt"}});
  std::string body;
  Status fetched = Fetch(kHostName, "/zarnoth/moved.txt", body);
  ASSERT_TRUE(fetched.ok()) << fetched.message() << "\n" << host_.Logs();
  EXPECT_EQ(body, "over TLS\n");

  // Fetch appends to the string, so without this the text of the first fetch would still be there
  // when the body is expected to be empty.
  body.clear();
  fetched = Fetch(kHostName, "/zarnoth/plain.txt", body);
  EXPECT_EQ(fetched.code(), StatusCode::kOther);
  EXPECT_EQ(
      fetched.message(),
      "Refused to follow a redirection from HTTPS to http://patch.example.test/zarnoth/a.txt");
  EXPECT_EQ(body, "");
  // The error alone would not show that the redirection was dropped before a connection was made;
  // the log of the plain HTTP side does.
  EXPECT_EQ(host_.HttpAccessLog(), "") << "a request went out without TLS";

  // Another loopback address keeps this server apart from the patch host, which the redirection
  // points to.
  test_support::FaultyHttpServer plain("127.0.0.2");
  plain.Serve(
      "/zarnoth/a.txt",
      {.status = 302, .extra_headers = "Location: https://patch.example.test/zarnoth/a.txt\r\n"});
  std::unique_ptr<HttpRequest> request;
  ASSERT_TRUE(HttpRequest::Create("agent", "127.0.0.2", "/zarnoth/a.txt", nullptr, request).ok());
  Status sent = request->SendRequest();
  EXPECT_EQ(sent.code(), StatusCode::kOther);
  // The two directions are refused with different texts: this one names the protocol, the one
  // above names the refused target.
  EXPECT_EQ(sent.message(), "Protocol \"https\" not supported or disabled in libcurl");
  // The server may write its log line after the client already has the answer, so wait for the
  // line of the first fetch before counting.
  ASSERT_TRUE(host_.WaitForHttpsRequest("/zarnoth/a.txt")) << host_.Logs();
  const std::string served = host_.HttpsAccessLog();
  size_t requests = 0;
  // The space at the end of the pattern ends the path, so a longer path with the same beginning is
  // not counted. Searching on from `at + 1` finds each later occurrence once.
  for (size_t at = served.find("GET /zarnoth/a.txt "); at != std::string::npos;
       at = served.find("GET /zarnoth/a.txt ", at + 1)) {
    ++requests;
  }
  EXPECT_EQ(requests, 1u) << "only the HTTPS redirection above may reach it\n" << served;
}

}  // namespace
}  // namespace ravelin
