// The patch library against folders and patches made to harm: links that
// lead out of the game folder, journals someone else wrote, sizes that do not
// add up, names of the library's own.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "patchengine/mapped_file.h"
#include "patchengine/patch_applier.h"
#include "patchengine/patch_format.h"
#include "platform/confined_folder.h"
#include "tests/support/kill_run.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/temp_folder.h"

namespace ravelin::patchengine {
namespace {

namespace fs = std::filesystem;
using test_support::FileTree;

std::string Apply(const std::string& game, const std::string& patch,
                  const ApplyOptions& options = {}) {
  QuietObserver observer;
  ApplyResult result = ApplyPatchFile(game, patch, observer, options);
  if (result == ApplyResult::kApplied) return "applied";
  return observer.error.empty() ? "stopped" : observer.error;
}

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// "<size>\t<check>" of `contents`, as the journal records a file.
std::string Known(const std::string& contents) {
  return std::to_string(contents.size()) + "\t" +
         Hex(CheckValueOf(contents.data(), contents.size()));
}

// A game folder whose "data" is a link to a folder outside it.
class LinkedOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::WriteTree(outside_.path(), kOutside);
    test_support::WriteTree(game_.path(), {{"game.exe", "game"}});
    fs::create_directory_symlink(outside_.path(), game_.Path("data"));
  }

  struct Refusal {
    FileTree old_tree, new_tree;
    std::string error;
  };

  // Applies the patch of each case, with openat2 and with the walk one
  // component at a time: each is refused with its error, nothing outside
  // changes, and `unchanged` holds of the game folder.
  void ExpectRefused(const std::vector<Refusal>& cases, const std::function<void()>& unchanged) {
    for (bool component_walk : {false, true}) {
      UseComponentWalkForTesting(component_walk);
      for (const Refusal& c : cases) {
        SCOPED_TRACE(c.error + (component_walk ? " (component walk)" : ""));
        test_support::MakePatch(c.old_tree, c.new_tree, patches_.Path("p.rtp"));
        EXPECT_EQ(Apply(game_.path(), patches_.Path("p.rtp")), c.error);
        EXPECT_EQ(test_support::ReadTree(outside_.path()), kOutside);
        unchanged();
      }
    }
    UseComponentWalkForTesting(false);
  }

  const FileTree kOutside = {{"a.txt", "outside a"}, {"victim.txt", "not the game's"}};
  test_support::TempFolder game_, outside_, patches_;
};

TEST_F(LinkedOutTest, RefusesEveryFileBeyondTheLink) {
  ExpectRefused(
      {
          {{{"data/a.txt", "outside a"}},
           {{"data/a.txt", "changed a"}},
           "ept17: Cannot open old file: data/a.txt (data leads outside the game folder)"},
          {{},
           {{"data/x", "new"}},
           "ept18: Cannot open new file: data/x (data leads outside the game folder)"},
          {{},
           {{"data/sub/y", "new"}},
           "ept18: Cannot open new file: data/sub/y (data leads outside the game folder)"},
          {{{"data/victim.txt", "not the game's"}},
           {},
           "ept17: Cannot open old file: data/victim.txt (data leads outside the game folder)"},
      },
      [&] {
        EXPECT_EQ(test_support::ReadTree(game_.path()), (FileTree{{"game.exe", "game"}}));
        EXPECT_TRUE(fs::is_symlink(game_.Path("data")));
      });
}

// A file that is a link out of the folder is refused while the run plans,
// whether it is to be changed, deleted or replaced.
TEST_F(LinkedOutTest, RefusesAFileThatIsALinkOut) {
  fs::create_symlink(outside_.Path("a.txt"), game_.Path("link.txt"));
  ExpectRefused(
      {
          {{{"link.txt", "outside a"}},
           {{"link.txt", "changed a"}},
           "ept18: Cannot open new file: link.txt (leads outside the game folder)"},
          {{{"link.txt", "outside a"}},
           {},
           "ept17: Cannot open old file: link.txt (leads outside the game folder)"},
          {{},
           {{"link.txt", "new"}},
           "ept18: Cannot open new file: link.txt (leads outside the game folder)"},
      },
      [&] { EXPECT_TRUE(fs::is_symlink(game_.Path("link.txt"))); });
}

