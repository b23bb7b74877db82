/*
 * Runs RunUnzip on real archives and checks what it leaves behind: the exit status, the
 * ExtractedFiles list, the log lines and the files on disk. Archives are built under "source" of
 * the game folder, by the zip program or a Python script, and extracted mostly into "temp"; paths
 * in the arguments are relative to the game folder. FilesBelow turns a whole tree into one map, so
 * a single comparison shows missing files and stray ones alike. RunUnzip empties ExtractedFiles
 * itself but not the log, so log lines pile up over several runs in a test unless it clears
 * ui_.log.
 */
#include "patch/run_unzip.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/installed_game_test.h"
#include "tests/support/kill_run.h"
#include "tests/support/run_command.h"
#include "tests/support/tiny_disk.h"
#include "tests/support/whole_file.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;
using Files = std::map<std::string, std::string>;
using Names = std::vector<std::string>;
namespace fs = std::filesystem;

// AddExtractedFile puts one of the two blanks between the message and the name; the other belongs
// to the message. The line end is not in the text it passes on, yet it is part of what the user
// interface receives.
Entry Inflating(const std::string& name) { return {"inflating:  " + name + "\r\n", kWhite}; }
// `name` is the member's name exactly as the archive spells it, backslashes and ".." included,
// since the refusal logs the raw name and not the cleaned path.
Entry RefusedOutside(const std::string& name) {
  return {"Refused archive member outside the folder: " + name + "\r\n", kRed};
}
Entry RefusedLink(const std::string& name) {
  return {"Refused symbolic link in the archive: " + name + "\r\n", kRed};
}

// Text that deflate shrinks, `size` bytes of it.
std::string Compressible(const std::string& seed, size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += seed + " line " + std::to_string(line) + "\n";
  text.resize(size);
  return text;
}

// Every file below `folder`, by its path relative to it; a symbolic link
// shows as "-> target", a folder as "<folder>".
Files FilesBelow(const std::string& folder) {
  Files files;
  // The iterator does not descend into symbolic links to folders, so what lies behind a link is
  // not listed. It throws when `folder` does not exist.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string relative = entry.path().lexically_relative(folder).string();
    // Links have to be tested first: is_directory() follows them, so a link to a folder would
    // otherwise show as "<folder>".
    if (entry.is_symlink()) {
      files[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      files[relative] = "<folder>";
    } else {
      files[relative] = test_support::ReadWholeFile(entry.path().string());
    }
  }
  return files;
}

// Gives each test a game folder with an empty "temp" to extract into and a "source" to build
// archives in. Keeping them apart lets a test compare all of "temp" without its own ingredients
// showing up.
class RunUnzipTest : public test_support::InstalledGameTest {
 protected:
  RunUnzipTest() {
    context_.flags.Debug = false;
    game().MakeFolder("temp");
    game().MakeFolder("source");
  }

  const test_support::TempFolder& game() const { return install_.game(); }

  // Runs `command` in the folder "source" of the game folder.
  void InSource(const std::string& command) {
    // The path is quoted for the shell, as `command` runs in the same shell line after the "cd". A
    // failed ASSERT leaves only this helper; the calling test carries on and fails again where it
    // needs the archive.
    test_support::CommandResult result =
        test_support::RunCommand("cd '" + game().Path("source") + "' && " + command);
    ASSERT_EQ(result.status, 0) << command << "\n" << result.output;
  }
  // Lays out `files` in "source" (a name ending in "/" is a folder).
  void WriteSource(const Files& files) {
    // Names must not be empty, because back() reads the last character. The folder form is needed
    // for folders without files, which no file's path would bring into being.
    for (const auto& [name, contents] : files) {
      if (name.back() == '/') {
        game().MakeFolder("source/" + name);
      } else {
        test_support::WriteWholeFile(game().Path("source/" + name), contents);
      }
    }
  }
  // Runs a Python script in "source"; `zipfile`, `struct` and `zlib` are
  // imported.
  void Python(const std::string& script) {
    // The script lies in the game folder itself, outside both "source" and "temp", so it gets into
    // no archive and no listing. Each call overwrites the last one. Its lines must start at the
    // left margin, as they follow the import directly.
    test_support::WriteWholeFile(game().Path("make.py"), "import zipfile, struct, zlib\n" + script);
    InSource("/usr/bin/python3 '" + game().Path("make.py") + "'");
  }

  int Unzip(const std::vector<std::string>& arguments) {
    // ParseArguments starts at index 1, so the program name has to be there or the first real
    // argument would be lost.
    std::vector<std::string> vector = {"unzip.exe"};
    vector.insert(vector.end(), arguments.begin(), arguments.end());
    return RunUnzip(context_, vector);
  }

