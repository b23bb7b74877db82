#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checksum/publisher_signature.h"
#include "net/download_signature.h"
#include "net/download_steps.h"
#include "net/ftp_transfer.h"
#include "net/http_transfer.h"
#include "net/transfer_test_support.h"
#include "tests/support/faulty_servers.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_key_pair.h"
#include "tests/support/wait_until.h"
#include "tests/support/whole_file.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;
using test_support::CuttingProxy;
using test_support::PatchHost;
using test_support::WaitUntil;

constexpr size_t kFileSize = 1000000;
constexpr uint64_t kBlock = 4096;

TEST(PartialFilePathTest, StaysDirectlyInTheTempFolder) {
  struct Case {
    const char* local_path;
    const char* partial;
  } cases[] = {
      {"temp\\xq_a.zip", "temp\\xq_a.zip.partial"},
      {"xq_a.zip", "temp\\xq_a.zip.partial"},
      {"override/dialog.tlk", "temp\\dialog.tlk.partial"},
      {"..\\..\\evil.zip", "temp\\evil.zip.partial"},
      {"a/b/../../../c.zip", "temp\\c.zip.partial"},
      {"..", "temp\\download.partial"},
      {"temp\\..", "temp\\download.partial"},
      {"folder\\", "temp\\download.partial"},
      {"", "temp\\download.partial"},
  };
  for (const Case& c : cases) EXPECT_EQ(PartialFilePath(c.local_path), c.partial) << c.local_path;
}

TEST(PartialRecordTest, RoundTripAndTextsThatAreNoRecord) {
  const PartialRecord record{"http://127.0.0.1/zarnoth", "xq_a.zip",
                             "0123456789abcdef0123456789abcdef", "\"5f3a-f4240\""};
  PartialRecord read;
  ASSERT_TRUE(ParsePartialRecord(PartialRecordText(record), read));
  EXPECT_EQ(read, record);
  // A value cannot break the record into more lines.
  ASSERT_TRUE(ParsePartialRecord(PartialRecordText({"a\nchecksum x", "b", "c", "d\r\n"}), read));
  EXPECT_EQ(read, (PartialRecord{"a checksum x", "b", "c", "d  "}));

  const std::string whole = PartialRecordText(record);
  for (const std::string& text : std::vector<std::string>{
           "",
           whole.substr(0, whole.size() - 1),  // torn before its last line break
           whole.substr(0, whole.find("validator")),
           "ravelin partial download\nremote a\nsite b\nchecksum c\nvalidator d\n",
           whole + "more\n",
           "another file\n" + whole.substr(whole.find('\n') + 1),
       }) {
    EXPECT_FALSE(ParsePartialRecord(text, read)) << text;
  }
}

// The loopback patch host's nginx behind a proxy that can cut its answers
// on 127.0.0.2, and the partial file of "temp\xq_a.zip".
class DownloadResumeTest : public test_support::TransferTest {
 protected:
  DownloadResumeTest() : body_(Bytes(kFileSize)) { host_.WriteFile("zarnoth/xq_a.zip", body_); }

  DownloadResult Download(const std::string& site, const std::string& checksum) {
    return HttpDownloadFile(context_, site, "xq_a.zip", "temp\\xq_a.zip", checksum);
  }

  bool PartialKept() const {
    return install_.game().Exists("temp/xq_a.zip.partial") &&
           install_.game().Exists("temp/xq_a.zip.partial.record");
  }
  bool NothingPartialLeft() const {
    return !install_.game().Exists("temp/xq_a.zip.partial") &&
           !install_.game().Exists("temp/xq_a.zip.partial.record");
  }
  uint64_t PartialSize() const {
    std::error_code error;
    auto size = std::filesystem::file_size(install_.game().Path("temp/xq_a.zip.partial"), error);
    return error ? 0 : size;
  }

  // nginx's answer to the request of a run that has ended: waited for,
  // since nginx logs an answer only once it has sent it.
  PatchHost::HttpAnswer AnswerNumber(const PatchHost& host, size_t number) const {
    EXPECT_TRUE(
        WaitUntil([&] { return host.HttpAnswers().size() >= number; }, std::chrono::seconds(30)))
        << host.Logs();
    std::vector<PatchHost::HttpAnswer> answers = host.HttpAnswers();
    return answers.size() >= number ? answers[number - 1] : PatchHost::HttpAnswer{};
  }

