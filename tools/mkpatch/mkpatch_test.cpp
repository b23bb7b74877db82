// ravelin-mkpatch as a publisher runs it: build a patch, list it, check a
// folder against it, then try it on a copy of the game through the library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "patchengine/md5.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/private_network.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

namespace fs = std::filesystem;
using test_support::FileTree;

using ToolRun = test_support::CommandResult;

// The result's output holds what the tool says on success and its error messages alike, which is
// why the tests below compare both kinds against one string. `program` is replaced where a copy of
// the tool in another folder has to run.
ToolRun RunTool(const std::string& arguments, const std::string& program = RAVELIN_MKPATCH) {
  return test_support::RunCommand(program + " " + arguments);
}

// These constants are built from one another, so their order in the file matters: kCode is made
// first, then kOld and kNew take its bytes.
const std::string kCode = test_support::BinaryLike(20000, 21);
// Each file stands for one fate: changed.bin gets a delta, removed.txt and maps/gone.are are
// deleted, same.txt stays out of the patch. maps holds one file, so deleting that leaves an empty
// folder to clear away. The expected sizes come from these texts: "bye" is 3 bytes, "an area no
// more" 15.
const FileTree kOld = {{"changed.bin", kCode},
                       {"removed.txt", "bye"},
                       {"same.txt", "same"},
                       {"maps/gone.are", "an area no more"}};
// Against kOld this gives the counts the summary line is checked for: 1 added, 1 changed, 2
// removed, 1 unchanged. changed.bin is an edited form of kCode rather than fresh bytes, so the
// tool stores a delta and reports 0 whole files.
const FileTree kNew = {{"changed.bin", test_support::ScatterEdits(kCode, 4, 22)},
                       {"added.txt", "hi"},
                       {"same.txt", "same"}};

std::string Md5(const std::string& bytes) {
  return patchengine::Md5Hex(patchengine::Md5Of(bytes.data(), bytes.size()));
}

// An old and a new folder, a copy of the old game and the patch between them
// (added.txt a program), made by the tool.
class MkpatchTest : public ::testing::Test {
 protected:
  // game_ is a second copy of the old tree, so a test can patch or spoil it while old_ stays fit
  // for building another patch.
  void SetUp() override {
    test_support::WriteTree(old_.path(), kOld);
    test_support::WriteTree(new_.path(), kNew);
    // The permission has to be set before the build, since the patch records it: the list test
    // expects the letter x for this file, and the apply test expects the owner's execute bit on
    // the result.
    fs::permissions(new_.Path("added.txt"), fs::perms::owner_exec, fs::perm_options::add);
    test_support::WriteTree(game_.path(), kOld);
    ToolRun build = RunTool(old_.path() + " " + new_.path() + " " + patch_);
    // A failed assertion here makes the framework skip the test body, so no test goes on with a
    // patch that was not made.
    ASSERT_EQ(build.status, 0) << build.output;
  }

  // out_ must stay declared before patch_, whose initialiser asks it for a path; members are
  // initialised in the order of their declaration.
  test_support::TempFolder old_, new_, game_, out_;
  std::string patch_ = out_.Path("game.rtp");
};

