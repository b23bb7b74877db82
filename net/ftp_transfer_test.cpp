/*
 * Runs FtpGetPatchFile against a local server and checks what a user would notice: the result, the
 * file on disk, the log lines with their colours, the percentages and the window title. The tests
 * put files on host_, call the function with context_, then read install_ and ui_. A result of 1
 * means the file is in place, 0 a failure, and -1 a file that came in but did not match its
 * checksum. The last test goes through DownloadFromSite and so covers the choice between FTP and
 * HTTP as well.
 */
#include "net/ftp_transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_transfer.h"
#include "net/transfer_test_support.h"
#include "tests/support/private_network.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;

class FtpTransferTest : public test_support::TransferTest {};

TEST_F(FtpTransferTest, DownloadsAndChecksAFileInActiveMode) {
  const std::string body = Bytes(10000);
  host_.WriteFile("zarnoth/xq_a.zip", body);
  // The local path is given with a backslash, yet the file is read back below as temp/xq_a.zip. An
  // ASSERT ends the test here on failure, since the checks below need a finished download.
  ASSERT_EQ(FtpGetPatchFile(context_, "ftp://127.0.0.1/zarnoth", "xq_a.zip", "temp\\xq_a.zip",
                            Md5Upper(body)),
            1)
      << host_.Logs();
  EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body);
  // Comparing the whole vector fixes the order, wording and colour of the lines, so an extra line
  // fails too. 10000 / 1024 is 9.8, which is shown as 10 KB.
  EXPECT_EQ(ui_.log, (std::vector<Entry>{
                         {"Connecting... 127.0.0.1\r\n", kWhite},
                         {"FTP download attempt\r\n", kYellow},
                         {"Established connection to FTP Server: 127.0.0.1\r\n", kYellow},
                         {"Locate patch file  xq_a.zip\r\n", kYellow},
                         {"Found patch file: xq_a.zip\r\n", kYellow},
                         {"Downloading  xq_a.zip 10 KB\r\n", kWhite},
                         {"Done downloading. \r\n", kWhite},
                         {"Checksum passed: " + Md5Upper(body) + "\r\n", kYellow},
                     }));
  // One value for each 4096-byte block: 4096 * 100 / 10000 is 40, 8192 bytes give 81, and the
  // short last block brings the count to 10000, so 100.
  EXPECT_EQ(MainBarPercents(), (std::vector<int32_t>{40, 81, 100}));
  EXPECT_EQ(ui_.title, "Ravelin - 100% downloaded");
}

TEST_F(FtpTransferTest, SitePathsAndExactBlockMultiples) {
  // Three full blocks and no short one, so the end of the file cannot be recognised by a block
  // that is less than full.
  const std::string body = Bytes(3 * 4096);
  host_.WriteFile("pub/patches/xq_a.zip", body);
  host_.WriteFile("xq_a.zip", body);
  for (const char* site :
       {"ftp://127.0.0.1/pub/patches", "ftp://127.0.0.1/pub/patches/", "ftp://127.0.0.1"}) {
    ui_.log.clear();
    EXPECT_EQ(FtpGetPatchFile(context_, site, "xq_a.zip", "temp\\xq_a.zip", ""), 1) << site;
    EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body) << site;
    // FTP answers an empty checksum with a line of its own, where HttpDownloadFile writes
    // "Checksum passed: " instead.
    EXPECT_EQ(ui_.log.back(), (Entry{"Skipping checksum.\r\n", kYellow})) << site;
  }
}

