#include "net/http_transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/transfer_test_support.h"
#include "tests/support/private_network.h"
#include "tests/support/wait_until.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;
using test_support::FaultyHttpServer;

TEST(SplitSiteUrlTest, HostAndRequestPath) {
  struct Case {
    const char* site;
    // Cases that give two values get plain HTTP from the member's default, and the comparison
    // covers the scheme too, so they also check that HTTPS was not chosen.
    SiteRequest expected;
  } cases[] = {
      {"http://patch.example.test/zarnoth", {"patch.example.test", "/zarnoth/a.zip"}},
      {"http://patch.example.test/zarnoth/", {"patch.example.test", "/zarnoth/a.zip"}},
      {"patch.example.test/zarnoth", {"patch.example.test", "/zarnoth/a.zip"}},
      {"http://patch.example.test", {"patch.example.test", "/a.zip"}},
      {"10.1.2.3/a/b", {"10.1.2.3", "/a/b/a.zip"}},
      {"https://patch.example.test/zarnoth",
       {"patch.example.test", "/zarnoth/a.zip", HttpScheme::kHttps}},
      {"https://10.1.2.3", {"10.1.2.3", "/a.zip", HttpScheme::kHttps}},
      // "http://" anywhere makes it plain HTTP, which drops no "https://".
      {"https://a/http://b", {"", "/a/http://b/a.zip", HttpScheme::kHttp}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitSiteUrl(c.site, "a.zip"), c.expected) << c.site;
}

class HttpTransferTest : public test_support::TransferTest {};

TEST_F(HttpTransferTest, DownloadsAndChecksAFile) {
  const std::string body = Bytes(10000);
  host_.WriteFile("zarnoth/xq_a.zip", body);
  // The expected checksum is in lower case while the log shows it in upper case, so the comparison
  // must not depend on case.
  ASSERT_EQ(HttpDownloadFile(context_, "http://127.0.0.1/zarnoth", "xq_a.zip", "temp\\xq_a.zip",
                             Md5Lower(body)),
            1);
  EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body);
  EXPECT_EQ(ui_.log, (std::vector<Entry>{
                         {"Connecting... 127.0.0.1\r\n", kWhite},
                         {"HTTP download attempt\r\n", kYellow},
                         {"Locate patch file  xq_a.zip\r\n", kWhite},
                         {"Found patch file: xq_a.zip\r\n", kYellow},
                         {"Downloading  xq_a.zip 10 KB\r\n", kWhite},
                         {"Done downloading. \r\n", kWhite},
                         {"Checksum passed: " + Md5Upper(body) + "\r\n", kYellow},
                     }));
  // 4096, 8192 and 10000 of 10000 bytes.
  EXPECT_EQ(MainBarPercents(), (std::vector<int32_t>{40, 81, 100}));
  EXPECT_EQ(ui_.title, "Ravelin - 100% downloaded");
}

// Many times what the client lets wait for the reader, and more than the
// digest's queue holds: every byte arrives once, in order.
TEST_F(HttpTransferTest, LargeDownloadArrivesWhole) {
  // 24 MiB is 6144 full blocks, and the extra 123 bytes make a short last one.
  const std::string body = Bytes(24 * 1024 * 1024 + 123);
  host_.WriteFile("zarnoth/xq_big.zip", body);
  EXPECT_EQ(HttpDownloadFile(context_, "127.0.0.1/zarnoth", "xq_big.zip", "temp\\xq_big.zip",
                             Md5Upper(body)),
            1);
  EXPECT_TRUE(install_.game().ReadFile("temp/xq_big.zip") == body);
  // A block is far less than one percent here, so each value from 1 to 100 is reported once. The
  // starting 0 is not reported, because progress is sent on a change.
  EXPECT_EQ(MainBarPercents().size(), 100u);
}

