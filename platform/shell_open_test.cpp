/*
 * Tests the opening of addresses without starting a program. The fixture points PATH at a
 * temporary folder holding a small xdg-open script, and a recording starter notes what it is asked
 * to start, so a test can check both the status and the request.
 */
#include "platform/shell_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

struct StartRequest {
  StartMode mode;
  std::string program;
  std::vector<std::string> arguments;
};

class RecordingStarter : public ProgramStarter {
 public:
  Status Start(StartMode mode, const std::string& program,
               const std::vector<std::string>& arguments, std::string_view) override {
    // Keeps the request and reports success; the last parameter is not recorded.
    requests.push_back({mode, program, arguments});
    return Status::Ok();
  }
  std::vector<StartRequest> requests;
};

// A search path whose only opener is a script in the test's folder.
class ShellOpenTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // Copied because setenv may invalidate the pointer that getenv returned. A PATH that was unset
    // is put back as an empty one.
    saved_path_ = path ? path : "";
    folder_.MakeFolder("empty");
    folder_.MakeFolder("bin");
    folder_.WriteFile("bin/xdg-open", "#!/bin/sh\nexit 0\n");
    // The search takes only a file that may be executed, so without this mode the script would be
    // passed over.
    ASSERT_EQ(chmod(folder_.Path("bin/xdg-open").c_str(), 0755), 0);
    // The search has to get past a folder without an opener and the empty entry between the two
    // colons before it reaches bin.
    SetSearchPath(folder_.Path("empty") + "::" + folder_.Path("bin"));
  }
  void TearDown() override { SetSearchPath(saved_path_); }
  static void SetSearchPath(const std::string& path) { setenv("PATH", path.c_str(), 1); }

  test_support::TempFolder folder_;
  std::string saved_path_;
};

TEST_F(ShellOpenTest, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* address;
    bool opened;
  } cases[] = {
      {"http://www.example.com/module", true},
      {"https://example.com", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"", false},
      {"http://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/a.zip", false},
      {"www.example.com", false},
      {" http://example.com", false},
      {"../utils/kestrel", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // A new starter for each case, so that its requests come from this address alone.
    RecordingStarter starter;
    Status status = OpenWebAddress(starter, c.address);
    EXPECT_EQ(IsWebAddress(c.address), c.opened);
    if (c.opened) {
      EXPECT_TRUE(status.ok()) << status.message();
      ASSERT_EQ(starter.requests.size(), 1u);
      EXPECT_EQ(starter.requests[0].mode, StartMode::kDetached);
      EXPECT_EQ(starter.requests[0].program, folder_.Path("bin/xdg-open"));
      EXPECT_EQ(starter.requests[0].arguments, (std::vector<std::string>{"xdg-open", c.address}));
    } else {
      EXPECT_EQ(status.code(), StatusCode::kAccessDenied);
      EXPECT_TRUE(starter.requests.empty());
    }
  }
}

TEST_F(ShellOpenTest, NoOpenerInTheSearchPath) {
  // TearDown puts the former path back, even when a check here fails.
  SetSearchPath(folder_.Path("empty"));
  RecordingStarter starter;
  Status status = OpenWebAddress(starter, "https://example.com");
  EXPECT_EQ(status.code(), StatusCode::kNotFound);
  EXPECT_EQ(status.message(), "xdg-open: not found");
  EXPECT_TRUE(starter.requests.empty());
}

}  // namespace
}  // namespace ravelin
