#include "net/download_signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "checksum/publisher_signature.h"
#include "net/http_transfer.h"
#include "net/transfer_test_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_key_pair.h"
#include "tests/support/whole_file.h"

namespace ravelin {
namespace {

using test_support::Line;
using Entry = test_support::RecordingUserInterface::LogEntry;

using KeyPair = test_support::TestKeyPair;

class DownloadSignatureTest : public test_support::TransferTest {
 protected:
  DownloadSignatureTest() { context_.publisher_keys = {other_.public_key, publisher_.public_key}; }

  // The signature text of `bytes` published as `name`, by `key`.
  std::string SignatureOf(const std::string& bytes, const std::string& name, const KeyPair& key) {
    const std::string path = scratch_.Path("to-sign");
    test_support::WriteWholeFile(path, bytes);
    std::string text;
    EXPECT_TRUE(SignFile(path, name, key.secret_key, text).ok());
    return text;
  }

  std::vector<Entry> RedLines() const {
    std::vector<Entry> red;
    for (const Entry& entry : ui_.log) {
      if (entry.colour == kRed) red.push_back(entry);
    }
    return red;
  }

  // How many requests for a signature file the web server saw.
  size_t SignatureRequests() const {
    const std::string logs = host_.Logs();
    size_t count = 0;
    for (size_t at = logs.find(".sig HTTP/"); at != std::string::npos;
         at = logs.find(".sig HTTP/", at + 1)) {
      ++count;
    }
    return count;
  }

  test_support::TempFolder scratch_;
  KeyPair publisher_;
  KeyPair stranger_;
  KeyPair other_;
};

// Each archive downloaded from the site and checked against its signature
// there, over HTTP and over FTP: taken only when one of the keys signed its
// bytes under its own name; refused in red, deleted, and worth one more try
// otherwise.
TEST_F(DownloadSignatureTest, TakesADownloadOnlyWithItsSignatureFromTheSameSite) {
  const std::string body = Bytes(10000);
  const std::string name = "xq_pc_english_from103_to104.zip";
  struct Case {
    const char* name;
    std::string site;
    std::optional<std::string> signature;  // none: no ".sig" on the host
    DownloadResult result;
    std::string refusal;
  } cases[] = {
      {"signed", "http://127.0.0.1/patches", SignatureOf(body, name, publisher_), kDownloadDone,
       ""},
      {"signed, over FTP", "ftp://127.0.0.1/patches", SignatureOf(body, name, publisher_),
       kDownloadDone, ""},
      {"signed by the other key built in", "http://127.0.0.1/patches",
       SignatureOf(body, name, other_), kDownloadDone, ""},
      {"no signature", "http://127.0.0.1/patches", std::nullopt, kDownloadRetry, "no signature"},
      {"no signature, over FTP", "ftp://127.0.0.1/patches", std::nullopt, kDownloadRetry,
       "no signature"},
      {"an empty signature file", "http://127.0.0.1/patches", "", kDownloadRetry, "no signature"},
      {"signed by another key", "http://127.0.0.1/patches", SignatureOf(body, name, stranger_),
       kDownloadRetry, "signature does not match"},
      {"signed by another key, over FTP", "ftp://127.0.0.1/patches",
       SignatureOf(body, name, stranger_), kDownloadRetry, "signature does not match"},
      // An archive for another version served under this one's name, its
      // signature with it.
      {"signed under another name", "http://127.0.0.1/patches",
       SignatureOf(body, "xq_pc_english_from102_to104.zip", publisher_), kDownloadRetry,
       "signature does not match"},
      {"signed for other bytes", "http://127.0.0.1/patches",
       SignatureOf(body + "x", name, publisher_), kDownloadRetry, "signature does not match"},
  };
  host_.WriteFile("patches/" + name, body);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(host_.root() + "/patches/" + name + ".sig");
    if (c.signature) host_.WriteFile("patches/" + name + ".sig", *c.signature);
    ui_.log.clear();

    EXPECT_EQ(SignedDownloadFromSite(context_, c.site, name, "temp\\" + name, Md5Lower(body)),
              c.result);

    if (c.refusal.empty()) {
      EXPECT_EQ(RedLines(), std::vector<Entry>{});
      EXPECT_TRUE(install_.game().ReadFile("temp/" + name) == body);
    } else {
      EXPECT_EQ(RedLines(), std::vector<Entry>{Line("Refused " + name + ": " + c.refusal, kRed)});
      EXPECT_FALSE(std::filesystem::exists(install_.game().Path("temp/" + name)));
    }
  }
}

// A download that did not succeed is not checked: its own result stands and
// no signature is fetched. Without keys no signature is fetched at all.
TEST_F(DownloadSignatureTest, OnlyADoneDownloadWithKeysIsChecked) {
  const std::string body = Bytes(5000);
  host_.WriteFile("patches/a.zip", body);
  EXPECT_EQ(SignedDownloadFromSite(context_, "http://127.0.0.1/patches", "a.zip", "temp\\a.zip",
                                   Md5Lower(body + "other")),
            kDownloadRetry);
  EXPECT_EQ(SignedDownloadFromSite(context_, "http://127.0.0.1/patches", "missing.zip",
                                   "temp\\missing.zip", ""),
            kDownloadFailed);
  for (DownloadResult result : {kDownloadFailed, kDownloadRetry}) {
    EXPECT_EQ(CheckDownloadSignature(context_, "http://127.0.0.1/patches", "a.zip", "temp\\a.zip",
                                     result),
              result);
  }
  EXPECT_EQ(SignatureRequests(), 0u);

  // Cancel before the signature came: the file goes, without a refusal.
  ASSERT_EQ(DownloadFromSite(context_, "http://127.0.0.1/patches", "a.zip", "temp\\a.zip",
                             Md5Lower(body)),
            kDownloadDone);
  context_.flags.AbortFlag = true;
  ui_.log.clear();
  EXPECT_EQ(CheckDownloadSignature(context_, "http://127.0.0.1/patches", "a.zip", "temp\\a.zip",
                                   kDownloadDone),
            kDownloadFailed);
  EXPECT_FALSE(std::filesystem::exists(install_.game().Path("temp/a.zip")));
  EXPECT_EQ(RedLines(), std::vector<Entry>{});
  context_.flags.AbortFlag = false;

  context_.publisher_keys.clear();
  const size_t lines_before = ui_.log.size();
  ASSERT_EQ(SignedDownloadFromSite(context_, "http://127.0.0.1/patches", "a.zip", "temp\\a.zip",
                                   Md5Lower(body)),
            kDownloadDone);
  EXPECT_TRUE(install_.game().ReadFile("temp/a.zip") == body);
  EXPECT_EQ(SignatureRequests(), 0u);
  // The lines of a download without keys are those of DownloadFromSite.
  std::vector<Entry> lines(ui_.log.begin() + static_cast<ptrdiff_t>(lines_before), ui_.log.end());
  ui_.log.clear();
  ASSERT_EQ(DownloadFromSite(context_, "http://127.0.0.1/patches", "a.zip", "temp\\a.zip",
                             Md5Lower(body)),
            kDownloadDone);
  EXPECT_EQ(lines, ui_.log);
}

}  // namespace
}  // namespace ravelin