TEST_F(HttpTransferTest, ChecksumMismatchDeletesTheFileAndAsksForARetry) {
  host_.WriteFile("zarnoth/xq_a.zip", Bytes(5000));
  // The wrong checksum has the right length and consists of digits, so it is really compared. A
  // malformed one would pass, as the next test shows.
  EXPECT_EQ(HttpDownloadFile(context_, "127.0.0.1/zarnoth", "xq_a.zip", "temp\\xq_a.zip",
                             "00000000000000000000000000000000"),
            -1);
  EXPECT_FALSE(install_.game().Exists("temp/xq_a.zip"));
  ASSERT_GE(ui_.log.size(), 2u);
  // The digest in the failure line is the one computed from the received bytes, not the expected
  // one.
  EXPECT_EQ(ui_.log[ui_.log.size() - 2],
            (Entry{"Checksum failed: " + Md5Upper(Bytes(5000)) + "\r\n", kRed}));
  EXPECT_EQ(ui_.log.back(), (Entry{"The patch file failed to download correctly.\r\n", kRed}));
}

TEST_F(HttpTransferTest, EmptyOrMalformedChecksumPasses) {
  host_.WriteFile("zarnoth/xq_a.zip", Bytes(100));
  // An empty text, one that is too short, and one whose leading space makes it 33 characters long.
  // The log line then ends without a digest.
  for (const char* expected : {"", "1234", " d41d8cd98f00b204e9800998ecf8427e"}) {
    ui_.log.clear();
    EXPECT_EQ(
        HttpDownloadFile(context_, "127.0.0.1/zarnoth", "xq_a.zip", "temp\\xq_a.zip", expected), 1);
    EXPECT_EQ(ui_.log.back(), (Entry{"Checksum passed: \r\n", kYellow})) << expected;
  }
}

TEST_F(HttpTransferTest, MissingFileIsAFailureWithoutRetry) {
  // The older copy must go even though nothing was downloaded: a local file may remain only for
  // the result 1, so that an old patch is not taken for the new one.
  install_.game().WriteFile("temp/xq_a.zip", "an older copy");
  EXPECT_EQ(HttpDownloadFile(context_, "127.0.0.1/zarnoth", "xq_a.zip", "temp\\xq_a.zip", ""), 0);
  EXPECT_FALSE(install_.game().Exists("temp/xq_a.zip"));
  EXPECT_EQ(ui_.log.back(), (Entry{"Can not find patch file: xq_a.zip\r\n", kRed}));
}

TEST_F(HttpTransferTest, UnreachableHostGivesTheLayersText) {
  EXPECT_EQ(HttpDownloadFile(context_, "127.0.0.9/zarnoth", "xq_a.zip", "temp\\xq_a.zip", ""), 0);
  EXPECT_FALSE(install_.game().Exists("temp/xq_a.zip"));
  // Connecting, the attempt line and the error: without an answer from the server, the "Locate
  // patch file" line is not reached.
  ASSERT_EQ(ui_.log.size(), 3u);
  EXPECT_EQ(ui_.log.back().colour, kRed);
  EXPECT_NE(ui_.log.back().text.find("127.0.0.9"), std::string::npos) << ui_.log.back().text;
  // The layer's message is cut to 254 characters; the other 2 are the "\r\n" of the log line.
  EXPECT_LE(ui_.log.back().text.size(), 254u + 2u);
}

TEST_F(HttpTransferTest, ConnectionDroppedInTheBodyLeavesNoFile) {
  FaultyHttpServer server;
  FaultyHttpServer::Reply reply;
  reply.body = Bytes(50000);
  // The reply breaks off after 20000 of 50000 bytes, so the client reports a failed read instead
  // of an ordinary end of the body.
  reply.close_after_bytes = 20000;
  server.Serve("/zarnoth/xq_a.zip", reply);
  // The result is 0 and not -1: the read error becomes the error text, and the checksum is never
  // compared.
  EXPECT_EQ(HttpDownloadFile(context_, "127.0.0.2/zarnoth", "xq_a.zip", "temp\\xq_a.zip",
                             Md5Lower(reply.body)),
            0);
  EXPECT_FALSE(install_.game().Exists("temp/xq_a.zip"));
  EXPECT_EQ(ui_.log.back().colour, kRed);
  // The "Done downloading" line would mean that the broken body had been treated as complete.
  EXPECT_NE(ui_.log[ui_.log.size() - 2].text, "Done downloading. \r\n");
}