  Names Extracted() const { return context_.patch.ExtractedFiles; }
};

// One archive goes through both ways of naming: base names only, and full paths. The list and the
// log must follow the archive's order, with folder entries in neither.
TEST_F(RunUnzipTest, WritesAndReportsEveryMemberOfArchivesMadeByZip) {
  const std::string big = Compressible("big", 3 << 20);
  // Stored, and longer than one block.
  const std::string stored = Compressible("stored", (5 << 20) / 2);
  // The two files called a.txt collide once paths are dropped, "empty/" exists in the archive only
  // as a folder entry, and " spaced.txt " must lose its outer blanks on disk and in the list.
  WriteSource({{"data/a.txt", Compressible("a", 5000)},
               {"b.txt", Compressible("b", 300)},
               {"other/a.txt", "the second a"},
               {"empty/", ""},
               {" spaced.txt ", "blanks around"},
               {"big.bin", big},
               {"stored.bin", stored}});
  // The second zip call adds to the same archive with compression off, so stored and deflated
  // members sit side by side. The mixed-case name is what the differently spelled arguments below
  // have to find.
  InSource(
      "zip -q -r patch.zip data b.txt other empty ' spaced.txt ' big.bin && "
      "zip -q -0 patch.zip stored.bin && mv patch.zip ../temp/Patch.ZIP");

  struct Case {
    std::vector<std::string> arguments;
    std::string folder;
    Names extracted;
    Files files;
  };
  // With "-j" the entries "data/", "other/" and "empty/" have no base name and are skipped, so no
  // folder is expected. Without it they are made on disk but still not reported. The first case
  // extracts beside the archive, which is why Patch.ZIP is in its listing and has to survive for
  // the second.
  const Case cases[] = {
      // Paths dropped: the second a.txt overwrites the first and both are
      // listed; the archive path in another spelling and letter case.
      {{"-o", "-j", "temp\\patch.zip", "-d", "temp"},
       "temp",
       {"a.txt", "b.txt", "a.txt", "spaced.txt", "big.bin", "stored.bin"},
       {{"Patch.ZIP", ""},
        {"a.txt", "the second a"},
        {"b.txt", Compressible("b", 300)},
        {"spaced.txt", "blanks around"},
        {"big.bin", big},
        {"stored.bin", stored}}},
      // Paths kept, into a nested folder that does not exist yet.
      {{"-o", "TEMP/PATCH.zip", "-d", "out\\deep"},
       "out/deep",
       {"data/a.txt", "b.txt", "other/a.txt", "spaced.txt", "big.bin", "stored.bin"},
       {{"data", "<folder>"},
        {"data/a.txt", Compressible("a", 5000)},
        {"b.txt", Compressible("b", 300)},
        {"other", "<folder>"},
        {"other/a.txt", "the second a"},
        {"empty", "<folder>"},
        {"spaced.txt", "blanks around"},
        {"big.bin", big},
        {"stored.bin", stored}}},
  };
  for (const Case& test : cases) {
    // Third from the end is the archive's path in both cases: index 2 of five arguments, index 1
    // of four.
    SCOPED_TRACE(test.arguments[test.arguments.size() - 3]);
    ui_.log.clear();
    EXPECT_EQ(Unzip(test.arguments), 0);
    EXPECT_EQ(Extracted(), test.extracted);
    std::vector<Entry> lines;
    for (const std::string& name : test.extracted) lines.push_back(Inflating(name));
    EXPECT_EQ(ui_.log, lines);
    Files files = FilesBelow(game().Path(test.folder));
    // The archive's own bytes are not under test, only that it is still there. Without the count()
    // check, operator[] would add the entry to the second case's listing.
    if (files.count("Patch.ZIP")) files["Patch.ZIP"] = "";
    EXPECT_EQ(files, test.files);
  }
}

TEST_F(RunUnzipTest, AMemberBeyondTheWholeMemoryBudgetIsStreamed) {
  // One repeated letter deflates to a tiny archive, so the 70,000,000 bytes arise only while the
  // member is unpacked.
  InSource("head -c 70000000 /dev/zero | tr '\\0' 'z' > long.txt && zip -q big.zip long.txt");
  EXPECT_EQ(Unzip({"-o", "-j", "source/big.zip", "-d", "temp"}), 0);
  EXPECT_EQ(Extracted(), Names{"long.txt"});
  EXPECT_EQ(fs::file_size(game().Path("temp/long.txt")), 70000000u);
  EXPECT_EQ(test_support::ReadWholeFile(game().Path("temp/long.txt")),
            test_support::ReadWholeFile(game().Path("source/long.txt")));
}

