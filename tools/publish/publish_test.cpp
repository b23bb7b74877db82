// The publisher's side of a patch host: what ravelin-publish writes from game
// releases, read back with the updater's own readers, and what it leaves
// alone when it refuses or fails.
#include "tools/publish/publish.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "checksum/file_checksum.h"
#include "checksum/publisher_signature.h"
#include "content/content_manifest.h"
#include "install/game_version.h"
#include "manifest/autopatcher_manifest.h"
#include "manifest/game_manifest.h"
#include "manifest/manifest_syntax.h"
#include "patchengine/patch_applier.h"
#include "platform/lz_expand.h"
#include "platform/zip_archive.h"
#include "tests/support/game_folder.h"
#include "tests/support/game_patch_host.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/pe_writer.h"
#include "tests/support/read_only_mount.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiny_disk.h"
#include "tests/support/whole_file.h"

namespace ravelin::publish {
namespace {

namespace fs = std::filesystem;
using test_support::FileTree;
using test_support::TempFolder;

// Every entry under `folder` by relative name: "folder", "link to T" or the
// file's bytes, so that two snapshots are equal only when nothing changed.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  // recursive_directory_iterator does not descend into links to folders unless asked, so a linked
  // folder adds a single entry and a link that leads back up cannot make the walk loop.
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).generic_string();
    // The link test has to come first: is_directory and the file read both follow links, so a link
    // to a folder would be recorded as "folder", and swapping a file for a link to equal bytes
    // would go unnoticed.
    if (entry.is_symlink()) {
      entries[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "folder";
    } else {
      entries[name] = test_support::ReadWholeFile(entry.path().string());
    }
  }
  return entries;
}

// EXPECT is used here because the fatal ASSERT macros return from the function without a value and
// so do not compile in one that returns a string. A return of 1 from ComputeFileChecksum counts as
// success; the path is printed for other results.
std::string Md5Of(const std::string& path) {
  std::string checksum;
  EXPECT_EQ(ComputeFileChecksum(path, checksum), 1) << path;
  return checksum;
}

// The archive's members by name, with their bytes, in order.
std::vector<std::pair<std::string, std::string>> Members(const std::string& path,
                                                         std::vector<uint16_t>* methods = nullptr) {
  // Opens the archive with the updater's own ZipArchive and joins the chunks the callback
  // receives, since a member may arrive in several pieces. If `methods` is given, it gets one
  // compression method per member, at the same index as in the returned list. It is appended to,
  // not cleared, so pass an empty vector.
  ZipArchive archive;
  Status opened = archive.Open(path);
  EXPECT_TRUE(opened.ok()) << path << ": " << opened.message();
  std::vector<std::pair<std::string, std::string>> members;
  for (size_t i = 0; i < archive.members().size(); ++i) {
    std::string bytes;
    Status read = archive.ReadMember(i, [&](const void* data, size_t size) {
      bytes.append(static_cast<const char*>(data), size);
      return Status();
    });
    EXPECT_TRUE(read.ok()) << read.message();
    members.emplace_back(archive.members()[i].name, bytes);
    if (methods) methods->push_back(archive.members()[i].method);
  }
  return members;
}

// The manifest's value of `key`, as the updater reads the manifest.
std::string ValueOf(const std::string& manifest, const std::string& key) {
  // The text is lowercased before the search, so `key` has to be given in lower case, and letters
  // in the returned value come back in lower case too. The result of the lookup is not tested
  // here; callers compare the value instead.
  std::string value;
  GetManifestValue(LowerCaseManifest(manifest), key, value);
  return value;
}

// Each name is followed by one space, the last one included, so expected strings end in a space,
// as in "dialog.tlk ". The archive order is kept, which lets one comparison check both the names
// and their order.
std::string NameList(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string names;
  for (const auto& [name, bytes] : members) names += name + " ";
  return names;
}

// Two releases of the small test game (MakeGameVersions: 1.03.51 and
// 1.04.51) and an empty host.
class PublishTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so a test may change or even delete old_ and
  // new_ without touching the releases another test sees.
  void SetUp() override { test_support::MakeGameVersions(old_.path(), new_.path()); }

  // The base options that the tests vary: one older release, one site, and a note callback that
  // appends to notes_. The callback holds `this`, so the options must not outlive the fixture, and
  // notes of several runs in one test gather in the same vector.
  PublishOptions Options() const {
    PublishOptions options;
    options.host = host_.path();
    options.newest = new_.path();
    options.older = {old_.path()};
    options.sites = {"http://127.0.0.1/patches"};
    options.check_library = RAVELIN_PATCH_LIBRARY;
    options.note = [this](std::string_view line) { notes_.emplace_back(line); };
    return options;
  }

  // Applies the archive's patch file and places its other members as the
  // updater does, to a copy of `old_folder`; returns the copy's files.
  FileTree AppliedTo(const std::string& old_folder, const std::string& archive) {
    // The patch is applied to a copy, so the old release stays as it was and can be published
    // from, or patched, again. The patch file itself is written to a second folder so that it does
    // not appear in the returned tree.
    TempFolder game, temp;
    fs::copy(old_folder, game.path(), fs::copy_options::recursive);
    auto members = Members(archive);
    EXPECT_FALSE(members.empty());
    // The other steps rely on the patch file being the first member: it is taken by index 0, and
    // the loop below treats the members from index 1 on as files to place whole.
    EXPECT_TRUE(members[0].first.ends_with(".rtp")) << NameList(members);
    test_support::WriteWholeFile(temp.Path("patch.rtp"), members[0].second);
    patchengine::QuietObserver observer;
    EXPECT_EQ(patchengine::ApplyPatchFile(game.path(), temp.Path("patch.rtp"), observer),
              patchengine::ApplyResult::kApplied)
        << observer.error;
    // Placed after the patch has been applied, so a whole file replaces whatever the old release
    // had under that name. The members carry bare file names and therefore land at the top of the
    // game folder.
    for (size_t i = 1; i < members.size(); ++i) game.WriteFile(members[i].first, members[i].second);
    return test_support::ReadTree(game.path());
  }

  // old_ and new_ are the two releases, host_ receives what is published, and work_ holds a test's
  // own inputs such as notes, keys and content, kept apart so that they enter neither a patch nor
  // a host snapshot.
  TempFolder old_, new_, host_, work_;
  // Mutable because Options() is const while the callback it builds adds lines here.
  mutable std::vector<std::string> notes_;
};

// Follows the updater's path: the game manifest gives the version, the version gives the archive
// name, the checksum file vouches for the archive, and the archive turns the old release into the
// new one. Each name is built with the functions the updater's side uses and also compared with
// its literal text, so a change of both sides together is noticed as well.
TEST_F(PublishTest, WritesWhatTheUpdaterReadsForTheGamePatch) {
  PublishOptions options = Options();
  options.plain = {"credits.txt"};
  work_.WriteFile("notes.txt", "What is new in 1.04.\r\n");
  options.notes = work_.Path("notes.txt");
  PublishResult result = Publish(options);
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);

  std::string old_version, new_version;
  // ReadReleaseVersion returns its error text, so an empty string means success and the version is
  // in the second argument.
  ASSERT_EQ(ReadReleaseVersion(old_.path(), old_version), "");
  ASSERT_EQ(ReadReleaseVersion(new_.path(), new_version), "");
  EXPECT_EQ(old_version, "1.03.51");
  EXPECT_EQ(new_version, "1.04.51");

  const std::string manifest = host_.ReadFile("zarnoth/" + GameManifestFileName("pc", "english"));
  EXPECT_EQ(manifest, "LatestGameVersion = 1.04.51\r\nsite = http://127.0.0.1/patches\r\n");
  // The value is read back through the updater's parser as well, because equal text alone would
  // not show that the parser accepts the CRLF line ends and the spaces around "=".
  EXPECT_EQ(ValueOf(manifest, "latestgameversion"), new_version);

  // VersionDigits drops the dots, so 1.03.51 becomes 10351 and 1.04.51 becomes 10451. The target
  // digits come from the manifest just read, not from new_version, because that is what an updater
  // has at hand.
  const std::string archive_name =
      PatchArchiveName("pc", "english", VersionDigits(old_version),
                       VersionDigits(ValueOf(manifest, "latestgameversion")));
  EXPECT_EQ(archive_name, "xq_pc_english_from10351_to10451.zip");
  const std::string archive = host_.Path("patches/" + archive_name);
  // The checksum file holds the MD5 of the whole zip followed by CRLF and nothing else.
  EXPECT_EQ(host_.ReadFile("zarnoth/" + ChecksumFileName(archive_name)), Md5Of(archive) + "\r\n");

  std::vector<uint16_t> methods;
  auto members = Members(archive, &methods);
  // The order is part of the expectation: first the patch file, named after the target version,
  // then the plain file, then the notes, which are shipped under the name patch.txt whatever their
  // source file was called.
  ASSERT_EQ(NameList(members), "patch10451.rtp credits.txt patch.txt ");
  // The methods line up with the names above: the patch file is stored as it is, while the plain
  // file and the notes are deflated.
  EXPECT_EQ(methods,
            (std::vector<uint16_t>{kZipMethodStored, kZipMethodDeflate, kZipMethodDeflate}));
  // The plain file comes whole, and the patch file leaves it alone.
  EXPECT_EQ(members[1].second, new_.ReadFile("credits.txt"));
  FileTree expected = test_support::ReadTree(new_.path());
  // The new release has no patch.txt of its own; it comes from the notes. The expected tree is
  // therefore the new release plus this one file, and a stray file or one left over from the old
  // release would break the equality.
  expected["patch.txt"] = "What is new in 1.04.\r\n";
  EXPECT_EQ(AppliedTo(old_.path(), archive), expected);

  // No staging folder stays, and the content step finds an empty manifest.
  for (const auto& entry : fs::directory_iterator(host_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".ravelin-publish-"));
  }
  // Without a content description the manifest still exists, with its six section headings and no
  // entries. The exact text is checked and then parsed, to show that the reader takes the headings
  // alone as zero packages.
  const std::string content =
      host_.ReadFile("zarnoth/" + OptionalContentManifestName("pc", "English"));
  EXPECT_EQ(content, "[Key Files]\r\n[MD5]\r\n[Package Name]\r\n[URL]\r\n[Size]\r\n[Time]\r\n");
  std::vector<OptionalPackage> packages;
  ParseOptionalContentManifest(content, "[Key Files]", "file", packages);
  EXPECT_TRUE(packages.empty());
  // Notes are for unusual cases, such as an older release that needs no archive; an ordinary run
  // leaves none.
  EXPECT_TRUE(notes_.empty());
}