TEST_F(HttpTransferTest, WithoutContentLengthThePercentageCountsAgainstTwoMillionBytes) {
  FaultyHttpServer server;
  FaultyHttpServer::Reply reply;
  // Larger than the 2,000,000 assumed for an unknown length, so the percentage passes 100: 2100000
  // * 100 / 2000000 is 105. The size line is written before the body arrives and shows the assumed
  // 2.0 MB.
  reply.body = Bytes(2100000);
  reply.send_content_length = false;
  server.Serve("/zarnoth/xq_a.zip", reply);
  EXPECT_EQ(HttpDownloadFile(context_, "127.0.0.2/zarnoth", "xq_a.zip", "temp\\xq_a.zip",
                             Md5Upper(reply.body)),
            1);
  EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == reply.body);
  EXPECT_EQ(ui_.title, "Ravelin - 105% downloaded");
  EXPECT_EQ(ui_.log[4], (Entry{"Downloading  xq_a.zip 2.0 MB\r\n", kWhite}));
}

// A mirror may send the request on to another HTTP address; never to
// another scheme.
TEST_F(HttpTransferTest, RedirectionsAreFollowedOnlyToHttp) {
  FaultyHttpServer server;
  const std::string body = Bytes(3000);
  host_.WriteFile("mirror/xq_a.zip", body);
  server.Serve("/zarnoth/xq_a.zip",
               {.status = 302, .extra_headers = "Location: http://127.0.0.1/mirror/xq_a.zip\r\n"});
  // The file scheme would make the client read a local file; the download must fail and leave
  // nothing behind.
  server.Serve("/zarnoth/xq_b.zip",
               {.status = 302, .extra_headers = "Location: file:///etc/passwd\r\n"});
  EXPECT_EQ(
      HttpDownloadFile(context_, "127.0.0.2/zarnoth", "xq_a.zip", "temp\\xq_a.zip", Md5Upper(body)),
      1);
  EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body);

  ui_.log.clear();
  EXPECT_EQ(HttpDownloadFile(context_, "127.0.0.2/zarnoth", "xq_b.zip", "temp\\xq_b.zip", ""), 0);
  EXPECT_FALSE(install_.game().Exists("temp/xq_b.zip"));
  EXPECT_EQ(ui_.log.back().colour, kRed);
}

