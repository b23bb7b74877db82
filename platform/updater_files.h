#pragma once

#include <string>
#include <string_view>

namespace ravelin {

// The folders and files that the updater and its stub keep in the game
// folder, named relative to it (the current folder while either runs).
// Paths are spelled with "\", as the updater spells every path it builds,
// and reach the file system through HostPath. The names live on the
// platform layer because the stub, which sees nothing above it, swaps the
// updater's programs.

// The work folder: downloads, the members of unpacked archives and the
// control files they bring.
inline constexpr char kTempFolder[] = "temp";
// The stub, the updater's records, its configuration and its skins.
inline constexpr char kUtilsFolder[] = "utils";

// The updater's programs and the patch library, in the game folder itself.
inline constexpr char kUpdaterExecutable[] = "ravelin.exe";
// A new updater from the patch host, until the stub swaps it in.
inline constexpr char kNewUpdaterFile[] = "ravelin.new";
// The old updater, kept by the stub until the new one has started.
inline constexpr char kUpdaterBackupFile[] = "ravelin.bak";
// The whole copy of the new updater that the stub renames over the old one.
inline constexpr char kStagedUpdaterFile[] = "ravelin.swp";
inline constexpr char kPatchLibraryFile[] = "Patchw32.dll";

// In "utils": the stub; a new stub from the patch host, until it is checked
// and renamed over the old one; the configuration of the window's links; the
// record of a game update that has not finished; the record of the optional
// packages whose extraction has begun and not ended; the window's backgrounds.
inline constexpr char kStubFile[] = "utils\\kestrel.exe";
inline constexpr char kNewStubFile[] = "utils\\kestrel.new";
inline constexpr char kUpdaterConfigFile[] = "utils\\updaterconfig.txt";
inline constexpr char kUnfinishedPatchRecord[] = "utils\\unfinished-patch.txt";
inline constexpr char kUnfinishedContentRecord[] = "utils\\unfinished-content.txt";
inline constexpr char kSkinsFolder[] = "utils\\ravelinskins";

// The pieces of the updater's update of itself as the patch host serves
// them: the file's name with its last letter replaced by "_". They are
// downloaded into "temp" under these names.
inline constexpr char kStubDownload[] = "kestrel.ex_";
inline constexpr char kUpdaterDownload[] = "ravelin.ne_";
inline constexpr char kPatchLibraryDownload[] = "patchw32.dl_";

// The last component of a path spelled as above: "kestrel.exe" for
// kStubFile.
constexpr std::string_view FileNameIn(std::string_view path) {
  return path.substr(path.find_last_of('\\') + 1);
}

// `name` in the work folder: "temp\" followed by `name`.
inline std::string InTempFolder(std::string_view name) {
  return std::string(kTempFolder) + "\\" + std::string(name);
}

// `path` with "/" in place of each "\": the spelling in which a few lines
// of the log have always shown one of the paths above.
inline std::string WithForwardSlashes(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

}  // namespace ravelin
