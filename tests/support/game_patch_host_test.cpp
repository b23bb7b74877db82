/*
 * Checks published patches from the outside: the tests publish into a temporary host folder, then
 * compare the manifest, checksum and archive found on disk with the record the publisher returned.
 * The fixture lays out an old and a new game for each of its tests. Members read back by
 * ReadArchive go on to PatchedOldGame, which runs the built patch library on a copy of the old
 * game, so comparing trees shows that the shipped patch bytes really turn one release into the
 * other. The talk table test needs no games and stands outside the fixture.
 */
#include "tests/support/game_patch_host.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "patchengine/md5.h"
#include "patchengine/patch_api.h"
#include "platform/dynamic_library.h"
#include "platform/zip_archive.h"
#include "tests/support/temp_folder.h"

namespace ravelin::test_support {
namespace {

// Equality covers name, method and contents, so comparing two vectors of these also checks the
// order of the members in the archive.
struct ArchivedMember {
  std::string name;
  uint16_t method = 0;
  std::string contents;
  bool operator==(const ArchivedMember&) const = default;
};

std::vector<ArchivedMember> ReadArchive(const std::string& path) {
  ZipArchive archive;
  Status opened = archive.Open(path);
  // Failures are recorded with EXPECT because the ASSERT macros return without a value and cannot
  // be used in a function that returns one.
  EXPECT_TRUE(opened.ok()) << opened.message();
  std::vector<ArchivedMember> read;
  for (size_t i = 0; i < archive.members().size(); ++i) {
    ArchivedMember member{archive.members()[i].name, archive.members()[i].method, ""};
    // The contents arrive through a callback and are appended, so the result is the same whether
    // they come in one piece or several.
    Status status = archive.ReadMember(i, [&](const void* bytes, size_t size) {
      member.contents.append(static_cast<const char*>(bytes), size);
      return Status();
    });
    EXPECT_TRUE(status.ok()) << status.message();
    read.push_back(member);
  }
  return read;
}

// Hashes the bytes read back from disk, so the tests hold the reported checksum against what a
// download would deliver.
std::string Md5OfFile(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  return patchengine::Md5Hex(patchengine::Md5Of(bytes.data(), bytes.size()));
}

// Applies the patch file `patch` to `folder` with the built patch library,
// loaded from the folder as the updater loads it; the library's result.
uint32_t ApplyWithLibrary(const std::string& folder, const std::string& patch) {
  const std::string library_path = folder + "/" + RAVELIN_PATCH_LIBRARY_NAME;
  // Without an overwrite option copy_file throws when the target exists, so `folder` must not
  // already hold a file of the library's name.
  std::filesystem::copy_file(RAVELIN_PATCH_LIBRARY, library_path);
  DynamicLibrary library;
  Status loaded = library.Load(library_path);
  EXPECT_TRUE(loaded.ok()) << loaded.message();
  auto apply = library.FindFunction<RTPatchApply32Function>("RTPatchApply32");
  // All bits set is not 0, so a library without the entry point fails the caller's check for a
  // zero result.
  if (apply == nullptr) return ~0u;
  // The quotes keep a path with spaces together: folder /tmp/g and patch /tmp/g/patch104.rtp give
  // "/tmp/g" "/tmp/g/patch104.rtp" -u, with a space at the end.
  std::string command_line = "\"" + folder + "\" \"" + patch + "\" -u ";
  uint32_t result = apply(command_line.c_str(), nullptr, 1);
  library.Unload();
  // The library goes away again before the caller reads the folder; left there, it would show up
  // as an extra file in the compared tree.
  std::filesystem::remove(library_path);
  return result;
}

class GamePatchHostTest : public ::testing::Test {
 protected:
  // The folders are declared below but already exist here, since members are constructed before
  // the constructor's body runs. Each test gets a fixture of its own, so no test sees another's
  // changes.
  GamePatchHostTest() { MakeGameVersions(old_game_.path(), new_game_.path()); }

