#include "platform/internet_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/support/faulty_servers.h"
#include "tests/support/patch_host.h"

namespace ravelin {
namespace {

using test_support::FaultyHttpServer;
using test_support::PatchHost;

// The same size gives the same bytes on each call. The last term shifts the pattern from one
// 4096-byte block to the next, so a lost or repeated block shows: byte 0 is 'a', while byte 4096
// is 'a' + 2 + 1, which is 'd'.
std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23 + i / 4096 % 3);
  return bytes;
}

// Reads the body to its end or its first failure.
Status ReadAll(HttpRequest& request, std::string& body) {
  char block[4096];
  for (;;) {
    size_t got = 0;
    Status read = request.Read(block, sizeof block, got);
    if (!read.ok() || got == 0) return read;
    body.append(block, got);
  }
}

class InternetClientTest : public testing::Test {
 protected:
  PatchHost host_{{.http = true, .ftp = true, .version_server = false}};
};

TEST_F(InternetClientTest, HttpAnswerAndBody) {
  const std::string body = Bytes(10000);
  host_.WriteFile("zarnoth/a.zip", body);
  std::unique_ptr<HttpRequest> request;
  ASSERT_TRUE(HttpRequest::Create("agent", "127.0.0.1", "/zarnoth/a.zip", nullptr, request).ok());
  uint32_t status = 0;
  // There is no status before the request is sent, and asking for it is answered with kNotFound.
  EXPECT_EQ(request->QueryStatusCode(status).code(), StatusCode::kNotFound);
  // The second line has no colon and makes the call fail. The request must remain usable after
  // that, as the sending below shows.
  EXPECT_EQ(request->AddRequestHeaders("Accept: text/*\r\nno name\r\n").code(),
            StatusCode::kCorrupt);
  ASSERT_TRUE(request->SendRequest().ok());
  ASSERT_TRUE(request->QueryStatusCode(status).ok());
  EXPECT_EQ(status, 200u);
  uint64_t length = 0;
  ASSERT_TRUE(request->QueryContentLength(length).ok());
  EXPECT_EQ(length, body.size());
  std::string received;
  EXPECT_TRUE(ReadAll(*request, received).ok());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both 10000-byte strings.
  EXPECT_TRUE(received == body);
}

// What each failure of the HTTP client says and what kind it is.
TEST_F(InternetClientTest, HttpFailuresAndTheirCategories) {
  FaultyHttpServer server;
  server.Serve("/unannounced.zip", {.body = "abc", .send_content_length = false});
  server.Serve("/cut.zip", {.body = Bytes(50000), .close_after_bytes = 20000});

  std::unique_ptr<HttpRequest> request;
  ASSERT_TRUE(HttpRequest::Create("agent", "127.0.0.2", "/unannounced.zip", nullptr, request).ok());
  ASSERT_TRUE(request->SendRequest().ok());
  uint64_t length = 0;
  EXPECT_EQ(request->QueryContentLength(length).code(), StatusCode::kNotFound);

  // The bytes that arrived are read before the failure is.
  ASSERT_TRUE(HttpRequest::Create("agent", "127.0.0.2", "/cut.zip", nullptr, request).ok());
  ASSERT_TRUE(request->SendRequest().ok());
  std::string received;
  Status cut = ReadAll(*request, received);
  EXPECT_EQ(cut.code(), StatusCode::kOther);
  EXPECT_FALSE(cut.message().empty());
  // The 20000 bytes sent before the connection closed must all be delivered, in order and with
  // nothing after them.
  EXPECT_TRUE(received == Bytes(50000).substr(0, 20000));

  // The first host is refused as a name, with a fixed text; the second is a proper address where
  // the connection fails, so the wording is left to the library and only has to be there.
  struct Case {
    const char* host;
    StatusCode code;
    const char* message;  // nullptr: the library's own text, not checked
  } cases[] = {
      {"127.0.0.1:http", StatusCode::kNotFound, "Not a server name: 127.0.0.1:http"},
      {"127.0.0.9", StatusCode::kOther, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ASSERT_TRUE(HttpRequest::Create("agent", c.host, "/a.zip", nullptr, request).ok());
    Status sent = request->SendRequest();
    EXPECT_EQ(sent.code(), c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(sent.message(), c.message);
    } else {
      EXPECT_FALSE(sent.message().empty());
    }
  }
}

TEST_F(InternetClientTest, FtpListingTransferAndFailures) {
  const std::string body = Bytes(10000);
  host_.WriteFile("zarnoth/a.zip", body);
  std::unique_ptr<FtpSession> session;
  ASSERT_TRUE(FtpSession::Create("127.0.0.1", nullptr, session).ok());
  ASSERT_TRUE(session->Connect().ok()) << host_.Logs();

  std::optional<uint64_t> size;
  ASSERT_TRUE(session->FindFile("/zarnoth/a.zip", size).ok());
  EXPECT_EQ(size, body.size());
  // A file the listing does not name and a folder the server does not have
  // are no failures of the session.
  for (const char* missing : {"/zarnoth/b.zip", "/nowhere/a.zip"}) {
    // Set to a value first, so that the empty result must come from FindFile and is not left over
    // from the lookup before.
    size = 1;
    EXPECT_TRUE(session->FindFile(missing, size).ok()) << missing;
    EXPECT_EQ(size, std::nullopt) << missing;
  }

  ASSERT_TRUE(session->OpenFile("/zarnoth/a.zip").ok());
  std::string received;
  char block[4096];
  // Starts at 1 only to enter the loop. The read that returns 0 appends nothing and ends it.
  for (size_t got = 1; got > 0;) {
    ASSERT_TRUE(session->Read(block, sizeof block, got).ok());
    received.append(block, got);
  }
  EXPECT_TRUE(received == body);

  // The session still answers after a transfer was read to its end. Opening a missing file is an
  // error, whereas looking for one above was not.
  EXPECT_EQ(session->OpenFile("/zarnoth/b.zip").code(), StatusCode::kNotFound);

  // Creating a session succeeds without a reachable server; the failure appears in Connect.
  ASSERT_TRUE(FtpSession::Create("127.0.0.9", nullptr, session).ok());
  Status refused = session->Connect();
  EXPECT_EQ(refused.code(), StatusCode::kOther);
  EXPECT_FALSE(refused.message().empty());
}

}  // namespace
}  // namespace ravelin
