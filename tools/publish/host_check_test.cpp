#include "tools/publish/host_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "checksum/publisher_signature.h"
#include "platform/zip_archive.h"
#include "tests/support/game_patch_host.h"
#include "tests/support/temp_folder.h"
#include "tests/support/whole_file.h"
#include "tools/compress/szdd_writer.h"

namespace ravelin::publish {
namespace {

namespace fs = std::filesystem;
using test_support::ArchiveMember;
using test_support::ContentPackage;
using test_support::GamePatchOptions;
using test_support::Md5OfBytes;
using test_support::ReadWholeFile;
using test_support::WriteWholeFile;

constexpr char kManifest[] = "zarnoth/xq_pc_english.txt";
constexpr char kArchive[] = "xq_pc_english_from103_to104.zip";
constexpr char kChecksum[] = "zarnoth/xq_pc_english_from103_to104.md5";
constexpr char kAutopatcher[] = "zarnoth/xq_pc_autopatch.txt";
constexpr char kContentManifest[] = "zarnoth/xq_pc_english_optional_content.txt";
constexpr char kOtherMd5[] = "0123456789abcdef0123456789abcdef";

struct TestKey {
  Ed25519PublicKey public_key;
  Ed25519SecretKey secret_key;
};

// Two publisher's keys, made once for the tests of this program.
const TestKey& KeyA() {
  static const TestKey* key = [] {
    auto* made = new TestKey;
    EXPECT_TRUE(NewEd25519KeyPair(made->public_key, made->secret_key).ok());
    return made;
  }();
  return *key;
}
const TestKey& KeyB() {
  static const TestKey* key = [] {
    auto* made = new TestKey;
    EXPECT_TRUE(NewEd25519KeyPair(made->public_key, made->secret_key).ok());
    return made;
  }();
  return *key;
}

// The ".sig" text of the host file `path` as published under `name`.
std::string SignatureFor(const std::string& path, const std::string& name, const TestKey& key) {
  std::string sig_text;
  EXPECT_TRUE(SignFile(path, name, key.secret_key, sig_text).ok()) << path;
  return sig_text;
}

ContentPackage HarbourPackage() {
  ContentPackage package;
  package.key_file = "harbour.mod";
  package.name = "The Harbour";
  package.members = {{"modules/harbour.mod", "the harbour module"}, {"hak/harbour.hak", "haks"}};
  return package;
}

// A patch host for 1.03 -> 1.04 as a publisher lays it out, with every
// kind of file the updater reads, and the two releases it was made from.
class Host {
 public:
  Host() {
    fs::create_directories(old_folder());
    fs::create_directories(new_folder());
    fs::create_directories(scratch());
    test_support::MakeGameVersions(old_folder(), new_folder());
  }

  std::string old_folder() const { return folder_.Path("releases/103"); }
  std::string new_folder() const { return folder_.Path("releases/104"); }
  std::string root() const { return folder_.Path("host"); }
  std::string scratch() const { return folder_.Path("scratch"); }
  std::string Path(const std::string& relative) const { return root() + "/" + relative; }

  // Publishes everything; `patch` and `packages` as a case changes them.
  // With `signed_host`, signs it as a signing run does, with KeyA, and the
  // checks take KeyA.
  void Publish() {
    test_support::PublishGamePatch(old_folder(), new_folder(), root(), patch);
    test_support::PublishOptionalContent(root(), packages);
    test_support::PublishTalkTable(root(), "english", {{"dialog.tlk", "talk table 1.04"}});
    WriteFile("zarnoth/ravelin.ne_", CompressSzdd("the updater 1.1"));
    WriteFile("zarnoth/kestrel.ex_", CompressSzdd("the stub 1.1"));
    WriteFile("zarnoth/patchw32.dl_", CompressSzdd(library));
    WriteFile("zarnoth/xq_pc_english_config104.txt", "Version = 1.04\r\n");
    WriteAutopatcherManifest();
    if (signed_host) {
      SignHost();
      keys = {KeyA().public_key};
    }
  }

