#include "platform/confined_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/confined_folder.h"
#include "platform/files.h"
#include "platform/lz_expand.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/whole_file.h"

namespace ravelin {
namespace {

using test_support::TempFolder;
namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A game folder with "temp", and a file outside it that links in the game
// folder point to: read-only, so that a followed attribute change shows.
class ConfinedFilesTest : public ::testing::Test {
 protected:
  ConfinedFilesTest() {
    game_.MakeFolder("temp");
    outside_.WriteFile("secret", "outside bytes");
    fs::permissions(outside_.Path("secret"), fs::perms::owner_read);
  }

  void ExpectOutsideUntouched() const {
    EXPECT_EQ(outside_.ReadFile("secret"), "outside bytes");
    EXPECT_EQ(ModeOf(outside_.Path("secret")), static_cast<mode_t>(S_IRUSR));
  }

  TempFolder game_;
  TempFolder outside_;
};

TEST_F(ConfinedFilesTest, CopiesBytesAndModeThroughARename) {
  game_.WriteFile("ravelin.new", "new updater");
  fs::permissions(game_.Path("ravelin.new"), fs::perms::owner_all | fs::perms::group_read);
  game_.WriteFile("ravelin.swp", "left");
  ASSERT_TRUE(CopyFileBeneath(game_.path(), "ravelin.new", "ravelin.swp").ok());
  EXPECT_EQ(game_.ReadFile("ravelin.swp"), "new updater");
  EXPECT_EQ(ModeOf(game_.Path("ravelin.swp")), static_cast<mode_t>(S_IRWXU | S_IRGRP));
  EXPECT_EQ(game_.ReadFile("ravelin.new"), "new updater");

  fs::permissions(game_.Path("ravelin.swp"), fs::perms::owner_read);
  Status refused = CopyFileBeneath(game_.path(), "ravelin.new", "ravelin.swp");
  EXPECT_EQ(refused.code(), StatusCode::kAccessDenied) << refused.message();
  EXPECT_EQ(refused.message(), "ravelin.swp: read-only");
  EXPECT_EQ(game_.ReadFile("ravelin.swp"), "new updater");

  EXPECT_EQ(std::distance(fs::directory_iterator(game_.path()), {}), 3)
      << "no copy in the making is left";
}

TEST_F(ConfinedFilesTest, AttributesAndRunnableBitsChangeTheFile) {
  game_.WriteFile("utils.cfg", "text");
  fs::permissions(game_.Path("utils.cfg"), fs::perms::owner_read | fs::perms::group_read);
  ASSERT_TRUE(SetFileAttributesBeneath(game_.path(), "utils.cfg", kFileAttributeNormal).ok());
  EXPECT_EQ(ModeOf(game_.Path("utils.cfg")), static_cast<mode_t>(S_IRUSR | S_IWUSR | S_IRGRP));
  ASSERT_TRUE(MakeRunnableBeneath(game_.path(), "utils.cfg").ok());
  EXPECT_EQ(ModeOf(game_.Path("utils.cfg")), static_cast<mode_t>(S_IRWXU | S_IRGRP | S_IXGRP));
  ASSERT_TRUE(SetFileAttributesBeneath(game_.path(), "utils.cfg", kFileAttributeReadOnly).ok());
  EXPECT_EQ(ModeOf(game_.Path("utils.cfg")),
            static_cast<mode_t>(S_IRUSR | S_IXUSR | S_IRGRP | S_IXGRP));
  EXPECT_EQ(SetFileAttributesBeneath(game_.path(), "missing", kFileAttributeNormal).code(),
            StatusCode::kNotFound);
}

// Every operation meets a link to the outside file, in the file's place or
// as a folder on the way: it is refused, and the outside file keeps its
// bytes and its mode, whichever way the kernel resolves the path.
TEST_F(ConfinedFilesTest, ALinkOutIsNeverFollowed) {
  fs::create_symlink(outside_.Path("secret"), game_.Path("ravelin.new"));
  fs::create_symlink(outside_.Path("secret"), game_.Path("temp/ravelin.ne_"));
  fs::create_directory_symlink(outside_.path(), game_.Path("out"));
  game_.WriteFile("ravelin.exe", "updater");

  const std::string folder = game_.path();
  struct Case {
    const char* name;
    std::function<Status()> call;
    const char* refused;  // the path the message names
  };
  const Case kCases[] = {
      {"attributes", [&] { return SetFileAttributesBeneath(folder, "ravelin.new", 0x80); },
       "ravelin.new"},
      {"attributes on the way",
       [&] { return SetFileAttributesBeneath(folder, "out/secret", 0x80); }, "out/secret"},
      {"runnable", [&] { return MakeRunnableBeneath(folder, "temp/ravelin.ne_"); },
       "temp/ravelin.ne_"},
      {"copied from", [&] { return CopyFileBeneath(folder, "ravelin.new", "ravelin.swp"); },
       "ravelin.new"},
      {"copied from on the way", [&] { return CopyFileBeneath(folder, "out/secret", "copy"); },
       "out/secret"},
      {"copied to on the way", [&] { return CopyFileBeneath(folder, "ravelin.exe", "out/secret"); },
       "out/secret"},
      {"deleted on the way", [&] { return DeleteFileBeneath(folder, "out/secret"); }, "out/secret"},
      {"pinned", [&] { return PinnedFile().Open(folder, "ravelin.new"); }, "ravelin.new"},
      {"a way up", [&] { return PinnedFile().Open(folder, "../secret"); }, "../secret"},
  };
  for (bool walk : {false, true}) {
    UseComponentWalkForTesting(walk);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (walk ? ", component walk" : ""));
      Status status = c.call();
      EXPECT_EQ(status.code(), StatusCode::kAccessDenied) << status.message();
      EXPECT_EQ(status.message(), std::string(c.refused) +
                                      ": a symbolic link or a way out of the folder, not followed");
      ExpectOutsideUntouched();
    }
  }
  UseComponentWalkForTesting(false);
  EXPECT_FALSE(game_.Exists("ravelin.swp"));
  EXPECT_FALSE(game_.Exists("copy"));