// Into the game folder, as optional content goes: named with a trailing
// backslash, or left out (the current folder).
TEST_F(RunUnzipTest, ExistingNamesAreMatchedWhateverTheirLetterCase) {
  WriteSource({{"override/spell.2da", "new"}, {"override/new.2da", "added"}});
  InSource("zip -q -r content.zip override");
  // Both spellings must leave the first "/" just before the name, where AddExtractedFile cuts. In
  // the first case every "/" of the folder becomes "\", so the trailing backslash is followed by
  // the joining "/". In the second the path is "./Override/Spell.2DA", which is cut to
  // "Override/Spell.2DA".
  const std::vector<std::string> cases[] = {
      {"-o", "source\\content.zip", "-d", game().path() + "\\"},
      {"-o", "source/content.zip"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(arguments.size());
    // Rebuilt for each case, so the second also meets the old file and not the first one's result.
    fs::remove_all(game().Path("Override"));
    game().MakeFolder("Override");
    game().WriteFile("Override/Spell.2DA", "old");
    ui_.log.clear();
    EXPECT_EQ(Unzip(arguments), 0);
    // An existing folder or file is reported in the spelling on disk, though the archive says
    // "override/spell.2da"; new.2da has no counterpart and keeps the archive's spelling.
    EXPECT_EQ(Extracted(), (Names{"Override/Spell.2DA", "Override/new.2da"}));
    EXPECT_EQ(ui_.log,
              (std::vector<Entry>{Inflating("Override/Spell.2DA"), Inflating("Override/new.2da")}));
    EXPECT_EQ(FilesBelow(game().Path("Override")),
              (Files{{"Spell.2DA", "new"}, {"new.2da", "added"}}));
  }
}

// An extraction that kept a descriptor open for each folder would run out of them partway: the
// archive needs 2200 folders, an "fNNNN" and a "sub" for each member, against a limit of 512.
TEST_F(RunUnzipTest, MoreFoldersThanOpenFilesAllowAreAllWritten) {
  Python(R"(
with zipfile.ZipFile('folders.zip', 'w') as z:
    for i in range(1100):
        z.writestr('f%04d/sub/x.txt' % i, str(i))
)");
  // Fewer open files than folders in the archive.
  rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lower = before;
  // Only the soft limit is lowered. The hard one stays as it was, which lets the process raise the
  // soft limit again without privileges.
  lower.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
  // The status is kept and checked later, so that the limit, which holds for the whole process, is
  // back before anything else opens files.
  int code = Unzip({"-o", "source/folders.zip", "-d", "temp"});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(code, 0);
  // An ASSERT, because the next line indexes the last element.
  ASSERT_EQ(Extracted().size(), 1100u);
  EXPECT_EQ(Extracted()[1099], "f1099/sub/x.txt");
  for (int i : {0, 500, 1099}) {
    char name[32];
    std::snprintf(name, sizeof name, "temp/f%04d/sub/x.txt", i);
    EXPECT_EQ(game().ReadFile(name), std::to_string(i));
  }
}

TEST_F(RunUnzipTest, BadArgumentsAndUnreadableArchivesWriteNothing) {
  WriteSource({{"a.txt", Compressible("a", 1000)}});
  // 40 bytes keep little more than the first member's 30-byte local header and its name, and no
  // directory. Taking off 10 bytes cuts into the 22-byte record that ends a ZIP archive, leaving
  // the members and the directory whole but no complete end record.
  InSource(
      "zip -q good.zip a.txt && head -c 40 good.zip > cut-short.zip && "
      "head -c $(( $(stat -c %s good.zip) - 10 )) good.zip > end-missing.zip && "
      "echo 'no zip at all' > text.zip && : > empty-file.zip");
  Python("zipfile.ZipFile('no-members.zip', 'w').close()");
  struct Case {
    std::vector<std::string> arguments;
    int code;
  };
  // The 9s fail when the archive is opened. The archive without members opens, but returns 1
  // before the extraction folder is touched. The 10s fail in ParseArguments: an unknown letter,
  // also behind a good one as in "-oq", a "-d" at the very end, no archive, and a second operand.
  const Case cases[] = {
      {{"-o", "-j", "source/missing.zip", "-d", "temp"}, 9},
      {{"-o", "-j", "source", "-d", "temp"}, 9},
      {{"-o", "-j", "source/cut-short.zip", "-d", "temp"}, 9},
      {{"-o", "-j", "source/end-missing.zip", "-d", "temp"}, 9},
      {{"-o", "-j", "source/text.zip", "-d", "temp"}, 9},
      {{"-o", "-j", "source/empty-file.zip", "-d", "temp"}, 9},
      {{"-o", "-j", "source/no-members.zip", "-d", "temp"}, 1},
      {{"-x", "source/good.zip", "-d", "temp"}, 10},
      {{"-oq", "source/good.zip", "-d", "temp"}, 10},
      {{"-o", "source/good.zip", "-d"}, 10},
      {{"-o", "-d", "temp"}, 10},
      {{"-o", "source/good.zip", "a.txt", "-d", "temp"}, 10},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments[test.arguments.size() > 2 ? 2 : 0]);
    // A stale entry shows that the list is emptied even when the arguments are rejected, since
    // RunUnzip clears it before parsing them.
    context_.patch.ExtractedFiles = {"left over"};
    EXPECT_EQ(Unzip(test.arguments), test.code);
    EXPECT_EQ(Extracted(), Names{});
    EXPECT_EQ(ui_.log, std::vector<Entry>{});
    EXPECT_EQ(FilesBelow(game().Path("temp")), Files{});
  }
}