  // A ".sig" beside each archive (every copy) and updater piece, a signature
  // line at the end of each manifest.
  void SignHost() const {
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = fs::relative(entry.path(), root()).generic_string();
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".zip") || name == "ravelin.ne_" || name == "kestrel.ex_" ||
          name == "patchw32.dl_") {
        WriteFile(relative + ".sig", SignatureFor(Path(relative), name, KeyA()));
      } else if (name.ends_with(".txt") && name.find("_config") == std::string::npos) {
        WriteFile(relative,
                  SignManifest(ReadWholeFile(Path(relative)), name, 1767225600, KeyA().secret_key));
      }
    }
  }

  void WriteAutopatcherManifest() {
    WriteFile(kAutopatcher,
              "LatestAutopatcherVersion = 1.1\r\n"
              "LatestStubVersion = 1.1\r\n"
              "ravelin.ne_ = " +
                  Md5Of("zarnoth/ravelin.ne_") +
                  "\r\nkestrel.ex_ = " + Md5Of("zarnoth/kestrel.ex_") + "\r\npatchw32.dl_ = " +
                  Md5Of("zarnoth/patchw32.dl_") + "\r\npatchw32.dll = " + Md5OfBytes(library) +
                  "\r\nLatestEnglishConfigVersion = 1.04\r\nLatestEnglishConfigMD5 = " +
                  Md5Of("zarnoth/xq_pc_english_config104.txt") + "\r\n");
  }

  void WriteFile(const std::string& relative, const std::string& contents) const {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    WriteWholeFile(Path(relative), contents);
  }
  std::string Md5Of(const std::string& relative) const {
    return Md5OfBytes(ReadWholeFile(Path(relative)));
  }
  // Replaces the game archive with one of `members` and its checksum file
  // with the new archive's MD5.
  void ReplaceArchive(const std::vector<ArchiveMember>& members) const {
    const std::string md5 = test_support::WriteZipArchive(Path("patches/") + kArchive, members);
    WriteFile(kChecksum, test_support::ChecksumFileText(md5));
  }

  CheckOptions Options() const {
    CheckOptions options;
    options.older = {{old_folder(), "1.03"}};
    options.newest = {new_folder(), "1.04"};
    options.library_path = RAVELIN_PATCH_LIBRARY;
    options.scratch_folder = scratch();
    options.publisher_keys = keys;
    return options;
  }
  std::vector<std::string> Check() const { return CheckHost({root(), ""}, Options()); }

  // The apply check's words for the two releases.
  std::string Against() const {
    return " (applied to " + old_folder() + ", compared with " + new_folder() + ")";
  }

  GamePatchOptions patch;
  std::vector<ContentPackage> packages = {HarbourPackage()};
  std::string library = "the patch library";
  bool signed_host = false;
  std::vector<Ed25519PublicKey> keys;  // what the checks take

 private:
  test_support::TempFolder folder_;
};

TEST(HostCheckTest, ACompleteHostHasNoProblem) {
  Host host;
  host.Publish();
  std::vector<std::string> steps;
  CheckOptions options = host.Options();
  options.progress = [&](std::string_view step) { steps.emplace_back(step); };
  const test_support::FileTree old_release = test_support::ReadTree(host.old_folder());
  const test_support::FileTree new_release = test_support::ReadTree(host.new_folder());
  EXPECT_EQ(CheckHost({host.root(), ""}, options), std::vector<std::string>{});
  EXPECT_NE(std::find(steps.begin(), steps.end(), std::string("checking patches/") + kArchive),
            steps.end());
  // The releases are only read.
  EXPECT_EQ(test_support::ReadTree(host.old_folder()), old_release);
  EXPECT_EQ(test_support::ReadTree(host.new_folder()), new_release);
}

TEST(HostCheckTest, EveryLanguagesManifestAndArchiveIsChecked) {
  Host host;
  host.Publish();
  GamePatchOptions german;
  german.language = "german";
  test_support::PublishGamePatch(host.old_folder(), host.new_folder(), host.root(), german);
  test_support::PublishOptionalContent(host.root(), {}, "pc", "german");
  EXPECT_EQ(host.Check(), std::vector<std::string>{});

  // The same bytes as the English archive, but its own checksum file.
  host.WriteFile("zarnoth/xq_pc_german_from103_to104.md5",
                 test_support::ChecksumFileText(kOtherMd5));
  EXPECT_EQ(host.Check(),
            std::vector<std::string>{"zarnoth/xq_pc_german_from103_to104.md5: does not match "
                                     "patches/xq_pc_german_from103_to104.zip"});
}