// Two editions, two languages and two older releases give eight archives. Each one leads straight
// from its older release to the newest, so a player on the oldest release needs one archive and
// not a chain of them.
TEST_F(PublishTest, OneCumulativeArchivePerOlderReleaseForEveryEditionAndLanguage) {
  TempFolder oldest;
  test_support::GameFolderOptions at_102;
  // This version appears as 10251 in the archive names below.
  at_102.version = {1, 0, 2, 0};
  test_support::MakeGameFolder(oldest.path(), at_102);
  // Gives the oldest release a models file of its own, so a patch built for one older release
  // would not fit the other.
  oldest.WriteFile("data/models.bif", "the first models");
  PublishOptions options = Options();
  options.older.push_back(oldest.path());
  options.editions = {"pc", "x1"};
  // "German" is given with a capital, while the loop below looks for its files under "german": the
  // case of the option must not reach the file names.
  options.languages = {"english", "German"};
  // The path of a site's URL decides the folder on the host. The first and third share the path
  // "patches" and so one folder; the second has the path "mirror/zarnoth" and gets its own copy.
  // An ftp site is treated like an http one.
  options.sites = {"http://127.0.0.1/patches", "ftp://127.0.0.1/mirror/zarnoth",
                   "http://mirror.example.org/patches"};
  PublishResult result = Publish(options);
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);

  const FileTree newest = test_support::ReadTree(new_.path());
  for (const std::string edition : {"pc", "x1"}) {
    for (const std::string language : {"english", "german"}) {
      const std::string manifest =
          host_.ReadFile("zarnoth/" + GameManifestFileName(edition, language));
      // The sites stand in the order they were given, and the manifest is the same for each
      // edition and language; the differences lie in the file names.
      EXPECT_EQ(
          manifest,
          "LatestGameVersion = 1.04.51\r\nsite = http://127.0.0.1/patches\r\n"
          "site = ftp://127.0.0.1/mirror/zarnoth\r\nsite = http://mirror.example.org/patches\r\n");
      // The first element spells out std::pair so that the element type can be deduced; the second
      // can then be a bare braced list.
      for (const auto& [folder, digits] :
           {std::pair{oldest.path(), "10251"}, {old_.path(), "10351"}}) {
        const std::string name = PatchArchiveName(edition, language, digits, "10451");
        const std::string archive = host_.Path("patches/" + name);
        ASSERT_TRUE(fs::exists(archive)) << name;
        // The copy for the second site has to match the first byte for byte, since one checksum
        // file in zarnoth serves both.
        EXPECT_EQ(host_.ReadFile("mirror/zarnoth/" + name), host_.ReadFile("patches/" + name));
        EXPECT_EQ(host_.ReadFile("zarnoth/" + ChecksumFileName(name)), Md5Of(archive) + "\r\n");
        // The whole tree is compared, so a file that this older release has and the newest lacks
        // must have been removed by the patch.
        EXPECT_EQ(AppliedTo(folder, archive), newest) << name;
      }
    }
  }
}

TEST_F(PublishTest, AnOlderReleaseWithTheNewFilesGetsNoArchiveAndANote) {
  TempFolder same;
  fs::copy(new_.path(), same.path(), fs::copy_options::recursive);
  PublishOptions options = Options();
  // Replaces the usual older release, so the run has no other one that would need an archive.
  options.older = {same.path()};
  PublishResult result = Publish(options);
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);
  // The full vector is compared, so this must be the run's single note. The run still succeeds: an
  // older release without differences is reported, not refused.
  EXPECT_EQ(notes_,
            std::vector<std::string>{same.path() + " holds the same files as " + new_.path() +
                                     " (1.04.51): no archive for it; players of it are "
                                     "up to date"});
  // The manifest still announces the version and the site, because other players' updaters ask for
  // it whether or not this run made an archive.
  EXPECT_EQ(host_.ReadFile("zarnoth/xq_pc_english.txt"),
            "LatestGameVersion = 1.04.51\r\nsite = http://127.0.0.1/patches\r\n");
  // The folder for archives is not created when no archive goes into it.
  EXPECT_FALSE(fs::exists(host_.Path("patches")));
}

TEST_F(PublishTest, FollowsLinksInsideTheGameFolderAsTheFilesTheyPointTo) {
  // A relative target is resolved from the folder that holds the link, so this points to
  // data/textures.bif. The folder link in the next line uses a full path instead; both lead to
  // places inside the new release, which is what makes them acceptable.
  fs::create_symlink("textures.bif", new_.Path("data/alias.bif"));
  fs::create_directory_symlink(new_.Path("maps"), new_.Path("areas"));
  PublishResult result = Publish(Options());
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);
  // The old release has neither link, so what stands under the two linked names after patching
  // must have come out of the archive.
  FileTree applied =
      AppliedTo(old_.path(), host_.Path("patches/xq_pc_english_from10351_to10451.zip"));
  EXPECT_EQ(applied["data/alias.bif"], new_.ReadFile("data/textures.bif"));
  EXPECT_EQ(applied["areas/start.are"], new_.ReadFile("maps/start.are"));
  // The real folder must arrive too: being reached twice, once by its own name and once through
  // the link, must not make the publisher leave one of them out.
  EXPECT_EQ(applied["maps/start.are"], new_.ReadFile("maps/start.are"));
}

// The patch builder reads the game folders themselves when nothing is left
// out; a host inside NEW stays out of the patch files, though the first
// archive is staged there when the second patch is built (the apply check
// would find the host in NEW, and is skipped).
TEST_F(PublishTest, AHostInsideTheNewReleaseStaysOutOfItsPatches) {
  TempFolder oldest;
  test_support::GameFolderOptions at_102;
  at_102.version = {1, 0, 2, 0};
  test_support::MakeGameFolder(oldest.path(), at_102);
  // Read before publishing, because afterwards the new release contains the host folder. This is
  // the tree both patches have to produce, with nothing of "host" in it.
  const FileTree released = test_support::ReadTree(new_.path());
  PublishOptions options = Options();
  options.host = new_.Path("host");
  options.older.push_back(oldest.path());
  options.apply_check = false;
  PublishResult result = Publish(options);
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);
  EXPECT_EQ(AppliedTo(old_.path(), new_.Path("host/patches/xq_pc_english_from10351_to10451.zip")),
            released);
  EXPECT_EQ(AppliedTo(oldest.path(), new_.Path("host/patches/xq_pc_english_from10251_to10451.zip")),
            released);
}

// Publishes the same pair twice onto one host, first with the default window and then with a tiny
// one, and compares the sizes of the patch files. The archive name stays the same, so the second
// run replaces the first archive.
TEST_F(PublishTest, FilesLargerThanTheDeltaWindowAreSentWhole) {
  PublishResult result = Publish(Options());
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);
  const std::string archive = host_.Path("patches/xq_pc_english_from10351_to10451.zip");
  // Measures the patch file alone, member 0, and not the zip around it.
  const size_t with_deltas = Members(archive)[0].second.size();

  PublishOptions options = Options();
  // The number is an exponent of two: 10 means a window of 1024 bytes and is the smallest value
  // the program accepts. The 96 KiB models file lies far above it.
  options.window_log = 10;
  result = Publish(options);
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);
  // The scattered edits of the 96 KiB models come whole now.
  EXPECT_GT(Members(archive)[0].second.size(), with_deltas + 32 * 1024);
  // The window changes the size of the patch and not its result: the patched copy still equals the
  // new release.
  EXPECT_EQ(AppliedTo(old_.path(), archive), test_support::ReadTree(new_.path()));
}

