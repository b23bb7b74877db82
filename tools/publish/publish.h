#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravelin::publish {

// Turns game releases into the files of a patch host, as the updater reads
// them: under the host root `host`, the manifests, checksum files, pieces of
// the updater, optional content and talk tables in "zarnoth/", and the patch
// archives in the folder of each site's path.
//
// Everything is first written into the staging folder
// "<host>/.ravelin-publish-<pid>/" with the host's layout, checked there
// (CheckHost, the staged files over the host's), and only then renamed into
// place: archives and pieces first, checksum files next, manifests last, so
// that a host being served never names a file that is not there yet. A run
// that fails at any point removes its staging folder and leaves the host as
// it was, byte for byte (a rename that fails midway puts back what the
// renames before it replaced). A staging folder that a killed run left is
// removed by the next run. Files of the releases are read in blocks; the
// patch builder's window bounds the memory taken.

// One package of optional content, as the description file names it.
struct ContentPackage {
  std::string name;      // as the offer shows it
  std::string folder;    // its files, laid out as they land in the game folder
  std::string key_file;  // "harbour.mod", in the folder its ending chooses
  std::string url;       // the offer's web page, http or https
  std::string size;      // empty: from the archive's size
  std::string time;      // empty: from the archive's time at 56 kbit/s
  bool operator==(const ContentPackage&) const = default;
};

// Reads the description file's text: one "[name]" section per package in
// the order they are offered, "key = value" lines ("folder", "key file",
// "url", "size", "time"), lines starting with "#" and blank lines ignored,
// as is a "#" comment after white space at the end of a line. A relative
// folder is taken from `base_folder`. Returns an empty text on success,
// otherwise the cause with its line number ("line 4: unknown key "colour"").
[[nodiscard]] std::string ParseContentDescription(std::string_view text,
                                                  const std::string& base_folder,
                                                  std::vector<ContentPackage>& packages);

struct PublishOptions {
  std::string host;                    // the host root
  std::string newest;                  // the newest release's game folder
  std::vector<std::string> older;      // each older release's game folder
  std::vector<std::string> editions;   // empty: the newest release's own
  std::vector<std::string> languages;  // empty: the newest release's own
  std::vector<std::string> sites;      // the game manifests' "site" lines
  std::vector<std::string> plain;      // top-level files of NEW shipped whole
  // Control members of each archive; empty: not shipped.
  std::string ini;       // "iniupdate.txt"
  std::string shortcut;  // "shortcut.txt"
  std::string notes;     // "patch.txt"
  std::string source;    // "2dasource.zip"
  // (language word, file) for "<language>_dialog.zip".
  std::vector<std::pair<std::string, std::string>> talk_tables;
  std::string content;  // the description file of optional content; empty: none
  // The updater's pieces; empty: the host's current manifest keeps its values.
  std::string updater;
  std::string stub;
  std::string library;
  // (language word, file) for the updater's configuration file.
  std::vector<std::pair<std::string, std::string>> configs;
  // The publisher's secret key file (ravelin-publish --new-key); empty:
  // nothing is signed. With a key, every archive under every site path, every
  // piece of the updater, every package archive and every talk table archive
  // gets its detached "<name>.sig" beside it, and every manifest written its
  // signature line, with the publication time SOURCE_DATE_EPOCH when it is
  // set, else the clock (checksum/publisher_signature.h). Manifests that the
  // run would otherwise keep as the host has them are signed anew too, so
  // that the whole host is signed; the checks of the staged host then check
  // every signature against the key.
  std::string signing_key;
  bool apply_check = true;
  int window_log = 31;        // the largest delta window, 2^window_log bytes
  std::string check_library;  // the patch library of the apply check
  // Reports each step ("building patch 1.03 to 1.04"); may be empty.
  std::function<void(std::string_view)> progress;
  // Notes for the publisher that are no error ("... same files as ..."); may be empty.
  std::function<void(std::string_view)> note;
};

// What went wrong, or nothing.
struct PublishResult {
  bool ok() const { return error.empty(); }
  std::string error;  // one text naming the cause and the file
  // The checks' lines when it was they that failed.
  std::vector<std::string> problems;
};

// Publishes as described above. Refuses, before anything of the host
// changes: a NEW not newer than an OLD, an OLD of NEW's version with other
// files, an executable without a version resource, a host folder that
// cannot be written, a game file that is a symbolic link leading out of its
// folder, a name the patch library refuses, names that differ only in
// letter case, a manifest larger than one datagram (65503 bytes, its
// signature line included), a signing key file that cannot be read, that
// others may read or that is no key, a SOURCE_DATE_EPOCH that is no number
// of seconds. An OLD with NEW's files is no error: no archive for it, and a
// note.
PublishResult Publish(const PublishOptions& options);

// The version text of the game installed in `folder`, as the updater reads
// it there (private build included; a dedicated server's private build).
// Empty `error` on success; else the cause, naming the executable.
[[nodiscard]] std::string ReadReleaseVersion(const std::string& folder, std::string& version);

}  // namespace ravelin::publish