  // The lines of a download of xq_a.zip from `host`, the "Resuming" line
  // among them when it goes on from `resumed_at` bytes.
  static std::vector<Entry> DownloadLines(const std::string& host, const std::string& body,
                                          std::optional<uint64_t> resumed_at) {
    std::vector<Entry> lines = {
        {"Connecting... " + host + "\r\n", kWhite},
        {"HTTP download attempt\r\n", kYellow},
        {"Locate patch file  xq_a.zip\r\n", kWhite},
        {"Found patch file: xq_a.zip\r\n", kYellow},
    };
    if (resumed_at) {
      lines.push_back(
          {"Resuming download at " + std::to_string(*resumed_at) + " bytes\r\n", kWhite});
    }
    lines.push_back({"Downloading  xq_a.zip 977 KB\r\n", kWhite});
    lines.push_back({"Done downloading. \r\n", kWhite});
    lines.push_back({"Checksum passed: " + Md5Upper(body) + "\r\n", kYellow});
    return lines;
  }

  std::string body_;
};

// A connection lost at 30 % or at 90 %: the next attempt asks for the rest
// only, and the file it puts in place is whole.
TEST_F(DownloadResumeTest, ACutDownloadGoesOnFromWhereItStopped) {
  for (int percent : {30, 90}) {
    SCOPED_TRACE(percent);
    std::filesystem::remove(install_.game().Path("temp/xq_a.zip"));
    size_t answers_before = host_.HttpAnswers().size();
    const size_t cut = kFileSize * static_cast<size_t>(percent) / 100;
    CuttingProxy proxy;
    proxy.CutAfter(cut);
    EXPECT_EQ(Download("127.0.0.2/zarnoth", Md5Lower(body_)), 0);
    EXPECT_FALSE(install_.game().Exists("temp/xq_a.zip"));
    ASSERT_TRUE(PartialKept());
    EXPECT_EQ(PartialSize(), cut);
    AnswerNumber(host_, answers_before + 1);

    proxy.CutAfter(std::nullopt);
    ui_.log.clear();
    ui_.bar_redraws.clear();
    EXPECT_EQ(Download("127.0.0.2/zarnoth", Md5Lower(body_)), 1);
    EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body_);
    EXPECT_TRUE(NothingPartialLeft());
    EXPECT_EQ(ui_.log, DownloadLines("127.0.0.2", body_, cut));
    PatchHost::HttpAnswer rest = AnswerNumber(host_, answers_before + 2);
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.range, "bytes=" + std::to_string(cut) + "-");
    EXPECT_GE(rest.body_bytes, kFileSize - cut);
    EXPECT_LE(rest.body_bytes, kFileSize - cut + kBlock);
    // The percentage counts the whole file: it goes on from the cut.
    std::vector<int32_t> percents = MainBarPercents();
    ASSERT_FALSE(percents.empty());
    EXPECT_GE(percents.front(), percent);
    EXPECT_EQ(percents.back(), 100);
  }
}