TEST_F(PublishTest, AServerReleaseIsPublishedForTheServerWithItsPrivateBuild) {
  TempFolder old_server, new_server;
  test_support::GameFolderOptions server;
  server.kind = test_support::GameKind::kServerOnly;
  // The same number builds the talk table below, which is offered as "German"; the game folder and
  // the table have to agree on the language.
  server.language = 2;
  test_support::MakeGameVersions(old_server.path(), new_server.path(), server);
  work_.WriteFile("dialog.tlk", test_support::TalkTable(2));
  PublishOptions options = Options();
  options.older = {old_server.path()};
  options.newest = new_server.path();
  // The talk table's language is written "German" here and appears in lower case in the names of
  // the published files.
  options.talk_tables = {{"German", work_.Path("dialog.tlk")}};
  PublishResult result = Publish(options);
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);

  // The server manifest has no language in its name and gives the bare number 104 instead of
  // 1.04.51. The archive name below uses the same kind of number, from 103 to 104.
  EXPECT_EQ(host_.ReadFile("zarnoth/xq_pc_server.txt"),
            "LatestGameVersion = 104\r\nsite = http://127.0.0.1/patches\r\n");
  EXPECT_TRUE(fs::exists(host_.Path("patches/xq_pc_server_from103_to104.zip")));
  // The content step asks with the talk table's language.
  EXPECT_TRUE(fs::exists(host_.Path("zarnoth/xq_pc_german_optional_content.txt")));
  auto members = Members(host_.Path("zarnoth/german_dialog.zip"));
  // Inside the zip the file has its plain name dialog.tlk; the language shows in the name of the
  // zip alone.
  ASSERT_EQ(NameList(members), "dialog.tlk ");
  EXPECT_EQ(members[0].second, test_support::TalkTable(2));
  // The checksum is that of the zip as downloaded, not of the talk table in it.
  EXPECT_EQ(host_.ReadFile("zarnoth/german_dialog.md5"),
            Md5Of(host_.Path("zarnoth/german_dialog.zip")) + "\r\n");
}

// Two runs onto one host: the first publishes the updater's three pieces, the second a
// configuration file alone. The second must add its keys to the autopatcher manifest without
// losing those of the first.
TEST_F(PublishTest, TheUpdatersPiecesAndTheirManifestKeepWhatARunDoesNotGive) {
  work_.WriteFile("ravelin.exe", test_support::MakeVersionedExecutable(
                                     test_support::GameVersionInfo({1, 0, 9, 0}, "")));
  work_.WriteFile("kestrel.exe", test_support::MakeVersionedExecutable(
                                     test_support::GameVersionInfo({1, 0, 2, 0}, "")));
  work_.WriteFile("Patchw32.dll", test_support::BinaryLike(5000, 9));
  PublishOptions options = Options();
  // No older release means no patch archive, so the runs in this test deal with the updater's
  // files and the manifests.
  options.older.clear();
  options.updater = work_.Path("ravelin.exe");
  options.stub = work_.Path("kestrel.exe");
  options.library = work_.Path("Patchw32.dll");
  PublishResult result = Publish(options);
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);

  const std::string manifest = host_.ReadFile("zarnoth/xq_pc_autopatch.txt");
  AutopatcherInfo info = ReadAutopatcherManifest(LowerCaseManifest(manifest), "english");
  std::string updater_version, stub_version;
  // The expected versions are read from the executables' own version resources, because that is
  // where a running updater finds its version to compare.
  GetFileVersionText(options.updater, updater_version);
  GetFileVersionText(options.stub, stub_version);
  EXPECT_EQ(info.latest_autopatcher_version, updater_version);
  EXPECT_EQ(info.latest_stub_version, stub_version);
  // Each piece has the checksum of its compressed form in the manifest, as it is downloaded. The
  // library has a second one, of the file after expansion, checked below against the original.
  EXPECT_EQ(info.updater_archive_checksum, Md5Of(host_.Path("zarnoth/ravelin.ne_")));
  EXPECT_EQ(info.stub_archive_checksum, Md5Of(host_.Path("zarnoth/kestrel.ex_")));
  EXPECT_EQ(info.patch_library_archive_checksum, Md5Of(host_.Path("zarnoth/patchw32.dl_")));
  EXPECT_EQ(info.patch_library_checksum, Md5Of(options.library));
  // Pairs each published name with its source. The library is given as "Patchw32.dll" and
  // published in lower case, so the names on the host do not depend on how the input file is
  // written.
  for (const auto& [piece, original] : {std::pair{"ravelin.ne_", "ravelin.exe"},
                                        {"kestrel.ex_", "kestrel.exe"},
                                        {"patchw32.dl_", "Patchw32.dll"}}) {
    const std::string expanded = work_.Path(std::string(original) + ".expanded");
    // LzExpandFile reports success with a value above zero, so zero or a negative result fails
    // here, before the contents are compared.
    EXPECT_GT(LzExpandFile(host_.Path(std::string("zarnoth/") + piece), expanded), 0) << piece;
    EXPECT_EQ(test_support::ReadWholeFile(expanded), work_.ReadFile(original)) << piece;
  }

  // A later run with only the configuration keeps the pieces' keys.
  work_.WriteFile("updaterconfig.txt", "[Links]\r\nConfigVersion = 1.2\r\nhome=x\r\n");
  // Only the configuration is given this time; the updater, stub and library options stay empty,
  // which has to mean "keep what the host has" and not "remove it".
  PublishOptions config = Options();
  config.older.clear();
  config.configs = {{"english", work_.Path("updaterconfig.txt")}};
  result = Publish(config);
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);
  const std::string second = host_.ReadFile("zarnoth/xq_pc_autopatch.txt");
  AutopatcherInfo after = ReadAutopatcherManifest(LowerCaseManifest(second), "english");
  EXPECT_EQ(after.config_version, "1.2");
  // The file name carries the configuration's own version without its dot, so 1.2 becomes
  // config12. The contents are published unchanged, neither compressed nor rewritten.
  EXPECT_EQ(host_.ReadFile("zarnoth/xq_pc_english_config12.txt"),
            work_.ReadFile("updaterconfig.txt"));
  EXPECT_EQ(after.config_checksum, Md5Of(host_.Path("zarnoth/xq_pc_english_config12.txt")));
  // Turns the first run's record into the expected one by changing the two configuration fields.
  // Comparing the whole struct then shows that each other field came through the second run
  // unchanged.
  info.config_version = after.config_version;
  info.config_checksum = after.config_checksum;
  EXPECT_EQ(after, info);
  // The earlier text stays byte for byte and the new keys follow it, so the second run extends the
  // manifest instead of writing it afresh in some other order.
  EXPECT_TRUE(second.starts_with(manifest)) << second;
}

TEST_F(PublishTest, AnAutopatcherManifestNamingNothingWhenTheHostHasNone) {
  PublishOptions options = Options();
  options.older.clear();
  ASSERT_TRUE(Publish(options).ok());
  // The bare section heading is enough: the next line shows that the reader turns it into a
  // default AutopatcherInfo, so an updater finds no newer version of itself in it.
  EXPECT_EQ(host_.ReadFile("zarnoth/xq_pc_autopatch.txt"), "[Autopatcher]\r\n");
  EXPECT_EQ(ReadAutopatcherManifest("[autopatcher]\r\n", "english"), AutopatcherInfo());
}

// Covers both ways to describe a package: the first gives its size and time as text, the second
// leaves them out and has them worked out from its archive. The checksums, the archive and the
// order of the offer are then read back from the host.
TEST_F(PublishTest, OptionalContentFromItsDescription) {
  work_.WriteFile("content/harbour/modules/harbour.mod", "the harbour module");
  work_.WriteFile("content/harbour/hak/harbour.hak", test_support::BinaryLike(3000, 4));
  work_.WriteFile("content/guide/docs/guide.htm", "<p>A guide</p>");
  work_.WriteFile("content/packages.txt",
                  "# offered in this order\n"
                  "[The Harbour]\n"
                  "folder = harbour\n"
                  "key file = harbour.mod\n"
                  "url = https://example.org/harbour   # its page\n"
                  "size = 1.2 MB\n"
                  "time = 3 minutes\n"
                  "\n"
                  "[A Guide]\n"
                  "folder = guide\n"
                  "key file = guide.htm\n"
                  "url = http://example.org/guide\n");
  PublishOptions options = Options();
  options.older.clear();
  // The "folder" values are resolved from the folder of this description, so "harbour" means
  // content/harbour, whatever the current directory is.
  options.content = work_.Path("content/packages.txt");
  PublishResult result = Publish(options);
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);

  const std::string manifest =
      host_.ReadFile("zarnoth/" + OptionalContentManifestName("pc", "English"));
  std::vector<OptionalPackage> packages;
  ParseOptionalContentManifest(manifest, "[Key Files]", "file", packages);
  // The guide's archive takes under a second at 56 kbit/s: one second, said
  // in the singular.
  ASSERT_LT(fs::file_size(host_.Path("zarnoth/guide.zip")), 7000u);
  // The packages keep the order of the description and are not sorted by title. The checksum is
  // that of the key file itself and not of the zip. The guide's page has 14 bytes, and its small
  // archive is announced as "1 KB" and not as zero. The remark after the harbour's url is dropped.
  EXPECT_EQ(packages, (std::vector<OptionalPackage>{
                          {"harbour.mod", Md5Of(work_.Path("content/harbour/modules/harbour.mod")),
                           "The Harbour", "https://example.org/harbour", "1.2 MB", "3 minutes"},
                          {"guide.htm", Md5Of(work_.Path("content/guide/docs/guide.htm")),
                           "A Guide", "http://example.org/guide", "1 KB", "1 second"}}));
  // The archive is named after the key file with its ending replaced, harbour.mod giving
  // harbour.zip. It holds the whole package folder, with names relative to that folder and in
  // sorted order.
  auto members = Members(host_.Path("zarnoth/" + PackageArchiveName("harbour.mod")));
  EXPECT_EQ(NameList(members), "hak/harbour.hak modules/harbour.mod ");
  EXPECT_EQ(host_.ReadFile("zarnoth/" + PackageChecksumName("harbour.mod")),
            Md5Of(host_.Path("zarnoth/harbour.zip")) + "\r\n");

  // A run without content keeps the host's manifest.
  ASSERT_TRUE(Publish(Options()).ok());
  EXPECT_EQ(host_.ReadFile("zarnoth/xq_pc_english_optional_content.txt"), manifest);
}