// Sites are served from the default HTTP port only: a port written into a
// site is not used, even where a server listens on it, and a host text that
// names no server fails with a line that names it.
TEST_F(HttpTransferTest, APortInTheSiteIsNotUsed) {
  test_support::AddHostsEntry("127.0.0.1", "mirror.example.test");
  const std::string body = Bytes(3000);
  host_.WriteFile("zarnoth/xq_a.zip", body);
  host_.WriteFile("zarnoth/xq_a.txt", "from port 80");
  // The contents differ from those on port 80, so bytes from the wrong server would show in the
  // comparison.
  FaultyHttpServer other_port("127.0.0.1", 8080);
  other_port.Serve("/zarnoth/xq_a.zip", {.body = "from port 8080"});
  other_port.Serve("/zarnoth/xq_a.txt", {.body = "from port 8080"});
  struct Case {
    const char* site;
    const char* host;
    const char* error;  // nullptr: the download succeeds
  };
  // Numeric and empty ports are dropped and port 80 is used. "http" is not a number and 99999 is
  // above the highest port, 65535, so both are refused as server names.
  const Case kCases[] = {
      {"http://127.0.0.1:8080/zarnoth", "127.0.0.1:8080", nullptr},
      {"127.0.0.1:8080/zarnoth/", "127.0.0.1:8080", nullptr},
      {"http://mirror.example.test:8080/zarnoth", "mirror.example.test:8080", nullptr},
      {"http://127.0.0.1:/zarnoth", "127.0.0.1:", nullptr},
      {"http://127.0.0.1:http/zarnoth", "127.0.0.1:http", "Not a server name: 127.0.0.1:http"},
      {"http://127.0.0.1:99999/zarnoth", "127.0.0.1:99999", "Not a server name: 127.0.0.1:99999"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.site);
    ui_.log.clear();
    const std::string connecting = "Connecting... " + std::string(c.host) + "\r\n";
    std::string contents;
    if (c.error == nullptr) {
      EXPECT_EQ(HttpDownloadFile(context_, c.site, "xq_a.zip", "temp\\xq_a.zip", Md5Upper(body)),
                1);
      EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body);
      EXPECT_EQ(ui_.log[0], (Entry{connecting, kWhite}));
      EXPECT_EQ(ui_.log.back(), (Entry{"Checksum passed: " + Md5Upper(body) + "\r\n", kYellow}));
      EXPECT_EQ(HttpGetFileContents(context_, c.site, "xq_a.txt", contents), "");
      EXPECT_EQ(contents, "from port 80\n");
    } else {
      EXPECT_EQ(HttpDownloadFile(context_, c.site, "xq_a.zip", "temp\\xq_a.zip", ""), 0);
      // The earlier cases saved a good file at this path, so its absence shows that the failed
      // download removed it.
      EXPECT_FALSE(install_.game().Exists("temp/xq_a.zip"));
      EXPECT_EQ(ui_.log, (std::vector<Entry>{{connecting, kWhite},
                                             {"HTTP download attempt\r\n", kYellow},
                                             {std::string(c.error) + "\r\n", kRed}}));
      // The text reader returns the same error that the download logs, but without the line break.
      EXPECT_EQ(HttpGetFileContents(context_, c.site, "xq_a.txt", contents), c.error);
      EXPECT_EQ(contents, "");
    }
  }
  // Has to come before the redirection below, which does send a request to port 8080.
  EXPECT_TRUE(other_port.Requests().empty());

  // The port a server's redirection names is its own address, and is used.
  FaultyHttpServer mirror;
  mirror.Serve(
      "/zarnoth/xq_a.txt",
      {.status = 302, .extra_headers = "Location: http://127.0.0.1:8080/zarnoth/xq_a.txt\r\n"});
  // A new string, because HttpGetFileContents appends to what is already there.
  std::string contents;
  EXPECT_EQ(HttpGetFileContents(context_, "127.0.0.2/zarnoth", "xq_a.txt", contents), "");
  EXPECT_EQ(contents, "from port 8080\n");
}

TEST_F(HttpTransferTest, RequestCarriesTheAgentHeadersAndNoCache) {
  FaultyHttpServer server;
  server.Serve("/zarnoth/xq_a.txt", {.body = "site=http://x\r\n"});
  std::string contents;
  EXPECT_EQ(HttpGetFileContents(context_, "http://127.0.0.2/zarnoth/", "xq_a.txt", contents), "");
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& head = requests[0];
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /zarnoth/xq_a.txt HTTP/1.1");
  // The User-Agent is the session's name, not the one in kHttpExtraHeaders. Each search text
  // begins and ends with a line break, so a header has to match as a whole line, and Host has to
  // carry no port.
  for (const char* header :
       {"\r\nUser-Agent: Veltrik Autopatch Session\r\n", "\r\nAccept: text/*\r\n",
        "\r\nCache-Control: no-cache\r\n", "\r\nHost: 127.0.0.2\r\n"}) {
    EXPECT_NE(head.find(header), std::string::npos) << header << " in " << head;
  }
}

TEST_F(HttpTransferTest, NotEnoughFreeSpaceAbortsTheRun) {
  EnterSmallDrive();
  host_.WriteFile("zarnoth/xq_a.zip", Bytes(100000));
  EXPECT_EQ(HttpDownloadFile(context_, "127.0.0.1/zarnoth", "xq_a.zip", "xq_a.zip", ""), 0);
  EXPECT_TRUE(context_.flags.AbortFlag);
  EXPECT_FALSE(install_.game().Exists("small/xq_a.zip"));
  // There is no "Found patch file" line because the space is checked before the target is opened.
  // The need is four times the size: 100000 / 1024 * 4 is 390.6, shown as 391 KB.
  EXPECT_EQ(ui_.log, (std::vector<Entry>{
                         {"Connecting... 127.0.0.1\r\n", kWhite},
                         {"HTTP download attempt\r\n", kYellow},
                         {"Locate patch file  xq_a.zip\r\n", kWhite},
                         {"Insufficient disk space available to update the game.\r\nYou need "
                          "approximately 391 KB of disk space available to update.\r\n",
                          kRed},
                         {"HttpDownloadFile detected an abort status.\r\n", kYellow},
                     }));
}