// Sites are served from the default FTP port only: a port written into a
// site is not used, even where a server listens on it.
TEST_F(FtpTransferTest, APortInTheSiteIsNotUsed) {
  test_support::AddHostsEntry("127.0.0.1", "mirror.example.test");
  const std::string body = Bytes(3000);
  host_.WriteFile("zarnoth/xq_a.zip", body);
  // The second server offers the same path with other contents, so a download from port 2121 would
  // fail both the byte comparison and the checksum.
  test_support::PatchHost other_port(
      {.http = false, .ftp = true, .version_server = false, .ftp_port = 2121});
  other_port.WriteFile("zarnoth/xq_a.zip", "from port 2121");
  struct Case {
    const char* site;
    const char* host;
    bool found;
  };
  // A numeric port is dropped for the connection but stays in the host text of the log lines. A
  // port that is not a number makes the connection fail.
  const Case kCases[] = {
      {"ftp://127.0.0.1:2121/zarnoth", "127.0.0.1:2121", true},
      {"ftp://mirror.example.test:2121/zarnoth", "mirror.example.test:2121", true},
      {"ftp://127.0.0.1:ftp/zarnoth", "127.0.0.1:ftp", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.site);
    ui_.log.clear();
    const std::string connecting = "Connecting... " + std::string(c.host) + "\r\n";
    if (c.found) {
      EXPECT_EQ(FtpGetPatchFile(context_, c.site, "xq_a.zip", "temp\\xq_a.zip", Md5Upper(body)), 1);
      EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body);
      EXPECT_EQ(ui_.log[0], (Entry{connecting, kWhite}));
      EXPECT_EQ(ui_.log[2],
                (Entry{"Established connection to FTP Server: " + std::string(c.host) + "\r\n",
                       kYellow}));
      EXPECT_EQ(ui_.log.back(), (Entry{"Checksum passed: " + Md5Upper(body) + "\r\n", kYellow}));
    } else {
      EXPECT_EQ(FtpGetPatchFile(context_, c.site, "xq_a.zip", "temp\\xq_a.zip", ""), 0);
      // The two cases before this one left a good xq_a.zip at the same path, so this also shows
      // that a failed download removes an earlier copy.
      EXPECT_FALSE(install_.game().Exists("temp/xq_a.zip"));
      EXPECT_EQ(
          ui_.log,
          (std::vector<Entry>{
              {connecting, kWhite},
              {"FTP download attempt\r\n", kYellow},
              {"Unable to connect to the ftp server.: " + std::string(c.site) + "\r\n", kRed}}));
    }
  }
  // RETR is the FTP command that fetches a file; its absence from the log shows that nothing was
  // downloaded from port 2121.
  EXPECT_EQ(other_port.Logs().find("RETR"), std::string::npos) << other_port.Logs();
}

// The listing gives 0 for an empty file: the size counts as 2,000,000 bytes.
TEST_F(FtpTransferTest, EmptyFileCountsAsTwoMillionBytes) {
  host_.WriteFile("zarnoth/empty.zip", "");
  install_.game().WriteFile("temp/empty.zip", "an older copy");
  EXPECT_EQ(FtpGetPatchFile(context_, "ftp://127.0.0.1/zarnoth", "empty.zip", "temp\\empty.zip",
                            "d41d8cd98f00b204e9800998ecf8427e"),
            1);
  EXPECT_EQ(install_.game().ReadFile("temp/empty.zip"), "");
  EXPECT_TRUE(install_.game().Exists("temp/empty.zip"));
  // 2,000,000 / 1024 is 1953 units, which is past the 1000 where the text changes to MB, so it
  // reads 2.0 MB.
  EXPECT_EQ(ui_.log[5], (Entry{"Downloading  empty.zip 2.0 MB\r\n", kWhite}));
  // No block arrives for an empty file, so no percentage is ever reported.
  EXPECT_TRUE(MainBarPercents().empty());
}