// With the publisher's keys a resumed download's signature covers the whole
// file, the kept bytes as well as the rest: the signature of the whole file
// passes, and one over the rest alone, or over a file whose kept part
// differs, does not.
TEST_F(DownloadResumeTest, TheSignatureOfAResumedDownloadCoversTheWholeFile) {
  const test_support::TestKeyPair publisher;
  context_.publisher_keys = {publisher.public_key};
  test_support::TempFolder scratch;
  auto signature_of = [&](const std::string& bytes) {
    test_support::WriteWholeFile(scratch.Path("to-sign"), bytes);
    std::string text;
    EXPECT_TRUE(SignFile(scratch.Path("to-sign"), "xq_a.zip", publisher.secret_key, text).ok());
    return text;
  };
  const size_t cut = kFileSize / 3;
  struct Case {
    const char* name;
    std::string signed_bytes;
    DownloadResult result;
  } cases[] = {
      {"the whole file", body_, kDownloadDone},
      {"the rest alone", body_.substr(cut), kDownloadRetry},
      {"another kept part", std::string(cut, 'k') + body_.substr(cut), kDownloadRetry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(install_.game().Path("temp/xq_a.zip"));
    host_.WriteFile("zarnoth/xq_a.zip.sig", signature_of(c.signed_bytes));
    CuttingProxy proxy;
    proxy.CutAfter(cut);
    ASSERT_EQ(Download("127.0.0.2/zarnoth", Md5Lower(body_)), 0);
    ASSERT_EQ(PartialSize(), cut);
    proxy.CutAfter(std::nullopt);
    ui_.log.clear();

    EXPECT_EQ(SignedDownloadFromSite(context_, "127.0.0.2/zarnoth", "xq_a.zip", "temp\\xq_a.zip",
                                     Md5Lower(body_)),
              c.result);
    EXPECT_EQ(install_.game().Exists("temp/xq_a.zip"), c.result == kDownloadDone);
    EXPECT_TRUE(NothingPartialLeft());
  }
}

// The server's answer to the request for the rest does not fit the kept
// part: the file comes whole, and a kept part that is not good goes.
TEST_F(DownloadResumeTest, AnswersThatDoNotFitTheKeptPartGiveTheWholeFile) {
  enum class Change { kNothing, kTheFileOnTheServer, kTheExpectedChecksum, kThePartialIsWhole };
  struct Case {
    const char* name;
    const char* directives;  // nginx's
    Change change;           // between the two runs
    int second_status;       // nginx's answer to the second run
    bool second_asks_range;  // whether it asked for the rest
  };
  const Case kCases[] = {
      {"a server without ranges", "max_ranges 0;", Change::kNothing, 200, true},
      // The checksum already names the new file, the server still had the
      // old one: If-Range no longer matches, and nginx sends the new file whole.
      {"a file changed on the server", "", Change::kTheFileOnTheServer, 200, true},
      // The manifest names another checksum: the kept part is of another file.
      {"another expected checksum", "", Change::kTheExpectedChecksum, 200, false},
      // Killed after the last byte, before the rename: a range past the end.
      {"a kept part as long as the file", "", Change::kThePartialIsWhole, 416, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PatchHost host({.ftp = false,
                    .version_server = false,
                    .address = "127.0.0.3",
                    .http_directives = c.directives});
    body_ = Bytes(kFileSize);
    host.WriteFile("zarnoth/xq_a.zip", body_);
    CuttingProxy proxy("127.0.0.3", "127.0.0.4");
    proxy.CutAfter(kFileSize * 3 / 10);
    const std::string new_body = Bytes(kFileSize + 5000).substr(5000);
    const std::string first_checksum =
        Md5Lower(c.change == Change::kTheFileOnTheServer ? new_body : body_);
    EXPECT_EQ(Download("127.0.0.4/zarnoth", first_checksum), 0);
    ASSERT_TRUE(PartialKept());
    AnswerNumber(host, 1);

    std::string checksum = first_checksum;
    if (c.change == Change::kTheFileOnTheServer) {
      body_ = new_body;
      std::string path = host.WriteFile("zarnoth/xq_a.zip", body_);
      // Of the same length and maybe of the same second: its time tells.
      std::filesystem::last_write_time(
          path, std::filesystem::last_write_time(path) + std::chrono::hours(1));
    } else if (c.change == Change::kTheExpectedChecksum) {
      body_ = Bytes(kFileSize + 3000).substr(3000);
      host.WriteFile("zarnoth/xq_a.zip", body_);
      checksum = Md5Upper(body_);
    } else if (c.change == Change::kThePartialIsWhole) {
      install_.game().WriteFile("temp/xq_a.zip.partial", body_);
    }
    proxy.CutAfter(std::nullopt);
    ui_.log.clear();
    EXPECT_EQ(Download("127.0.0.4/zarnoth", checksum), 1);
    EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body_);
    EXPECT_TRUE(NothingPartialLeft());
    std::vector<Entry> lines = DownloadLines("127.0.0.4", body_, std::nullopt);
    EXPECT_EQ(ui_.log, lines);
    PatchHost::HttpAnswer second = AnswerNumber(host, 2);
    EXPECT_EQ(second.status, c.second_status);
    EXPECT_EQ(second.range.empty(), !c.second_asks_range) << second.range;
    if (c.second_status == 416) {
      PatchHost::HttpAnswer whole = AnswerNumber(host, 3);
      EXPECT_EQ(whole.status, 200);
      EXPECT_EQ(whole.range, "");
      EXPECT_EQ(whole.body_bytes, kFileSize);
    } else {
      EXPECT_EQ(second.body_bytes, kFileSize);
    }
    std::filesystem::remove(install_.game().Path("temp/xq_a.zip"));
  }
}

// A kept part that does not add up to the checksum with the rest fails the
// check; partial and record go, and the next attempt downloads whole.
TEST_F(DownloadResumeTest, AFailedChecksumDeletesTheKeptPart) {
  CuttingProxy proxy;
  proxy.CutAfter(kFileSize / 2);
  EXPECT_EQ(Download("127.0.0.2/zarnoth", Md5Lower(body_)), 0);
  ASSERT_TRUE(PartialKept());
  std::string kept = install_.game().ReadFile("temp/xq_a.zip.partial");
  kept[100] = static_cast<char>(kept[100] ^ 0x55);
  install_.game().WriteFile("temp/xq_a.zip.partial", kept);

  proxy.CutAfter(std::nullopt);
  ui_.log.clear();
  EXPECT_EQ(Download("127.0.0.2/zarnoth", Md5Lower(body_)), -1);
  EXPECT_FALSE(install_.game().Exists("temp/xq_a.zip"));
  EXPECT_TRUE(NothingPartialLeft());
  ASSERT_GE(ui_.log.size(), 5u);
  EXPECT_EQ(ui_.log[4], (Entry{"Resuming download at 500000 bytes\r\n", kWhite}));
  EXPECT_EQ(ui_.log.back(), (Entry{"The patch file failed to download correctly.\r\n", kRed}));

  ui_.log.clear();
  EXPECT_EQ(Download("127.0.0.2/zarnoth", Md5Lower(body_)), 1);
  EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body_);
  EXPECT_EQ(ui_.log, DownloadLines("127.0.0.2", body_, std::nullopt));
  PatchHost::HttpAnswer whole = AnswerNumber(host_, 3);
  EXPECT_EQ(whole.range, "");
  EXPECT_EQ(whole.body_bytes, kFileSize);
}