// Feeds texts straight to the parser, which returns its error or an empty string. Nothing has to
// exist on disk: "/base" merely goes in front of the folder names. Syntax errors name the line,
// while errors about a whole package name the package. In the last case a.mod and a.hak differ,
// but both would be packed as a.zip, so one would overwrite the other.
TEST(ContentDescriptionTest, RefusesWhatTheOfferCannotShow) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"folder = a\n", "line 1: a value before the first \"[name]\""},
      {"[A]\nfolder = a\ncolour = red\n", "line 3: unknown key \"colour\""},
      {"[A]\nfolder\n", "line 2: expected \"key = value\""},
      {"[A]\nkey file = a.mod\nurl = http://x\n", "the package \"A\" has no folder"},
      {"[A]\nfolder = a\nurl = http://x\n", "the package \"A\" has no key file"},
      {"[A]\nfolder = a\nkey file = a.mod\nurl = file:///etc\n",
       "the package \"A\" needs a url starting with http:// or https://"},
      {"[A]\nfolder = a\nkey file = ../a.mod\nurl = http://x\n",
       "the package \"A\" has a key file that is no file name with an ending: ../a.mod"},
      {"[A]\nfolder = a\nkey file = a.mod\nurl = http://x\n[B]\nfolder = b\nkey file = a.hak\n"
       "url = http://x\n",
       "two packages share the archive a.zip"},
  };
  for (const auto& each : cases) {
    // A new vector for each case, so packages read before an error cannot leak into the next one.
    std::vector<ContentPackage> packages;
    EXPECT_EQ(ParseContentDescription(each.text, "/base", packages), each.error) << each.text;
  }
  std::vector<ContentPackage> packages;
  // A "#" directly after other characters belongs to the value, as a URL may contain one; in the
  // package test above, the remark stands after spaces and is cut off. Size and time are optional
  // and stay empty here.
  EXPECT_EQ(ParseContentDescription("[A]\nfolder = a\nkey file = a.mod\nurl = http://x#1\n",
                                    "/base", packages),
            "");
  EXPECT_EQ(packages,
            (std::vector<ContentPackage>{{"A", "/base/a", "a.mod", "http://x#1", "", ""}}));
}

// The refusals, each before the host changes: a host published before is
// left byte for byte as it was.
TEST_F(PublishTest, RefusalsNameTheirCauseAndLeaveTheHostAsItWas) {
  // The first run is good and fills the host, so each refusal has real files it could damage; an
  // empty host would prove much less.
  ASSERT_TRUE(Publish(Options()).ok());
  const auto before = Snapshot(host_.path());
  // The folders are emptied and refilled between cases but keep their paths, so the expected texts
  // built from these copies hold for the whole table.
  const std::string old_folder = old_.path(), new_folder = new_.path();

  const struct {
    const char* name;
    // A case may edit the options, the files on disk, or both. It is called after the pristine
    // copies are made, so whatever it writes can be undone.
    std::function<void(PublishOptions&)> change;
    std::string error;
  } cases[] = {
      {"swapped",
       [&](PublishOptions& o) {
         // Exchanges the two releases, so the target 1.03.51 is older than the start 1.04.51. The
         // message suggests the likely mistake, swapped arguments.
         o.newest = old_folder;
         o.older = {new_folder};
       },
       "NEW " + old_folder + " (1.03.51) is older than OLD " + new_folder +
           " (1.04.51): are --from and --to swapped?"},
      {"same version, other files",
       [&](PublishOptions& o) {
         // Builds another folder of version 1.04.51 in work_ whose files differ from those in
         // new_. No archive could lead from a version to itself, so equal versions pass only if
         // the files are equal too.
         test_support::GameFolderOptions at_104;
         at_104.version = {1, 0, 4, 0};
         test_support::MakeGameFolder(work_.path(), at_104);
         o.older = {work_.path()};
       },
       "OLD and NEW are both 1.04.51 but their files differ: " + work_.path() + " and " +
           new_folder},
      {"no version resource",
       [&](PublishOptions&) {
         new_.WriteFile("zarnoth.exe", test_support::MakeExecutableWithoutVersion());
       },
       "no version resource in " + new_folder + "/zarnoth.exe"},
      {"link out of the folder",
       [&](PublishOptions&) {
         // The link is inside the game folder but its target is not, so following it would publish
         // a file from elsewhere. The expected text uses the canonical target, because the
         // temporary folder may itself be reached through a link.
         work_.WriteFile("secret.txt", "not the game's");
         fs::create_symlink(work_.Path("secret.txt"), new_.Path("data/secret.txt"));
       },
       "a game file is a symbolic link leading out of its folder: " + new_folder +
           "/data/secret.txt -> " + fs::canonical(work_.path()).string() + "/secret.txt"},
      {"a name the patch library refuses",
       [&](PublishOptions&) { new_.WriteFile("data/.ravelin-journal", "x"); },
       "the patch library refuses the name of " + new_folder +
           "/data/.ravelin-journal: names beginning with \".ravelin-\" are kept for the "
           "patch library's own files"},
      {"names differing in letter case",
       [&](PublishOptions&) { old_.WriteFile("data/Models.bif", "x"); },
       "names that differ only in letter case in " + old_folder +
           ": data/Models.bif and data/models.bif"},
      {"a manifest larger than a datagram",
       [&](PublishOptions& o) {
         // The size adds up as 29 bytes for the version line, 33 for the usual site, and 2000
         // lines of 36 bytes plus their digits: 72000 + 10 + 180 + 2700 + 4000 = 78890. Together
         // that is 78952, above the limit of 65503.
         for (int i = 0; i < 2000; ++i)
           o.sites.push_back("http://mirror.example.org/p" + std::to_string(i));
       },
       "zarnoth/xq_pc_english.txt holds 78952 bytes, more than one datagram of the patch "
       "version server (65503)"},
      {"an archive without a site", [&](PublishOptions& o) { o.sites.clear(); },
       "an archive is published, but no --site names where players download it"},
      {"a plain file that is no file of NEW", [&](PublishOptions& o) { o.plain = {"missing.txt"}; },
       "--plain missing.txt: not a top-level file of " + new_folder},
      {"a plain file the updater takes as an instruction",
       [&](PublishOptions& o) { o.plain = {"patch.txt"}; },
       "--plain patch.txt: the updater takes this name as an instruction"},
      {"a plain file of the updater", [&](PublishOptions& o) { o.plain = {"patchw32.DLL"}; },
       "--plain patchw32.DLL: the updater refuses its own files in a game archive"},
  };
  // Each case runs on the unchanged releases: copy them, break something, publish, compare the
  // error and the host, then restore. A case therefore does not depend on the ones before it.
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    TempFolder pristine_old, pristine_new;
    fs::copy(old_.path(), pristine_old.path(), fs::copy_options::recursive);
    fs::copy(new_.path(), pristine_new.path(), fs::copy_options::recursive);
    // Taken before the change, which receives the complete usual options and alters just the part
    // it is about.
    PublishOptions options = Options();
    each.change(options);
    PublishResult result = Publish(options);
    EXPECT_EQ(result.error, each.error);
    // Also shows that no staging folder stays behind after a refusal, since the snapshot would
    // list it.
    EXPECT_EQ(Snapshot(host_.path()), before);
    // Back to the two releases for the next case.
    fs::remove_all(old_.path());
    fs::remove_all(new_.path());
    fs::copy(pristine_old.path(), old_.path(), fs::copy_options::recursive);
    fs::copy(pristine_new.path(), new_.path(), fs::copy_options::recursive);
    // Some cases put files into work_, one of them a whole game folder. remove_all deletes the
    // folder itself too, so it is made again in the next line.
    fs::remove_all(work_.path());
    fs::create_directory(work_.path());
  }
}