// A link that stays inside the folder is followed; the file behind it
// changes, the link stays.
TEST(PatchConfinementTest, FollowsALinkThatStaysInside) {
  test_support::TempFolder game, patches;
  test_support::WriteTree(game.path(), {{"real/a.txt", "a 1"}});
  fs::create_directory_symlink("real", game.Path("data"));
  test_support::MakePatch({{"data/a.txt", "a 1"}}, {{"data/a.txt", "a 2"}, {"data/b.txt", "b"}},
                          patches.Path("p.rtp"));
  EXPECT_EQ(Apply(game.path(), patches.Path("p.rtp")), "applied");
  EXPECT_EQ(test_support::ReadTree(game.path()),
            (FileTree{{"real/a.txt", "a 2"}, {"real/b.txt", "b"}}));
  EXPECT_TRUE(fs::is_symlink(game.Path("data")));
}

// Makes every openat2 of this process fail with `error`, as a sandbox that
// filters system calls it does not know does; false when it cannot.
bool RefuseOpenat2(int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(error)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where openat2 is refused (a sandbox's EPERM) or keeps racing (EAGAIN), the
// library walks the names itself: patches still apply, and a link out of the
// folder is still refused. Each run is in a child process, which alone
// carries the filter.
TEST_F(LinkedOutTest, WorksWhereOpenat2IsRefused) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the filter is written for x86-64";
#endif
  test_support::WriteTree(game_.path(), {{"sub/a.txt", "a 1"}});
  test_support::MakePatch({{"sub/a.txt", "a 1"}}, {{"sub/a.txt", "a 2"}, {"sub/new/b.txt", "b"}},
                          patches_.Path("good.rtp"));
  test_support::MakePatch({}, {{"data/x", "new"}}, patches_.Path("out.rtp"));
  for (int error : {EPERM, EAGAIN}) {
    SCOPED_TRACE(error == EPERM ? "EPERM" : "EAGAIN");
    // The child's exit status: 0 applied, 1 refused, 2 no filter.
    auto run = [&](const std::string& patch) {
      pid_t child = fork();
      if (child == 0) {
        if (!RefuseOpenat2(error)) _exit(2);
        QuietObserver observer;
        bool applied = ApplyPatchFile(game_.path(), patch, observer) == ApplyResult::kApplied;
        if (!applied) std::fprintf(stderr, "%s\n", observer.error.c_str());
        _exit(applied ? 0 : 1);
      }
      int status = -1;
      EXPECT_EQ(waitpid(child, &status, 0), child);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    test_support::WriteTree(game_.path(), {{"sub/a.txt", "a 1"}});
    EXPECT_EQ(run(patches_.Path("good.rtp")), 0);
    EXPECT_EQ(test_support::ReadTree(game_.path()),
              (FileTree{{"game.exe", "game"}, {"sub/a.txt", "a 2"}, {"sub/new/b.txt", "b"}}));
    fs::remove_all(game_.Path("sub/new"));
    EXPECT_EQ(run(patches_.Path("out.rtp")), 1);
    EXPECT_EQ(test_support::ReadTree(outside_.path()), kOutside);
  }
}

// Journals that the library did not write, or that no longer match what is
// in the folder: set aside, never obeyed.
TEST_F(LinkedOutTest, APlantedJournalIsSetAside) {
  const std::string victim = "not the game's";
  struct Case {
    std::string name;
    std::string journal;
    FileTree planted;  // files written beside the journal
    std::string reason;
  };
  const Case cases[] = {
      {"earlier format through the link",
       "ravelin patch journal 1\nswap\ndelete data/victim.txt\nend\n",
       {},
       "not a journal of this library"},
      {"deletion through the link",
       "ravelin patch journal 2\nswap\ndelete\t" + Known(victim) + "\tdata/victim.txt\nend\n",
       {},
       "data leads outside the folder or cannot be read"},
      {"staged file through the link",
       "ravelin patch journal 2\nswap\nstage\t" + Known("x") +
           "\tdata/.ravelin-new.1\tdata/victim.txt\nend\n",
       {},
       "data leads outside the folder or cannot be read"},
      {"staged file that is not the one recorded",
       "ravelin patch journal 2\nswap\nstage\t" + Known("good") +
           "\t.ravelin-new.1\tgame.exe\nend\n",
       {{".ravelin-new.1", "evil"}},
       "the staged file .ravelin-new.1 is not the one written for game.exe"},
      {"a staging name that is not the library's",
       "ravelin patch journal 2\nswap\nstage\t" + Known("evil") + "\tother.exe\tgame.exe\nend\n",
       {{"other.exe", "evil"}},
       "a line it does not know or a name outside the folder: stage\t" + Known("evil") +
           "\tother.exe\tgame.exe"},
      {"a name that climbs out",
       "ravelin patch journal 2\nstaging\nfolder\t../elsewhere\nend\n",
       {},
       "a line it does not know or a name outside the folder: folder\t../elsewhere"},
      {"cut off", "ravelin patch journal 2\nswap\n", {}, "cut off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileTree game = {{"game.exe", "game"}};
    for (const auto& [name, contents] : c.planted) game[name] = contents;
    test_support::WriteTree(game_.path(), game);
    test_support::WriteWholeFile(game_.Path(".ravelin-patch-journal"), c.journal);
    MaybeError error;
    EXPECT_EQ(FinishInterruptedRun(game_.path(), error), ApplyResult::kStopped);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text(),
              "ept9: Invalid patch file: the journal of an interrupted run was not "
              "obeyed (" +
                  c.reason + "); it was set aside as " +
                  game_.Path(".ravelin-patch-journal.rejected"));
    EXPECT_EQ(test_support::ReadTree(outside_.path()), kOutside);
    game[".ravelin-patch-journal.rejected"] = c.journal;
    EXPECT_EQ(test_support::ReadTree(game_.path()), game);
    // Once set aside, the folder is whole again.
    EXPECT_EQ(FinishInterruptedRun(game_.path(), error), ApplyResult::kApplied);
    fs::remove(game_.Path(".ravelin-patch-journal.rejected"));
    for (const auto& [name, contents] : c.planted) fs::remove(game_.Path(name));
  }
}

// Recovery of a swap deletes only what is still the recorded old version,
// and renames only staged files that match.
TEST(PatchJournalTest, RecoveryActsOnlyOnWhatStillMatches) {
  test_support::TempFolder game;
  test_support::WriteTree(game.path(), {{"keep.txt", "changed by the player"},
                                        {"gone.txt", "old"},
                                        {"sub/.ravelin-new.2", "new b"},
                                        {"sub/b.txt", "old b"}});
  test_support::WriteWholeFile(game.Path(".ravelin-patch-journal"),
                               "ravelin patch journal 2\nswap\n"
                               "stage\t" +
                                   Known("new b") +
                                   "\tsub/.ravelin-new.2\tsub/b.txt\n"
                                   "stage\t" +
                                   Known("new a") +
                                   "\t.ravelin-new.1\ta.txt\n"
                                   "delete\t" +
                                   Known("old") +
                                   "\tgone.txt\n"
                                   "delete\t" +
                                   Known("as shipped") +
                                   "\tkeep.txt\n"
                                   "end\n");
  MaybeError error;
  EXPECT_EQ(FinishInterruptedRun(game.path(), error), ApplyResult::kApplied)
      << (error ? error->Text() : "");
  EXPECT_EQ(test_support::ReadTree(game.path()),
            (FileTree{{"keep.txt", "changed by the player"}, {"sub/b.txt", "new b"}}));
}

// A journal or a staged file that is a pipe, or a journal larger than the
// library writes, is set aside at once: recovery neither waits on it nor
// reads it whole.
TEST(PatchJournalTest, AJournalThatIsNoFileOrTooLargeIsSetAsideAtOnce) {
  struct Case {
    std::string name;
    std::function<void(const std::string& game)> plant;
    std::string reason;
    JournalState state;
  };
  const std::string journal = ".ravelin-patch-journal";
  const Case cases[] = {
      {"a pipe as the journal",
       [&](const std::string& game) { ASSERT_EQ(mkfifo((game + "/" + journal).c_str(), 0644), 0); },
       "not a regular file", JournalState::kUnreadable},
      {"a pipe as a staged file",
       [&](const std::string& game) {
         ASSERT_EQ(mkfifo((game + "/.ravelin-new.1").c_str(), 0644), 0);
         test_support::WriteWholeFile(game + "/" + journal,
                                      "ravelin patch journal 2\nswap\nstage\t" + Known("new") +
                                          "\t.ravelin-new.1\tgame.exe\nend\n");
       },
       "the staged file .ravelin-new.1 is not the one written for game.exe", JournalState::kSwap},
      {"larger than any journal",
       [&](const std::string& game) {
         test_support::WriteWholeFile(game + "/" + journal, "ravelin patch journal 2\nstaging\n");
         ASSERT_EQ(truncate((game + "/" + journal).c_str(), off_t{1} << 30), 0);
       },
       "larger than any journal of this library", JournalState::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder game;
    test_support::WriteTree(game.path(), {{"game.exe", "game"}});
    ASSERT_NO_FATAL_FAILURE(c.plant(game.path()));
    EXPECT_EQ(ReadJournalState(game.path()), c.state);
    MaybeError error;
    EXPECT_EQ(FinishInterruptedRun(game.path(), error), ApplyResult::kStopped);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text(),
              "ept9: Invalid patch file: the journal of an interrupted run was not obeyed (" +
                  c.reason + "); it was set aside as " + game.Path(journal + ".rejected"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(game.Path(journal + ".rejected"))));
    EXPECT_EQ(FinishInterruptedRun(game.path(), error), ApplyResult::kApplied);
    EXPECT_EQ(fs::file_size(game.Path("game.exe")), 4u);
  }
}

// A journal is set aside under a numbered name when the usual one is taken
// by a folder that holds something.
TEST(PatchJournalTest, AJournalIsSetAsideWhateverHoldsTheUsualName) {
  test_support::TempFolder game;
  test_support::WriteTree(game.path(), {{"game.exe", "game"},
                                        {".ravelin-patch-journal.rejected/kept", "someone's"},
                                        {".ravelin-patch-journal", "not a journal"}});
  MaybeError error;
  EXPECT_EQ(FinishInterruptedRun(game.path(), error), ApplyResult::kStopped);
  ASSERT_TRUE(error);
  EXPECT_TRUE(
      error->Text().ends_with("set aside as " + game.Path(".ravelin-patch-journal.rejected.1")))
      << error->Text();
  EXPECT_EQ(FinishInterruptedRun(game.path(), error), ApplyResult::kApplied);
  EXPECT_EQ(test_support::ReadTree(game.path()),
            (FileTree{{"game.exe", "game"},
                      {".ravelin-patch-journal.rejected/kept", "someone's"},
                      {".ravelin-patch-journal.rejected.1", "not a journal"}}));
}

// A staged file that is gone when the swap comes (someone removed it) makes
// the run fail: it is not reported as applied.
TEST(PatchJournalTest, AStagedFileGoneBeforeTheSwapIsAFailure) {
  test_support::TempFolder game, patches;
  test_support::WriteTree(game.path(), {{"a.txt", "old a"}});
  test_support::MakePatch({{"a.txt", "old a"}}, {{"a.txt", "new a"}}, patches.Path("p.rtp"));
  ApplyOptions options;
  options.checkpoint = [&](std::string_view point) {
    if (point == "committed") fs::remove(game.Path(".ravelin-new.1"));
  };
  std::string result = Apply(game.path(), patches.Path("p.rtp"), options);
  EXPECT_TRUE(result.starts_with("ept22: ")) << result;
}

TEST(PatchSizesTest, DeclaredSizesThatAddUpPastTheLargestNumberAreRefused) {
  // 2^20 new files of 2^44 bytes each: exactly 2^64 in all, which wraps to 0.
  std::vector<PatchEntry> entries(size_t{1} << 20);
  for (size_t i = 0; i < entries.size(); ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "%05zx", i);
    entries[i].operation = Operation::kNew;
    entries[i].path = name;
    entries[i].new_size = kMaxFileSize;
    entries[i].payload_size = 1;
  }
  // Format 2 stores offsets: every entry's one payload byte is the same.
  uint64_t payload = DirectoryEnd(entries, 2);
  for (PatchEntry& entry : entries) entry.payload_offset = payload;
  test_support::TempFolder game, patches;
  test_support::WriteWholeFile(patches.Path("p.rtp"), EncodeDirectory(entries, 2) + "x");
  ApplyOptions options;
  options.free_space = [](const std::string&) { return UINT64_MAX; };
  EXPECT_EQ(Apply(game.path(), patches.Path("p.rtp"), options),
            "ept29: Insufficient disk space: more than 18446744073709551615 bytes needed, "
            "18446744073709551615 free");
  EXPECT_TRUE(fs::is_empty(game.path()));
}

// Names up to the file system's limit are staged under short names of their
// own.
TEST(PatchNamesTest, PatchesNamesOfTheLongestLength) {
  test_support::TempFolder game, patches;
  const std::string longest(255, 'n');
  const std::string long_folder = std::string(250, 'f') + "/" + std::string(244, 'c');
  const FileTree old_tree = {{longest, "old"}, {long_folder, "changes"}};
  const FileTree new_tree = {
      {longest, "new contents"}, {long_folder, "has changed"}, {std::string(254, 'a'), "added"}};
  test_support::MakePatch(old_tree, new_tree, patches.Path("p.rtp"));
  test_support::WriteTree(game.path(), old_tree);
  EXPECT_EQ(Apply(game.path(), patches.Path("p.rtp")), "applied");
  EXPECT_EQ(test_support::ReadTree(game.path()), new_tree);
}

// Writes to `path` a patch of one entry "data.txt" as the builder writes a
// rename that changes only the letter case: the old fields are those of
// "Data.txt" ("old"), the new contents "new".
void WriteRespellingPatch(Operation operation, const std::string& path) {
  if (operation == Operation::kDelta) {
    test_support::MakePatch({{"Data.txt", "old"}}, {{"Data.txt", "new"}}, path);
  } else {
    test_support::MakePatch({}, {{"Data.txt", "new"}}, path);
  }
  std::string patch = test_support::ReadWholeFile(path);
  std::vector<PatchEntry> entries = test_support::DirectoryOf(patch);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].operation, operation);
  std::string payload = patch.substr(entries[0].payload_offset, entries[0].payload_size);
  entries[0].path = "data.txt";
  entries[0].payload_offset = DirectoryEnd(entries);
  test_support::WriteWholeFile(path, EncodeDirectory(entries) + payload);
}