// The free-space rule passes a download whose length is not announced (it
// counts 2,000,000 bytes), and the drive fills up while the body comes in:
// the file error is the download's error text, and the update run is not
// aborted.
TEST_F(HttpTransferTest, DriveFillingUpDuringTheDownloadShowsTheFileError) {
  // The argument counts KiB, so this is a drive of 8 MiB, or 8388608 bytes. Four times the assumed
  // 2,000,000 is 8,000,000 and just passes the check, while the body of 9,000,000 cannot fit.
  EnterSmallDrive(8 << 10);
  FaultyHttpServer server;
  FaultyHttpServer::Reply reply;
  reply.body = Bytes(9000000);
  reply.send_content_length = false;
  server.Serve("/zarnoth/xq_a.zip", reply);
  EXPECT_EQ(HttpDownloadFile(context_, "127.0.0.2/zarnoth", "xq_a.zip", "xq_a.zip", ""), 0);
  // Unlike a refusal before the download, a drive that fills up later fails this one file and lets
  // the run go on.
  EXPECT_FALSE(context_.flags.AbortFlag);
  EXPECT_FALSE(install_.game().Exists("small/xq_a.zip"));
  EXPECT_EQ(ui_.log, (std::vector<Entry>{
                         {"Connecting... 127.0.0.2\r\n", kWhite},
                         {"HTTP download attempt\r\n", kYellow},
                         {"Locate patch file  xq_a.zip\r\n", kWhite},
                         {"Found patch file: xq_a.zip\r\n", kYellow},
                         {"Downloading  xq_a.zip 2.0 MB\r\n", kWhite},
                         {"xq_a.zip: No space left on device\r\n", kRed},
                     }));
}

// A file error reaches the transfers with its own category, apart from the
// client's failures.
TEST_F(HttpTransferTest, AFullDriveIsADiskFullErrorOfTheTarget) {
  EnterSmallDrive(64);
  DownloadTarget target(context_, "xq_a.zip");
  // The announced 1 MiB is more than the drive holds, yet Open succeeds: the space is checked
  // elsewhere, so the error has to come from Write.
  ASSERT_TRUE(target.Open(1 << 20).ok());
  const std::string block = Bytes(4096);
  Status written;
  // 16 blocks of 4096 bytes already make 64 KiB. The bound of 64 blocks ends the loop even if no
  // write fails.
  for (int i = 0; i < 64 && written.ok(); ++i) written = target.Write(block.data(), block.size());
  EXPECT_EQ(written.code(), StatusCode::kDiskFull) << written.message();
  EXPECT_EQ(written.message(), "xq_a.zip: No space left on device");
  target.Discard();
  EXPECT_FALSE(install_.game().Exists("small/xq_a.zip"));
}

// A drive with just over 4 TiB free: in 32-bit units its free space would
// wrap around to about 4 GB and refuse a download of 1.1 GB.
TEST_F(HttpTransferTest, FreeSpaceOfHugeDrivesDoesNotWrapAround) {
  // 4100 GiB are 4299161600 KiB; less 2^32 that leaves 4194304 KiB, or 4 GiB. The download below
  // needs 4 * 1.1 GB, which is 4.4 GB and more than that, so a wrapped value would refuse it.
  EnterSmallDrive(uint64_t{4100} << 20);  // 4100 GiB
  CheckFreeSpaceForDownload(context_, DownloadSizeUnits(1100000000));
  EXPECT_FALSE(context_.flags.AbortFlag);
  EXPECT_TRUE(ui_.log.empty());
  // The far larger size must still be refused, which shows that the check was not simply passing
  // everything.
  CheckFreeSpaceForDownload(context_, DownloadSizeUnits(1100000000000));
  EXPECT_TRUE(context_.flags.AbortFlag);
  EXPECT_EQ(ui_.log.size(), 1u);
}