TEST_F(FtpTransferTest, FailuresAndTheirLines) {
  host_.WriteFile("zarnoth/xq_a.zip", Bytes(5000));
  EXPECT_EQ(FtpGetPatchFile(context_, "ftp://127.0.0.1/zarnoth", "xq_b.zip", "temp\\xq_b.zip", ""),
            0);
  EXPECT_EQ(ui_.log.back(), (Entry{"Can not find patch file: xq_b.zip\r\n", kRed}));
  EXPECT_FALSE(install_.game().Exists("temp/xq_b.zip"));

  ui_.log.clear();
  EXPECT_EQ(FtpGetPatchFile(context_, "ftp://127.0.0.9/zarnoth", "xq_a.zip", "temp\\xq_a.zip", ""),
            0);
  EXPECT_EQ(ui_.log,
            (std::vector<Entry>{
                {"Connecting... 127.0.0.9\r\n", kWhite},
                {"FTP download attempt\r\n", kYellow},
                {"Unable to connect to the ftp server.: ftp://127.0.0.9/zarnoth\r\n", kRed},
            }));

  ui_.log.clear();
  // The file arrives whole but its digest differs: -1 instead of 0, and the file is deleted.
  EXPECT_EQ(FtpGetPatchFile(context_, "ftp://127.0.0.1/zarnoth", "xq_a.zip", "temp\\xq_a.zip",
                            "0123456789abcdef0123456789abcdef"),
            -1);
  EXPECT_FALSE(install_.game().Exists("temp/xq_a.zip"));
  EXPECT_EQ(ui_.log.back(), (Entry{"The patch file failed to download correctly.\r\n", kRed}));

  // The flag is raised last because the call returns at once while it is set, before it writes
  // even the "Connecting" line.
  context_.flags.AbortFlag = true;
  ui_.log.clear();
  EXPECT_EQ(FtpGetPatchFile(context_, "ftp://127.0.0.1/zarnoth", "xq_a.zip", "temp\\xq_a.zip", ""),
            0);
  EXPECT_TRUE(ui_.log.empty());
}

TEST_F(FtpTransferTest, NotEnoughFreeSpaceShowsTheNeedAndAborts) {
  EnterSmallDrive();
  host_.WriteFile("zarnoth/xq_a.zip", Bytes(100000));
  // The space asked for is four times the file: 100000 / 1024 is 97.66 units, times 4 is 390.6,
  // shown as 391 KB.
  EXPECT_EQ(FtpGetPatchFile(context_, "ftp://127.0.0.1/zarnoth", "xq_a.zip", "xq_a.zip", ""), 0);
  EXPECT_TRUE(context_.flags.AbortFlag);
  EXPECT_FALSE(install_.game().Exists("small/xq_a.zip"));
  ASSERT_GE(ui_.log.size(), 2u);
  EXPECT_EQ(std::vector<Entry>(ui_.log.end() - 2, ui_.log.end()),
            (std::vector<Entry>{
                {"Insufficient disk space available to update the game.\r\nYou need "
                 "approximately 391 KB of disk space available to update.\r\n",
                 kRed},
                {"Download aborted.\r\n", kRed},
            }));
}

TEST_F(FtpTransferTest, DownloadFromSiteChoosesTheProtocolByScheme) {
  host_.WriteFile("zarnoth/xq_a.zip", Bytes(100));
  struct Case {
    const char* site;
    const char* attempt_line;
  } cases[] = {
      {"ftp://127.0.0.1/zarnoth", "FTP download attempt\r\n"},
      {"http://127.0.0.1/zarnoth", "HTTP download attempt\r\n"},
      {"127.0.0.1/zarnoth", "HTTP download attempt\r\n"},
  };
  for (const Case& c : cases) {
    ui_.log.clear();
    EXPECT_EQ(DownloadFromSite(context_, c.site, "xq_a.zip", "temp\\xq_a.zip", ""), 1) << c.site;
    ASSERT_GE(ui_.log.size(), 2u);
    // The attempt line is the second one, after "Connecting", and is the visible sign of which
    // protocol ran. A site without a scheme goes to HTTP.
    EXPECT_EQ(ui_.log[1].text, c.attempt_line) << c.site;
  }
}

}  // namespace
}  // namespace ravelin