// A file the patch spells in another letter case than the folder ends up
// under the patch's spelling, in the same swap.
TEST(PatchNamesTest, AFileTakesThePatchsLetterCase) {
  struct Case {
    std::string name;
    FileTree game;
    Operation operation;
  };
  const Case cases[] = {
      {"changed", {{"Data.txt", "old"}, {"other.txt", "o"}}, Operation::kDelta},
      {"already new", {{"Data.txt", "new"}, {"other.txt", "o"}}, Operation::kDelta},
      {"sent whole over other contents",
       {{"DATA.TXT", "whatever"}, {"other.txt", "o"}},
       Operation::kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder game, patches;
    WriteRespellingPatch(c.operation, patches.Path("p.rtp"));
    test_support::WriteTree(game.path(), c.game);
    EXPECT_EQ(Apply(game.path(), patches.Path("p.rtp")), "applied");
    const FileTree expected = {{"data.txt", "new"}, {"other.txt", "o"}};
    EXPECT_EQ(test_support::ReadTree(game.path()), expected);
    EXPECT_EQ(Apply(game.path(), patches.Path("p.rtp")), "applied");
    EXPECT_EQ(test_support::ReadTree(game.path()), expected);
  }
}

// Where letter case does not tell names apart, the old spelling names the
// new file once it is switched in: it is not removed then. (Shown here by
// making the old spelling a second name of the new file at that moment.)
TEST(PatchNamesTest, TheOldSpellingIsKeptWhenItIsTheNewFile) {
  test_support::TempFolder game, patches;
  WriteRespellingPatch(Operation::kDelta, patches.Path("p.rtp"));
  test_support::WriteTree(game.path(), {{"Data.txt", "old"}});
  ApplyOptions options;
  options.checkpoint = [&](std::string_view point) {
    if (point != "swapped 1") return;
    fs::remove(game.Path("Data.txt"));
    fs::create_hard_link(game.Path("data.txt"), game.Path("Data.txt"));
  };
  EXPECT_EQ(Apply(game.path(), patches.Path("p.rtp"), options), "applied");
  EXPECT_EQ(test_support::ReadWholeFile(game.Path("data.txt")), "new");
  EXPECT_EQ(fs::hard_link_count(game.Path("data.txt")), 2u);
}

// Killed between switching in the new spelling and removing the old one, or
// anywhere else, the run is put right by recovery.
TEST(PatchNamesTest, ARespellingCutShortIsPutRight) {
  const FileTree old_game = {{"Data.txt", "old"}, {"other.txt", "o"}};
  const FileTree new_game = {{"data.txt", "new"}, {"other.txt", "o"}};
  for (std::string point : {"staged 1", "committed", "swapped 1", "swapped 2"}) {
    SCOPED_TRACE(point);
    test_support::TempFolder game, patches;
    WriteRespellingPatch(Operation::kDelta, patches.Path("p.rtp"));
    test_support::WriteTree(game.path(), old_game);
    ASSERT_NO_FATAL_FAILURE(test_support::RunKilledAt(game.path(), patches.Path("p.rtp"), point));
    MaybeError error;
    EXPECT_EQ(FinishInterruptedRun(game.path(), error), ApplyResult::kApplied)
        << (error ? error->Text() : "");
    EXPECT_EQ(test_support::ReadTree(game.path()), point == "staged 1" ? old_game : new_game);
  }
}

// Stops on the caller's word while it plans a large patch, before any file
// starts.
class StopDuringPlan : public PatchObserver {
 public:
  bool FileCount(uint32_t) override { return true; }
  bool FileStarted(const std::string&) override {
    ++files_started;
    return true;
  }
  bool Progress(uint32_t position) override {
    EXPECT_EQ(position, 0u);
    return ++plan_reports < 3;
  }
  bool FileDone() override { return true; }
  void Error(const std::string& text) override { error = text; }

  int plan_reports = 0;
  int files_started = 0;
  std::string error;
};

TEST(PatchPlanTest, TheCallerCanStopWhileALargePatchIsPlanned) {
  test_support::TempFolder game, patches;
  FileTree old_tree, new_tree;
  for (int i = 0; i < 1000; ++i) {
    old_tree["flat/old" + std::to_string(i)] = "o";
    new_tree["flat/old" + std::to_string(i)] = "o";
    new_tree["flat/new" + std::to_string(i)] = "n";
  }
  test_support::MakePatch(old_tree, new_tree, patches.Path("p.rtp"));
  test_support::WriteTree(game.path(), old_tree);
  StopDuringPlan observer;
  EXPECT_EQ(ApplyPatchFile(game.path(), patches.Path("p.rtp"), observer), ApplyResult::kStopped);
  EXPECT_EQ(observer.plan_reports, 3);
  EXPECT_EQ(observer.files_started, 0);
  EXPECT_EQ(observer.error, "");
  EXPECT_EQ(test_support::ReadTree(game.path()), old_tree);
}

// A small old file, for a delta that is a zstd frame.
std::string OldBytes() {
  std::string bytes(64, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
  return bytes;
}

// The old file with bytes 10 to 14 replaced by `x`: chosen so that the new
// file built from it has the same zstd content checksum (the low 32 bits of
// its XXH64) as the right one.
std::string DamagedOldBytes(uint64_t x) {
  std::string bytes = OldBytes();
  for (int b = 0; b < 5; ++b) bytes[10 + b] = static_cast<char>(x >> (8 * b));
  return bytes;
}
constexpr uint64_t kSameChecksum = 2532832422;

std::string DeltaFrame(const std::string& old_file, const std::string& new_file) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_refPrefix(cctx, old_file.data(), old_file.size());
  std::string frame(ZSTD_compressBound(new_file.size()), '\0');
  size_t size = ZSTD_compress2(cctx, frame.data(), frame.size(), new_file.data(), new_file.size());
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(size));
  frame.resize(size);
  return frame;
}