// Damaged or unreadable members: the others are written, the damaged one
// never appears under its name, and unzip's status says what went wrong.
TEST_F(RunUnzipTest, DamagedMembersAreNeverLeftUnderTheirNames) {
  const std::string a = Compressible("a", 20000);
  test_support::WriteWholeFile(game().Path("source/a.txt"), a);
  // Each archive has only its first member, a.txt, spoiled. CRC and method stand in the local
  // header and again in the directory, and both copies are changed alike, so the headers agree and
  // only the data contradicts the CRC. In data.zip the flipped bytes 60 to 89 lie inside a.txt's
  // compressed data, which starts at 30 + 5 = 35.
  Python(R"(
def archive(name, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(name, 'w', method) as z:
        z.write('a.txt')
        z.writestr('b.txt', 'fine')
    return bytearray(open(name, 'rb').read())
central = lambda d: d.find(b'PK\x01\x02')
d = archive('crc.zip')
crc = struct.unpack_from('<I', d, 14)[0] ^ 1
struct.pack_into('<I', d, 14, crc); struct.pack_into('<I', d, central(d) + 16, crc)
open('crc.zip', 'wb').write(d)
d = archive('stored-crc.zip', zipfile.ZIP_STORED)
crc = struct.unpack_from('<I', d, 14)[0] ^ 1
struct.pack_into('<I', d, 14, crc); struct.pack_into('<I', d, central(d) + 16, crc)
open('stored-crc.zip', 'wb').write(d)
d = archive('data.zip')
for k in range(60, 90): d[k] ^= 0xff
open('data.zip', 'wb').write(d)
d = archive('method.zip', zipfile.ZIP_STORED)
struct.pack_into('<H', d, 8, 77); struct.pack_into('<H', d, central(d) + 10, 77)
open('method.zip', 'wb').write(d)
)");
  InSource("zip -q -P secret encrypted.zip a.txt");
  struct Case {
    std::string archive;
    int code;
  };
  // Damage comes to light while the member is written, which ExitCodeOf turns into 2. An unknown
  // method is turned down before any writing and gives 81.
  const Case cases[] = {
      {"crc.zip", 2},
      {"stored-crc.zip", 2},
      {"data.zip", 2},
      {"method.zip", 81},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.archive);
    fs::remove_all(game().Path("temp"));
    // The old file must outlive the failed replacement. The exact listing further down also rules
    // out a temporary file left beside it.
    game().WriteFile("temp/a.txt", "the old a");
    ui_.log.clear();
    EXPECT_EQ(Unzip({"-o", "-j", "source/" + test.archive, "-d", "temp"}), test.code);
    EXPECT_EQ(Extracted(), Names{"b.txt"});
    EXPECT_EQ(ui_.log, std::vector<Entry>{Inflating("b.txt")});
    EXPECT_EQ(FilesBelow(game().Path("temp")), (Files{{"a.txt", "the old a"}, {"b.txt", "fine"}}));
  }

  fs::remove_all(game().Path("temp"));
  // The only member is encrypted, so nothing is written. The extraction folder, removed just
  // before, is made again all the same, because it is opened before the members are looked at;
  // FilesBelow would throw without it.
  EXPECT_EQ(Unzip({"-o", "-j", "source/encrypted.zip", "-d", "temp"}), 81);
  EXPECT_EQ(Extracted(), Names{});
  EXPECT_EQ(FilesBelow(game().Path("temp")), Files{});
}

