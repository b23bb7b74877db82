// ravelin-mkpatch as a publisher runs it: build a patch, then try it on a
// copy of the game through the library beside the tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/patch_fixtures.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using testing::FileTree;

using ToolRun = testing::CommandResult;

ToolRun RunTool(const std::string& arguments) {
  return testing::RunCommand(std::string(RAVELIN_MKPATCH) + " " + arguments);
}

const std::string kCode = testing::BinaryLike(20000, 21);
const FileTree kOld = {{"changed.bin", kCode}, {"removed.txt", "bye"}, {"same.txt", "same"}};
const FileTree kNew = {{"changed.bin", testing::ScatterEdits(kCode, 4, 22)},
                       {"added.txt", "hi"},
                       {"same.txt", "same"}};

TEST(MkpatchTest, BuildsAPatchAndAppliesItThroughTheLibrary) {
  testing::TempFolder old_folder, new_folder, game, out;
  testing::WriteTree(old_folder.path(), kOld);
  testing::WriteTree(new_folder.path(), kNew);
  testing::WriteTree(game.path(), kOld);
  std::string patch = out.Path("game.rtp");

  ToolRun build = RunTool(old_folder.path() + " " + new_folder.path() + " " + patch + " --level 5");
  EXPECT_EQ(build.status, 0);
  EXPECT_EQ(build.output, "1 added, 1 changed (0 whole), 1 removed, 1 unchanged; " +
                              std::to_string(std::filesystem::file_size(patch)) + " bytes\n");

  ToolRun apply = RunTool("--apply " + game.path() + " " + patch);
  EXPECT_EQ(apply.status, 0);
  EXPECT_EQ(apply.output,
            "3 files\nadded.txt done\nchanged.bin done\nremoved.txt done\nresult 0\n");
  EXPECT_EQ(testing::ReadTree(game.path()), kNew);
}

TEST(MkpatchTest, ShowsTheLibrarysError) {
  testing::TempFolder old_folder, new_folder, game, out;
  testing::WriteTree(old_folder.path(), kOld);
  testing::WriteTree(new_folder.path(), kNew);
  FileTree modified = kOld;
  modified["changed.bin"] = "modded";
  testing::WriteTree(game.path(), modified);
  std::string patch = out.Path("game.rtp");
  ASSERT_EQ(RunTool(old_folder.path() + " " + new_folder.path() + " " + patch).status, 0);

  ToolRun apply = RunTool("--apply " + game.path() + " " + patch);
  EXPECT_EQ(apply.status, 1);
  EXPECT_EQ(apply.output,
            "3 files\nadded.txt done\nchanged.bin \nerror: ept36: Old file has unexpected "
            "contents: changed.bin\nresult 32769\n");
  EXPECT_EQ(testing::ReadTree(game.path()), modified);
}

TEST(MkpatchTest, RefusesBadArguments) {
  for (const char* arguments : {"", "a b", "--level 0 a b c", "--apply a", "--bogus a b c"}) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.status, 2) << arguments;
  }
}

}  // namespace
}  // namespace ravelin
