#include "patchengine/patch_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "patchengine/mapped_file.h"
#include "patchengine/md5.h"
#include "patchengine/patch_applier.h"
#include "patchengine/patch_format.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/temp_folder.h"

namespace ravelin::patchengine {
namespace {

using test_support::FileTree;

class PatchBuilderTest : public ::testing::Test {
 protected:
  std::string Build(const FileTree& old_tree, const FileTree& new_tree,
                    const BuildOptions& options = {}) {
    test_support::WriteTree(old_.path(), old_tree);
    test_support::WriteTree(new_.path(), new_tree);
    return BuildPatch(old_.path(), new_.path(), patch_path_, options, summary_);
  }

  // Applies the patch through the library to a game folder holding
  // `old_tree` and expects `new_tree`.
  void ExpectTheLibraryTurns(const FileTree& old_tree, const FileTree& new_tree) {
    test_support::TempFolder game;
    test_support::WriteTree(game.path(), old_tree);
    QuietObserver observer;
    EXPECT_EQ(ApplyPatchFile(game.path(), patch_path_, observer), ApplyResult::kApplied);
    EXPECT_EQ(observer.error, "");
    EXPECT_EQ(test_support::ReadTree(game.path()), new_tree);
  }

  // Build() from emptied folders, for a table of cases.
  std::string BuildAfresh(const FileTree& old_tree, const FileTree& new_tree) {
    for (const test_support::TempFolder* folder : {&old_, &new_}) {
      std::filesystem::remove_all(folder->path());
      std::filesystem::create_directory(folder->path());
    }
    return Build(old_tree, new_tree);
  }

  // The operation, flags and name of each entry, in the patch's order.
  std::vector<std::string> Directory() const {
    std::vector<std::string> lines;
    for (const PatchEntry& entry :
         test_support::DirectoryOf(test_support::ReadWholeFile(patch_path_))) {
      lines.push_back(std::to_string(static_cast<int>(entry.operation)) + " " +
                      std::to_string(entry.flags) + " " + entry.path);
    }
    return lines;
  }