// Cancel in the middle of a slow download keeps what arrived; the next
// attempt goes on from there.
TEST_F(DownloadResumeTest, CancelKeepsThePartialFile) {
  PatchHost slow({.ftp = false,
                  .version_server = false,
                  .address = "127.0.0.3",
                  .http_directives = "sendfile off; limit_rate 400k;"});
  slow.WriteFile("zarnoth/xq_a.zip", body_);
  std::thread cancel([this] {
    WaitUntil([this] { return PartialSize() >= 256 * 1024; }, std::chrono::seconds(30));
    context_.flags.AbortFlag = true;
  });
  DownloadResult result = Download("127.0.0.3/zarnoth", Md5Lower(body_));
  cancel.join();
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(PartialKept());
  ASSERT_GE(ui_.log.size(), 2u);
  EXPECT_EQ(ui_.log[ui_.log.size() - 2], (Entry{"Download aborted.\r\n", kRed}));
  const uint64_t kept = PartialSize();
  EXPECT_GE(kept, 256u * 1024);
  EXPECT_LT(kept, kFileSize);
  EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip.partial") == body_.substr(0, kept));

  context_.flags.AbortFlag = false;
  ui_.log.clear();
  EXPECT_EQ(Download("127.0.0.3/zarnoth", Md5Lower(body_)), 1);
  EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body_);
  EXPECT_TRUE(NothingPartialLeft());
  EXPECT_EQ(ui_.log, DownloadLines("127.0.0.3", body_, kept));
  PatchHost::HttpAnswer rest = AnswerNumber(slow, 2);
  EXPECT_EQ(rest.status, 206);
  EXPECT_LE(rest.body_bytes, kFileSize - kept + kBlock);
}