  // The old game with `member` of the archive applied as a patch file.
  FileTree PatchedOldGame(const ArchivedMember& member) {
    // Works on a copy, so old_game_ stays as it was made and a test can still read it to build its
    // expectations.
    TempFolder game;
    WriteTree(game.path(), ReadTree(old_game_.path()));
    const std::string patch = game.Path(member.name);
    WriteWholeFile(patch, member.contents);
    EXPECT_EQ(ApplyWithLibrary(game.path(), patch), 0u);
    // The patch file lies inside the game folder, so it must go before the tree is read, or it
    // would count as a file of the patched game.
    std::filesystem::remove(patch);
    return ReadTree(game.path());
  }

  TempFolder old_game_, new_game_, host_;
};

TEST_F(GamePatchHostTest, PublishesTheManifestTheArchiveAndItsChecksum) {
  // Default options: versions 1.03 and 1.04 lose their dot in file names ("from103_to104",
  // "patch104.rtp") but keep it in the manifest text.
  PublishedPatch published = PublishGamePatch(old_game_.path(), new_game_.path(), host_.path());

  EXPECT_EQ(published.archive_name, "xq_pc_english_from103_to104.zip");
  EXPECT_EQ(published.archive_path, host_.Path("patches/xq_pc_english_from103_to104.zip"));
  EXPECT_EQ(published.manifest_path, host_.Path("zarnoth/xq_pc_english.txt"));
  EXPECT_EQ(host_.ReadFile("zarnoth/xq_pc_english.txt"),
            "LatestGameVersion=1.04\r\nsite=http://127.0.0.1/patches\r\n");
  EXPECT_EQ(published.checksum, Md5OfFile(published.archive_path));
  EXPECT_EQ(host_.ReadFile("zarnoth/xq_pc_english_from103_to104.md5"), published.checksum + "\r\n");

  std::vector<ArchivedMember> members = ReadArchive(published.archive_path);
  // ASSERT ends the test here on a wrong count, because members[0] below would otherwise read past
  // an empty vector.
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "patch104.rtp");
  EXPECT_EQ(members[0].method, kZipMethodStored);
  EXPECT_EQ(PatchedOldGame(members[0]), ReadTree(new_game_.path()));
  EXPECT_TRUE(published.placed_members.empty());
}

TEST_F(GamePatchHostTest, ShipsPlainFilesControlFilesAndExtrasOnEverySiteOfTheHost) {
  GamePatchOptions options;
  options.edition = "x13";
  options.language = "server";
  options.sites = {"http://10.9.9.9/patches", "ftp://127.0.0.1/mirror/", "http://127.0.0.1",
                   "127.0.0.1/patches/zarnoth"};
  options.patch_file_name = "zarnoth.rtp";
  options.plain_files = {"credits.txt", "readme.txt"};
  options.notes = "Patch notes\r\n";
  options.iniupdate = "zarnoth.ini,Game Options,Motd,Hello\r\n";
  options.shortcut = "[Shortcut]\r\nLinkTo=zarnoth.exe\r\n";
  options.extra_members = {{"data", "not a folder", false}};
  PublishedPatch published =
      PublishGamePatch(old_game_.path(), new_game_.path(), host_.path(), options);

  const std::string name = "xq_x13_server_from103_to104.zip";
  EXPECT_EQ(published.archive_paths,
            (std::vector<std::string>{host_.Path("mirror/" + name), host_.Path(name),
                                      host_.Path("patches/zarnoth/" + name)}));
  for (const std::string& copy : published.archive_paths) {
    // One checksum file serves every site, so the copies must be identical byte for byte.
    EXPECT_EQ(ReadWholeFile(copy), ReadWholeFile(published.archive_path)) << copy;
  }
  EXPECT_EQ(host_.ReadFile("zarnoth/xq_x13_server.txt"),
            "LatestGameVersion=1.04\r\nsite=http://10.9.9.9/patches\r\n"
            "site=ftp://127.0.0.1/mirror/\r\nsite=http://127.0.0.1\r\n"
            "site=127.0.0.1/patches/zarnoth\r\n");
  EXPECT_EQ(host_.ReadFile("zarnoth/xq_x13_server_from103_to104.md5"), published.checksum + "\r\n");

  std::vector<ArchivedMember> members = ReadArchive(published.archive_path);
  // One patch file, two plain files, three control files and one extra make 7.
  ASSERT_EQ(members.size(), 7u);
  EXPECT_EQ(members[0].name, "zarnoth.rtp");
  EXPECT_EQ(members[0].method, kZipMethodStored);
  const FileTree new_tree = ReadTree(new_game_.path());
  const std::vector<ArchivedMember> others(members.begin() + 1, members.end());
  // The order is fixed: plain files as listed in the options, then notes, iniupdate and shortcut,
  // then the extras. Only the patch file ahead of them is stored uncompressed.
  EXPECT_EQ(others, (std::vector<ArchivedMember>{
                        {"credits.txt", kZipMethodDeflate, new_tree.at("credits.txt")},
                        {"readme.txt", kZipMethodDeflate, new_tree.at("readme.txt")},
                        {"patch.txt", kZipMethodDeflate, "Patch notes\r\n"},
                        {"iniupdate.txt", kZipMethodDeflate, *options.iniupdate},
                        {"shortcut.txt", kZipMethodDeflate, *options.shortcut},
                        {"data", kZipMethodDeflate, "not a folder"},
                    }));
  EXPECT_EQ(published.member_names,
            (std::vector<std::string>{"zarnoth.rtp", "credits.txt", "readme.txt", "patch.txt",
                                      "iniupdate.txt", "shortcut.txt", "data"}));

  // The patch file leaves the plain files to the placement.
  FileTree expected = new_tree;
  // The old game has no credits.txt, so patching alone must not create it, while readme.txt exists
  // in both releases and must keep its old contents.
  expected.erase("credits.txt");
  expected["readme.txt"] = ReadTree(old_game_.path()).at("readme.txt");
  EXPECT_EQ(PatchedOldGame(members[0]), expected);
  // Four of the seven members are expected here: the patch file, iniupdate.txt and shortcut.txt
  // are left out of the placed ones.
  EXPECT_EQ(published.placed_members, (FileTree{{"credits.txt", new_tree.at("credits.txt")},
                                                {"readme.txt", new_tree.at("readme.txt")},
                                                {"patch.txt", "Patch notes\r\n"},
                                                {"data", "not a folder"}}));
}

TEST_F(GamePatchHostTest, RefusesAPlainFileTheNewGameLacks) {
  GamePatchOptions options;
  options.plain_files = {"data/new.bif"};
  EXPECT_THROW(PublishGamePatch(old_game_.path(), new_game_.path(), host_.path(), options),
               std::logic_error);
  // Assigned rather than appended, so the second call fails on this name alone and not on the one
  // before.
  options.plain_files = {"missing.txt"};
  EXPECT_THROW(PublishGamePatch(old_game_.path(), new_game_.path(), host_.path(), options),
               std::logic_error);
}

TEST(PublishTalkTableTest, ArchiveAndChecksumBesideTheManifests) {
  // The language word is lowercased in file names, "French" giving "french_dialog". The archive
  // lies in the manifest folder itself, not in a site's folder as the game patch does.
  TempFolder host;
  PublishedTalkTable published =
      PublishTalkTable(host.path(), "French", {{"dialog.tlk", "TLK V3.0 french"}});
  EXPECT_EQ(published.archive_path, host.Path("zarnoth/french_dialog.zip"));
  EXPECT_EQ(published.checksum_path, host.Path("zarnoth/french_dialog.md5"));
  EXPECT_EQ(published.checksum, Md5OfFile(published.archive_path));
  EXPECT_EQ(host.ReadFile("zarnoth/french_dialog.md5"), published.checksum + "\r\n");
  EXPECT_EQ(ReadArchive(published.archive_path),
            (std::vector<ArchivedMember>{{"dialog.tlk", kZipMethodDeflate, "TLK V3.0 french"}}));
}

}  // namespace
}  // namespace ravelin::test_support