// Provokes a failure in the last phase, when staged files are being moved into place and some old
// ones are already gone. The run has to restore the files it replaced and remove the files and
// folders it added.
TEST_F(PublishTest, AFailedRenamePutsBackWhatTheRunHadReplaced) {
  ASSERT_TRUE(Publish(Options()).ok());
  // A folder where the game manifest goes makes its rename fail, after the
  // new archive and checksum file have replaced the old ones.
  const auto published = Snapshot(host_.path());
  // Moves the real manifest away; the next line writes a file below its old name, which makes a
  // folder of it. rename() does not replace a folder with a file, so this step fails even when the
  // tests run as root.
  fs::rename(host_.Path("zarnoth/xq_pc_english.txt"), work_.Path("manifest"));
  host_.WriteFile("zarnoth/xq_pc_english.txt/in the way", "a folder in the way");
  // Taken with the obstacle already in place, because the host must return to this state and not
  // to the one after the first run.
  const auto before = Snapshot(host_.path());

  // Changes the start of the patch, so the new archive and its checksum differ from the published
  // ones. With equal bytes, a failure to put the old files back would not show.
  old_.WriteFile("data/models.bif", "models of another build");
  // A new mirror's folders are made for its archive, and go again.
  PublishOptions options = Options();
  // The additional site asks for the folders mirror/deep, which the host does not have. After the
  // failure the snapshot must not show them, not even empty.
  options.sites.push_back("http://127.0.0.1/mirror/deep");
  PublishResult result = Publish(options);
  // The text compared has exactly 45 characters; what follows it in the message is left open.
  EXPECT_EQ(result.error.substr(0, 45), "cannot put zarnoth/xq_pc_english.txt in place");
  EXPECT_EQ(Snapshot(host_.path()), before);
  // Makes sure that the obstacle really changed the host and that the snapshot can see it;
  // otherwise the comparison above could pass for the wrong reason.
  EXPECT_NE(before, published);
}

TEST_F(PublishTest, RemovesTheStagingFolderOfAKilledRunOnly) {
  // A child that ends at once provides a process number that no longer belongs to a running
  // process. It has to be waited for: until then it is a zombie and its number still counts as
  // taken.
  pid_t gone = fork();
  // _exit skips the exit handlers and the buffered output that the child inherited from the test
  // process, which would otherwise run or be printed twice.
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  // A run still at work: a process that waits until its pipe closes.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  pid_t working = fork();
  if (working == 0) {
    // The child must close its own copy of the write end. While any copy is open, read() does not
    // report the end of the pipe, and the child would wait for itself without end.
    close(pipe_ends[1]);
    char byte;
    // Blocks until the test closes the write end; read() then returns 0 and the child leaves. This
    // keeps its process number in use for exactly as long as the test needs it.
    while (read(pipe_ends[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  close(pipe_ends[0]);
  // A staging folder carries the process number of its run in its name. That number is how a later
  // run can tell a leftover from a run that is still at work.
  const std::string stale = ".ravelin-publish-" + std::to_string(gone);
  host_.WriteFile(stale + "/zarnoth/xq_pc_english.txt", "half a run");
  const std::string alive = ".ravelin-publish-" + std::to_string(working);
  host_.WriteFile(alive + "/zarnoth/x.txt", "another run at work");
  PublishResult result = Publish(Options());
  // Closing the pipe lets the child end, and it must come before waitpid or both processes would
  // wait for each other. The result is asserted after that, so a failed publication does not leave
  // the child running.
  close(pipe_ends[1]);
  ASSERT_EQ(waitpid(working, nullptr, 0), working);
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);
  EXPECT_FALSE(fs::exists(host_.Path(stale)));
  EXPECT_TRUE(fs::exists(host_.Path(alive)));
}

TEST_F(PublishTest, AHostThatCannotBeWrittenIsLeftAsItWas) {
  ASSERT_TRUE(Publish(Options()).ok());
  const auto before = Snapshot(host_.path());
  // With a changed old release the run has a new archive to put in place, so an unchanged host
  // cannot be explained by there being nothing to do.
  old_.WriteFile("data/models.bif", "models of another build");
  {
    // In this block only zarnoth is read-only, in the next one the whole host. Both give the same
    // message, naming zarnoth. A mount is used because file permissions would not stop a test that
    // runs as root.
    test_support::ReadOnlyMount read_only(host_.Path("zarnoth"));
    PublishResult result = Publish(Options());
    EXPECT_EQ(result.error, "the host folder " + host_.path() +
                                "/zarnoth is not writable: Read-only file system");
  }
  {
    test_support::ReadOnlyMount read_only(host_.path());
    PublishResult result = Publish(Options());
    EXPECT_EQ(result.error, "the host folder " + host_.path() +
                                "/zarnoth is not writable: "
                                "Read-only file system");
  }
  // Compared after both mounts are gone, so that what is seen is the host itself.
  EXPECT_EQ(Snapshot(host_.path()), before);
}

TEST_F(PublishTest, ADiskThatFillsNamesTheFileAndLeavesTheHostAsItWas) {
  test_support::TinyDisk disk(512);
  PublishOptions options = Options();
  options.host = disk.path();
  // The ordinary release fits on the disk. This gives the later failure a published host to
  // preserve, and shows that the disk's size as such is not what stops a run.
  ASSERT_TRUE(Publish(options).ok());
  const auto before = Snapshot(disk.path());
  // Bytes that do not compress, too many for the disk.
  std::string noise(700 * 1024, '\0');
  // A fixed start makes the bytes the same in each run. Unsigned arithmetic wraps at 32 bits by
  // definition, and the top byte is taken because the low bits of such a generator repeat after
  // short periods. The first step gives 3429651764, whose top byte is 204.
  uint32_t state = 7;
  for (char& c : noise) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 24);
  }
  // The file exists in the new release alone, so the patch has no old bytes to build on and must
  // carry the noise whole.
  new_.WriteFile("data/noise.bif", noise);
  PublishResult result = Publish(options);
  // The message is checked in three parts, because the staging folder's name in the middle
  // contains a process number that differs from run to run.
  EXPECT_TRUE(result.error.starts_with("cannot write ")) << result.error;
  EXPECT_TRUE(result.error.ends_with(": No space left on device")) << result.error;
  EXPECT_NE(result.error.find(disk.path() + "/.ravelin-publish-"), std::string::npos)
      << result.error;
  // The half-written staging folder must be gone as well: it lies on the same disk, so the
  // snapshot would show it, and leaving it would keep the disk full.
  EXPECT_EQ(Snapshot(disk.path()), before);
}

// A test key of tests/fixtures/keys copied into `folder`, readable by its
// owner only, as ravelin-publish wants it.
std::string CopyTestKey(const TempFolder& folder, const std::string& name) {
  // copy_file takes over the permissions of the fixture, which a checkout may leave readable by
  // others, so they are narrowed afterwards. Overwriting is allowed because a test may ask for the
  // same key twice in one folder.
  const std::string key = folder.Path(name + ".key");
  fs::copy_file(std::string(RAVELIN_FIXTURES) + "/keys/" + name + ".key", key,
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(chmod(key.c_str(), 0600), 0);
  return key;
}

Ed25519PublicKey TestPublicKey(const std::string& name) {
  // The fixture is a text file ending in a newline, which is stripped before parsing.
  std::string text =
      test_support::ReadWholeFile(std::string(RAVELIN_FIXTURES) + "/keys/" + name + ".pub");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  Ed25519PublicKey key;
  EXPECT_TRUE(ParsePublicKeyText(text, key)) << text;
  return key;
}

// The files of the host below `folder` whose names end in `ending`.
std::set<std::string> HostFilesEndingIn(const TempFolder& host, const std::string& ending) {
  // A set gives sorted names, so comparisons do not depend on the order in which the file system
  // lists a folder.
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(host.path())) {
    const std::string name = fs::relative(entry.path(), host.path()).generic_string();
    if (entry.is_regular_file() && name.ends_with(ending)) names.insert(name);
  }
  return names;
}

// Publishes one of each kind of file in a single signed run and then checks three things: which
// files have a .sig beside them, what a signature is bound to, and that the ordinary readers are
// not disturbed by the line added to the manifests.
TEST_F(PublishTest, ASignedHostHasASignatureForEachFileTheUpdaterChecksAndEachManifest) {
  work_.WriteFile("ravelin.exe", test_support::MakeVersionedExecutable(
                                     test_support::GameVersionInfo({1, 0, 9, 0}, "")));
  work_.WriteFile("kestrel.exe", test_support::MakeVersionedExecutable(
                                     test_support::GameVersionInfo({1, 0, 2, 0}, "")));
  work_.WriteFile("Patchw32.dll", test_support::BinaryLike(5000, 9));
  work_.WriteFile("content/harbour/modules/harbour.mod", "the harbour module");
  work_.WriteFile("content/packages.txt",
                  "[The Harbour]\nfolder = harbour\nkey file = harbour.mod\n"
                  "url = https://example.org/harbour\n");
  work_.WriteFile("dialog.tlk", test_support::TalkTable(0));
  work_.WriteFile("updaterconfig.txt", "[Links]\r\nConfigVersion = 1.2\r\n");
  PublishOptions options = Options();
  // Two sites with different paths give two copies of the game archive, and each copy needs its
  // own .sig because an updater downloads both from the same place.
  options.sites = {"http://127.0.0.1/patches", "ftp://127.0.0.1/mirror"};
  options.updater = work_.Path("ravelin.exe");
  options.stub = work_.Path("kestrel.exe");
  options.library = work_.Path("Patchw32.dll");
  options.content = work_.Path("content/packages.txt");
  options.talk_tables = {{"english", work_.Path("dialog.tlk")}};
  options.configs = {{"english", work_.Path("updaterconfig.txt")}};
  options.signing_key = CopyTestKey(work_, "publisher-a");
  // Fixes the publication time that goes into the manifest signatures, so it can be compared
  // exactly below.
  test_support::ScopedEnvironment epoch("SOURCE_DATE_EPOCH", "1767225600");
  PublishResult result = Publish(options);
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);

  const std::vector<Ed25519PublicKey> key_a = {TestPublicKey("publisher-a")};
  const std::vector<Ed25519PublicKey> key_b = {TestPublicKey("publisher-b")};
  // Names the downloads that carry a detached signature. Manifests are absent because theirs is a
  // line within the text.
  const std::set<std::string> signed_files = {
      "patches/xq_pc_english_from10351_to10451.zip",
      "mirror/xq_pc_english_from10351_to10451.zip",
      "zarnoth/ravelin.ne_",
      "zarnoth/kestrel.ex_",
      "zarnoth/patchw32.dl_",
      "zarnoth/harbour.zip",
      "zarnoth/english_dialog.zip",
  };
  std::set<std::string> expected_sigs;
  for (const std::string& file : signed_files) expected_sigs.insert(file + ".sig");
  // Compared as complete sets, so an additional .sig, for instance beside a checksum file, fails
  // just as one too few does.
  EXPECT_EQ(HostFilesEndingIn(host_, ".sig"), expected_sigs);
  for (const std::string& file : signed_files) {
    SCOPED_TRACE(file);
    const std::string name = fs::path(file).filename().string();
    const std::string sig = host_.ReadFile(file + ".sig");
    // A signature is bound to the key, the bytes and the bare file name. The right triple is
    // valid, another key is not, and the same bytes under the name of a different archive are not.
    // The last check keeps one release's archive from passing as another's.
    EXPECT_EQ(CheckFileSignature(host_.Path(file), name, sig, key_a), SignatureCheck::kValid);
    EXPECT_EQ(CheckFileSignature(host_.Path(file), name, sig, key_b), SignatureCheck::kMismatch);
    EXPECT_EQ(
        CheckFileSignature(host_.Path(file), "xq_pc_english_from10251_to10451.zip", sig, key_a),
        SignatureCheck::kMismatch);
  }

  const std::string game_manifest = host_.ReadFile("zarnoth/xq_pc_english.txt");
  const std::set<std::string> manifests = {"zarnoth/xq_pc_english.txt",
                                           "zarnoth/xq_pc_autopatch.txt",
                                           "zarnoth/xq_pc_english_optional_content.txt"};
  for (const std::string& file : manifests) {
    SCOPED_TRACE(file);
    const std::string text = host_.ReadFile(file);
    const std::string name = fs::path(file).filename().string();
    // For a manifest the signature is found within the text itself. Besides the verdict the result
    // gives the signed time and the part of the text that the signature covers, which must be the
    // beginning of the file.
    const ManifestSignature signature = CheckManifestSignature(text, name, key_a);
    EXPECT_EQ(signature.check, SignatureCheck::kValid);
    EXPECT_EQ(signature.time, 1767225600);
    EXPECT_TRUE(text.starts_with(std::string(signature.covered)));
    EXPECT_EQ(CheckManifestSignature(text, name, key_b).check, SignatureCheck::kMismatch);
    // The name is signed along with the text here as well, so a valid English manifest cannot be
    // served as the German one.
    EXPECT_EQ(CheckManifestSignature(text, "xq_pc_german.txt", key_a).check,
              SignatureCheck::kMismatch);
  }
  // The configuration file is no manifest and no archive: neither line nor .sig.
  EXPECT_EQ(host_.ReadFile("zarnoth/xq_pc_english_config12.txt"),
            work_.ReadFile("updaterconfig.txt"));
  // The readers see what an unsigned run writes, the line after it passed over.
  EXPECT_EQ(StripManifestSignature(game_manifest),
            "LatestGameVersion = 1.04.51\r\nsite = http://127.0.0.1/patches\r\n"
            "site = ftp://127.0.0.1/mirror\r\n");
  EXPECT_EQ(ValueOf(game_manifest, "latestgameversion"), "1.04.51");
  std::vector<std::string> sites;
  // Reads all values of a repeated key. The two sites must come back alone, without anything
  // picked up from the signature line after them.
  GetManifestValues(LowerCaseManifest(game_manifest), "site", sites);
  EXPECT_EQ(sites,
            (std::vector<std::string>{"http://127.0.0.1/patches", "ftp://127.0.0.1/mirror"}));
  const std::string autopatcher = host_.ReadFile("zarnoth/xq_pc_autopatch.txt");
  // The same reader is given the text with and without its signature line and has to return equal
  // records, so updaters that do not know about signatures can read a signed host.
  EXPECT_EQ(
      ReadAutopatcherManifest(LowerCaseManifest(autopatcher), "english"),
      ReadAutopatcherManifest(LowerCaseManifest(StripManifestSignature(autopatcher)), "english"));
  std::vector<OptionalPackage> packages;
  ParseOptionalContentManifest(host_.ReadFile("zarnoth/xq_pc_english_optional_content.txt"),
                               "[Key Files]", "file", packages);
  ASSERT_EQ(packages.size(), 1u);
  // The description gives no time, so this value was worked out from the archive, as in an
  // unsigned run.
  EXPECT_EQ(packages[0].time, "1 second");
}