TEST(HostCheckTest, AnOlderReleaseAtTheNewestVersionNeedsNoArchive) {
  Host host;
  host.Publish();
  CheckOptions options = host.Options();
  options.older.push_back({host.new_folder(), "1.04"});
  EXPECT_EQ(CheckHost({host.root(), ""}, options), std::vector<std::string>{});
}

TEST(HostCheckTest, AnArchiveWithADamagedMemberDoesNotExtract) {
  Host host;
  host.Publish();
  // The patch file is the first member and stored: its bytes follow the
  // local header (30 bytes and the name).
  const std::string archive = host.Path(std::string("patches/") + kArchive);
  std::string bytes = ReadWholeFile(archive);
  const size_t in_data = 30 + std::string("patch104.rtp").size() + 16;
  bytes[in_data] = static_cast<char>(bytes[in_data] ^ 0x01);
  WriteWholeFile(archive, bytes);
  host.WriteFile(kChecksum, test_support::ChecksumFileText(Md5OfBytes(bytes)));
  EXPECT_EQ(host.Check(), std::vector<std::string>{std::string("patches/") + kArchive +
                                                   ": does not extract (unzip status 2)"});
}

TEST(HostCheckTest, PlainMembersAndControlFilesArePlacedAsTheUpdaterPlacesThem) {
  Host host;
  host.patch.plain_files = {"credits.txt"};
  host.patch.notes = "What is new in 1.04";
  host.patch.iniupdate = "nwn.ini,Game,Speed,2\r\n";
  host.patch.shortcut = "Play,game.exe\r\n";
  host.Publish();
  EXPECT_EQ(host.Check(), std::vector<std::string>{});
}

TEST(HostCheckTest, AManifestOfExactlyOneDatagramFits) {
  Host host;
  host.Publish();
  std::string text = ReadWholeFile(host.Path(kManifest));
  text += std::string(kMaxManifestBytes - text.size() - 2, '#') + "\r\n";
  host.WriteFile(kManifest, text);
  EXPECT_EQ(host.Check(), std::vector<std::string>{});
}

// The file with one byte in its middle changed, its size kept.
void FlipMiddleByte(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  ASSERT_FALSE(bytes.empty()) << path;
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  WriteWholeFile(path, bytes);
}

struct DamageCase {
  const char* name;
  // Changes what Publish writes, before it runs; may be empty.
  std::function<void(Host&)> before;
  // Damages the published host.
  std::function<void(Host&)> damage;
  // The one line the check must give.
  std::function<std::string(const Host&)> problem;
  // Published signed, and checked with the key.
  bool signed_host = false;
};

// The manifest `relative` with its signature line made by `key` for `name`.
void SignManifestAs(Host& host, const std::string& relative, const std::string& name,
                    const TestKey& key) {
  const std::string text = ReadWholeFile(host.Path(relative));
  host.WriteFile(relative,
                 SignManifest(StripManifestSignature(text), name, 1767225600, key.secret_key));
}

