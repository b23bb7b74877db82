#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/game_folder.h"
#include "tests/support/patch_fixtures.h"

namespace ravelin::test_support {

// What a publisher puts on a patch host for the updater's game patch, made
// from two game folders: the game manifest, the patch archive with its
// checksum file, and the talk-table archive of a dedicated server; and the
// optional content offered beside the game.
//
// The layout under a host root (the folder PatchHost serves over HTTP and
// FTP, whose "zarnoth" folder the version server answers from):
//
//   zarnoth/xq_<edition>_<language>.txt            the game manifest
//   zarnoth/xq_<edition>_<language>_from<old>_to<new>.md5   the archive's MD5
//   <site path>/xq_<edition>_<language>_from<old>_to<new>.zip
//   zarnoth/<language name>_dialog.zip, .md5        the talk table (servers)
//   zarnoth/xq_<edition>_<language>_optional_content.txt  optional content
//   zarnoth/<key file stem>.zip, .md5               each package's archive
//
// Archives are written by Python's zipfile (/usr/bin/python3), checksums by
// its hashlib. Every function throws std::runtime_error naming the cause
// when a file cannot be written or the patch file cannot be built, and
// std::logic_error for options that make no sense. Files already under the
// host root are replaced; nothing else there is touched.

// One member of a ZIP archive, stored under exactly `name` (any bytes,
// folders and ".." included, so that a test can make a member the updater
// must refuse).
struct ArchiveMember {
  std::string name;
  std::string contents;
  bool stored = false;  // stored as it is; otherwise deflated
  // A symbolic link to `contents`, as an archive made on Unix records one.
  bool symbolic_link = false;
};

// Writes the ZIP archive `path` with `members` in their order and returns
// its MD5 as 32 lower-case hexadecimal digits. Makes the folders it needs.
std::string WriteZipArchive(const std::string& path, const std::vector<ArchiveMember>& members);

// The text of a ".md5" file for `checksum`, as the patch host publishes it.
std::string ChecksumFileText(const std::string& checksum);

struct GamePatchOptions {
  std::string edition = "pc";
  // The manifest's language word: the installation's language in lower case,
  // or "server" for a dedicated-server installation.
  std::string language = "english";
  // The installed and the newest version texts as the updater reads them;
  // the archive's name carries them without their dots.
  std::string old_version = "1.03";
  std::string new_version = "1.04";
  // The patch host's address: sites on it get the archive.
  std::string address = "127.0.0.1";
  // The manifest's "site" lines, in order. Empty: the one HTTP site
  // "http://<address>/patches". A site ("http://" or "ftp://" or no scheme,
  // a host, an optional path) whose host is `address` gets the archive in
  // the folder of its path under the host root; sites on other hosts get
  // nothing.
  std::vector<std::string> sites;
  // The name of the binary patch member; empty: "patch<new digits>.rtp".
  std::string patch_file_name;
  // Files of the new folder (top-level names) shipped as ordinary members
  // instead of inside the patch file, which then leaves them alone. A name
  // that is not a top-level file of the new folder is a logic_error.
  std::vector<std::string> plain_files;
  // Control members; not shipped when unset.
  std::optional<std::string> iniupdate;  // "iniupdate.txt"
  std::optional<std::string> shortcut;   // "shortcut.txt"
  std::optional<std::string> notes;      // "patch.txt"
  // Further members, after all the others.
  std::vector<ArchiveMember> extra_members;
  // Changes the patch file's bytes before they are archived (to damage
  // them), when set.
  std::function<void(std::string& patch_file)> edit_patch_file;
};

struct PublishedPatch {
  std::string manifest_path;  // under the host root
  std::string manifest_text;
  std::string archive_name;  // "xq_pc_english_from103_to104.zip"
  // The archive as written for the first site on the host, or under the
  // host root's "patches" folder when no site is on the host; every other
  // copy holds the same bytes.
  std::string archive_path;
  std::vector<std::string> archive_paths;  // every copy, in the sites' order
  std::string checksum;                    // 32 lower-case hexadecimal digits
  std::string checksum_path;               // the ".md5" file beside the manifest
  std::string patch_file_name;             // the ".rtp" member
  std::vector<std::string> member_names;   // in the archive's order
  // What the updater moves into the game folder besides the patch file's
  // work: the plain files, "patch.txt" and the extra members, by name, with
  // their contents. The game folder after the patch is the new folder plus
  // these ("patch.txt" and the extra members); the control files
  // "iniupdate.txt" and "shortcut.txt" are not among them.
  FileTree placed_members;
};

// Publishes under `host_root` the patch that turns the game folder
// `old_folder` into `new_folder`: the binary patch file made with the patch
// library's builder (the engine of ravelin-mkpatch) from the two folders
// without the plain files, as the first member and stored (it is compressed
// already); then the plain files, "patch.txt", "iniupdate.txt",
// "shortcut.txt" (deflated) and the extra members; the archive copies, its
// ".md5" file and the manifest:
//
//   LatestGameVersion=<new version>
//   site=<site>            (one line per site)
//
// The folders are only read.
PublishedPatch PublishGamePatch(const std::string& old_folder, const std::string& new_folder,
                                const std::string& host_root, const GamePatchOptions& options = {});

// One package of optional content: its key file (whose ending chooses its
// folder in the game), the manifest's texts and the archive's members, named
// as they are unpacked into the game folder ("modules/mymodule.mod").
struct ContentPackage {
  std::string key_file;
  std::string name;
  std::string url = "http://127.0.0.1/packages";
  std::string size = "1 MB";
  std::string time = "3 minutes";
  std::vector<ArchiveMember> members;
  // The manifest's MD5 of the key file; empty: that of the member at the key
  // file's place (a logic_error when there is none).
  std::string md5;
};

struct PublishedPackage {
  std::string key_md5;        // as the manifest names it
  std::string archive_path;   // "<stem>.zip" in the manifests' folder
  std::string checksum;       // the archive's MD5, 32 lower-case digits
  std::string checksum_path;  // "<stem>.md5" beside it
};

struct PublishedContent {
  std::string manifest_path;
  std::string manifest_text;
  std::vector<PublishedPackage> packages;  // in the manifest's order
};

// Publishes the optional-content manifest for `edition` and `language` (any
// letter case; the file name is in lower case) in the manifests' folder
// under `host_root`, listing `packages` in order (file0, file1, ...; CR LF
// line ends; the sections "[Key Files]", "[MD5]", "[Package Name]", "[URL]",
// "[Size]", "[Time]"), with each package's archive "<key file less its last
// four characters>.zip" and its ".md5" file beside it. With no packages the
// manifest holds only the section headers.
PublishedContent PublishOptionalContent(const std::string& host_root,
                                        const std::vector<ContentPackage>& packages,
                                        const std::string& edition = "pc",
                                        const std::string& language = "english");

// The folder below the game folder, with a trailing "/", that a key file's
// ending chooses: "modules/" for "mod", ..., "" for an ending of no folder.
std::string ContentFolderOf(const std::string& key_file);

// The MD5 of `bytes` as 32 lower-case hexadecimal digits, by Python's
// hashlib.
std::string Md5OfBytes(const std::string& bytes);

struct PublishedTalkTable {
  std::string archive_name;  // "english_dialog.zip"
  std::string archive_path;
  std::string checksum;
  std::string checksum_path;  // "english_dialog.md5"
};

// Publishes the talk-table archive of `language_name` (any letter case;
// the names are in lower case) with `members` (deflated) and its ".md5"
// file in the manifests' folder under `host_root`.
PublishedTalkTable PublishTalkTable(const std::string& host_root, const std::string& language_name,
                                    const FileTree& members);

// Two installed games for patch tests: `old_folder` at 1.0.3.0, read by the
// updater as "1.03", and `new_folder` at 1.0.4.0 ("1.04"), both laid out by
// MakeGameFolder with `options`, whose version is replaced; its kind,
// language and private build are kept, except for a dedicated server, whose
// version is its private build: the server gets the private builds "0103"
// and "0104", which the updater reads as "103" and "104". Besides the
// executables, which differ in their versions, the new game has:
//   data/models.bif    changed by scattered edits
//   data/textures.bif  unchanged
//   data/old.bif       deleted
//   data/new.bif       added
//   maps/start.are     changed
//   readme.txt         changed
//   credits.txt        added, at the top level (fit to be a plain file)
// Both folders must exist.
void MakeGameVersions(const std::string& old_folder, const std::string& new_folder,
                      const GameFolderOptions& options = {});

}  // namespace ravelin::test_support