TEST_F(PublishTest, ASigningRunTakesThePublicationTimeFromTheClockWithoutSourceDateEpoch) {
  const char* set = std::getenv("SOURCE_DATE_EPOCH");
  // The value is copied before unsetenv, since the pointer from getenv need not stay valid after
  // the environment changes. Later `set` serves just to tell whether the variable existed, which
  // keeps an empty value apart from an unset one.
  const std::string kept = set ? set : "";
  unsetenv("SOURCE_DATE_EPOCH");
  auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  PublishOptions options = Options();
  options.older.clear();
  options.signing_key = CopyTestKey(work_, "publisher-b");
  // The clock is read on both sides of the run, and the signed time must lie between the two
  // readings. The limits are inclusive because whole seconds are compared: a quick run may have
  // the same second in all three.
  const int64_t before = now();
  PublishResult result = Publish(options);
  const int64_t after = now();
  // Restored before the first ASSERT, because a failing ASSERT returns at once and would leave the
  // variable unset for the tests that follow.
  if (set) setenv("SOURCE_DATE_EPOCH", kept.c_str(), 1);
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);
  const ManifestSignature signature =
      CheckManifestSignature(host_.ReadFile("zarnoth/xq_pc_english.txt"), "xq_pc_english.txt",
                             {TestPublicKey("publisher-b")});
  EXPECT_EQ(signature.check, SignatureCheck::kValid);
  EXPECT_GE(signature.time, before);
  EXPECT_LE(signature.time, after);
}

// A signing run over a host that an unsigned run made signs the manifests it
// keeps anew, and refuses (through its checks) to leave a piece the updater
// would take only with a signature unsigned.
TEST_F(PublishTest, ASigningRunOverAnUnsignedHostSignsWhatItKeepsAndRefusesUnsignedPieces) {
  work_.WriteFile("ravelin.exe", test_support::MakeVersionedExecutable(
                                     test_support::GameVersionInfo({1, 0, 9, 0}, "")));
  work_.WriteFile("content/harbour/modules/harbour.mod", "the harbour module");
  work_.WriteFile("content/packages.txt",
                  "[The Harbour]\nfolder = harbour\nkey file = harbour.mod\n"
                  "url = https://example.org/harbour\n");
  PublishOptions unsigned_run = Options();
  unsigned_run.content = work_.Path("content/packages.txt");
  ASSERT_TRUE(Publish(unsigned_run).ok());
  // Kept to show later that a signing run adds its line to this text and leaves the text itself
  // alone.
  const std::string content = host_.ReadFile("zarnoth/xq_pc_english_optional_content.txt");

  test_support::ScopedEnvironment epoch("SOURCE_DATE_EPOCH", "1767225600");
  PublishOptions signing = Options();
  signing.signing_key = CopyTestKey(work_, "publisher-a");
  // The package archive of the first run has no signature: the checks refuse.
  PublishResult result = Publish(signing);
  EXPECT_EQ(result.error, "the staged host fails its checks; the host is left as it was");
  EXPECT_EQ(result.problems,
            std::vector<std::string>{
                "zarnoth/harbour.zip: no signature (zarnoth/harbour.zip.sig is missing)"});

  // Giving the content again makes the run pack the package anew and sign the archive, which
  // removes the one problem reported above.
  signing.content = work_.Path("content/packages.txt");
  result = Publish(signing);
  ASSERT_TRUE(result.ok()) << result.error << testing::PrintToString(result.problems);
  const std::string resigned = host_.ReadFile("zarnoth/xq_pc_english_optional_content.txt");
  EXPECT_EQ(CheckManifestSignature(resigned, "xq_pc_english_optional_content.txt",
                                   {TestPublicKey("publisher-a")})
                .covered,
            content);

  // An updater piece of an unsigned run (onto the host without its signed
  // manifests, as an unsigned run must be), kept by a signing run that does
  // not publish it.
  for (const auto& entry : fs::directory_iterator(host_.Path("zarnoth"))) {
    // Removes the manifests, whose signature lines would make the host refuse an unsigned run. The
    // archives, checksum files and signatures in the folder have other endings and stay.
    if (entry.path().extension() == ".txt") fs::remove(entry.path());
  }
  PublishOptions with_updater = Options();
  with_updater.updater = work_.Path("ravelin.exe");
  ASSERT_TRUE(Publish(with_updater).ok());
  const auto before = Snapshot(host_.path());
  // Cleared so that the updater piece is the one thing this run keeps without a signature; the
  // next comparison expects exactly one problem.
  signing.content.clear();
  result = Publish(signing);
  EXPECT_EQ(result.problems,
            std::vector<std::string>{
                "zarnoth/ravelin.ne_: no signature (zarnoth/ravelin.ne_.sig is missing)"});
  EXPECT_EQ(Snapshot(host_.path()), before);
}