TEST_F(RunUnzipTest, AFolderInTheWayCostsOnlyItsMember) {
  WriteSource({{"a.txt", "a"}, {"b.txt", "b"}});
  InSource("zip -q two.zip a.txt b.txt");
  // The folder takes the name the first member needs. The failure counts as 50 like a full disk,
  // but only a real full disk ends the loop, so b.txt still comes out and the 50 stays as the
  // highest status.
  game().MakeFolder("temp/a.txt");
  EXPECT_EQ(Unzip({"-o", "-j", "source/two.zip", "-d", "temp"}), 50);
  EXPECT_EQ(Extracted(), Names{"b.txt"});
  EXPECT_EQ(FilesBelow(game().Path("temp")), (Files{{"a.txt", "<folder>"}, {"b.txt", "b"}}));
}

// Names that would leave the extraction folder, and links, are refused with
// a red line each; the rest is written, and nothing lands outside.
TEST_F(RunUnzipTest, MembersThatWouldLeaveTheFolderAreRefused) {
  // The harmless member comes first, which fixes the order of the log lines expected below. For
  // the link, the creating system 3 is Unix and the upper 16 bits of external_attr hold the Unix
  // mode, here that of a symbolic link.
  Python(R"(
def archive(name, evil):
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('ok.txt', 'ok')
        z.writestr(evil, 'evil')
archive('up.zip', '../x')
archive('absolute.zip', '/x')
archive('drive.zip', 'C:\\x')
archive('drive-relative.zip', 'c:x')
archive('backslash-up.zip', '..\\x')
archive('inner-up.zip', 'a/../../x')
archive('backslash-absolute.zip', '\\x')
link = zipfile.ZipInfo('x')
link.create_system = 3
link.external_attr = 0o120777 << 16
archive('link.zip', link)
)");
  struct Case {
    std::string archive;
    std::string member;
    bool junk_paths;
    int code;
    Entry refusal;
    Files files;
  };
  // "a/../../x" is refused at its first "..", and no folder "a" appears because the whole name is
  // judged before anything is made. The link is refused with and without "-j", as links are tested
  // ahead of names.
  const Case cases[] = {
      {"up.zip", "../x", false, 1, RefusedOutside("../x"), {}},
      {"absolute.zip", "/x", false, 1, RefusedOutside("/x"), {}},
      {"drive.zip", "C:\\x", false, 1, RefusedOutside("C:\\x"), {}},
      {"drive-relative.zip", "c:x", false, 1, RefusedOutside("c:x"), {}},
      {"backslash-up.zip", "..\\x", false, 1, RefusedOutside("..\\x"), {}},
      {"backslash-absolute.zip", "\\x", false, 1, RefusedOutside("\\x"), {}},
      {"inner-up.zip", "a/../../x", false, 1, RefusedOutside("a/../../x"), {}},
      {"link.zip", "x", false, 1, RefusedLink("x"), {}},
      {"link.zip", "x", true, 1, RefusedLink("x"), {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.archive + (test.junk_paths ? " -j" : ""));
    fs::remove_all(game().Path("temp/out"));
    ui_.log.clear();
    std::vector<std::string> arguments = {"-o", "source/" + test.archive, "-d", "temp/out"};
    // In front of "-o" here, while other tests put it after: the order of the options must not
    // matter.
    if (test.junk_paths) arguments.insert(arguments.begin(), "-j");
    EXPECT_EQ(Unzip(arguments), test.code);
    EXPECT_EQ(Extracted(), Names{"ok.txt"});
    EXPECT_EQ(ui_.log, (std::vector<Entry>{Inflating("ok.txt"), test.refusal}));
    // Lists "temp" and not just "temp/out", so a "../x" that got through would show up as
    // "temp/x".
    EXPECT_EQ(FilesBelow(game().Path("temp")), (Files{{"out", "<folder>"}, {"out/ok.txt", "ok"}}));
  }

  // Paths dropped, "../x" and "..\x" are plain "x" (and unzip too says 0).
  for (const std::string archive : {"up.zip", "backslash-up.zip", "drive.zip"}) {
    SCOPED_TRACE(archive + " -j");
    fs::remove_all(game().Path("temp/out"));
    // With "-j" the base name after the last separator is taken before any check for ".." or a
    // drive letter, so "C:\x" too comes down to "x".
    EXPECT_EQ(Unzip({"-o", "-j", "source/" + archive, "-d", "temp/out"}), 0);
    EXPECT_EQ(Extracted(), (Names{"ok.txt", "x"}));
    EXPECT_EQ(FilesBelow(game().Path("temp")),
              (Files{{"out", "<folder>"}, {"out/ok.txt", "ok"}, {"out/x", "evil"}}));
  }
}

// Links already in the folder: one that leads out is never followed, one
// that stays inside is; a link at a member's own name is replaced.
TEST_F(RunUnzipTest, LinksInTheFolderNeverLeadOut) {
  game().MakeFolder("outside");
  game().WriteFile("outside/f.txt", "outside");
  game().MakeFolder("temp/out/inner");
  // Three links to tell apart: "away" leads out of the extraction folder, "near" points to a
  // folder inside it, and f.txt stands at a member's own name with its target outside.
  fs::create_directory_symlink(game().Path("outside"), game().Path("temp/out/away"));
  fs::create_directory_symlink("inner", game().Path("temp/out/near"));
  fs::create_symlink(game().Path("outside/f.txt"), game().Path("temp/out/f.txt"));
  Python(R"(
with zipfile.ZipFile('links.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('away/f.txt', 'through the link')
    z.writestr('near/g.txt', 'inside')
    z.writestr('f.txt', 'replaces the link')
)");
  // The name "away/f.txt" is harmless as text and passes RelativePathOf; it is the extraction
  // folder that finds the way leads outside. That costs one member and makes the status 1.
  EXPECT_EQ(Unzip({"-o", "source/links.zip", "-d", "temp/out"}), 1);
  EXPECT_EQ(Extracted(), (Names{"near/g.txt", "f.txt"}));
  EXPECT_EQ(ui_.log, (std::vector<Entry>{RefusedOutside("away/f.txt"), Inflating("near/g.txt"),
                                         Inflating("f.txt")}));
  EXPECT_EQ(FilesBelow(game().Path("outside")), (Files{{"f.txt", "outside"}}));
  // "near" is still a link and its member has landed in "inner", while f.txt is now a regular file
  // in place of the link.
  EXPECT_EQ(FilesBelow(game().Path("temp/out")), (Files{{"away", "-> " + game().Path("outside")},
                                                        {"near", "-> inner"},
                                                        {"inner", "<folder>"},
                                                        {"inner/g.txt", "inside"},
                                                        {"f.txt", "replaces the link"}}));
}

// On a full disk unzip stops with 50; the member that did not fit leaves
// nothing behind, the ones before it stay.
TEST_F(RunUnzipTest, AFullDiskStopsTheExtractionWithNothingHalfWritten) {
  test_support::TinyDisk disk(1024);
  // Random bytes do not shrink, so the sizes in fits.zip are what the disk has to hold; the fixed
  // seed gives the same bytes on each run. In huge.zip the 32-bit size fields are all ones, which
  // sends the reader to the ZIP64 extra field with the 64-bit sizes. Slicing off 2 and 4 bytes
  // strips the zlib header and checksum and leaves plain deflate data.
  Python(R"(
import random
random.seed(7)
noise = lambda n: bytes(random.getrandbits(8) for _ in range(n))
with zipfile.ZipFile('fits.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('first.bin', noise(400000))
    z.writestr('second.bin', noise(800000))
    z.writestr('third.bin', noise(1000))
# A ZIP64 member that declares 5 GiB.
data = zlib.compress(b'x' * 1000)[2:-4]
name = b'huge.bin'
extra = struct.pack('<HHQQ', 1, 16, 5 << 30, len(data))
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 8, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF,
                    len(name), len(extra)) + name + extra + data
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 8, 0, 0, 0, 0xFFFFFFFF,
                      0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
open('huge.zip', 'wb').write(local + central + end)
)");
  // The data really unpacks to 1000 bytes and the recorded CRC is 0, so a status of 50 instead of
  // 2 can come only from the declared size. The disk must be empty afterwards, as the next
  // extraction counts on its space.
  EXPECT_EQ(Unzip({"-o", "-j", "source/huge.zip", "-d", disk.path()}), 50);
  EXPECT_EQ(Extracted(), Names{});
  EXPECT_EQ(FilesBelow(disk.path()), Files{});

  EXPECT_EQ(Unzip({"-o", "-j", "source/fits.zip", "-d", disk.path()}), 50);
  EXPECT_EQ(Extracted(), Names{"first.bin"});
  Files files = FilesBelow(disk.path());
  // One file means no leftover of second.bin and no third.bin either: small as that one is, the
  // extraction has stopped before reaching it.
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files["first.bin"].size(), 400000u);
}

// An extraction killed at any point leaves every member's name holding
// either its old file or the member whole.
TEST_F(RunUnzipTest, AKilledExtractionLeavesNoHalfWrittenFile) {
  // Members alternate between 3 MiB of random bytes and 3,600,000 bytes of repeated text, so kills
  // can strike data that hardly shrinks as well as data that shrinks a lot.
  Python(R"(
import random
random.seed(11)
with zipfile.ZipFile('kill.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(5):
        z.writestr('m%d.bin' % i, bytes(random.getrandbits(8) for _ in range(3 << 20)) if i % 2 == 0
                   else ('member %d ' % i).encode() * 400000)
)");
  ASSERT_EQ(Unzip({"-o", "-j", "source/kill.zip", "-d", "temp/whole"}), 0);
  const Files whole = FilesBelow(game().Path("temp/whole"));
  ASSERT_EQ(whole.size(), 5u);

  // Blocks are counted across all members, not per member. A "member" point strikes right after
  // that member's log line, when its file is in place and the next has not been started: "member
  // 3" leaves m0 to m2 new, m3 and m4 old.
  for (const std::string point : {"block 1", "block 4", "block 9", "member 1", "member 3"}) {
    SCOPED_TRACE(point);
    const std::string folder = game().Path("temp/killed");
    fs::remove_all(folder);
    Files old;
    // Each old file names itself, so its contents differ from the new member's and from those of
    // the other old files.
    for (const auto& [name, contents] : whole) old[name] = "old " + name;
    for (const auto& [name, contents] : old)
      test_support::WriteWholeFile(folder + "/" + name, contents);
    const std::string archive = game().Path("source/kill.zip");
    // SIGKILL cannot be caught, so the extraction to be killed runs in the helper's process and
    // not in the test's own.
    test_support::RunUntilKilled(RAVELIN_UNZIP_KILL_HELPER, {folder, archive, point});

    int renewed = 0;
    int temporaries = 0;
    for (const auto& [name, contents] : FilesBelow(folder)) {
      if (name.rfind(".unzip-", 0) == 0) {  // a temporary the kill left
        ++temporaries;
        continue;
      }
      ASSERT_TRUE(whole.count(name)) << name;
      if (contents == whole.at(name)) {
        ++renewed;
      } else {
        EXPECT_EQ(contents, old[name]) << name;
      }
    }
    // Five renewed files would mean that the run got through every member before the kill, and the
    // point had tested nothing.
    EXPECT_LT(renewed, 5);
    if (point.rfind("block", 0) == 0) {
      // Members are written one after another, each renamed into place before the next begins, so
      // a kill between blocks can strand just one temporary.
      EXPECT_EQ(temporaries, 1);
    }

    // The next extraction into the folder finishes the job and takes away
    // what the killed one left.
    EXPECT_EQ(Unzip({"-o", "-j", archive, "-d", folder}), 0);
    const Files after = FilesBelow(folder);
    Names names;
    for (const auto& [name, contents] : after) names.push_back(name);
    EXPECT_EQ(names, (Names{"m0.bin", "m1.bin", "m2.bin", "m3.bin", "m4.bin"}));
    // Compared as a plain truth value, since EXPECT_EQ would print megabytes of contents on a
    // mismatch; the names are checked above in readable form.
    EXPECT_TRUE(after == whole);
  }
}

// Only the temporary files of an earlier extraction go, and only from the
// folders that members are written into: names that merely look like them,
// folders and links of such a name, and the target of such a link stay.
TEST_F(RunUnzipTest, AnExtractionRemovesTheTemporariesThatAKilledOneLeft) {
  game().WriteFile("outside/keep.txt", "the link's target");
  const Files stays = {
      {".unzip-notes.txt", "notes"},
      {".unzip-12-x.part", "no number"},
      {".unzip--3.part", "no process"},
      {".unzip-1-2.part.old", "longer"},
      {"x.unzip-1-2.part", "prefixed"},
      {".UNZIP-1-2.PART", "other case"},
      {".unzip-3-4.part/inner.txt", "in a folder of that name"},
      {"untouched/.unzip-5-5.part", "in a folder nothing is written to"},
  };
  // "sub" receives no file itself and is merely on the way to "sub/deeper/x.txt", yet its stale
  // temporary must go too.
  const Files goes = {
      {".unzip-4242-7.part", "stale"},
      {".unzip-1-0.part", "stale"},
      {"sub/.unzip-99-3.part", "stale in a subfolder"},
      {"sub/deeper/.unzip-7-70.part", ""},
  };
  for (const Files* files : {&stays, &goes}) {
    for (const auto& [name, contents] : *files) game().WriteFile("temp/out/" + name, contents);
  }
  // This name fits the pattern exactly; it stays because it is a link and not a regular file.
  fs::create_symlink(game().Path("outside/keep.txt"), game().Path("temp/out/.unzip-5-6.part"));
  Python(R"(
with zipfile.ZipFile('paths.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('ok.txt', 'ok')
    z.writestr('sub/deeper/x.txt', 'x')
)");

  EXPECT_EQ(Unzip({"-o", "source/paths.zip", "-d", "temp/out"}), 0);
  EXPECT_EQ(Extracted(), (Names{"ok.txt", "sub/deeper/x.txt"}));
  // FilesBelow lists folders as well, so those holding the surviving files are added to them. The
  // names in `goes` are left out, and the comparison fails if one is still there.
  Files expected = stays;
  expected.insert({{".unzip-3-4.part", "<folder>"},
                   {"untouched", "<folder>"},
                   {".unzip-5-6.part", "-> " + game().Path("outside/keep.txt")},
                   {"ok.txt", "ok"},
                   {"sub", "<folder>"},
                   {"sub/deeper", "<folder>"},
                   {"sub/deeper/x.txt", "x"}});
  EXPECT_EQ(FilesBelow(game().Path("temp/out")), expected);
  EXPECT_EQ(game().ReadFile("outside/keep.txt"), "the link's target");
}

// The permission bits of what an extraction writes: those of the file it
// replaces, else those the archive records (at most 0755), else the
// system's default for a new file.
TEST_F(RunUnzipTest, ExtractedFilesTakeTheModeOfTheFileTheyReplaceOrOfTheArchive) {
  WriteSource({{"program", "#!/bin/sh\n"},
               {"setuid", "s"},
               {"private.txt", "p"},
               {"plain.txt", "a"},
               {"replaced", "new program"},
               {"over-link.txt", "l"},
               {"dos.txt", "d"}});
  // 04777 carries the setuid bit and write permission for all, both of which the limit of 0755
  // must remove. "replaced" gets a mode here that differs from the 0750 of the file it will
  // overwrite, to show which one wins.
  const std::pair<std::string, mode_t> source_modes[] = {
      {"program", 0755},  {"setuid", 04777},       {"private.txt", 0600}, {"plain.txt", 0644},
      {"replaced", 0644}, {"over-link.txt", 0644}, {"dos.txt", 0600}};
  for (const auto& [name, mode] : source_modes) {
    ASSERT_EQ(chmod(game().Path("source/" + name).c_str(), mode), 0) << name;
  }
  // "-k" stores names the DOS way, so dos.txt comes out as DOS.TXT, and the archive records no
  // Unix mode for it.
  InSource(
      "zip -q modes.zip program setuid private.txt plain.txt replaced over-link.txt && "
      "zip -q -k dos.zip dos.txt");
  game().WriteFile("temp/replaced", "old program");
  ASSERT_EQ(chmod(game().Path("temp/replaced").c_str(), 0750), 0);
  game().WriteFile("outside/target.txt", "the link's target");
  ASSERT_EQ(chmod(game().Path("outside/target.txt").c_str(), 0700), 0);
  fs::create_symlink(game().Path("outside/target.txt"), game().Path("temp/over-link.txt"));

  // A umask that takes bits the modes must keep.
  const mode_t mask = umask(077);
  const int code = Unzip({"-o", "-j", "source/modes.zip", "-d", "temp"});
  const int dos_code = Unzip({"-o", "-j", "source/dos.zip", "-d", "temp"});
  // The mask holds for the whole process, so it is put back before any check can end the test.
  umask(mask);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dos_code, 0);
  // Names only the second archive's member, because each run empties the list first.
  EXPECT_EQ(Extracted(), Names{"DOS.TXT"});

  const std::pair<std::string, mode_t> expected[] = {
      {"program", 0755},  {"setuid", 0755},        {"private.txt", 0600}, {"plain.txt", 0644},
      {"replaced", 0750}, {"over-link.txt", 0644}, {"DOS.TXT", 0600},
  };
  for (const auto& [name, mode] : expected) {
    struct stat info;
    // lstat looks at the name itself: a link left in place would fail the S_ISREG check instead of
    // passing for its target. The mask 07777 keeps the setuid bit in view, which 0777 would hide.
    ASSERT_EQ(lstat(game().Path("temp/" + name).c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    EXPECT_EQ(info.st_mode & 07777, mode) << name;
  }
  EXPECT_EQ(game().ReadFile("temp/replaced"), "new program");
  EXPECT_EQ(game().ReadFile("outside/target.txt"), "the link's target");
  struct stat target;
  ASSERT_EQ(stat(game().Path("outside/target.txt").c_str(), &target), 0);
  // Setting the mode through the link, rather than on the file that replaced it, would have
  // changed these bits.
  EXPECT_EQ(target.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace ravelin