// An old file of the old size is checked only when its delta fails, so the
// delta's new file must be verified by the entry's 64-bit check value, not
// only by the frame's 32-bit checksum: an old file of other contents that
// builds a new file with the frame's checksum is still refused.
TEST(PatchSafetyTest, AnOldFileOfOtherContentsNeverGivesAWrongNewFile) {
  const std::string old_file = OldBytes();
  const std::string new_file = "XY" + old_file;
  const std::string damaged = DamagedOldBytes(kSameChecksum);
  const std::string frame = DeltaFrame(old_file, new_file);

  // The premise: the frame decodes from the damaged old file, checksum and
  // all, into another file than the new one.
  {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    ZSTD_DCtx_refPrefix(dctx, damaged.data(), damaged.size());
    std::string out(new_file.size(), '\0');
    size_t got = ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size());
    ZSTD_freeDCtx(dctx);
    ASSERT_FALSE(ZSTD_isError(got)) << ZSTD_getErrorName(got);
    ASSERT_EQ(out, "XY" + damaged);
    ASSERT_NE(out, new_file);
  }

  PatchEntry entry{Operation::kDelta, kReferencesOldFile, "game.dat", old_file.size()};
  entry.old_check = CheckValueOf(old_file.data(), old_file.size());
  entry.new_size = new_file.size();
  entry.new_check = CheckValueOf(new_file.data(), new_file.size());
  entry.payload_size = frame.size();
  entry.payload_offset = DirectoryEnd({entry});
  test_support::TempFolder game, patches;
  test_support::WriteWholeFile(patches.Path("p.rtp"), EncodeDirectory({entry}) + frame);

  test_support::WriteTree(game.path(), {{"game.dat", damaged}});
  QuietObserver observer;
  ApplyResult result = ApplyPatchFile(game.path(), patches.Path("p.rtp"), observer);
  FileTree after = test_support::ReadTree(game.path());
  EXPECT_EQ(result, ApplyResult::kStopped);
  EXPECT_EQ(observer.error, "ept36: Old file has unexpected contents: game.dat");
  EXPECT_TRUE(after == (FileTree{{"game.dat", damaged}}))
      << "the folder now holds a file whose check value is not the entry's: "
      << (after["game.dat"] == "XY" + damaged ? "the new file built from the damaged old one"
                                              : "something else");
}