const std::vector<DamageCase>& DamageCases() {
  static const std::vector<DamageCase> cases = {
      {"ChecksumFileDoesNotMatch", nullptr,
       [](Host& host) { host.WriteFile(kChecksum, test_support::ChecksumFileText(kOtherMd5)); },
       [](const Host&) { return std::string(kChecksum) + ": does not match patches/" + kArchive; }},
      {"ChecksumFileHoldsNoChecksum", nullptr,
       [](Host& host) { host.WriteFile(kChecksum, "not found\r\n"); },
       [](const Host&) { return std::string(kChecksum) + ": holds no MD5 checksum"; }},
      {"ArchiveMissingAtASite", nullptr,
       [](Host& host) { fs::remove(host.Path("patches/") + kArchive); },
       [](const Host&) {
         return std::string("patches/") + kArchive +
                ": missing, named by the site http://127.0.0.1/patches of " + kManifest;
       }},
      {"ArchiveMissingAtAMirrorsPath",
       [](Host& host) {
         host.patch.sites = {"http://127.0.0.1/patches", "ftp://mirror.example/Mirror/"};
       },
       nullptr,
       [](const Host&) {
         // The updater reads the manifest in lower case, and so asks for
         // the lower-case path.
         return std::string("mirror/") + kArchive +
                ": missing, named by the site ftp://mirror.example/mirror/ of " + kManifest;
       }},
      {"ArchiveDoesNotExtract", nullptr,
       [](Host& host) {
         host.WriteFile(std::string("patches/") + kArchive, "PK\x03\x04 cut short");
         host.WriteFile(kChecksum, test_support::ChecksumFileText(
                                       host.Md5Of(std::string("patches/") + kArchive)));
       },
       [](const Host&) {
         return std::string("patches/") + kArchive + ": does not extract (unzip status 9)";
       }},
      {"ArchiveWithALinkMember",
       [](Host& host) {
         host.patch.extra_members = {
             {.name = "credits.txt", .contents = "/etc/passwd", .symbolic_link = true}};
       },
       nullptr,
       [](const Host&) {
         return std::string("patches/") + kArchive +
                ": does not extract (unzip status 1: Refused symbolic link in the archive: "
                "credits.txt)";
       }},
      {"ArchiveWithoutPatchFile", nullptr,
       [](Host& host) {
         host.ReplaceArchive({{"readme.txt", "notes"}});
       },
       [](const Host&) { return std::string("patches/") + kArchive + ": holds no .rtp member"; }},
      {"ArchiveWithTwoPatchFiles",
       [](Host& host) {
         host.patch.extra_members = {{"second.rtp", "another patch"}};
       },
       nullptr,
       [](const Host&) {
         return std::string("patches/") + kArchive +
                ": holds 2 .rtp members (patch104.rtp, second.rtp); the updater applies one";
       }},
      {"ArchiveWithTheUpdatersProgram",
       [](Host& host) {
         host.patch.extra_members = {{"Ravelin.exe", "an updater"}};
       },
       nullptr,
       [](const Host&) {
         return std::string("patches/") + kArchive +
                ": holds the updater's own file Ravelin.exe, which the updater refuses";
       }},
      {"PatchFileWhosePayloadIsDamaged",
       [](Host& host) {
         host.patch.edit_patch_file = [](std::string& bytes) {
           bytes[bytes.size() - 8] = static_cast<char>(bytes[bytes.size() - 8] ^ 0x55);
         };
       },
       nullptr,
       // The beginning of the line: the library's own error text follows.
       [](const Host&) {
         return std::string("patches/") + kArchive + ": its patch file patch104.rtp does not apply";
       }},
      {"PatchFileThatGivesAnotherNew", nullptr,
       [](Host& host) { FlipMiddleByte(host.new_folder() + "/data/models.bif"); },
       [](const Host& host) {
         return std::string("patches/") + kArchive +
                ": does not turn 1.03 into 1.04: data/models.bif differs" + host.Against();
       }},
      {"NewDiffersInAFileThePatchLeavesAlone", nullptr,
       [](Host& host) { FlipMiddleByte(host.new_folder() + "/data/textures.bif"); },
       [](const Host& host) {
         return std::string("patches/") + kArchive +
                ": does not turn 1.03 into 1.04: data/textures.bif differs" + host.Against();
       }},
      {"NewLacksAFileThePatchLeaves", nullptr,
       [](Host& host) { fs::remove(host.new_folder() + "/data/textures.bif"); },
       [](const Host& host) {
         return std::string("patches/") + kArchive +
                ": does not turn 1.03 into 1.04: data/textures.bif is left over" + host.Against();
       }},
      {"NewHoldsAFileThePatchDoesNotAdd", nullptr,
       [](Host& host) { WriteWholeFile(host.new_folder() + "/maps/extra.are", "extra"); },
       [](const Host& host) {
         return std::string("patches/") + kArchive +
                ": does not turn 1.03 into 1.04: maps/extra.are missing" + host.Against();
       }},
      {"PieceWhoseMd5DiffersFromTheManifest", nullptr,
       [](Host& host) { host.WriteFile("zarnoth/kestrel.ex_", CompressSzdd("another stub")); },
       [](const Host& host) {
         return "zarnoth/kestrel.ex_: its MD5 is " + host.Md5Of("zarnoth/kestrel.ex_") + ", " +
                kAutopatcher + " names " + Md5OfBytes(CompressSzdd("the stub 1.1"));
       }},
      {"PieceThatDoesNotExpand", nullptr,
       [](Host& host) {
         host.WriteFile("zarnoth/ravelin.ne_", "not compressed");
         host.WriteAutopatcherManifest();
       },
       [](const Host&) {
         return std::string(
             "zarnoth/ravelin.ne_: does not expand (LZERROR_BADINHANDLE: not in the SZDD "
             "format)");
       }},
      {"LibraryPieceThatExpandsToAnotherLibrary", nullptr,
       [](Host& host) {
         host.WriteFile("zarnoth/patchw32.dl_", CompressSzdd("another library"));
         std::string text = ReadWholeFile(host.Path(kAutopatcher));
         const std::string old_md5 = Md5OfBytes(CompressSzdd(host.library));
         text.replace(text.find(old_md5), 32, host.Md5Of("zarnoth/patchw32.dl_"));
         host.WriteFile(kAutopatcher, text);
       },
       [](const Host& host) {
         return "zarnoth/patchw32.dl_: expands to a file whose MD5 is " +
                Md5OfBytes("another library") + ", " + kAutopatcher + " names " +
                Md5OfBytes(host.library) + " for patchw32.dll";
       }},
      {"PieceMissing", nullptr, [](Host& host) { fs::remove(host.Path("zarnoth/kestrel.ex_")); },
       [](const Host&) {
         return std::string("zarnoth/kestrel.ex_: missing, named by ") + kAutopatcher;
       }},
      {"ConfigurationFileWithAnotherMd5", nullptr,
       [](Host& host) {
         host.WriteFile("zarnoth/xq_pc_english_config104.txt", "Version = 1.05\r\n");
       },
       [](const Host& host) {
         return "zarnoth/xq_pc_english_config104.txt: its MD5 is " +
                host.Md5Of("zarnoth/xq_pc_english_config104.txt") + ", " + kAutopatcher +
                " names " + Md5OfBytes("Version = 1.04\r\n");
       }},
      {"ContentArchiveWithoutItsKeyFile",
       [](Host& host) {
         host.packages[0].md5 = Md5OfBytes("the harbour module");
         host.packages[0].members = {{"hak/harbour.hak", "haks"}};
       },
       nullptr,
       [](const Host&) {
         return std::string(
                    "zarnoth/harbour.zip: does not hold its key file modules/harbour.mod, named "
                    "by ") +
                kContentManifest;
       }},
      {"ContentKeyFileWithAnotherMd5", [](Host& host) { host.packages[0].md5 = kOtherMd5; },
       nullptr,
       [](const Host&) {
         return "zarnoth/harbour.zip: its key file modules/harbour.mod has the MD5 " +
                Md5OfBytes("the harbour module") + ", " + kContentManifest + " names " + kOtherMd5;
       }},
      {"ContentArchiveMissing", nullptr,
       [](Host& host) { fs::remove(host.Path("zarnoth/harbour.zip")); },
       [](const Host&) {
         return std::string("zarnoth/harbour.zip: missing, named by ") + kContentManifest;
       }},
      {"ContentManifestMissing", nullptr,
       [](Host& host) { fs::remove(host.Path(kContentManifest)); },
       [](const Host&) {
         return std::string(kContentManifest) +
                ": missing, so the updater's optional-content step ends with a red line";
       }},
      {"TalkTableThatDoesNotMatchItsChecksum", nullptr,
       [](Host& host) {
         host.WriteFile("zarnoth/english_dialog.md5", test_support::ChecksumFileText(kOtherMd5));
       },
       [](const Host&) {
         return std::string(
             "zarnoth/english_dialog.md5: does not match zarnoth/english_dialog.zip");
       }},
      {"ManifestOverOneDatagram", nullptr,
       [](Host& host) {
         std::string text = ReadWholeFile(host.Path(kManifest));
         text += std::string(kMaxManifestBytes + 1 - text.size() - 2, '#') + "\r\n";
         host.WriteFile(kManifest, text);
       },
       [](const Host&) {
         return std::string(kManifest) +
                ": holds 65504 bytes, more than one datagram of the patch version server "
                "carries (65503)";
       }},
      {"ManifestWithoutVersion", nullptr,
       [](Host& host) { host.WriteFile(kManifest, "site=http://127.0.0.1/patches\r\n"); },
       [](const Host&) { return std::string(kManifest) + ": names no LatestGameVersion"; }},
      {"ManifestWithoutSites", nullptr,
       [](Host& host) { host.WriteFile(kManifest, "LatestGameVersion=1.04\r\n"); },
       [](const Host&) { return std::string(kManifest) + ": names no site for its archives"; }},
      {"OlderReleaseWithoutArchive", nullptr,
       [](Host& host) {
         fs::remove(host.Path(kChecksum));
         fs::remove(host.Path("patches/") + kArchive);
       },
       [](const Host&) {
         return std::string(kChecksum) + ": missing, so players at 1.03 get no patch to 1.04";
       }},
      // A signed host: each file the updater takes only with a signature,
      // and each manifest.
      {"ArchiveSignedUnderAnotherName", nullptr,
       [](Host& host) {
         const std::string archive = std::string("patches/") + kArchive;
         host.WriteFile(archive + ".sig", SignatureFor(host.Path(archive),
                                                       "xq_pc_english_from102_to104.zip", KeyA()));
       },
       [](const Host&) {
         return std::string("patches/") + kArchive + ": signature does not match";
       },
       true},
      {"ArchiveSignatureMissing", nullptr,
       [](Host& host) { fs::remove(host.Path(std::string("patches/") + kArchive + ".sig")); },
       [](const Host&) {
         return std::string("patches/") + kArchive + ": no signature (patches/" + kArchive +
                ".sig is missing)";
       },
       true},
      {"MirrorCopyWithoutItsSignature",
       [](Host& host) {
         host.patch.sites = {"http://127.0.0.1/patches", "ftp://127.0.0.1/mirror"};
       },
       [](Host& host) { fs::remove(host.Path(std::string("mirror/") + kArchive + ".sig")); },
       [](const Host&) {
         return std::string("mirror/") + kArchive + ": no signature (mirror/" + kArchive +
                ".sig is missing)";
       },
       true},
      {"ArchiveRepackedAfterSigning", nullptr,
       [](Host& host) {
         // The same patch file deflated instead of stored: an archive that
         // works, with its own checksum file, under the signed one's .sig.
         std::string name, bytes;
         {
           ZipArchive zip;
           ASSERT_TRUE(zip.Open(host.Path(std::string("patches/") + kArchive)).ok());
           ASSERT_EQ(zip.members().size(), 1u);
           name = zip.members()[0].name;
           ASSERT_TRUE(zip.ReadMember(0,
                                      [&](const void* data, size_t size) {
                                        bytes.append(static_cast<const char*>(data), size);
                                        return Status();
                                      })
                           .ok());
         }
         host.ReplaceArchive({{name, bytes, /*stored=*/false}});
       },
       [](const Host&) {
         return std::string("patches/") + kArchive + ": signature does not match";
       },
       true},
      {"PieceSignedWithAnotherKey", nullptr,
       [](Host& host) {
         host.WriteFile("zarnoth/kestrel.ex_.sig",
                        SignatureFor(host.Path("zarnoth/kestrel.ex_"), "kestrel.ex_", KeyB()));
       },
       [](const Host&) { return std::string("zarnoth/kestrel.ex_: signature does not match"); },
       true},
      {"UpdaterPieceWithTheStubsSignature", nullptr,
       [](Host& host) {
         fs::copy_file(host.Path("zarnoth/kestrel.ex_.sig"), host.Path("zarnoth/ravelin.ne_.sig"),
                       fs::copy_options::overwrite_existing);
       },
       [](const Host&) { return std::string("zarnoth/ravelin.ne_: signature does not match"); },
       true},
      {"LibraryPieceWithAnEmptySignature", nullptr,
       [](Host& host) { host.WriteFile("zarnoth/patchw32.dl_.sig", ""); },
       [](const Host&) { return std::string("zarnoth/patchw32.dl_: no signature"); }, true},
      {"ContentArchiveWithAMalformedSignature", nullptr,
       [](Host& host) { host.WriteFile("zarnoth/harbour.zip.sig", "ravelin-signature 00ff\n"); },
       [](const Host&) { return std::string("zarnoth/harbour.zip: signature does not match"); },
       true},
      {"TalkTableSignatureMissing", nullptr,
       [](Host& host) { fs::remove(host.Path("zarnoth/english_dialog.zip.sig")); },
       [](const Host&) {
         return std::string(
             "zarnoth/english_dialog.zip: no signature (zarnoth/english_dialog.zip.sig is "
             "missing)");
       },
       true},
      {"GameManifestUnsigned", nullptr,
       [](Host& host) {
         host.WriteFile(kManifest,
                        std::string(StripManifestSignature(ReadWholeFile(host.Path(kManifest)))));
       },
       [](const Host&) { return std::string(kManifest) + ": no signature"; }, true},
      {"AutopatcherManifestChangedAfterSigning", nullptr,
       [](Host& host) {
         host.WriteFile(kAutopatcher, "\r\n" + ReadWholeFile(host.Path(kAutopatcher)));
       },
       [](const Host&) { return std::string(kAutopatcher) + ": signature does not match"; }, true},
      {"ContentManifestSignedForAnotherName", nullptr,
       [](Host& host) {
         SignManifestAs(host, kContentManifest, "xq_pc_german_optional_content.txt", KeyA());
       },
       [](const Host&) { return std::string(kContentManifest) + ": signature does not match"; },
       true},
      {"GameManifestSignedWithAnotherKey", nullptr,
       [](Host& host) { SignManifestAs(host, kManifest, "xq_pc_english.txt", KeyB()); },
       [](const Host&) { return std::string(kManifest) + ": signature does not match"; }, true},
  };
  return cases;
}