// A partial whose place holds a link out of "temp" is never written through.
TEST_F(DownloadResumeTest, ALinkInThePartialsPlaceIsNotFollowed) {
  CuttingProxy proxy;
  proxy.CutAfter(kFileSize / 2);
  EXPECT_EQ(Download("127.0.0.2/zarnoth", Md5Lower(body_)), 0);
  ASSERT_TRUE(PartialKept());
  test_support::TempFolder elsewhere;
  const std::string outside = elsewhere.Path("outside.bin");
  test_support::WriteWholeFile(outside, body_.substr(0, kFileSize / 2));
  std::filesystem::remove(install_.game().Path("temp/xq_a.zip.partial"));
  std::filesystem::create_symlink(outside, install_.game().Path("temp/xq_a.zip.partial"));

  proxy.CutAfter(std::nullopt);
  ui_.log.clear();
  EXPECT_EQ(Download("127.0.0.2/zarnoth", Md5Lower(body_)), 1);
  EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body_);
  EXPECT_TRUE(test_support::ReadWholeFile(outside) == body_.substr(0, kFileSize / 2));
  EXPECT_EQ(ui_.log, DownloadLines("127.0.0.2", body_, std::nullopt));
}

// FTP goes on with REST; a server that refuses REST, or lists another size
// than the one the record holds, gives the whole file.
TEST_F(DownloadResumeTest, FtpGoesOnWithRestOrDownloadsWhole) {
  struct Case {
    const char* name;
    bool refuses_rest;
    bool changes_size;
    bool resumes;
  };
  const Case kCases[] = {
      {"REST taken", false, false, true},
      {"REST refused", true, false, false},
      {"another listed size", false, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PatchHost host({.http = false,
                    .version_server = false,
                    .address = "127.0.0.3",
                    .ftp_refuses_rest = c.refuses_rest,
                    .ftp_bytes_per_second = 400 * 1024});
    body_ = Bytes(kFileSize);
    host.WriteFile("zarnoth/xq_a.zip", body_);
    context_.flags.AbortFlag = false;
    std::thread cancel([this] {
      WaitUntil([this] { return PartialSize() >= 256 * 1024; }, std::chrono::seconds(30));
      context_.flags.AbortFlag = true;
    });
    DownloadResult result = FtpGetPatchFile(context_, "ftp://127.0.0.3/zarnoth", "xq_a.zip",
                                            "temp\\xq_a.zip", Md5Lower(body_));
    cancel.join();
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(PartialKept());
    const uint64_t kept = PartialSize();
    EXPECT_LT(kept, kFileSize);
    if (c.changes_size) {
      body_ = Bytes(kFileSize + 100);
      host.WriteFile("zarnoth/xq_a.zip", body_);
    }

    context_.flags.AbortFlag = false;
    ui_.log.clear();
    EXPECT_EQ(FtpGetPatchFile(context_, "ftp://127.0.0.3/zarnoth", "xq_a.zip", "temp\\xq_a.zip",
                              Md5Lower(body_)),
              1)
        << host.Logs();
    EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body_);
    EXPECT_TRUE(NothingPartialLeft());
    const Entry resumed{"Resuming download at " + std::to_string(kept) + " bytes\r\n", kWhite};
    bool logged = false;
    for (const Entry& entry : ui_.log) logged = logged || entry == resumed;
    EXPECT_EQ(logged, c.resumes);
    // The server's own count of what the second transfer sent.
    const std::string logs = host.Logs();
    const std::string sent_whole = "completed=1 bytes=" + std::to_string(body_.size()) + " ";
    const std::string sent_rest = "completed=1 bytes=" + std::to_string(kFileSize - kept) + " ";
    EXPECT_NE(logs.find(c.resumes ? sent_rest : sent_whole), std::string::npos) << logs;
    std::filesystem::remove(install_.game().Path("temp/xq_a.zip"));
  }
}

}  // namespace
}  // namespace ravelin
