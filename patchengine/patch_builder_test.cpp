#include "patchengine/patch_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "patchengine/patch_applier.h"
#include "patchengine/patch_format.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/temp_folder.h"

namespace ravelin::patchengine {
namespace {

using testing::FileTree;

class PatchBuilderTest : public ::testing::Test {
 protected:
  std::string Build(const FileTree& old_tree, const FileTree& new_tree,
                    const BuildOptions& options = {}) {
    testing::WriteTree(old_.path(), old_tree);
    testing::WriteTree(new_.path(), new_tree);
    return BuildPatch(old_.path(), new_.path(), patch_path_, options, summary_);
  }

  // The operation, flags and name of each entry, in the patch's order.
  std::vector<std::string> Directory() const {
    std::vector<std::string> lines;
    for (const PatchEntry& entry : testing::DirectoryOf(testing::ReadWholeFile(patch_path_))) {
      lines.push_back(std::to_string(static_cast<int>(entry.operation)) + " " +
                      std::to_string(entry.flags) + " " + entry.path);
    }
    return lines;
  }

  testing::TempFolder old_, new_, out_;
  std::string patch_path_ = out_.Path("out.rtp");
  BuildSummary summary_;
};

TEST_F(PatchBuilderTest, SortsFilesIntoOperations) {
  std::string code = testing::BinaryLike(50000, 5);
  ASSERT_EQ(Build({{"same.txt", "same"}, {"bin/code.dll", code}, {"gone/old.txt", "old"}},
                  {{"same.txt", "same"},
                   {"bin/code.dll", testing::ScatterEdits(code, 5, 6)},
                   {"added/new.txt", "new"}}),
            "");
  EXPECT_EQ(Directory(), (std::vector<std::string>{"1 0 added/new.txt", "2 1 bin/code.dll",
                                                   "3 0 gone/old.txt"}));
  EXPECT_EQ(summary_.added, 1);
  EXPECT_EQ(summary_.changed, 1);
  EXPECT_EQ(summary_.changed_whole, 0);
  EXPECT_EQ(summary_.removed, 1);
  EXPECT_EQ(summary_.unchanged, 1);
  EXPECT_EQ(summary_.patch_size, std::filesystem::file_size(patch_path_));
}

TEST_F(PatchBuilderTest, SendsWholeWhatTheWindowCannotHold) {
  FileTree old_tree = {{"big.bin", testing::BinaryLike(6000, 7)}};
  FileTree new_tree = {{"big.bin", testing::ScatterEdits(old_tree["big.bin"], 3, 8)}};
  BuildOptions options;
  options.max_window_log = 13;  // 8 KiB: less than old and new together
  ASSERT_EQ(Build(old_tree, new_tree, options), "");
  EXPECT_EQ(Directory(), std::vector<std::string>{"2 0 big.bin"});
  EXPECT_EQ(summary_.changed_whole, 1);

  testing::TempFolder game;
  testing::WriteTree(game.path(), old_tree);
  QuietObserver observer;
  EXPECT_EQ(ApplyPatchFile(game.path(), patch_path_, observer), ApplyResult::kApplied);
  EXPECT_EQ(observer.error, "");
  EXPECT_EQ(testing::ReadTree(game.path()), new_tree);
}

// The owner's execute permission in the new folder is carried from format 2
// on; a file whose only change is that permission is then a delta.
TEST_F(PatchBuilderTest, CarriesTheExecutePermission) {
  struct Case {
    uint16_t version;
    std::vector<std::string> directory;  // operation, attributes and name of each entry
  };
  const Case cases[] = {
      {2, {"1 1 new.sh", "2 1 now-a-program", "2 1 tool", "2 0 was-a-program"}},
      {1, {"1 0 new.sh", "2 0 tool"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::filesystem::remove_all(old_.path());
    std::filesystem::remove_all(new_.path());
    testing::WriteTree(old_.path(),
                       {{"tool", "1"}, {"now-a-program", "same"}, {"was-a-program", "same"}});
    testing::WriteTree(new_.path(), {{"tool", "2"},
                                     {"new.sh", "#!/bin/sh"},
                                     {"now-a-program", "same"},
                                     {"was-a-program", "same"}});
    for (const char* name : {"tool", "new.sh", "now-a-program"}) {
      std::filesystem::permissions(new_.Path(name), std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
    }
    std::filesystem::permissions(old_.Path("was-a-program"), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    BuildOptions options;
    options.format_version = c.version;
    ASSERT_EQ(BuildPatch(old_.path(), new_.path(), patch_path_, options, summary_), "");
    std::vector<std::string> directory;
    for (const PatchEntry& entry : testing::DirectoryOf(testing::ReadWholeFile(patch_path_))) {
      directory.push_back(std::to_string(static_cast<int>(entry.operation)) + " " +
                          std::to_string(entry.attributes) + " " + entry.path);
    }
    EXPECT_EQ(directory, c.directory);
  }
}

TEST_F(PatchBuilderTest, RefusesNamesAGameFolderCannotHold) {
  struct Case {
    FileTree new_tree;
    std::string error;
  };
  const Case cases[] = {
      {{{"a:b.txt", "x"}}, "this file name cannot go into a patch: a:b.txt"},
      {{{".ravelin-new.1", "x"}}, "this file name cannot go into a patch: .ravelin-new.1"},
      {{{"Data/a.txt", "x"}, {"data/A.txt", "y"}},
       "two files differ only in letter case: data/A.txt"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(new_.path());
    std::filesystem::create_directory(new_.path());
    EXPECT_EQ(Build({}, c.new_tree), c.error);
    EXPECT_FALSE(std::filesystem::exists(patch_path_));
  }
}

}  // namespace
}  // namespace ravelin::patchengine