// The refusals of a signing run, each before the host changes.
TEST_F(PublishTest, SigningRefusalsNameTheirCauseAndLeaveTheHostAsItWas) {
  ASSERT_TRUE(Publish(Options()).ok());
  const auto before = Snapshot(host_.path());
  const std::string good = CopyTestKey(work_, "publisher-a");
  const std::string shared = work_.Path("shared.key");
  // A second copy with wider permissions, so that the good key stays usable for the cases about
  // the time.
  fs::copy_file(good, shared);
  ASSERT_EQ(chmod(shared.c_str(), 0644), 0);
  const std::string public_text = work_.Path("public.key");
  fs::copy_file(std::string(RAVELIN_FIXTURES) + "/keys/publisher-a.pub", public_text);
  // The public key's file gets the permissions of a proper secret key, so the refusal must come
  // from its contents and not from the permission check.
  ASSERT_EQ(chmod(public_text.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string key;
    // nullptr and "" are different cases: the first leaves the environment alone, the second sets
    // the variable to an empty value, which is refused and not treated as unset.
    const char* epoch;  // nullptr: as the test runs
    std::string error;
  } cases[] = {
      {"missing key file", work_.Path("missing.key"), nullptr,
       "cannot read the key file " + work_.Path("missing.key") + ": No such file or directory"},
      {"key file others can read", shared, nullptr,
       "the key file " + shared +
           " can be read by others than its owner; make it private with \"chmod 600 " + shared +
           "\" (and make a new key if others may have read it)"},
      {"public key as key file", public_text, nullptr,
       public_text + " is not a secret key file (one line \"ravelin-secret-key <128 hexadecimal "
                     "digits>\")"},
      {"a folder as key file", work_.Path("content"), nullptr,
       "cannot read the key file " + work_.Path("content") + ": Is a directory"},
      {"SOURCE_DATE_EPOCH that is no number", good, "tomorrow",
       "SOURCE_DATE_EPOCH is \"tomorrow\", not a number of seconds since 1970"},
      {"negative SOURCE_DATE_EPOCH", good, "-1",
       "SOURCE_DATE_EPOCH is \"-1\", not a number of seconds since 1970"},
      {"empty SOURCE_DATE_EPOCH", good, "",
       "SOURCE_DATE_EPOCH is \"\", not a number of seconds since 1970"},
  };
  // The table above holds just the path; the folder has to exist by the time the loop runs, or
  // this case would report a file not found instead of a folder.
  fs::create_directories(work_.Path("content"));
  // If a run were not refused, it would now write a different archive, and the snapshot comparison
  // would show it.
  old_.WriteFile("data/models.bif", "models of another build");
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    // The optional sets the variable just for cases that ask for it. It is destroyed at the end of
    // each pass, so one case's value does not reach the next.
    std::optional<test_support::ScopedEnvironment> epoch;
    if (each.epoch) epoch.emplace("SOURCE_DATE_EPOCH", each.epoch);
    PublishOptions options = Options();
    options.signing_key = each.key;
    EXPECT_EQ(Publish(options).error, each.error);
    EXPECT_EQ(Snapshot(host_.path()), before);
  }
}

// An unsigned run onto a signed host would write manifests that the keyed
// updaters refuse: refused before the host changes. Signed again, or with
// the manifests removed, the run goes through.
TEST_F(PublishTest, AnUnsignedRunOntoASignedHostIsRefused) {
  PublishOptions options = Options();
  options.signing_key = CopyTestKey(work_, "publisher-a");
  ASSERT_TRUE(Publish(options).ok());
  const auto before = Snapshot(host_.path());

  // The same options without a key, so the missing signature is the one difference between the run
  // that worked and the one refused.
  options.signing_key.clear();
  EXPECT_EQ(Publish(options).error,
            "the host is signed (zarnoth/xq_pc_autopatch.txt ends in a signature line): sign "
            "this run too with --sign KEY_FILE, or the updaters that have the key refuse what it "
            "writes; to publish unsigned from now on, remove the host's manifests first");
  EXPECT_EQ(Snapshot(host_.path()), before);

  // First way out of the refusal: sign again. The second follows, removing the folder with the
  // manifests, after which nothing on the host marks it as signed and an unsigned run is accepted.
  options.signing_key = CopyTestKey(work_, "publisher-a");
  EXPECT_TRUE(Publish(options).ok());
  fs::remove_all(host_.Path("zarnoth"));
  options.signing_key.clear();
  EXPECT_TRUE(Publish(options).ok());
}

TEST_F(PublishTest, TheDatagramLimitCountsTheSignatureLine) {
  PublishOptions options = Options();
  options.older.clear();
  // 29 bytes of version line and 1981 site lines of 33 bytes, one a byte
  // longer: 65403 bytes, 100 fewer than a datagram holds; the line adds 158.
  options.sites.assign(1981, "http://127.0.0.1/patches");
  options.sites.back() += "/";
  PublishResult result = Publish(options);
  ASSERT_TRUE(result.ok()) << result.error;
  // Pins the arithmetic: 29 + 1981 * 33 + 1 = 65403. If the format of a line changed, this would
  // fail first and explain the failure below.
  ASSERT_EQ(host_.ReadFile("zarnoth/xq_pc_english.txt").size(), 65403u);
  const auto before = Snapshot(host_.path());

  test_support::ScopedEnvironment epoch("SOURCE_DATE_EPOCH", "1767225600");
  options.signing_key = CopyTestKey(work_, "publisher-a");
  // 65403 + 158 = 65561 is over the limit of 65503, although the text without its signature line
  // fits. The size has to be checked after signing, not before.
  EXPECT_EQ(Publish(options).error,
            "zarnoth/xq_pc_english.txt holds 65561 bytes, more than one datagram of the patch "
            "version server (65503)");
  EXPECT_EQ(Snapshot(host_.path()), before);
}

// The program itself: its usage errors, its help and a run's exit status.
TEST(PublishProgramTest, UsageErrorsHelpAndVersion) {
  // Runs the built program and compares its complete output. Status 2 stands for wrong usage,
  // apart from status 1 for a refused run. The folders named in the arguments are not created, so
  // these errors come from the arguments alone.
  const std::string program = RAVELIN_PUBLISH;
  const struct {
    std::string arguments;
    int status;
    std::string output;
  } cases[] = {
      {"--frob", 2,
       "ravelin-publish: unknown option \"--frob\"\nTry \"ravelin-publish --help\".\n"},
      {"--host", 2, "ravelin-publish: --host needs a value\nTry \"ravelin-publish --help\".\n"},
      {"--to x", 2,
       "ravelin-publish: --host DIR is needed (or --check DIR)\nTry \"ravelin-publish "
       "--help\".\n"},
      {"--host h --to x --plain data/a.bif", 2,
       "ravelin-publish: --plain data/a.bif: only a top-level file can be shipped whole "
       "(members are unpacked without folders)\nTry \"ravelin-publish --help\".\n"},
      {"--host h --to x --window-log 40", 2,
       "ravelin-publish: --window-log takes a number from 10 to 31, not \"40\"\nTry "
       "\"ravelin-publish --help\".\n"},
      {"--host h --to x --language ../english", 2,
       "ravelin-publish: --language takes a word of letters, not \"../english\"\nTry "
       "\"ravelin-publish --help\".\n"},
      {"--host h --to x --edition x1/", 2,
       "ravelin-publish: --edition takes a tag of letters and digits (pc, x1, x12), not "
       "\"x1/\"\nTry \"ravelin-publish --help\".\n"},
      {"--check h --public-key 0123", 2,
       "ravelin-publish: --public-key takes 64 hexadecimal digits, not \"0123\"\nTry "
       "\"ravelin-publish --help\".\n"},
      {"--host h --to x --public-key " + std::string(64, 'a'), 2,
       "ravelin-publish: --public-key goes with --check; a run with --sign checks its own "
       "key\nTry \"ravelin-publish --help\".\n"},
      {"--check h --sign k", 2,
       "ravelin-publish: --check takes the public key (--public-key), not --sign\nTry "
       "\"ravelin-publish --help\".\n"},
      {"--new-key k --host h", 2,
       "ravelin-publish: --new-key FILE goes alone\nTry \"ravelin-publish --help\".\n"},
      {"--sign", 2, "ravelin-publish: --sign needs a value\nTry \"ravelin-publish --help\".\n"},
      {"--version", 0, std::string("ravelin-publish ") + RAVELIN_VERSION_TEXT + "\n"},
  };
  for (const auto& each : cases) {
    // The error stream is joined to the output, so one comparison covers both and shows that
    // nothing else was printed.
    test_support::CommandResult result =
        test_support::RunCommand(program + " " + each.arguments + " 2>&1");
    EXPECT_EQ(result.status, each.status) << each.arguments;
    EXPECT_EQ(result.output, each.output) << each.arguments;
  }
  const std::string help = test_support::RunCommand(program + " --help").output;
  for (const char* option :
       {"--host",       "--to",      "--from",     "--site",       "--edition", "--language",
        "--plain",      "--ini",     "--shortcut", "--notes",      "--source",  "--talk-table",
        "--content",    "--updater", "--stub",     "--library",    "--config",  "--no-apply-check",
        "--window-log", "--check",   "--sign",     "--public-key", "--new-key"}) {
    // The two spaces in front match an option at the start of its own indented entry, so a mention
    // within another option's description is not enough.
    EXPECT_NE(help.find(std::string("  ") + option), std::string::npos) << option;
  }
}

