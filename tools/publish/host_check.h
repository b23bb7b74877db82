#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ed25519.h"

namespace ravelin::publish {

// The checks of a patch host: everything the updater reads from it is read
// with the updater's own code (manifest readers, unzip, the SZDD expansion,
// MD5, the patch library) and must be there and sound.
//
// The host's layout, under its root:
//   zarnoth/xq_pc_autopatch.txt                     the autopatcher manifest
//   zarnoth/ravelin.ne_, kestrel.ex_, patchw32.dl_  the updater's pieces (SZDD)
//   zarnoth/xq_pc_<language>_config<digits>.txt     the updater configuration files
//   zarnoth/xq_<edition>_<language>.txt             each game manifest
//   zarnoth/xq_<edition>_<language>_from<old>_to<new>.md5   each archive's MD5
//   <site path>/xq_<edition>_<language>_from<old>_to<new>.zip
//   zarnoth/xq_<edition>_<language>_optional_content.txt   optional content
//   zarnoth/<key file stem>.zip, .md5               each package's archive
//   zarnoth/<language>_dialog.zip, .md5             the server's talk tables

// Where the checks read a host: `root`, with the files under `staging` (same relative names)
// in place of root's when staging is not empty.
struct HostView {
  std::string root;
  std::string staging;
  // The host path of `relative` ("zarnoth/xq_pc_english.txt"): staging's file when it exists,
  // else root's (which need not exist).
  std::string Path(std::string_view relative) const;
};

// A release given on the command line: its game folder and its version text.
struct ReleaseFolder {
  std::string folder;
  std::string version;  // as the updater reads it: "1.03"
};

struct CheckOptions {
  // Release folders for the apply check; `newest` empty: no apply check.
  std::vector<ReleaseFolder> older;
  ReleaseFolder newest;
  std::string library_path;  // the patch library used for the apply check
  // The publisher's keys; empty: signatures are not checked. With keys, each
  // archive, piece of the updater (ravelin.ne_, kestrel.ex_, patchw32.dl_),
  // package archive and talk table archive needs a "<name>.sig" beside it that
  // one of them made for its name, and each manifest a signature line one of
  // them made (checksum/publisher_signature.h).
  std::vector<Ed25519PublicKey> publisher_keys;
  std::string scratch_folder;  // an empty folder the checks may fill (removed by the caller)
  // Reports each step ("checking zarnoth/xq_pc_english_from103_to104.zip"); may be empty.
  std::function<void(std::string_view)> progress;
};

// Every problem found, one line each ("zarnoth/xq_pc_english_from103_to104.md5: does not match
// patches/xq_pc_english_from103_to104.zip"); empty when the host is complete.
//
// The apply check copies into the scratch folder only the files of OLD that the archive's
// patch file changes or deletes, applies the patch there through the library at
// `library_path`, places the archive's other members as the updater places them, and then
// proves every file of NEW byte for byte: the patched and placed ones against that folder, the
// rest against OLD's own files. The game folders are only read. Runs on one thread at a time
// (the patch library reports through a callback without a context of its own).
std::vector<std::string> CheckHost(const HostView& host, const CheckOptions& options);

// The most bytes a manifest may hold: the patch version server sends it in one datagram.
inline constexpr size_t kMaxManifestBytes = 65503;

}  // namespace ravelin::publish