TEST_F(HttpTransferTest, AbortStopsASlowDownload) {
  FaultyHttpServer server;
  FaultyHttpServer::Reply reply;
  reply.body = Bytes(400000);
  // The pauses stretch the transfer so that the abort arrives while most of the body is still to
  // come.
  reply.pause_every_block_ms = 20;
  server.Serve("/zarnoth/xq_a.zip", reply);
  // Once the partial file is open, the body is coming in block by block: the
  // abort lands in the middle of the download.
  std::thread cancel([this] {
    const std::string local = install_.game().Path("temp/xq_a.zip.partial");
    // If the partial file never appears, the wait gives up after 30 seconds and the flag is set
    // all the same, so the download is still told to stop.
    test_support::WaitUntil([&] { return std::filesystem::exists(local); },
                            std::chrono::seconds(30));
    context_.flags.AbortFlag = true;
  });
  DownloadResult result =
      HttpDownloadFile(context_, "127.0.0.2/zarnoth", "xq_a.zip", "temp\\xq_a.zip", "");
  // Joined before any check, since a failing ASSERT returns from the test, and destroying a thread
  // that can still be joined ends the program.
  cancel.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(install_.game().Exists("temp/xq_a.zip"));
  ASSERT_GE(ui_.log.size(), 2u);
  EXPECT_EQ(ui_.log[ui_.log.size() - 2], (Entry{"Download aborted.\r\n", kRed}));
  EXPECT_EQ(ui_.log.back(), (Entry{"HttpDownloadFile detected an abort status.\r\n", kYellow}));

  ui_.log.clear();
  // The flag is still set, so this call stops at its first check: one line, and no connection.
  EXPECT_EQ(HttpDownloadFile(context_, "127.0.0.2/zarnoth", "xq_a.zip", "temp\\xq_a.zip", ""), 0);
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{"HttpDownloadFile user abort detected.\r\n", kYellow}}));
}

TEST_F(HttpTransferTest, UnwritableLocalFileAsksForARetry) {
  host_.WriteFile("zarnoth/xq_a.zip", Bytes(100));
  // The folder "nowhere" was not created, so the target cannot be opened. ReceiveFile then gives
  // no error text, and the outcome is -1 instead of 0.
  EXPECT_EQ(HttpDownloadFile(context_, "127.0.0.1/zarnoth", "xq_a.zip", "nowhere\\xq_a.zip", ""),
            -1);
  ASSERT_GE(ui_.log.size(), 3u);
  EXPECT_EQ(std::vector<Entry>(ui_.log.end() - 3, ui_.log.end()),
            (std::vector<Entry>{{"Could not write patch file to local drive.\r\n", kRed},
                                {"File not found.\r\n", kRed},
                                {"The patch file failed to download correctly.\r\n", kRed}}));
}

TEST_F(HttpTransferTest, ReadOnlyEarlierCopyIsReplacedAndLeftWritable) {
  install_.game().WriteFile("temp/xq_a.zip", "old");
  // Mode 0444 takes away the owner's write permission, so the download has to cope with a file
  // that cannot simply be opened for writing.
  ASSERT_EQ(chmod(install_.game().Path("temp/xq_a.zip").c_str(), 0444), 0);
  host_.WriteFile("zarnoth/xq_a.zip", "new");
  EXPECT_EQ(HttpDownloadFile(context_, "127.0.0.1/zarnoth", "xq_a.zip", "temp\\xq_a.zip", ""), 1);
  EXPECT_EQ(install_.game().ReadFile("temp/xq_a.zip"), "new");
  struct stat info;
  ASSERT_EQ(stat(install_.game().Path("temp/xq_a.zip").c_str(), &info), 0);
  // S_IWUSR is the owner's write bit; with it set, a later update can write to the file again.
  EXPECT_NE(info.st_mode & S_IWUSR, 0u);
}