TEST(HostCheckTest, EachDamageGivesItsOneLine) {
  for (const DamageCase& damage_case : DamageCases()) {
    SCOPED_TRACE(damage_case.name);
    Host host;
    host.signed_host = damage_case.signed_host;
    if (damage_case.before) damage_case.before(host);
    host.Publish();
    if (damage_case.damage) damage_case.damage(host);
    std::vector<std::string> problems = host.Check();
    if (std::string(damage_case.name) == "PatchFileWhosePayloadIsDamaged") {
      // The library's own error text follows.
      ASSERT_EQ(problems.size(), 1u) << testing::PrintToString(problems);
      EXPECT_TRUE(problems[0].starts_with(damage_case.problem(host) + ": ept")) << problems[0];
      EXPECT_TRUE(problems[0].ends_with(host.Against())) << problems[0];
      continue;
    }
    EXPECT_EQ(problems, std::vector<std::string>{damage_case.problem(host)});
  }
}

TEST(HostCheckTest, ASignedHostIsCompleteForEitherOfTwoKeysAndWithoutKeys) {
  Host host;
  host.signed_host = true;
  host.Publish();
  EXPECT_EQ(host.Check(), std::vector<std::string>{});
  host.keys = {KeyB().public_key, KeyA().public_key};
  EXPECT_EQ(host.Check(), std::vector<std::string>{});
  // The manifests' readers pass over the signature lines.
  host.keys.clear();
  EXPECT_EQ(host.Check(), std::vector<std::string>{});
  // Signed with another key: every file and manifest, one line each.
  host.keys = {KeyB().public_key};
  const std::vector<std::string> problems = host.Check();
  EXPECT_EQ(problems.size(), 9u) << testing::PrintToString(problems);
  for (const std::string& problem : problems) {
    EXPECT_TRUE(problem.ends_with(": signature does not match")) << problem;
  }
}