TEST_F(MkpatchTest, BuildsAPatchAndAppliesItThroughTheLibrary) {
  // This second build, to another file and with an explicit level, checks the summary line. The
  // byte count is read from the file just written, because the compressed size is no fixed number.
  ToolRun build =
      RunTool(old_.path() + " " + new_.path() + " " + out_.Path("other.rtp") + " --level 5");
  EXPECT_EQ(build.status, 0);
  EXPECT_EQ(build.output, "1 added, 1 changed (0 whole), 2 removed, 1 unchanged; " +
                              std::to_string(fs::file_size(out_.Path("other.rtp"))) + " bytes\n");

  // The patch applied here is the one from SetUp, built at the default level. The listing runs in
  // the order of the names, not grouped by operation.
  ToolRun apply = RunTool("--apply " + game_.path() + " " + patch_);
  EXPECT_EQ(apply.status, 0);
  EXPECT_EQ(apply.output,
            "4 files\n"
            "added   added.txt\n"
            "changed changed.bin\n"
            "deleted maps/gone.are\n"
            "deleted removed.txt\n"
            "result: applied (0)\n");
  EXPECT_EQ(test_support::ReadTree(game_.path()), kNew);
  // A FileTree maps file names to contents, so a maps folder left behind empty needs a check of
  // its own.
  EXPECT_FALSE(fs::exists(game_.Path("maps")));
  EXPECT_NE(fs::status(game_.Path("added.txt")).permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

TEST_F(MkpatchTest, AFailedRunSaysTheFolderIsUnchanged) {
  // The damage is to one file of the four the patch touches. The other three are as the patch
  // expects them, so the last check shows that none of those was added or deleted before the run
  // gave up.
  FileTree modified = kOld;
  modified["changed.bin"] = "modded";
  test_support::WriteTree(game_.path(), modified);

  ToolRun apply = RunTool("--apply " + game_.path() + " " + patch_);
  // The process status is the plain 1 of a failed run; the library's own result, 32769, appears in
  // brackets at the end of the text.
  EXPECT_EQ(apply.status, 1);
  EXPECT_EQ(apply.output,
            "4 files\n"
            "the folder was left unchanged\n"
            "result: failed, ept36: Old file has unexpected contents: changed.bin (32769)\n");
  EXPECT_EQ(test_support::ReadTree(game_.path()), modified);
}

TEST_F(MkpatchTest, LeavesAFolderInUseAlone) {
  // The lock is held by this process on an open descriptor of the folder itself. The tool runs as
  // another process and meets it as it would meet a second patch run.
  int fd = open(game_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  ToolRun apply = RunTool("--apply " + game_.path() + " " + patch_);
  // Closing the descriptor gives up the lock, so it must stay open until the tool has finished.
  // Closed earlier, the folder would be free and the patch would apply.
  close(fd);
  EXPECT_EQ(apply.status, 1);
  // There is no "4 files" line here, unlike in the failed run above: the tool stops at the lock
  // before it reports on the patch.
  EXPECT_EQ(apply.output,
            "another run works on the folder; it was left alone\n"
            "result: folder in use (32768)\n");
  EXPECT_EQ(test_support::ReadTree(game_.path()), kOld);
}

// One line of --list: its fixed columns.
std::string ListLine(const char* operation, char mode, const std::string& old_size,
                     const std::string& old_md5, const std::string& new_size,
                     const std::string& new_md5, const std::string& name) {
  // The fixed columns and the spaces between them take 105 characters. With the line break and the
  // closing null, a name of up to 149 characters fits; snprintf would cut off a longer one without
  // overrunning the buffer.
  char line[256];
  std::snprintf(line, sizeof line, "%-6s %c %14s %-32s %14s %-32s %s\n", operation, mode,
                old_size.c_str(), old_md5.c_str(), new_size.c_str(), new_md5.c_str(), name.c_str());
  return line;
}

TEST_F(MkpatchTest, ListsWhatThePatchDoes) {
  std::string changed = kNew.at("changed.bin");
  ToolRun list = RunTool("--list " + patch_);
  EXPECT_EQ(list.status, 0);
  // A side that does not exist shows "-" for both size and checksum: the old side of a new file,
  // the new side of a deleted one. same.txt has no line, because the patch holds nothing about it.
  EXPECT_EQ(list.output,
            ListLine("new", 'x', "-", "-", "2", Md5("hi"), "added.txt") +
                ListLine("delta", '-', "20000", Md5(kCode), std::to_string(changed.size()),
                         Md5(changed), "changed.bin") +
                ListLine("delete", '-', "15", Md5("an area no more"), "-", "-", "maps/gone.are") +
                ListLine("delete", '-', "3", Md5("bye"), "-", "-", "removed.txt"));
  // The first line is also spelled out by hand. The comparison above builds its text with
  // ListLine, so a wrong column width in that helper and in the tool alike would pass there but
  // fail here.
  EXPECT_EQ(list.output.substr(0, list.output.find('\n')),
            "new    x              - -                                             2 " + Md5("hi") +
                " added.txt");
}

TEST_F(MkpatchTest, VerifiesThatAFolderIsTheOldVersion) {
  struct Case {
    std::string name;
    FileTree changes;  // written over the old game; an empty text removes the file
    int status;
    std::string output;
  };
  // GAME stands for the folder's path, which is known at run time. An edited same.txt still
  // matches, because the patch has no entry to compare it with. In the last case removed.txt and
  // maps/gone.are are still in their old state, so they are not mentioned.
  const Case cases[] = {
      {"the old version", {}, 0, "GAME matches\n"},
      {"letter case", {{"changed.bin", ""}, {"CHANGED.BIN", kCode}}, 0, "GAME matches\n"},
      {"an unchanged file differs", {{"same.txt", "not the same"}}, 0, "GAME matches\n"},
      {"differences",
       {{"changed.bin", "modded"}, {"removed.txt", ""}, {"added.txt", "mine"}},
       1,
       "added.txt: is there (size 4, MD5 " + Md5("mine") +
           "); the patch adds it\n"
           "changed.bin: other contents (size 6, MD5 " +
           Md5("modded") + "; expected size 20000, MD5 " + Md5(kCode) +
           ")\n"
           "removed.txt: missing\n"},
      {"already patched",
       {{"changed.bin", kNew.at("changed.bin")}, {"added.txt", "hi"}},
       1,
       "added.txt: already the new version\nchanged.bin: already the new version\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so it is emptied first. Otherwise a file such as CHANGED.BIN or
    // added.txt would stay behind from an earlier case and alter the next result.
    fs::remove_all(game_.path());
    test_support::WriteTree(game_.path(), kOld);
    for (const auto& [name, contents] : c.changes) {
      if (contents.empty()) {
        fs::remove(game_.Path(name));
      } else {
        test_support::WriteWholeFile(game_.Path(name), contents);
      }
    }
    // The snapshot is taken after the case's changes and compared once the tool has run, which
    // proves that --verify writes nothing, whether it matches or not.
    FileTree before = test_support::ReadTree(game_.path());
    ToolRun verify = RunTool("--verify " + game_.path() + " " + patch_);
    EXPECT_EQ(verify.status, c.status);
    std::string expected = c.output;
    if (expected == "GAME matches\n") expected = game_.path() + " matches\n";
    EXPECT_EQ(verify.output, expected);
    EXPECT_EQ(test_support::ReadTree(game_.path()), before);
  }
}

TEST_F(MkpatchTest, WarnsWhenTheFoldersAreTheSame) {
  // RunTool's output would mix the warning with the summary. Here the redirect stands inside the
  // brackets, next to the tool, so that each text can be compared by itself.
  std::string stderr_file = out_.Path("stderr.txt");
  // Standard error apart from the summary.
  ToolRun build = test_support::RunCommand(std::string("(") + RAVELIN_MKPATCH + " " + old_.path() +
                                           " " + old_.path() + " " + out_.Path("none.rtp") + " 2>" +
                                           stderr_file + ")");
  // Two equal folders bring a warning, not a failure: the status stays 0, and the last check wants
  // the patch file written all the same.
  EXPECT_EQ(build.status, 0);
  EXPECT_EQ(build.output,
            "0 added, 0 changed (0 whole), 0 removed, 4 unchanged; 40 bytes; the "
            "patch changes nothing\n");
  EXPECT_EQ(test_support::ReadWholeFile(stderr_file),
            "ravelin-mkpatch: warning: " + old_.path() + " and " + old_.path() +
                " hold the same files; the patch changes nothing\n");
  EXPECT_TRUE(fs::exists(out_.Path("none.rtp")));
}

// Every failure names its reason and leaves an existing patch file as it was.
TEST_F(MkpatchTest, FailuresNameTheirReason) {
  test_support::TinyDisk disk(64);
  test_support::WriteWholeFile(disk.Path("old.rtp"), "an earlier patch");
  // The patch for this file has to carry about 200000 bytes that hardly compress, which is more
  // than the small disk can take. The write therefore fails partway, with an earlier patch already
  // at that path.
  const FileTree big = {{"big.bin", test_support::BinaryLike(200000, 5)}};
  test_support::TempFolder big_folder;
  test_support::WriteTree(big_folder.path(), big);
  test_support::TempFolder reserved_folder;
  // The capital R is deliberate: the message quotes the reserved beginning in small letters, so
  // the case shows that letter case does not get a name past the check, nor does a folder in front
  // of it.
  test_support::WriteTree(reserved_folder.path(), {{"data/.Ravelin-cache", "x"}});
  std::string damaged = test_support::ReadWholeFile(patch_);
  // Flipping one bit at offset 50 spoils the patch's directory while the length stays the same, so
  // it must be found by checking the contents and not by a short read.
  damaged[50] ^= 1;
  test_support::WriteWholeFile(out_.Path("damaged.rtp"), damaged);
  struct Case {
    std::string arguments;
    std::string output;
  };
  const Case cases[] = {
      {old_.path() + " " + big_folder.path() + " " + disk.Path("old.rtp"),
       "ravelin-mkpatch: cannot write the patch file: No space left on device\n"},
      {out_.Path("nowhere") + " " + new_.path() + " " + out_.Path("x.rtp"),
       "ravelin-mkpatch: cannot read the old folder " + out_.Path("nowhere") +
           ": No such file or directory\n"},
      {old_.path() + " " + patch_ + " " + out_.Path("x.rtp"),
       "ravelin-mkpatch: cannot read the new folder " + patch_ + ": Not a directory\n"},
      {old_.path() + " " + reserved_folder.path() + " " + out_.Path("x.rtp"),
       "ravelin-mkpatch: this file name cannot go into a patch: data/.Ravelin-cache (names "
       "beginning with \".ravelin-\" are kept for the patch library's own files)\n"},
      {old_.path() + " " + new_.path() + " " + out_.Path("nowhere/x.rtp"),
       "ravelin-mkpatch: cannot write the patch file: No such file or directory\n"},
      {"--apply " + out_.Path("nowhere") + " " + patch_,
       "ravelin-mkpatch: cannot enter the folder " + out_.Path("nowhere") +
           ": No such file or directory\n"},
      {"--list " + out_.Path("missing.rtp"), "ravelin-mkpatch: cannot read the patch file " +
                                                 out_.Path("missing.rtp") +
                                                 ": No such file or directory\n"},
      {"--list " + out_.Path("damaged.rtp"), "ravelin-mkpatch: " + out_.Path("damaged.rtp") +
                                                 ": ept9: Invalid patch file: the directory is "
                                                 "damaged\n"},
      {"--verify " + out_.Path("nowhere") + " " + patch_,
       "ravelin-mkpatch: cannot read the folder " + out_.Path("nowhere") +
           ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = RunTool(c.arguments);
    // Failures of the work itself give status 1. Badly formed arguments give 2, which
    // MkpatchArgumentsTest covers.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, c.output);
  }
  // Comparing the whole disk, not just old.rtp, also shows that the failed write left no temporary
  // file behind.
  EXPECT_EQ(test_support::ReadTree(disk.path()), (FileTree{{"old.rtp", "an earlier patch"}}));
  EXPECT_FALSE(fs::exists(out_.Path("x.rtp")));
}

// The library's errors as the tool shows them: a game folder on a full disk.
TEST_F(MkpatchTest, ShowsTheLibrarysErrorForAFullDisk) {
  test_support::TinyDisk disk(64);
  test_support::WriteTree(disk.path(), kOld);
  test_support::TempFolder bigger;
  test_support::WriteTree(bigger.path(), kNew);
  test_support::WriteWholeFile(bigger.Path("added.txt"), test_support::BinaryLike(100000, 9));
  // The patch is built on the ordinary disk, so that applying it is the step that runs out of
  // room. Only the status matters here.
  ASSERT_EQ(RunTool(old_.path() + " " + bigger.path() + " " + out_.Path("big.rtp")).status, 0);
  struct statvfs space;
  ASSERT_EQ(statvfs(disk.path().c_str(), &space), 0);
  // The space asked for is the full size of each file the patch writes: the 100000 bytes of the
  // new added.txt plus the whole new changed.bin, not the size of its delta. Deleted files are not
  // subtracted.
  uint64_t needed = 100000 + kNew.at("changed.bin").size();

  ToolRun apply = RunTool("--apply " + disk.path() + " " + out_.Path("big.rtp"));
  EXPECT_EQ(apply.status, 1);
  // The free space was measured before the run and can be compared exactly, because nothing has
  // been written when the library refuses. Widening f_bavail first keeps the product in 64 bits.
  EXPECT_EQ(apply.output,
            "4 files\n"
            "the folder was left unchanged\n"
            "result: failed, ept29: Insufficient disk space: " +
                std::to_string(needed) + " bytes needed, " +
                std::to_string(uint64_t{space.f_bavail} * space.f_frsize) + " free (32769)\n");
  EXPECT_EQ(test_support::ReadTree(disk.path()), kOld);
}

TEST(MkpatchArgumentsTest, AnswersHelpAndVersionAndRefusesBadArguments) {
  struct Case {
    std::string arguments;
    int status;
    std::string output;  // the whole output, or its first line for --help
  };
  // Every refusal ends with this hint and status 2, so the table adds it to each message.
  const std::string try_help = "\nTry \"ravelin-mkpatch --help\".\n";
  const Case cases[] = {
      {"--version", 0, "ravelin-mkpatch " RAVELIN_VERSION_TEXT "\n"},
      {"--help", 0,
       "Usage: ravelin-mkpatch [--level N] [--whole-level N] [--threads N] OLD_DIR NEW_DIR "
       "OUT.rtp\n"},
      {"--frob a b c", 2, "ravelin-mkpatch: unknown option \"--frob\"" + try_help},
      {"", 2, "ravelin-mkpatch: expected OLD_DIR NEW_DIR OUT.rtp" + try_help},
      {"a b", 2, "ravelin-mkpatch: expected OLD_DIR NEW_DIR OUT.rtp" + try_help},
      {"--level 0 a b c", 2,
       "ravelin-mkpatch: bad value for \"--level\": \"0\" (1 to 22)" + try_help},
      {"--threads x a b c", 2,
       "ravelin-mkpatch: bad value for \"--threads\": \"x\" (0 to 1000)" + try_help},
      {"a b c --level", 2, "ravelin-mkpatch: option \"--level\" needs a value" + try_help},
      {"--apply a", 2, "ravelin-mkpatch: --apply takes DIR and PATCH" + try_help},
      {"--list", 2, "ravelin-mkpatch: --list takes PATCH" + try_help},
      {"--verify a b c", 2, "ravelin-mkpatch: --verify takes DIR and PATCH" + try_help},
      {"--apply --list a b", 2,
       "ravelin-mkpatch: \"--apply\" and \"--list\" do not go together" + try_help},
      {"--apply a b --level 3", 2,
       "ravelin-mkpatch: \"--level\" does not go with \"--apply\"" + try_help},
      {"a b c --library x", 2,
       "ravelin-mkpatch: \"--library\" goes with \"--apply\" only" + try_help},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.status, c.status);
    // The help text is longer than its usage line, so one line is compared. Should the output hold
    // no line break, find gives npos, npos + 1 wraps to 0, and the empty string fails the
    // comparison.
    if (c.arguments == "--help") {
      EXPECT_EQ(run.output.substr(0, run.output.find('\n') + 1), c.output);
    } else {
      EXPECT_EQ(run.output, c.output);
    }
  }
}

// Without --library the tool takes the library beside itself, else the one
// of the installed layout (programs in bin/, the library in lib/ravelin/).
TEST(MkpatchLibraryTest, FindsTheLibraryBesideItselfOrInstalled) {
  // The build leaves the library beside the tool under test, and each case copies it from there to
  // where that case wants it.
  const std::string library =
      fs::path(RAVELIN_MKPATCH).parent_path().string() + "/" + "Patchw32.dll";
  struct Case {
    std::string name;
    std::string library_at;  // relative to the layout's top; empty for none
    std::string error;
  };
  const Case cases[] = {
      {"beside", "bin/Patchw32.dll", ""},
      {"installed", "lib/ravelin/Patchw32.dll", ""},
      {"nowhere", "",
       "ravelin-mkpatch: cannot find Patchw32.dll: not TOP/bin/Patchw32.dll nor "
       "TOP/lib/ravelin/Patchw32.dll; name it with --library\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh folders for each case keep a library copied for one layout from being found in the
    // next.
    test_support::TempFolder top, game, out;
    fs::create_directories(top.Path("bin"));
    // The tool searches from the folder of the running program, so it has to run as a copy inside
    // the layout; the built one would find the library beside itself. copy_file keeps the
    // permission bits, so the copy can be run.
    fs::copy_file(RAVELIN_MKPATCH, top.Path("bin/ravelin-mkpatch"));
    if (!c.library_at.empty()) {
      fs::create_directories(fs::path(top.Path(c.library_at)).parent_path());
      fs::copy_file(library, top.Path(c.library_at));
    }
    test_support::MakePatch({{"a.txt", "1"}}, {{"a.txt", "2"}}, out.Path("p.rtp"));
    test_support::WriteTree(game.path(), {{"a.txt", "1"}});
    ToolRun run = RunTool("--apply " + game.path() + " " + out.Path("p.rtp"),
                          top.Path("bin/ravelin-mkpatch"));
    if (c.error.empty()) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.output, "1 file\nchanged a.txt\nresult: applied (0)\n");
    } else {
      std::string expected = c.error;
      // The expected message names TOP twice. Each pass replaces the first one left, and the loop
      // ends when find reports none.
      for (size_t at; (at = expected.find("TOP")) != std::string::npos;) {
        expected.replace(at, 3, top.path());
      }
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.output, expected);
    }
  }
}

}  // namespace
}  // namespace ravelin