// An old file that another program shortens while its copy list is applied
// ends the run with an error; it must not kill the process that loaded the
// library (as reading a mapping past the file's end would).
TEST(PatchSafetyDeathTest, AnOldFileThatShrinksDuringItsDeltaEndsTheRunWithAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string old_file = test_support::BinaryLike(6 << 20, 8);
  std::string new_file = old_file;
  new_file[100] ^= 1;
  new_file.insert(3 << 20, "inserted");
  test_support::TempFolder game, patches;
  test_support::MakePatch({{"big.bif", old_file}}, {{"big.bif", new_file}}, patches.Path("p.rtp"));
  ASSERT_EQ(test_support::DirectoryOf(test_support::ReadWholeFile(patches.Path("p.rtp")))[0].flags,
            kReferencesOldFile | kCopyList);
  test_support::WriteTree(game.path(), {{"big.bif", old_file}});
  struct Shrinking : QuietObserver {
    std::string path;
    bool Progress(uint32_t position) override {
      if (position > 0 && position < kProgressEnd) truncate(path.c_str(), 4096);
      return true;
    }
  };
  EXPECT_EXIT(
      {
        Shrinking observer;
        observer.path = game.Path("big.bif");
        ApplyResult result = ApplyPatchFile(game.path(), patches.Path("p.rtp"), observer);
        _exit(result == ApplyResult::kStopped && !observer.error.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ravelin::patchengine