  test_support::TempFolder old_, new_, out_;
  std::string patch_path_ = out_.Path("out.rtp");
  BuildSummary summary_;
};

TEST_F(PatchBuilderTest, SortsFilesIntoOperations) {
  std::string code = test_support::BinaryLike(50000, 5);
  ASSERT_EQ(Build({{"same.txt", "same"}, {"bin/code.dll", code}, {"gone/old.txt", "old"}},
                  {{"same.txt", "same"},
                   {"bin/code.dll", test_support::ScatterEdits(code, 5, 6)},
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
  FileTree old_tree = {{"big.bin", test_support::BinaryLike(6000, 7)}};
  FileTree new_tree = {{"big.bin", test_support::ScatterEdits(old_tree["big.bin"], 3, 8)}};
  BuildOptions options;
  options.max_window_log = 13;  // 8 KiB: less than old and new together
  ASSERT_EQ(Build(old_tree, new_tree, options), "");
  EXPECT_EQ(Directory(), std::vector<std::string>{"2 0 big.bin"});
  EXPECT_EQ(summary_.changed_whole, 1);

  ExpectTheLibraryTurns(old_tree, new_tree);
}

// `size` bytes that do not compress.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Payloads made side by side, small and large, deltas and whole files, each
// lands in the patch file at its entry's place, back to back after the
// directory, whatever order they were made in. Files that do not compress
// (the movies) are sent at a fast level and come out as they went in.
TEST_F(PatchBuilderTest, EveryPayloadLandsAtItsEntry) {
  std::string code = test_support::BinaryLike(3 << 20, 21);
  FileTree old_tree = {{"code.dll", code}, {"gone.txt", "gone"}};
  FileTree new_tree = {{"code.dll", test_support::ScatterEdits(code, 30, 22)},
                       {"movie.bik", RandomBytes(1536 << 10, 23)},
                       {"intro.bik", RandomBytes(9 << 20, 24)},
                       {"empty.txt", ""}};
  for (int i = 0; i < 40; ++i) {
    new_tree["text/" + std::to_string(i) + ".txt"] =
        std::string(100 + 97 * i, static_cast<char>('a' + i % 26));
  }
  BuildOptions options;
  options.threads = 3;
  ASSERT_EQ(Build(old_tree, new_tree, options), "");
  std::vector<PatchEntry> entries =
      test_support::DirectoryOf(test_support::ReadWholeFile(patch_path_));
  ASSERT_EQ(entries.size(), new_tree.size() + 1);
  uint64_t end = 0;
  for (const PatchEntry& entry : entries) {
    if (entry.payload_size == 0) continue;
    if (end != 0) {
      EXPECT_EQ(entry.payload_offset, end) << entry.path;
    }
    end = entry.payload_offset + entry.payload_size;
  }
  EXPECT_EQ(end, std::filesystem::file_size(patch_path_));
  EXPECT_EQ(summary_.patch_size, end);
  EXPECT_LT(summary_.patch_size, (9 << 20) + (1536 << 10) + (200 << 10));

  ExpectTheLibraryTurns(old_tree, new_tree);
}

// The deltas that are tried more than one way apply to their new bytes: a
// large file with a few small changes, and a small one with many.
TEST_F(PatchBuilderTest, DeltasTriedTwoWaysApply) {
  struct Case {
    size_t size;
    int edits;
    uint64_t most_bytes;  // of the patch
    std::string entry;    // operation, flags and name: few edits make a copy list
  };
  const Case cases[] = {{3 << 20, 4, 2000, "2 3 main.bin"},
                        {200 << 10, 400, 100 << 10, "2 1 main.bin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    FileTree old_tree = {{"main.bin", test_support::BinaryLike(c.size, 11)}};
    FileTree new_tree = {
        {"main.bin", test_support::ScatterEdits(old_tree["main.bin"], c.edits, 12)}};
    ASSERT_EQ(BuildAfresh(old_tree, new_tree), "");
    EXPECT_EQ(Directory(), std::vector<std::string>{c.entry});
    EXPECT_LT(summary_.patch_size, c.most_bytes);
    ExpectTheLibraryTurns(old_tree, new_tree);
  }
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
    test_support::WriteTree(old_.path(),
                            {{"tool", "1"}, {"now-a-program", "same"}, {"was-a-program", "same"}});
    test_support::WriteTree(new_.path(), {{"tool", "2"},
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
    for (const PatchEntry& entry :
         test_support::DirectoryOf(test_support::ReadWholeFile(patch_path_))) {
      directory.push_back(std::to_string(static_cast<int>(entry.operation)) + " " +
                          std::to_string(entry.attributes) + " " + entry.path);
    }
    EXPECT_EQ(directory, c.directory);
  }
}

TEST(WhyNotPatchableTest, RefusesWhatTheLibraryCannotApply) {
  const std::string kept = " are kept for the patch library's own files";
  const std::string n255(255, 'n');
  struct Case {
    std::string name;
    std::string why;  // empty: the name can go into a patch
  };
  const Case cases[] = {
      {"data/a.txt", ""},
      {n255, ""},
      {n255 + "/" + n255, ""},
      {n255 + "/" + n255 + "/" + n255 + "/" + std::string(200, 'f'), ""},
      {n255 + "x", "a folder or file name in it is longer than 255 bytes"},
      {"a/" + n255 + "x/b", "a folder or file name in it is longer than 255 bytes"},
      {std::string(1025, 'd'), "longer than 1024 bytes"},
      {"a:b.txt", "it holds \\, : or a control character"},
      {"a\\b.txt", "it holds \\, : or a control character"},
      {"a\tb", "it holds \\, : or a control character"},
      {".ravelin-patch-journal", "names beginning with \".ravelin-\"" + kept},
      {"data/.Ravelin-Stage", "names beginning with \".ravelin-\"" + kept},
      {".RAVELIN-x/a.txt", "names beginning with \".ravelin-\"" + kept},
      {"data/x.ravelin", ""},
      {"data/ravelin-x", ""},
      {"x.ravelin-new", "names ending in \".ravelin-new\"" + kept},
      {"x.ravelin-new/a", "names ending in \".ravelin-new\"" + kept},
      {"../a", "the patch library cannot apply this name"},
      {"/a", "the patch library cannot apply this name"},
      {"a//b", "the patch library cannot apply this name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    EXPECT_EQ(WhyNotPatchable(c.name), c.why);
  }
}

TEST_F(PatchBuilderTest, RefusesNamesTheLibraryCannotApply) {
  struct Case {
    FileTree old_tree;
    FileTree new_tree;
    std::string error;
  };
  const Case cases[] = {
      {{}, {{"a:b.txt", "x"}}, "a:b.txt (it holds \\, : or a control character)"},
      {{},
       {{"data/.Ravelin-Stage", "x"}},
       "data/.Ravelin-Stage (names beginning with \".ravelin-\" are kept for the patch library's "
       "own files)"},
      {{{".RAVELIN-patch-journal", "x"}},
       {},
       ".RAVELIN-patch-journal (names beginning with \".ravelin-\" are kept for the patch "
       "library's own files)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(BuildAfresh(c.old_tree, c.new_tree),
              "this file name cannot go into a patch: " + c.error);
    EXPECT_FALSE(std::filesystem::exists(patch_path_));
  }
}

TEST_F(PatchBuilderTest, RefusesNamesTheLibraryCannotTellApart) {
  struct Case {
    FileTree old_tree;
    FileTree new_tree;
    std::string error;
  };
  const Case cases[] = {
      {{},
       {{"Data/a.txt", "x"}, {"data/A.txt", "y"}},
       "two files differ only in letter case: data/A.txt"},
      // Both old spellings would be deleted, or one changed and one deleted.
      {{{"Data.txt", "1"}, {"DATA.txt", "2"}},
       {{"data.txt", "3"}},
       "two files of the old folder differ only in letter case, which the patch library cannot "
       "tell apart: data.txt, DATA.txt"},
      {{{"a.txt", "1"}, {"A.txt", "2"}},
       {{"a.txt", "3"}},
       "two files of the old folder differ only in letter case, which the patch library cannot "
       "tell apart: a.txt, A.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(BuildAfresh(c.old_tree, c.new_tree), c.error);
    EXPECT_FALSE(std::filesystem::exists(patch_path_));
  }
}

// Names of up to 255 bytes in each folder go into a patch: the library
// stages files under short names of its own.
TEST_F(PatchBuilderTest, TakesNamesUpToTheSystemsLimit) {
  const std::string name = std::string(200, 'f') + "/" + std::string(255, 'n');
  ASSERT_EQ(Build({}, {{name, "x"}}), "");
  EXPECT_EQ(Directory(), std::vector<std::string>{"1 0 " + name});
}

// A file whose name changes only its letter case is one delta under the new
// spelling from its old version, also when its bytes stay; nothing is deleted.
TEST_F(PatchBuilderTest, RenamesAFileWhoseLetterCaseChanges) {
  std::string code = test_support::BinaryLike(30000, 9);
  std::string changed = test_support::ScatterEdits(code, 3, 10);
  ASSERT_EQ(Build({{"Data.txt", "same"}, {"Bin/Code.dll", code}, {"keep.txt", "k"}},
                  {{"data.txt", "same"}, {"bin/code.DLL", changed}, {"keep.txt", "k"}}),
            "");
  EXPECT_EQ(Directory(), (std::vector<std::string>{"2 1 bin/code.DLL", "2 1 data.txt"}));
  EXPECT_EQ(summary_.changed, 2);
  EXPECT_EQ(summary_.removed, 0);
  EXPECT_EQ(summary_.unchanged, 1);

  std::vector<PatchEntry> entries =
      test_support::DirectoryOf(test_support::ReadWholeFile(patch_path_));
  ASSERT_EQ(entries.size(), 2u);
  struct Expected {
    std::string old_bytes;
    std::string new_bytes;
  };
  const Expected expected[] = {{code, changed}, {"same", "same"}};
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].path);
    const Expected& e = expected[i];
    EXPECT_EQ(entries[i].old_size, e.old_bytes.size());
    EXPECT_EQ(entries[i].old_md5, Md5Of(e.old_bytes.data(), e.old_bytes.size()));
    EXPECT_EQ(entries[i].old_check, CheckValueOf(e.old_bytes.data(), e.old_bytes.size()));
    EXPECT_EQ(entries[i].new_size, e.new_bytes.size());
    EXPECT_EQ(entries[i].new_md5, Md5Of(e.new_bytes.data(), e.new_bytes.size()));
  }
}

// A library that reads formats 1 and 2 refuses the copy-list flag with
// error 8, so a patch in an older format carries no copy list.
TEST(PatchBuilderFormatTest, AnOlderFormatCarriesNoCopyList) {
  const std::string old_file = test_support::BinaryLike(2 << 20, 7);
  std::string new_file = old_file;
  new_file[1000] ^= 1;
  new_file[1500000] ^= 1;
  test_support::TempFolder old_dir, new_dir, out;
  test_support::WriteTree(old_dir.path(), {{"big.bif", old_file}});
  test_support::WriteTree(new_dir.path(), {{"big.bif", new_file}});
  for (uint16_t version : {uint16_t{1}, uint16_t{2}}) {
    SCOPED_TRACE(version);
    BuildOptions options;
    options.format_version = version;
    options.threads = 1;
    BuildSummary summary;
    ASSERT_EQ(BuildPatch(old_dir.path(), new_dir.path(), out.Path("p.rtp"), options, summary), "");
    for (const PatchEntry& entry :
         test_support::DirectoryOf(test_support::ReadWholeFile(out.Path("p.rtp")))) {
      EXPECT_EQ(entry.flags & kCopyList, 0) << entry.path;
    }
  }
}

// A directory of very many alike files compresses further than a library
// expands a directory: the patch is written in the format before, which
// the library reads.
TEST(PatchBuilderFormatTest, ADirectoryTooAlikeToCompressGoesPlain) {
  FileTree empty_files;
  for (int i = 0; i < 30000; ++i) empty_files["e" + std::to_string(i)] = "";
  test_support::TempFolder old_dir, new_dir, out, game;
  test_support::WriteTree(new_dir.path(), empty_files);
  BuildSummary summary;
  ASSERT_EQ(BuildPatch(old_dir.path(), new_dir.path(), out.Path("p.rtp"), {}, summary), "");
  std::string patch = test_support::ReadWholeFile(out.Path("p.rtp"));
  EXPECT_EQ(patch[8], kCompressedDirectoryVersion - 1);
  QuietObserver observer;
  EXPECT_EQ(ApplyPatchFile(game.path(), out.Path("p.rtp"), observer), ApplyResult::kApplied)
      << observer.error;
  EXPECT_EQ(test_support::ReadTree(game.path()).size(), empty_files.size());
}

}  // namespace
}  // namespace ravelin::patchengine