  // A link at the copy's target or at a name deleted is itself replaced or
  // deleted; what it points to stays.
  ASSERT_TRUE(CopyFileBeneath(folder, "ravelin.exe", "ravelin.new").ok());
  EXPECT_EQ(game_.ReadFile("ravelin.new"), "updater");
  EXPECT_FALSE(fs::is_symlink(game_.Path("ravelin.new")));
  ASSERT_TRUE(DeleteFileBeneath(folder, "temp/ravelin.ne_").ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_.Path("temp/ravelin.ne_"))));
  ExpectOutsideUntouched();
}

// The pinned path reaches the file that was opened, even once another file
// has taken its name.
TEST_F(ConfinedFilesTest, APinnedFileStaysTheFileOpened) {
  game_.WriteFile("ravelin.new", "served updater");
  PinnedFile pinned;
  ASSERT_TRUE(pinned.Open(game_.path(), "ravelin.new").ok());
  game_.WriteFile("other", "planted");
  fs::rename(game_.Path("other"), game_.Path("ravelin.new"));
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(pinned.path(), bytes).ok());
  EXPECT_EQ(bytes, "served updater");

  EXPECT_EQ(pinned.Open(game_.path(), "temp").code(), StatusCode::kAccessDenied);
  EXPECT_EQ(pinned.path(), "");
  EXPECT_EQ(pinned.Open(game_.path(), "missing").code(), StatusCode::kNotFound);
}

// The expansion reads its source and writes its destination inside the
// folder only: a planted link as the source is refused before it is read,
// one as the destination is replaced, and a folder link out on the way of
// either is refused.
TEST_F(ConfinedFilesTest, TheExpansionStaysInsideTheFolder) {
  const std::string original(4000, 'x');
  game_.WriteFile("original.exe", original);
  test_support::CommandResult made =
      test_support::RunCommand("mscompress '" + game_.Path("original.exe") + "'");
  ASSERT_EQ(made.status, 0) << made.output;
  fs::rename(game_.Path("original.exe_"), game_.Path("temp/kestrel.ex_"));
  fs::create_symlink(outside_.Path("secret"), game_.Path("temp/ravelin.ne_"));
  fs::create_symlink(outside_.Path("secret"), game_.Path("ravelin.new"));
  fs::create_directory_symlink(outside_.path(), game_.Path("out"));
  fs::copy_file(game_.Path("temp/kestrel.ex_"), outside_.Path("kestrel.ex_"));

  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "component walk" : "openat2");
    UseComponentWalkForTesting(walk);
    EXPECT_EQ(LzExpandFileBeneath(game_.path(), "temp/ravelin.ne_", "ravelin.exe"),
              kLzErrorBadInHandle);
    EXPECT_EQ(LzExpandFileBeneath(game_.path(), "out/kestrel.ex_", "kestrel.exe"),
              kLzErrorBadInHandle);
    EXPECT_EQ(LzExpandFileBeneath(game_.path(), "temp/kestrel.ex_", "out/secret"),
              kLzErrorBadOutHandle);
    EXPECT_EQ(LzExpandFileBeneath(game_.path(), "temp/kestrel.ex_", "../secret"),
              kLzErrorBadOutHandle);
  }
  UseComponentWalkForTesting(false);
  EXPECT_FALSE(game_.Exists("ravelin.exe"));
  EXPECT_FALSE(game_.Exists("kestrel.exe"));

  EXPECT_EQ(LzExpandFileBeneath(game_.path(), "temp/kestrel.ex_", "ravelin.new"),
            static_cast<int64_t>(original.size()));
  EXPECT_FALSE(fs::is_symlink(game_.Path("ravelin.new")));
  EXPECT_EQ(game_.ReadFile("ravelin.new"), original);
  ExpectOutsideUntouched();
}

}  // namespace
}  // namespace ravelin