TEST_F(HttpTransferTest, TextContentsAndTheirErrors) {
  host_.WriteFile("zarnoth/xq_pc_autopatch.txt", "ravelin=1.05\r\n");
  // Text already in the string must survive in front of the appended body.
  std::string contents = "kept|";
  EXPECT_EQ(HttpGetFileContents(context_, "127.0.0.1/zarnoth", "xq_pc_autopatch.txt", contents),
            "");
  // The file's own "\r\n" stays, followed by the "\n" that the function adds.
  EXPECT_EQ(contents, "kept|ravelin=1.05\r\n\n");
  EXPECT_EQ(ui_.log, (std::vector<Entry>{
                         {"Connecting... 127.0.0.1\r\n", kWhite},
                         {"Reading file: /zarnoth/xq_pc_autopatch.txt\r\n", kYellow},
                         {"Downloading  xq_pc_autopatch.txt\r\n", kWhite},
                     }));

  FaultyHttpServer server;
  server.Serve("/zarnoth/broken.txt", {.status = 500, .body = "oops"});
  server.Serve("/zarnoth/huge.txt", {.body = std::string(kMaxTextDownload + 1, 'a')});
  // Without a Content-Length the early size check has nothing to refuse, so this reply has to be
  // stopped by counting the bytes as they arrive.
  FaultyHttpServer::Reply unannounced{.body = std::string(kMaxTextDownload + 1, 'a')};
  unannounced.send_content_length = false;
  server.Serve("/zarnoth/unannounced.txt", unannounced);
  struct Case {
    const char* site;
    const char* name;
    std::string error;
  } cases[] = {
      {"127.0.0.1/zarnoth", "missing.txt", "Can not find patch file: /zarnoth/missing.txt"},
      {"127.0.0.2/zarnoth", "broken.txt", "500"},
      {"127.0.0.2/zarnoth", "huge.txt", "The file /zarnoth/huge.txt is larger than 1048576 bytes."},
      {"127.0.0.2/zarnoth", "unannounced.txt",
       "The file /zarnoth/unannounced.txt is larger than 1048576 bytes."},
  };
  for (const Case& c : cases) {
    contents = "kept";
    EXPECT_EQ(HttpGetFileContents(context_, c.site, c.name, contents), c.error);
    // Each kind of failure leaves the string untouched, even when a large part of the body had
    // already been read.
    EXPECT_EQ(contents, "kept");
  }
  contents.clear();
  EXPECT_NE(HttpGetFileContents(context_, "127.0.0.9", "a.txt", contents), "");

  // Set last, since every later call would stop at it. The abort text comes back as the return
  // value, and the log gets a different line.
  context_.flags.AbortFlag = true;
  ui_.log.clear();
  EXPECT_EQ(HttpGetFileContents(context_, "127.0.0.1/zarnoth", "xq_pc_autopatch.txt", contents),
            "Download aborted.");
  EXPECT_EQ(ui_.log,
            (std::vector<Entry>{{"HttpGetFileContents user abort detected.\r\n", kYellow}}));
}

TEST_F(HttpTransferTest, SizeTexts) {
  // A unit is 1024 bytes, and from 1000 units on the text is in MB, counted as units / 1000. So
  // 1024000 bytes are 1000 units, or 1.0 MB, while one byte less stays below the limit and rounds
  // to "1000 KB". 100000 bytes are 97.66 units, shown as 98 KB.
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {3072000, "3.0 MB"}, {1024000, "1.0 MB"}, {1023999, "1000 KB"},
      {100000, "98 KB"},   {0, "0 KB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DownloadSizeText(context_, DownloadSizeUnits(c.bytes)), c.text) << c.bytes;
  }
  // Units can be multiplied before they are formatted, as for the space a download needs: 3000
  // units times 4 are 12000, or 12.0 MB.
  EXPECT_EQ(DownloadSizeText(context_, DownloadSizeUnits(3072000) * 4.0f), "12.0 MB");
}

}  // namespace
}  // namespace ravelin