TEST(HostCheckTest, WithAKeyAnUnsignedHostLacksEverySignature) {
  Host host;
  host.Publish();
  host.keys = {KeyA().public_key};
  std::vector<std::string> problems = host.Check();
  std::sort(problems.begin(), problems.end());
  const std::string archive = std::string("patches/") + kArchive;
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                archive + ": no signature (" + archive + ".sig is missing)",
                "zarnoth/english_dialog.zip: no signature (zarnoth/english_dialog.zip.sig is "
                "missing)",
                "zarnoth/harbour.zip: no signature (zarnoth/harbour.zip.sig is missing)",
                "zarnoth/kestrel.ex_: no signature (zarnoth/kestrel.ex_.sig is missing)",
                "zarnoth/patchw32.dl_: no signature (zarnoth/patchw32.dl_.sig is missing)",
                "zarnoth/ravelin.ne_: no signature (zarnoth/ravelin.ne_.sig is missing)",
                "zarnoth/xq_pc_autopatch.txt: no signature",
                "zarnoth/xq_pc_english.txt: no signature",
                "zarnoth/xq_pc_english_optional_content.txt: no signature",
            }));
}

TEST(HostCheckTest, StagedFilesTakeThePlaceOfTheRootsOwn) {
  Host host;
  host.Publish();
  const std::string staging = host.root() + "/.staging";
  const std::string good_checksum = ReadWholeFile(host.Path(kChecksum));

  // A staged checksum file that does not match hides the root's good one.
  WriteWholeFile(host.Path(kChecksum), good_checksum);
  fs::create_directories(staging + "/zarnoth");
  WriteWholeFile(staging + "/" + kChecksum, test_support::ChecksumFileText(kOtherMd5));
  EXPECT_EQ(
      CheckHost({host.root(), staging}, host.Options()),
      std::vector<std::string>{std::string(kChecksum) + ": does not match patches/" + kArchive});

  // A good staged one hides a bad one of the root.
  WriteWholeFile(staging + "/" + kChecksum, good_checksum);
  WriteWholeFile(host.Path(kChecksum), test_support::ChecksumFileText(kOtherMd5));
  EXPECT_EQ(CheckHost({host.root(), staging}, host.Options()), std::vector<std::string>{});

  // A file only staged is found: a second edition's manifest, whose archive
  // is not there.
  WriteWholeFile(staging + "/zarnoth/xq_x1_english.txt", ReadWholeFile(host.Path(kManifest)));
  WriteWholeFile(staging + "/zarnoth/xq_x1_english_from103_to104.md5", good_checksum);
  fs::copy_file(host.Path(kContentManifest),
                staging + "/zarnoth/xq_x1_english_optional_content.txt");
  EXPECT_EQ(CheckHost({host.root(), staging}, host.Options()),
            std::vector<std::string>{
                "patches/xq_x1_english_from103_to104.zip: missing, named by the site "
                "http://127.0.0.1/patches of zarnoth/xq_x1_english.txt"});
}

TEST(HostCheckTest, WithoutReleasesNoArchiveIsApplied) {
  Host host;
  host.Publish();
  WriteWholeFile(host.new_folder() + "/readme.txt", "another readme");
  CheckOptions options = host.Options();
  options.newest = {};
  EXPECT_EQ(CheckHost({host.root(), ""}, options), std::vector<std::string>{});
}

TEST(HostCheckTest, WithoutAScratchFolderNothingIsUnpacked) {
  Host host;
  host.Publish();
  CheckOptions options = host.Options();
  options.scratch_folder.clear();
  EXPECT_EQ(CheckHost({host.root(), ""}, options),
            std::vector<std::string>{host.root() +
                                     ": the checks were given no scratch folder to unpack into"});
}

TEST(HostCheckTest, AnEmptyFolderLacksTheManifestsFolder) {
  Host host;
  fs::create_directories(host.root());
  EXPECT_EQ(host.Check(),
            std::vector<std::string>{"zarnoth: missing: the host has no manifests' folder"});
}

}  // namespace
}  // namespace ravelin::publish