TEST_F(PublishTest, TheProgramPublishesAndNamesARefusalWithStatusOne) {
  const std::string program = RAVELIN_PUBLISH;
  // Progress goes to the error stream, which is dropped here; what remains must be the single
  // result line that a script would read.
  test_support::CommandResult result = test_support::RunCommand(
      "(" + program + " --host " + host_.path() + " --to " + new_.path() + " --from " +
      old_.path() + " --site http://127.0.0.1/patches 2>/dev/null)");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, host_.path() + ": published " + new_.path() + "\n");
  EXPECT_TRUE(fs::exists(host_.Path("patches/xq_pc_english_from10351_to10451.zip")));
  const auto before = Snapshot(host_.path());

  // The order of the redirections matters: the error stream is first sent to where the output
  // goes, and then the output is dropped. The other way round, both would be lost.
  result = test_support::RunCommand("(" + program + " --host " + host_.path() + " --to " +
                                    old_.path() + " --from " + new_.path() +
                                    " --site http://127.0.0.1/patches 2>&1 >/dev/null)");
  EXPECT_EQ(result.status, 1);
  // NEW is read before OLD, and without a terminal each step is a line of its own. The refusal
  // comes once both versions are known.
  EXPECT_EQ(result.output, "reading " + old_.path() + "\nreading " + new_.path() +
                               "\nravelin-publish: NEW " + old_.path() +
                               " (1.03.51) is older than OLD " + new_.path() +
                               " (1.04.51): are --from and --to swapped?\n");
  EXPECT_EQ(Snapshot(host_.path()), before);

  // Checks the host as the first run left it. It passes after the refused run as well, which fits
  // the snapshot comparison above.
  result = test_support::RunCommand("(" + program + " --check " + host_.path() + " 2>/dev/null)");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, host_.path() + ": the host is complete\n");
}

TEST(PublishProgramTest, NewKeyWritesAPrivateKeyFileAndPrintsThePublicKeyAlone) {
  const std::string program = RAVELIN_PUBLISH;
  TempFolder folder;
  const std::string key = folder.Path("publisher.key");
  // The messages go to a file of their own, so the output can be shown to hold the public key and
  // nothing more.
  test_support::CommandResult result = test_support::RunCommand(
      "(" + program + " --new-key " + key + " 2>" + folder.Path("errors") + ")");
  ASSERT_EQ(result.status, 0) << result.output;
  // 64 hexadecimal digits and one newline. This is an ASSERT because the lines below cut the text
  // at 64 and read the character at that index.
  ASSERT_EQ(result.output.size(), 65u) << result.output;
  Ed25519PublicKey public_key;
  ASSERT_TRUE(ParsePublicKeyText(result.output.substr(0, 64), public_key)) << result.output;
  EXPECT_EQ(result.output[64], '\n');
  EXPECT_EQ(folder.ReadFile("errors"),
            "ravelin-publish: the secret key is in " + key +
                ", readable by you only; keep it and its backups off the patch host\n");
  // Compares the full permission bits, so an extra right for the owner fails as well as one for
  // the group or others.
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  Ed25519SecretKey secret;
  ASSERT_TRUE(ReadSecretKeyFile(key, secret).ok());
  // Derives the public key from the secret one just written. This ties the file to the printed
  // text: two well-formed keys that do not belong together would fail.
  EXPECT_EQ(PublicKeyOfSecretKey(secret), public_key);

  // A second run onto the same file leaves it as it is.
  const std::string first = folder.ReadFile("publisher.key");
  // Overwriting would destroy a key that published hosts and updaters may depend on, so an
  // existing file is an error and its bytes must be the same afterwards.
  result = test_support::RunCommand(program + " --new-key " + key + " 2>&1");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "ravelin-publish: " + key +
                               " already exists; a key file is never overwritten (choose another "
                               "name, or move the old file away first)\n");
  EXPECT_EQ(folder.ReadFile("publisher.key"), first);
}

TEST_F(PublishTest, TheProgramSignsWithSignAndChecksWithPublicKey) {
  const std::string program = RAVELIN_PUBLISH;
  const std::string key = CopyTestKey(work_, "publisher-a");
  // The assignment in front of the command sets the variable for this one process, so the test's
  // own environment does not change.
  test_support::CommandResult result =
      test_support::RunCommand("(SOURCE_DATE_EPOCH=1767225600 " + program + " --host " +
                               host_.path() + " --to " + new_.path() + " --from " + old_.path() +
                               " --site http://127.0.0.1/patches --sign " + key + " 2>/dev/null)");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(CheckManifestSignature(host_.ReadFile("zarnoth/xq_pc_english.txt"), "xq_pc_english.txt",
                                   {TestPublicKey("publisher-a")})
                .time,
            1767225600);

  const std::string key_a = PublicKeyText(TestPublicKey("publisher-a"));
  const std::string key_b = PublicKeyText(TestPublicKey("publisher-b"));
  // The matching key is given second. The check must try each key it is given and accept a
  // signature that fits one of them, which is what allows a change from one key to another.
  result = test_support::RunCommand("(" + program + " --check " + host_.path() + " --public-key " +
                                    key_b + " --public-key " + key_a + " 2>/dev/null)");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, host_.path() + ": the host is complete\n");

  // The other key alone: one line per file and manifest, and status 1.
  result = test_support::RunCommand("(" + program + " --check " + host_.path() + " --public-key " +
                                    key_b + " 2>/dev/null)");
  // The manifests and the archive are reported one by one instead of stopping at the first
  // mismatch.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output,
            "zarnoth/xq_pc_autopatch.txt: signature does not match\n"
            "zarnoth/xq_pc_english.txt: signature does not match\n"
            "patches/xq_pc_english_from10351_to10451.zip: signature does not match\n"
            "zarnoth/xq_pc_english_optional_content.txt: signature does not match\n");

  // A key file that others may read is refused before the host changes.
  const auto before = Snapshot(host_.path());
  // Group access alone is enough for a refusal; the earlier test of this used 0644.
  ASSERT_EQ(chmod(key.c_str(), 0640), 0);
  result = test_support::RunCommand("(" + program + " --host " + host_.path() + " --to " +
                                    new_.path() + " --site http://127.0.0.1/patches --sign " + key +
                                    " 2>&1 >/dev/null)");
  EXPECT_EQ(result.status, 1);
  // No "reading" line comes first, so the key is examined before the game folders are read and a
  // bad key costs no waiting.
  EXPECT_EQ(result.output, "ravelin-publish: the key file " + key +
                               " can be read by others than its owner; make it private with "
                               "\"chmod 600 " +
                               key + "\" (and make a new key if others may have read it)\n");
  EXPECT_EQ(Snapshot(host_.path()), before);
}

TEST_F(PublishTest, ProgressOnATerminalIsOneLineRewrittenInPlace) {
  // The shell passes the words after the script to it as $0, $1 and so on, so the paths need no
  // quoting inside the script. exec puts the program in the shell's place, and both of its streams
  // go to the terminal.
  test_support::TerminalResult result = test_support::RunOnTerminal(
      {"/bin/sh", "-c",
       std::string("exec \"$0\" --host \"$1\" --to \"$2\" --from \"$3\" --site "
                   "http://127.0.0.1/patches 2>&1"),
       RAVELIN_PUBLISH, host_.path(), new_.path(), old_.path()});
  ASSERT_EQ(result.status, 0) << result.output << result.error;
  const std::string last = host_.path() + ": published " + new_.path() + "\n";
  ASSERT_TRUE(result.output.ends_with(last)) << result.output;
  // Cuts off the result line, leaving just the progress output for the checks below.
  const std::string steps = result.output.substr(0, result.output.size() - last.size());
  // Every step replaces the one before it on the same line, and the line is
  // cleared before the result.
  EXPECT_EQ(steps.find('\n'), std::string::npos) << steps;
  // "\r" returns to the start of the line and "\033[K" erases from there to its end, so a short
  // step leaves no rest of a longer one behind.
  EXPECT_TRUE(steps.starts_with("\r\033[Kreading " + new_.path())) << steps;
  // The "\r" after the text belongs to the next step and shows that this one is overwritten and
  // not followed by a line break.
  EXPECT_NE(steps.find("\r\033[Kbuilding the patch from 1.03.51 to 1.04.51\r"), std::string::npos)
      << steps;
  EXPECT_TRUE(steps.ends_with("\r\033[K")) << steps;
}

}  // namespace
}  // namespace ravelin::publish
