/*
 * Turns a newest game release and any older ones into the files an updater downloads, laid out
 * below a host folder: patch archives, checksum files, signatures and manifests. Publish wraps
 * Run, which reads and refuses its input first, then builds its output in a staging folder inside
 * the host, has CheckHost judge the staged files laid over the host's, and last renames them into
 * place through Staging::PutInPlace. Helpers report trouble by throwing Failed, which Publish
 * turns into the result's error text, while the Staging destructor removes the work on a return or
 * a throw. A staged file has to be written below the staging folder and also registered with
 * Staging::Add, because PutInPlace moves just the registered ones.
 */
#include "tools/publish/publish.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "checksum/file_checksum.h"
#include "checksum/publisher_signature.h"
#include "content/content_manifest.h"
#include "install/game_version.h"
#include "install/language.h"
#include "manifest/autopatcher_manifest.h"
#include "manifest/game_manifest.h"
#include "manifest/manifest_syntax.h"
#include "patchengine/patch_builder.h"
#include "platform/files.h"
#include "platform/lz_expand.h"
#include "platform/paths.h"
#include "platform/updater_files.h"
#include "platform/version_resource.h"
#include "selfupdate/self_update.h"
#include "tools/compress/szdd_writer.h"
#include "tools/publish/host_check.h"

namespace ravelin::publish {
namespace {

namespace fs = std::filesystem;

// Manifests, checksum files, package archives, talk tables and the updater's pieces go into this
// folder below the host root. The patch archives go into the folders of the sites instead.
constexpr char kManifestFolder[] = "zarnoth";
// The process id follows this prefix in the name of a staging folder, and RemoveStaleStaging reads
// it back from there. RefuseUnwritable uses the same prefix, followed by "probe-", for its test
// folder.
constexpr char kStagingPrefix[] = ".ravelin-publish-";
// The largest answer of the patch version server.
constexpr size_t kDatagramLimit = 65503;
// Folders of the staging folder that are not part of the host.
constexpr char kWorkFolder[] = ".work";
// PutInPlace keeps the host files it replaces here until the run ends, so that it can put them
// back.
constexpr char kPreviousFolder[] = ".previous";
constexpr char kCheckFolder[] = ".check";

// Members that the updater takes as instructions or notes, not as game
// files, in the order of the archive.
constexpr const char* kControlMembers[] = {"iniupdate.txt", "shortcut.txt", "patch.txt",
                                           "2dasource.zip"};
// The updater refuses an archive that would replace one of its own files.
constexpr std::string_view kUpdaterFiles[] = {kUpdaterExecutable, kNewUpdaterFile,
                                              kUpdaterBackupFile, FileNameIn(kStubFile),
                                              kPatchLibraryFile};

std::string SystemReason(int error) { return std::strerror(error); }

std::string Lower(std::string text) { return LowerCaseManifest(text); }

// Folds both sides with the manifest's own lower-casing, so that names compare here as they do
// when manifests are read.
bool EqualsFolded(std::string_view a, std::string_view b) {
  return LowerCaseManifest(a) == LowerCaseManifest(b);
}

std::string Trim(std::string_view text) { return std::string(TrimWhiteSpace(text)); }

// A failure that stops the run: its text names the cause and the file.
struct Failed {
  std::string error;
};

// The progress callback is optional, and without one the line is dropped.
void Report(const PublishOptions& options, const std::string& line) {
  if (options.progress) options.progress(line);
}

// --- The releases -----------------------------------------------------------

struct Release {
  // Used in messages, so that the user sees the path as it was typed; file access goes through
  // `real_folder`.
  std::string folder;  // as given
  std::string real_folder;
  std::string version;
  // Both flags come from what ReadRelease finds in the folder. They decide the default edition and
  // language in Run, and stay false for the folder of a content package.
  bool server = false;
  bool beta = false;
  // Relative name ("data/models.bif") to the real path of its bytes.
  std::map<std::string, std::string> files;
  // A link to a folder was followed: the patch builder, which does not
  // follow them, would see fewer files than `files` holds.
  bool linked_folder = false;
};

// Walks `folder` below `root` (both real paths), following links that stay
// inside the release's folder. The path of an entry that is no link is real
// as it is, and a link's is resolved once.
void WalkFolder(const std::string& root, const fs::path& folder, const std::string& relative,
                std::set<std::string>& on_the_way, Release& release) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) throw Failed{"cannot read " + folder.string() + ": " + error.message()};
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) throw Failed{"cannot read " + folder.string() + ": " + error.message()};
    entries.push_back(*it);
  }
  // A directory is listed in no fixed order. Sorting makes the walk, and with it the first failure
  // that is reported, the same from run to run.
  std::sort(entries.begin(), entries.end());
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    const std::string child = relative.empty() ? name : relative + "/" + name;
    const std::string shown = release.folder + "/" + child;
    fs::file_status own = entry.symlink_status(error);
    if (error) throw Failed{"cannot read " + shown + ": " + error.message()};
    fs::path target = entry.path();
    // `own` describes the entry itself and `status` further down what it leads to, so a link is
    // recognised here before it is followed.
    if (fs::is_symlink(own)) {
      fs::path resolved = fs::canonical(entry.path(), error);
      if (error) throw Failed{"a symbolic link that leads nowhere: " + shown};
      const std::string text = resolved.string();
      // The slash matters in this prefix test: with the root "/games/new", a link to
      // "/games/newer/a.bif" begins with the root's text but lies outside it, and is refused.
      if (text != root && !text.starts_with(root + "/")) {
        throw Failed{"a game file is a symbolic link leading out of its folder: " + shown + " -> " +
                     text};
      }
      target = resolved;
    }
    fs::file_status status = fs::status(target, error);
    if (error) throw Failed{"cannot read " + shown + ": " + error.message()};
    if (fs::is_directory(status)) {
      const std::string real = target.string();
      // `on_the_way` holds the real folders from the root down to this one, not every folder seen.
      // Two links to the same folder side by side are therefore fine, while a link to a folder
      // that is still being walked would recurse without end and is refused.
      if (!on_the_way.insert(real).second) {
        throw Failed{"a symbolic link that leads back into its own folder: " + shown};
      }
      if (fs::is_symlink(own)) release.linked_folder = true;
      WalkFolder(root, target, child, on_the_way, release);
      on_the_way.erase(real);
      continue;
    }
    // Sockets, devices and pipes are passed over without a message, as they hold no bytes to
    // publish.
    if (!fs::is_regular_file(status)) continue;
    // Asked here, for each name, so that a name the patch builder cannot take stops the run during
    // reading and not in the middle of a long build.
    if (std::string why = patchengine::WhyNotPatchable(child); !why.empty()) {
      throw Failed{"the patch library refuses the name of " + shown + ": " + why};
    }
    // The key is the name as seen through any links, and the value is where the bytes really are.
    // A file reached through a linked folder thus keeps the name of the link in its path.
    release.files[child] = target.string();
  }
}

// "Data/a.bif" and "data/a.bif" both fold to "data/a.bif" and would land on one file in a folder
// that ignores letter case. The map remembers the first spelling, so that the message can name
// both.
void RefuseFoldedTwins(const Release& release) {
  std::map<std::string, std::string> folded;
  for (const auto& [name, path] : release.files) {
    auto [it, inserted] = folded.emplace(Lower(name), name);
    if (!inserted) {
      throw Failed{"names that differ only in letter case in " + release.folder + ": " +
                   it->second + " and " + name};
    }
  }
}

// The server test comes first, so a folder that passes both tests counts as a server. A folder
// that passes neither is taken for the ordinary game.
std::string MainExecutableOf(const std::string& folder) {
  if (IsServerOnlyInstallIn(folder)) return kServerExecutable;
  if (IsBetaClientInstallIn(folder)) return kBetaClientExecutable;
  return kGameExecutable;
}

// Reads the kind, the version and the file list of one release, or throws. The version is read
// before the walk, so a folder without a usable executable is refused before its whole tree is
// listed.
Release ReadRelease(const std::string& folder) {
  Release release;
  release.folder = folder;
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw Failed{"not a game folder: " + folder + (error ? ": " + error.message() : "")};
  }
  release.real_folder = fs::canonical(folder, error).string();
  if (error) throw Failed{"cannot read " + folder + ": " + error.message()};
  release.server = IsServerOnlyInstallIn(release.real_folder);
  release.beta = IsBetaClientInstallIn(release.real_folder);
  if (std::string why = ReadReleaseVersion(release.real_folder, release.version); !why.empty()) {
    throw Failed{why};
  }
  // The root is on the way from the start, so a link back to the release folder itself is caught
  // too.
  std::set<std::string> on_the_way{release.real_folder};
  WalkFolder(release.real_folder, release.real_folder, "", on_the_way, release);
  RefuseFoldedTwins(release);
  return release;
}

// Compares in blocks of 65536 bytes. Different counts mean that one file ended earlier, and a
// count of zero on both sides means that both ended together without a difference. A file of
// exactly 65536 bytes therefore takes a second, empty read before the answer is true.
bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  if (!first || !second) throw Failed{"cannot read " + (first ? b : a)};
  std::vector<char> one(1 << 16), two(1 << 16);
  while (true) {
    first.read(one.data(), static_cast<std::streamsize>(one.size()));
    second.read(two.data(), static_cast<std::streamsize>(two.size()));
    if (first.gcount() != second.gcount()) return false;
    if (first.gcount() == 0) return true;
    if (!std::equal(one.begin(), one.begin() + first.gcount(), two.begin())) return false;
  }
}

// Equal counts together with every name of `a` found in `b` make the two name sets equal, so `b`
// need not be walked as well. Sizes are compared before bytes, which settles most differences
// without reading the files.
bool SameFiles(const Release& a, const Release& b) {
  if (a.files.size() != b.files.size()) return false;
  for (const auto& [name, path] : a.files) {
    auto other = b.files.find(name);
    if (other == b.files.end()) return false;
    std::error_code error;
    if (fs::file_size(path, error) != fs::file_size(other->second, error) || error) return false;
    if (!SameBytes(path, other->second)) return false;
  }
  return true;
}

// --- Files in the staging folder ----------------------------------------------

void MakeParents(const std::string& path) {
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  if (error) throw Failed{"cannot write " + path + ": " + error.message()};
}

// Succeeds only when the bytes have been written, flushed, synced and the file closed, because a
// full disk may show itself at any of these steps. The folders on the way are made first.
void WriteFile(const std::string& path, std::string_view bytes) {
  MakeParents(path);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw Failed{"cannot write " + path + ": " + SystemReason(errno)};
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // errno is copied at once, since the calls that follow may change it.
  int reason = errno;
  if (std::fflush(file) != 0 || fsync(fileno(file)) != 0) {
    written = false;
    reason = errno;
  }
  // The file is closed whatever happened before. An error from closing is taken as the reason only
  // when the earlier steps succeeded, so that it does not hide the first cause.
  if (std::fclose(file) != 0 && written) {
    written = false;
    reason = errno;
  }
  if (!written) throw Failed{"cannot write " + path + ": " + SystemReason(reason)};
}

// For files that are held in memory as a whole. The size is checked against `limit` before any
// memory is set aside, a size equal to the limit still passes, and an empty file gives an empty
// string.
std::string ReadSmallFile(const std::string& path, uint64_t limit) {
  std::error_code error;
  uint64_t size = fs::file_size(path, error);
  if (error) throw Failed{"cannot read " + path + ": " + error.message()};
  if (size > limit) {
    throw Failed{path + " holds " + std::to_string(size) + " bytes, more than the updater takes (" +
                 std::to_string(limit) + ")"};
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  // A file that shrank after its size was taken makes this read fall short, and is refused rather
  // than padded with zero bytes.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
    throw Failed{"cannot read " + path};
  }
  return bytes;
}

// ComputeFileChecksum answers 1 when it succeeded; any other answer is treated as a file that
// cannot be read.
std::string Md5Of(const std::string& path) {
  std::string checksum;
  if (ComputeFileChecksum(path, checksum) != 1) throw Failed{"cannot read " + path};
  return checksum;
}

std::string ChecksumText(const std::string& checksum) { return checksum + "\r\n"; }

// A second name for `from` at `to` (same file system), or a copy.
void LinkOrCopy(const std::string& from, const std::string& to) {
  MakeParents(to);
  // A hard link costs no space, however large the archive is. Where the file system refuses one,
  // the copy below takes over, and it also replaces a file that already has the name.
  if (link(from.c_str(), to.c_str()) == 0) return;
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) throw Failed{"cannot write " + to + ": " + error.message()};
}

// One entry of an archive: the name it has inside, the file on disk that supplies its bytes, and
// whether it goes in without compression.
struct Member {
  std::string name;
  std::string path;
  bool stored = false;
};

// Writes the ZIP archive `path` from files on disk, streamed by libzip.
void WriteArchive(const std::string& path, const std::vector<Member>& members) {
  MakeParents(path);
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = "cannot write " + path + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Failed{text};
  }
  // The error text belongs to the archive, so it is copied before zip_discard frees it. The lambda
  // always throws, which is why the code after its calls can rely on valid values.
  auto fail = [&](const std::string& what) {
    std::string text = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    fs::remove(path);
    throw Failed{text};
  };
  for (const Member& member : members) {
    zip_source_t* source = zip_source_file(archive, member.path.c_str(), 0, -1);
    if (!source) fail("cannot read " + member.path);
    zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // libzip takes over the source only when adding it succeeds. After a failure it still
      // belongs to the caller and has to be freed here.
      zip_source_free(source);
      fail("cannot add " + member.name + " to " + path);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, member.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) !=
        0) {
      fail("cannot add " + member.name + " to " + path);
    }
    struct stat info {};
    // Only the owner's execute bit of the file is carried over, giving 0755 or 0644. Other
    // permission bits of the publishing machine do not reach the archive, and a file that cannot
    // be examined counts as not executable.
    mode_t mode = stat(member.path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) ? 0755 : 0644;
    // For entries marked as Unix, the file type and mode sit in the upper 16 bits of the external
    // attributes, hence the shift.
    zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(S_IFREG | mode) << 16);
  }
  // libzip reads the members and writes the archive at this point, not when they are added. The
  // files must stay in place until then, and an unreadable member or a full disk is reported here.
  if (zip_close(archive) != 0) {
    std::string text = "cannot write " + path + ": " + zip_strerror(archive);
    // A failed zip_close leaves the archive open, so it has to be discarded as well.
    zip_discard(archive);
    fs::remove(path);
    throw Failed{text};
  }
}

// --- Sites -----------------------------------------------------------------------

// The folder under the host root that serves the site's path, as the
// updater asks for it (the manifest's text in lower case).
std::string SiteFolder(const std::string& site) {
  // Lower-casing the whole text makes the folder on the host lower case too. A site whose path is
  // "/Patches/Game/" is served from "patches/game" below the host root.
  std::string rest = Lower(site);
  bool known = false;
  for (const char* scheme : {"http://", "https://", "ftp://"}) {
    if (rest.starts_with(scheme)) {
      rest.erase(0, std::strlen(scheme));
      known = true;
    }
  }
  if (!known) throw Failed{"a site must start with http://, https:// or ftp://: " + site};
  // What stands before the first slash is the host and must not be empty. It is then dropped, so
  // two sites that differ only in the host give the same folder, and a site without a path gives
  // an empty one, meaning the host root.
  size_t slash = rest.find('/');
  if (rest.substr(0, slash).empty()) throw Failed{"a site without a host: " + site};
  std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // A "." or ".." in the path could lead the joined path away from the place the text seems to
  // name, or out of the host root altogether.
  for (const auto& part : fs::path(path)) {
    if (part == ".." || part == ".") throw Failed{"a site outside the host root: " + site};
  }
  // Files put in a folder with this prefix could be swept away by the cleanup of a later run.
  if (path.starts_with(kStagingPrefix)) throw Failed{"a site in a staging folder: " + site};
  return path;
}

// An empty folder stands for the host root, and the name then stays without a leading slash.
std::string Under(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// --- The autopatcher manifest ------------------------------------------------------

// The manifest's lines, each "Key = value" set by this run or kept from the
// host's manifest.
class AutopatcherLines {
 public:
  // Splits the text at line feeds and drops a carriage return before them, so both line endings
  // are read. Kept lines keep their order and exact spelling, including keys that this code does
  // not know.
  explicit AutopatcherLines(const std::string& current) {
    size_t at = 0;
    while (at < current.size()) {
      size_t end = current.find('\n', at);
      if (end == std::string::npos) end = current.size();
      std::string line = current.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The header is dropped because Text writes its own, and blank lines are not carried over.
      if (Trim(line).empty() || EqualsFolded(Trim(line), "[autopatcher]")) continue;
      lines_.push_back({KeyOf(line), line});
    }
  }

  // Keys match without regard to case, and a known key is changed where it stands. With
  // "lateststubversion=1.0" in the host's manifest, Set("LatestStubVersion", "1.2") turns that
  // line into "LatestStubVersion = 1.2" at the same position; an unknown key goes to the end.
  void Set(const std::string& key, const std::string& value) {
    const std::string line = key + " = " + value;
    for (auto& [known, text] : lines_) {
      if (known == Lower(key)) {
        text = line;
        return;
      }
    }
    lines_.push_back({Lower(key), line});
  }

  std::string Text() const {
    std::string text = "[Autopatcher]\r\n";
    for (const auto& [key, line] : lines_) text += line + "\r\n";
    return text;
  }

 private:
  // A line without an equals sign becomes its own key as a whole, so it is kept rather than lost.
  static std::string KeyOf(const std::string& line) {
    size_t equals = line.find('=');
    return Lower(Trim(line.substr(0, equals)));
  }
  std::vector<std::pair<std::string, std::string>> lines_;
};

// Gives "GERMAN" and "german" the one spelling "German" that the manifest keys are put together
// from. The subtraction works on ASCII letters alone, and a first character outside a to z stays
// as it is.
std::string Capitalised(std::string word) {
  word = Lower(word);
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
  return word;
}

// GetFileVersionText leaves the text empty when it finds nothing, and an empty version is refused
// since it would end up as the value of a manifest key.
std::string ExecutableVersion(const std::string& path) {
  std::string version;
  GetFileVersionText(path, version);
  if (version.empty()) throw Failed{"no version resource in " + path};
  return version;
}

// --- Optional content --------------------------------------------------------------

std::string SizeText(uint64_t bytes) {
  // Kilobytes are rounded up, so 2500 bytes become (2500 + 1023) / 1024 = "3 KB" and a single byte
  // is "1 KB", not zero.
  if (bytes < 1024 * 1024) return std::to_string((bytes + 1023) / 1024) + " KB";
  // Tenths of a megabyte, rounded to the nearest by adding half a megabyte before the division.
  // For 1500000 bytes this is (15000000 + 524288) / 1048576 = 14, shown as "1.4 MB", without
  // floating point.
  uint64_t tenths = (bytes * 10 + 1024 * 1024 / 2) / (1024 * 1024);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// Counts the bits at 56000 a second and rounds up, then rounds whole minutes up as well. For
// 1500000 bytes that is 12000000 bits, 215 seconds, and so "4 minutes". Nothing shorter than "1
// second" is shown, even for zero bytes.
std::string TimeText(uint64_t bytes) {
  uint64_t seconds = (bytes * 8 + 55999) / 56000;
  if (seconds <= 1) return "1 second";
  if (seconds < 60) return std::to_string(seconds) + " seconds";
  uint64_t minutes = (seconds + 59) / 60;
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// The files of a package's folder, by the names they take in the game
// folder, in name order.
std::vector<Member> PackageMembers(const ContentPackage& package) {
  // A Release serves here as a plain file list, so that packages obey the same rules on links,
  // names and letter case as the game folders. No version is read for it.
  Release files;
  files.folder = package.folder;
  std::error_code error;
  if (!fs::is_directory(package.folder, error)) {
    throw Failed{"the folder of the package \"" + package.name +
                 "\" is missing: " + package.folder};
  }
  files.real_folder = fs::canonical(package.folder, error).string();
  std::set<std::string> on_the_way{files.real_folder};
  WalkFolder(files.real_folder, files.real_folder, "", on_the_way, files);
  RefuseFoldedTwins(files);
  std::vector<Member> members;
  for (const auto& [name, path] : files.files) members.push_back({name, path, false});
  return members;
}

// The name inside the package under which its key file must be found. The target folder has its
// backslashes turned into slashes to match the names from WalkFolder, and it is joined to the file
// name without adding a separator.
std::string ContentKeyMember(const std::string& key_file) {
  std::string folder = TargetOfKeyFile(key_file).folder;
  std::replace(folder.begin(), folder.end(), '\\', '/');
  return folder + key_file;
}

// --- Staging and renames --------------------------------------------------------

bool ProcessIsGone(const std::string& pid_text) {
  // Nine digits at most keep the number within the range of a process id without overflow. A name
  // with anything else in it, such as a leftover "probe-123", is not judged, and its folder stays.
  if (pid_text.empty() || pid_text.size() > 9 ||
      !std::all_of(pid_text.begin(), pid_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  // Signal 0 sends nothing and only asks whether the process exists. Just ESRCH counts as gone: a
  // refusal for lack of permission means that the process is there. Zero is excluded because kill
  // would then address the caller's own process group.
  return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// Clears what killed runs left behind, without disturbing another run that is still at work.
// Errors are ignored, since a leftover folder does not stop this run.
void RemoveStaleStaging(const std::string& host) {
  std::error_code error;
  for (fs::directory_iterator it(host, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kStagingPrefix)) continue;
    if (!ProcessIsGone(name.substr(std::strlen(kStagingPrefix)))) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// Whether a file can be created in `folder` (or, when it is missing, in its
// nearest existing folder under the host root).
void RefuseUnwritable(const std::string& host, const std::string& relative) {
  fs::path folder = relative.empty() ? fs::path(host) : fs::path(host) / relative;
  std::error_code error;
  while (!fs::exists(folder, error) && folder != fs::path(host)) folder = folder.parent_path();
  if (!fs::is_directory(folder, error)) {
    throw Failed{"the host folder " + folder.string() + " is not a folder"};
  }
  // Making a folder and removing it again tests what the run will really need, which permission
  // bits alone do not tell, for example on a file system mounted read-only. The process id keeps
  // two runs from using the same name.
  const std::string probe =
      (folder / (std::string(kStagingPrefix) + "probe-" + std::to_string(getpid()))).string();
  if (mkdir(probe.c_str(), 0700) != 0) {
    throw Failed{"the host folder " + folder.string() + " is not writable: " + SystemReason(errno)};
  }
  rmdir(probe.c_str());
}

// The files to put in place, by kind, in the order of the renames.
enum class Kind { kArchive, kChecksum, kManifest };

// One file that is to be moved. The relative path holds both below the staging folder and below
// the host root.
struct Staged {
  std::string relative;
  Kind kind;
};

// Owns the staging folder, which must already exist, and the list of files to move out of it. The
// folder lies inside the host so that rename can normally move files without copying them.
class Staging {
 public:
  Staging(std::string host, std::string folder)
      : host_(std::move(host)), folder_(std::move(folder)) {}
  // Runs after a success as well, and takes the work files, the kept previous files and anything
  // not moved along with it. Errors are ignored because a destructor must not throw.
  ~Staging() {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  const std::string& folder() const { return folder_; }
  std::string Path(const std::string& relative) const { return folder_ + "/" + relative; }
  // For files that are needed during the run but are not published, such as the patches before
  // they are packed and the mirrors of releases.
  std::string Work(const std::string& relative) const {
    return folder_ + "/" + kWorkFolder + "/" + relative;
  }
  // Only notes the file, whose bytes the caller has to write at Path(relative). A name must be
  // added once: the first rename moves the file away, and a second one would find nothing and undo
  // the whole run.
  void Add(const std::string& relative, Kind kind) { staged_.push_back({relative, kind}); }
  const std::vector<Staged>& staged() const { return staged_; }

  // Renames every staged file over its place in the host; on a failure puts
  // back what it had replaced and throws.
  void PutInPlace(const PublishOptions& options) {
    struct Done {
      std::string target;
      std::string previous;  // empty: there was none
    };
    std::vector<Done> done;
    std::vector<std::string> made_folders;
    // Goes backwards through the finished steps. A replaced file is renamed back over the new one,
    // and a file that had no predecessor is removed.
    auto undo = [&] {
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        if (it->previous.empty()) {
          unlink(it->target.c_str());
        } else {
          rename(it->previous.c_str(), it->target.c_str());
        }
      }
      // The folders come after the files because rmdir takes only empty ones, and in reverse so
      // that inner folders go before the outer ones.
      for (auto it = made_folders.rbegin(); it != made_folders.rend(); ++it) rmdir(it->c_str());
    };
    // What is staged is on the disk before any name on the host leads to it.
    for (const Staged& file : staged_) {
      if (Status synced = SyncFile(Path(file.relative)); !synced.ok()) {
        throw Failed{"cannot write " + Path(file.relative) + ": " + synced.message()};
      }
    }
    try {
      // Manifests come last, so an updater that reads the host during the renames does not find a
      // new manifest before the files it names. If the run dies part of the way, the old manifests
      // are still there while archives and checksum files are being moved.
      for (Kind kind : {Kind::kArchive, Kind::kChecksum, Kind::kManifest}) {
        for (const Staged& file : staged_) {
          if (file.kind != kind) continue;
          const std::string target = host_ + "/" + file.relative;
          Done step{target, ""};
          struct stat info {};
          // lstat looks at the name itself, so a symbolic link counts as something to keep even
          // when it leads nowhere.
          if (lstat(target.c_str(), &info) == 0) {
            step.previous = folder_ + "/" + kPreviousFolder + "/" + file.relative;
            MakeParents(step.previous);
            // The old file gets a second name before anything happens to the first, so the target
            // is at no moment missing. Where linking fails, a copy is kept instead, and a symbolic
            // link is copied as a link.
            if (link(target.c_str(), step.previous.c_str()) != 0) {
              std::error_code error;
              fs::copy(target, step.previous, fs::copy_options::copy_symlinks, error);
              if (error) throw Failed{"cannot keep " + target + ": " + error.message()};
            }
          } else {
            // The folders on the way that are missing, made from the top down
            // and taken away again, bottom up, on a failure.
            std::vector<std::string> missing;
            // Climbs from the file's folder until one exists, putting each missing folder in
            // front. For "a/b/c.zip" with only "a" present, the list holds just the folder "a/b";
            // with neither present it is "a", then "a/b".
            for (fs::path parent = fs::path(file.relative).parent_path(); !parent.empty();
                 parent = parent.parent_path()) {
              const std::string folder = host_ + "/" + parent.string();
              if (fs::exists(folder)) break;
              missing.insert(missing.begin(), folder);
            }
            for (const std::string& folder : missing) {
              if (mkdir(folder.c_str(), 0755) != 0) {
                throw Failed{"cannot make the folder " + folder + ": " + SystemReason(errno)};
              }
              // Noted right after each mkdir, so that undo also removes the folders of a step that
              // fails later.
              made_folders.push_back(folder);
            }
          }
          Report(options, "putting " + file.relative + " in place");
          // A rename within one file system replaces the target in one step: a reader gets either
          // the old file or the new one, not a partly written one.
          if (rename(Path(file.relative).c_str(), target.c_str()) != 0) {
            throw Failed{"cannot put " + file.relative + " in place: " + SystemReason(errno)};
          }
          // Entered only after the rename succeeded. A step that failed has left its target alone,
          // and undo must not touch it.
          done.push_back(step);
        }
      }
    } catch (...) {
      undo();
      throw;
    }
    // A set, because many files share a folder and one flush for each folder is enough.
    std::set<std::string> folders;
    for (const Done& step : done) folders.insert(fs::path(step.target).parent_path().string());
    for (const std::string& folder : folders) {
      SyncFolder(folder).IgnoreError("the files are in place; a flush only hastens their names");
    }
  }

 private:
  std::string host_;
  std::string folder_;
  std::vector<Staged> staged_;
};

// Gives empty text when the host has no such regular file, which the caller reads as a manifest
// still to be made. A file above 1 MiB is refused by ReadSmallFile.
std::string CurrentHostFile(const std::string& host, const std::string& relative) {
  std::error_code error;
  const std::string path = host + "/" + relative;
  if (!fs::is_regular_file(path, error)) return {};
  return ReadSmallFile(path, 1 << 20);
}

// A text of exactly the limit passes, and one byte more is refused.
void RefuseLargeManifest(const std::string& relative, const std::string& text) {
  if (text.size() > kDatagramLimit) {
    throw Failed{relative + " holds " + std::to_string(text.size()) +
                 " bytes, more than one datagram of the patch version server (" +
                 std::to_string(kDatagramLimit) + ")"};
  }
}

// --- Signatures --------------------------------------------------------------------

// The run's key and publication time, when it signs.
struct Signing {
  // While this is false, the key and the time are not filled in and must not be used.
  bool on = false;
  Ed25519SecretKey key;
  int64_t time = 0;
};

// SOURCE_DATE_EPOCH when it is set, so that a run can be repeated byte for
// byte; the clock otherwise.
int64_t PublicationTime() {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr) {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  const std::string_view text(epoch);
  int64_t time = -1;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), time);
  // The search for other characters rejects a minus sign, which from_chars would accept. The
  // remaining tests catch a number too large for 64 bits and characters left over, and a variable
  // that is set but empty is refused rather than replaced by the clock.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
      failed != std::errc() || end != text.data() + text.size()) {
    throw Failed{"SOURCE_DATE_EPOCH is \"" + std::string(text) +
                 "\", not a number of seconds since 1970"};
  }
  return time;
}

// An unsigned run onto a host whose manifests are signed would write
// manifests that every updater with the publisher's key refuses: refused,
// naming the signed manifest, unless the publisher removes the manifests
// first to publish unsigned from then on.
void RefuseUnsignedOverSigned(const std::string& host) {
  const fs::path folder = fs::path(host) / kManifestFolder;
  // With an error code given, a folder that does not exist yields no entries instead of throwing,
  // so a new host passes this test.
  std::error_code error;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error) && entry.path().extension() == ".txt") {
      names.push_back(entry.path().filename().string());
    }
  }
  // Sorted, so that the same host always has the same manifest named in the message.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string text = ReadSmallFile((folder / name).string(), 1 << 20);
    // A signature is recognised by the text getting shorter when it is stripped. Equal lengths
    // mean that there was none.
    if (StripManifestSignature(text).size() == text.size()) continue;
    throw Failed{"the host is signed (" + std::string(kManifestFolder) + "/" + name +
                 " ends in a signature line): sign this run too with --sign KEY_FILE, or the "
                 "updaters that have the key refuse what it writes; to publish unsigned from now "
                 "on, remove the host's manifests first"};
  }
}

// An empty key path means an unsigned run and is no error. The flag is set last, after both the
// key file and the time have proved usable.
Signing ReadSigning(const PublishOptions& options) {
  Signing signing;
  if (options.signing_key.empty()) return signing;
  if (Status read = ReadSecretKeyFile(options.signing_key, signing.key); !read.ok()) {
    throw Failed{read.message()};
  }
  signing.time = PublicationTime();
  signing.on = true;
  return signing;
}

// The text of the ".sig" of the staged file `path`, published as `published_name`.
std::string SignatureText(const Signing& signing, const std::string& path,
                          const std::string& published_name) {
  // The published name goes into the signature beside the bytes, so the text fits only a file
  // offered under that name.
  std::string sig_text;
  if (Status signed_file = SignFile(path, published_name, signing.key, sig_text);
      !signed_file.ok()) {
    throw Failed{"cannot sign " + path + ": " + signed_file.message()};
  }
  return sig_text;
}

// Stages the manifest `relative` with `text`, its signature line appended
// when the run signs.
void StageManifest(Staging& staging, const Signing& signing, const std::string& relative,
                   std::string text) {
  // The manifest is signed under its base name, without the folder it is served from.
  if (signing.on) {
    text = SignManifest(text, fs::path(relative).filename().string(), signing.time, signing.key);
  }
  // Measured after signing, because the signature line is sent along and counts towards the limit.
  RefuseLargeManifest(relative, text);
  WriteFile(staging.Path(relative), text);
  staging.Add(relative, Kind::kManifest);
}

// Stages "<relative>.sig" with `sig_text`; it goes in place with the
// archives, before any manifest names the file.
void StageSignature(Staging& staging, const std::string& relative, const std::string& sig_text) {
  WriteFile(staging.Path(relative + ".sig"), sig_text);
  staging.Add(relative + ".sig", Kind::kArchive);
}

// Signs the staged file `relative` under its base name, when the run signs.
void SignStaged(Staging& staging, const Signing& signing, const std::string& relative) {
  if (!signing.on) return;
  StageSignature(
      staging, relative,
      SignatureText(signing, staging.Path(relative), fs::path(relative).filename().string()));
}

// The tree of `release` without the names in `left_out`, as links to its
// files, for the patch builder.
void MirrorRelease(const Release& release, const std::set<std::string>& left_out,
                   const std::string& mirror) {
  std::error_code error;
  fs::create_directories(mirror, error);
  if (error) throw Failed{"cannot write " + mirror + ": " + error.message()};
  for (const auto& [name, path] : release.files) {
    if (left_out.contains(name)) continue;
    const std::string link_path = mirror + "/" + name;
    MakeParents(link_path);
    // The stored paths are absolute, so the links hold wherever the mirror is placed. No file
    // contents are copied.
    if (symlink(path.c_str(), link_path.c_str()) != 0) {
      throw Failed{"cannot write " + link_path + ": " + SystemReason(errno)};
    }
  }
}

// The folder the patch builder reads for `release` without the names in
// `left_out`: the release's own when the builder finds there exactly its
// files (it follows links to files, as the release does, but not links to
// folders), else a mirror of links made at `mirror`.
std::string BuilderFolder(const Release& release, const std::set<std::string>& left_out,
                          const std::string& staging, const std::string& mirror) {
  // A name in `left_out` that this release does not have changes nothing, so it does not force a
  // mirror.
  bool leaves_out = std::any_of(left_out.begin(), left_out.end(), [&](const std::string& name) {
    return release.files.contains(name);
  });
  std::error_code error;
  const std::string real_staging = fs::canonical(staging, error).string();
  // When the host lies inside the release folder, the builder would find the staging folder there
  // and take its files for game files. The added slash keeps "/games/a" from matching "/games/ab".
  // If the real path cannot be found, the mirror is used to be sure.
  bool holds_staging = error || real_staging.starts_with(release.real_folder + "/");
  if (!leaves_out && !release.linked_folder && !holds_staging) return release.real_folder;
  MirrorRelease(release, left_out, mirror);
  return mirror;
}

// One edition and language for which archives and manifests are named. The two language fields
// differ only for the language "server", whose optional content goes by the language of the talk
// table.
struct Combination {
  std::string edition;
  std::string language;          // the game manifest's word
  std::string content_language;  // the optional-content manifest's
};

std::string DescribeVersion(const Release& release) {
  return release.folder + " (" + release.version + ")";
}

// Refuses or reports by throwing, apart from failed checks, which come back as a result with a
// list of problems. An empty result means that the files are in place.
PublishResult Run(const PublishOptions& options) {
  // Everything that can be refused is, before the host is touched; the key
  // first, before the long reads.
  const Signing signing = ReadSigning(options);
  if (!signing.on) RefuseUnsignedOverSigned(options.host);
  Report(options, "reading " + options.newest);
  const Release newest = ReadRelease(options.newest);
  const std::string new_digits = VersionDigits(newest.version);
  std::vector<Release> older;
  std::set<std::string> older_versions;
  for (const std::string& folder : options.older) {
    Report(options, "reading " + folder);
    Release release = ReadRelease(folder);
    const std::string digits = VersionDigits(release.version);
    // Versions are compared as numbers, not as text. An older release with the higher number stops
    // the run, as a patch would otherwise lead players backwards.
    if (VersionNumber(digits) > VersionNumber(new_digits)) {
      throw Failed{"NEW " + DescribeVersion(newest) + " is older than OLD " +
                   DescribeVersion(release) + ": are --from and --to swapped?"};
    }
    if (VersionNumber(digits) == VersionNumber(new_digits)) {
      // An equal version is acceptable only with equal bytes. Different files under one version
      // would leave some players without the change, because by their version they are already up
      // to date.
      if (!SameFiles(release, newest)) {
        throw Failed{"OLD and NEW are both " + newest.version +
                     " but their files differ: " + release.folder + " and " + newest.folder};
      }
      if (options.note) {
        options.note(release.folder + " holds the same files as " + newest.folder + " (" +
                     newest.version + "): no archive for it; players of it are up to date");
      }
      continue;
    }
    // The archive name and the work folder are both built from these digits, so two older releases
    // with the same version would write over each other.
    if (!older_versions.insert(digits).second) {
      throw Failed{"two older releases have the version " + release.version + ": " + folder};
    }
    older.push_back(std::move(release));
  }
  if (!older.empty() && options.sites.empty()) {
    throw Failed{"an archive is published, but no --site names where players download it"};
  }
  // These files are left out of the patch on both sides and travel whole in the archive. Each name
  // must therefore exist in the newest release and must not be one that the updater treats
  // specially.
  std::set<std::string> plain;
  for (const std::string& name : options.plain) {
    for (std::string_view file : kUpdaterFiles) {
      if (EqualsFolded(name, file)) {
        throw Failed{"--plain " + name + ": the updater refuses its own files in a game archive"};
      }
    }
    for (const char* control : kControlMembers) {
      if (EqualsFolded(name, control) || name.find(".rtp") != std::string::npos) {
        throw Failed{"--plain " + name + ": the updater takes this name as an instruction"};
      }
    }
    if (!newest.files.contains(name)) {
      throw Failed{"--plain " + name + ": not a top-level file of " + newest.folder};
    }
    plain.insert(name);
  }
  std::vector<std::string> site_folders;
  for (const std::string& site : options.sites) {
    std::string folder = SiteFolder(site);
    // Mirrors under different hosts often share a path. The folder is then filled once, while the
    // game manifest still lists every site.
    if (std::find(site_folders.begin(), site_folders.end(), folder) == site_folders.end()) {
      site_folders.push_back(folder);
    }
  }

  // Editions and languages, by default the newest release's own.
  const std::optional<uint32_t> language_number = TalkTableLanguageIn(newest.real_folder + "/");
  std::string own_language;
  if (newest.beta) {
    own_language = "beta";
  } else if (language_number && LanguageWordOf(*language_number)) {
    own_language = Lower(*LanguageWordOf(*language_number));
  }
  // Without a choice by the user, the edition is taken from the newest folder. The language is
  // "server" for a server, and otherwise the one worked out above; if there is none, the user has
  // to name it.
  std::vector<std::string> editions = options.editions;
  if (editions.empty()) editions.push_back(EditionTagOfFolder(newest.real_folder, newest.server));
  std::vector<std::string> languages = options.languages;
  if (languages.empty()) {
    if (newest.server) {
      languages.push_back("server");
    } else if (!own_language.empty()) {
      languages.push_back(own_language);
    } else {
      throw Failed{"cannot read the language of " + newest.folder +
                   "/dialog.tlk: name it with --language"};
    }
  }
  std::vector<Combination> combinations;
  for (const std::string& edition : editions) {
    for (const std::string& language : languages) {
      Combination each{Lower(edition), Lower(language), Lower(language)};
      // With a German talk table, say, the language "server" keeps "server" for the archive and
      // game manifest names but takes "german" for the optional content. Without a readable talk
      // table there is no such word, and the run stops.
      if (each.language == "server") {
        if (own_language.empty()) {
          throw Failed{"cannot read the language of " + newest.folder + "/dialog.tlk"};
        }
        each.content_language = own_language;
      }
      combinations.push_back(each);
    }
  }

  std::vector<ContentPackage> packages;
  if (!options.content.empty()) {
    std::string text = ReadSmallFile(options.content, 1 << 20);
    std::string base = fs::path(options.content).parent_path().string();
    // Package folders are relative to the description file, not to the working directory. A bare
    // file name has no parent path, and the dot keeps the joined path from starting at the root of
    // the file system.
    if (base.empty()) base = ".";
    if (std::string why = ParseContentDescription(text, base, packages); !why.empty()) {
      throw Failed{options.content + ": " + why};
    }
  }
  // Read this early so that an executable without a version is refused before anything is made in
  // the host folder.
  std::string updater_version, stub_version;
  if (!options.updater.empty()) updater_version = ExecutableVersion(options.updater);
  if (!options.stub.empty()) stub_version = ExecutableVersion(options.stub);
  for (const std::string& file :
       {options.ini, options.shortcut, options.notes, options.source, options.library}) {
    std::error_code error;
    if (!file.empty() && !fs::is_regular_file(file, error)) throw Failed{"no such file: " + file};
  }

  // The host: writable, no staging folder of a killed run left.
  std::error_code error;
  fs::create_directories(options.host, error);
  if (error) {
    throw Failed{"the host folder " + options.host + " cannot be made: " + error.message()};
  }
  // Cleared before this run makes its own folder. The tests for writing follow for each folder
  // that will receive files, so that a lack of rights shows now and not after the patches are
  // built.
  RemoveStaleStaging(options.host);
  RefuseUnwritable(options.host, kManifestFolder);
  for (const std::string& folder : site_folders) RefuseUnwritable(options.host, folder);
  const std::string staging_path = options.host + "/" + kStagingPrefix + std::to_string(getpid());
  // mkdir fails when the name already exists, so this run does not mix its files with those of a
  // folder that was left standing.
  if (mkdir(staging_path.c_str(), 0755) != 0) {
    throw Failed{"the host folder " + options.host + " is not writable: " + SystemReason(errno)};
  }
  // From here on the folder has an owner, and each throw below removes it again.
  Staging staging(options.host, staging_path);
  const std::string manifests = kManifestFolder;

  // The control members, the same in every archive.
  std::vector<Member> controls;
  // The order must match kControlMembers, since both are read with the same index: the notes, for
  // example, become "patch.txt". An empty path leaves its member out.
  const std::string* control_files[] = {&options.ini, &options.shortcut, &options.notes,
                                        &options.source};
  for (size_t i = 0; i < std::size(kControlMembers); ++i) {
    if (!control_files[i]->empty()) controls.push_back({kControlMembers[i], *control_files[i]});
  }

  // One cumulative archive per older release, named for every combination.
  patchengine::BuildOptions build;
  build.max_window_log = options.window_log;
  // Prepared once and used for every older release. It stays empty when there is no older release,
  // because no patch is built then.
  const std::string new_folder =
      older.empty() ? std::string()
                    : BuilderFolder(newest, plain, staging.folder(), staging.Work("new"));
  for (const Release& release : older) {
    const std::string old_digits = VersionDigits(release.version);
    Report(options, "building the patch from " + release.version + " to " + newest.version);
    const std::string old_folder =
        BuilderFolder(release, plain, staging.folder(), staging.Work("old" + old_digits));
    // The patch has the same name in every archive, as it is named for the new version alone. The
    // folder named for the old version keeps the work files apart.
    const std::string patch_name = "patch" + new_digits + ".rtp";
    const std::string patch_path = staging.Work(old_digits + "/" + patch_name);
    MakeParents(patch_path);
    patchengine::BuildSummary summary;
    if (std::string why =
            patchengine::BuildPatch(old_folder, new_folder, patch_path, build, summary);
        !why.empty()) {
      // Puts the path into the builder's own message, right after these words, so that the user
      // learns which file could not be written.
      const std::string unnamed = "cannot write the patch file";
      if (why.starts_with(unnamed)) why.insert(unnamed.size(), " " + patch_path);
      throw Failed{why};
    }
    std::vector<Member> members{{patch_name, patch_path, true}};
    for (const std::string& name : options.plain) {
      members.push_back({name, newest.files.at(name), false});
    }
    members.insert(members.end(), controls.begin(), controls.end());

    // The archive is the same for every combination and site, so it is written once and linked
    // after that. Two combinations on three site folders make one written archive and five links,
    // with one checksum computed.
    std::string first_archive;
    std::string checksum;
    for (const Combination& each : combinations) {
      const std::string archive_name =
          PatchArchiveName(each.edition, each.language, old_digits, Lower(new_digits));
      // The same bytes under another name are signed again: the name is signed too.
      std::string sig_text;
      for (const std::string& folder : site_folders) {
        const std::string relative = Under(folder, archive_name);
        if (first_archive.empty()) {
          Report(options, "writing " + relative);
          WriteArchive(staging.Path(relative), members);
          first_archive = staging.Path(relative);
          checksum = Md5Of(first_archive);
        } else {
          LinkOrCopy(first_archive, staging.Path(relative));
        }
        staging.Add(relative, Kind::kArchive);
        if (signing.on) {
          // Signed once for each archive name and reused for the other sites. Two combinations on
          // three site folders need two signatures, which are stored as six files.
          if (sig_text.empty()) sig_text = SignatureText(signing, first_archive, archive_name);
          StageSignature(staging, relative, sig_text);
        }
      }
      // The checksum is set by now: an older release without a site was refused above, so there is
      // at least one site folder and the first archive has been written.
      const std::string checksum_file = manifests + "/" + ChecksumFileName(archive_name);
      WriteFile(staging.Path(checksum_file), ChecksumText(checksum));
      staging.Add(checksum_file, Kind::kChecksum);
    }
  }

  // The game manifests.
  for (const Combination& each : combinations) {
    std::string text = "LatestGameVersion = " + newest.version + "\r\n";
    // Takes the sites as given and in their order, including those that share a folder, since each
    // is an address of its own for the player.
    for (const std::string& site : options.sites) text += "site = " + site + "\r\n";
    const std::string relative =
        manifests + "/" + GameManifestFileName(each.edition, each.language);
    StageManifest(staging, signing, relative, text);
  }

  // Optional content: the packages' archives once, a manifest per combination.
  std::set<std::string> content_manifests_done;
  std::string content_text;
  if (!packages.empty()) {
    // The six sections are filled side by side, and the lines of one package carry the same number
    // in each. The first package is "file0" everywhere.
    std::string key_files = "[Key Files]\r\n", md5s = "[MD5]\r\n", names = "[Package Name]\r\n",
                urls = "[URL]\r\n", sizes = "[Size]\r\n", times = "[Time]\r\n";
    for (size_t i = 0; i < packages.size(); ++i) {
      const ContentPackage& package = packages[i];
      std::vector<Member> members = PackageMembers(package);
      const std::string key_member = ContentKeyMember(package.key_file);
      // Looked for before the archive is written. The name has to match exactly, including its
      // letter case, and the entry found here also gives the path for the checksum below.
      auto key = std::find_if(members.begin(), members.end(),
                              [&](const Member& m) { return m.name == key_member; });
      if (key == members.end()) {
        throw Failed{"the package \"" + package.name + "\" has no key file " + package.folder +
                     "/" + key_member};
      }
      const std::string archive = manifests + "/" + PackageArchiveName(package.key_file);
      Report(options, "writing " + archive);
      WriteArchive(staging.Path(archive), members);
      staging.Add(archive, Kind::kArchive);
      SignStaged(staging, signing, archive);
      const std::string checksum_file = manifests + "/" + PackageChecksumName(package.key_file);
      WriteFile(staging.Path(checksum_file), ChecksumText(Md5Of(staging.Path(archive))));
      staging.Add(checksum_file, Kind::kChecksum);
      const uint64_t archive_size = fs::file_size(staging.Path(archive));
      const std::string number = "file" + std::to_string(i) + "=";
      key_files += number + package.key_file + "\r\n";
      // This is the checksum of the key file inside the package, while the separate checksum file
      // holds that of the whole archive.
      md5s += number + Md5Of(key->path) + "\r\n";
      names += number + package.name + "\r\n";
      urls += number + package.url + "\r\n";
      // A size or time from the description wins. Otherwise it is worked out from the finished
      // archive, so it reflects what is downloaded and not the unpacked files.
      sizes += number + (package.size.empty() ? SizeText(archive_size) : package.size) + "\r\n";
      times += number + (package.time.empty() ? TimeText(archive_size) : package.time) + "\r\n";
    }
    content_text = key_files + md5s + names + urls + sizes + times;
  }
  for (const Combination& each : combinations) {
    const std::string relative =
        manifests + "/" + OptionalContentManifestName(each.edition, each.content_language);
    // The languages "server" and "german" can lead to the same manifest when the talk table is
    // German. Staging it twice would make the second rename fail.
    if (!content_manifests_done.insert(relative).second) continue;
    std::string text = content_text;
    if (packages.empty()) {
      // An empty manifest only where the host has none, so that the content
      // step finds nothing new rather than a missing file. A signing run
      // signs the host's own anew.
      std::error_code missing;
      if (fs::exists(options.host + "/" + relative, missing)) {
        // An unsigned run leaves the host's manifest alone. A signing run takes its text without
        // the old signature, and StageManifest appends the new one.
        if (!signing.on) continue;
        text = StripManifestSignature(CurrentHostFile(options.host, relative));
      } else {
        text = "[Key Files]\r\n[MD5]\r\n[Package Name]\r\n[URL]\r\n[Size]\r\n[Time]\r\n";
      }
    }
    StageManifest(staging, signing, relative, text);
  }

  // The talk tables of a server edition.
  for (const auto& [language, file] : options.talk_tables) {
    const std::string stem = manifests + "/" + Lower(language) + "_dialog";
    Report(options, "writing " + stem + ".zip");
    // The table goes in under its own file name, while the language appears only in the name of
    // the archive, such as "german_dialog.zip".
    WriteArchive(staging.Path(stem + ".zip"), {{fs::path(file).filename().string(), file, false}});
    staging.Add(stem + ".zip", Kind::kArchive);
    SignStaged(staging, signing, stem + ".zip");
    WriteFile(staging.Path(stem + ".md5"), ChecksumText(Md5Of(staging.Path(stem + ".zip"))));
    staging.Add(stem + ".md5", Kind::kChecksum);
  }

  // The updater's pieces and the autopatcher manifest.
  const std::string autopatcher_relative = manifests + "/" + kAutopatcherManifestFile;
  const std::string current_autopatcher = CurrentHostFile(options.host, autopatcher_relative);
  // A signature line of the host's manifest is no key line: a new one takes its place.
  AutopatcherLines lines{std::string(StripManifestSignature(current_autopatcher))};
  // With nothing new to say, the host's manifest is not staged and stays as it is. It is written
  // when there is none yet, when the run signs, or when one of the steps below sets this flag.
  bool autopatcher_changed = current_autopatcher.empty() || signing.on;
  // Compresses one of the updater's own files, stages it and records its checksum under the name
  // of the download. The checksum is that of the compressed file, because that is what arrives on
  // the player's machine.
  auto piece = [&](const std::string& file, const char* download, char missing) {
    const std::string relative = manifests + "/" + download;
    Report(options, "writing " + relative);
    WriteFile(staging.Path(relative), CompressSzdd(ReadSmallFile(file, kLzExpandLimit), missing));
    staging.Add(relative, Kind::kArchive);
    SignStaged(staging, signing, relative);
    lines.Set(download, Md5Of(staging.Path(relative)));
    autopatcher_changed = true;
  };
  if (!options.updater.empty()) {
    lines.Set("LatestAutopatcherVersion", updater_version);
    piece(options.updater, kUpdaterDownload, 'w');
  }
  if (!options.stub.empty()) {
    lines.Set("LatestStubVersion", stub_version);
    piece(options.stub, kStubDownload, 'e');
  }
  if (!options.library.empty()) {
    piece(options.library, kPatchLibraryDownload, 'l');
    // The library has two checksums in the manifest: the compressed download's, set by `piece`,
    // and this one of the file before compression.
    lines.Set("patchw32.dll", Md5Of(options.library));
  }
  for (const auto& [language, file] : options.configs) {
    const std::string version = ConfigFileVersion(ReadSmallFile(file, 1 << 20));
    const std::string name = ConfigDownloadName(Lower(language), version);
    // The version becomes part of the download's name, so an unusable one is refused. Throwing
    // this late is still harmless to the published files, as nothing has been renamed yet.
    if (name.empty() || version == "0") {
      throw Failed{file +
                   ": no line with \"Version\" and \"=\" names a version fit for a file "
                   "name"};
    }
    const std::string relative = manifests + "/" + name;
    WriteFile(staging.Path(relative), ReadSmallFile(file, 1 << 20));
    staging.Add(relative, Kind::kArchive);
    lines.Set("Latest" + Capitalised(language) + "ConfigVersion", version);
    lines.Set("Latest" + Capitalised(language) + "ConfigMD5", Md5Of(staging.Path(relative)));
    autopatcher_changed = true;
  }
  // Written after every piece and configuration has set its lines, so that one manifest covers
  // them together.
  if (autopatcher_changed) StageManifest(staging, signing, autopatcher_relative, lines.Text());

  // The checks, on the staged files over the host's.
  CheckOptions check;
  if (options.apply_check) {
    // Holds just the releases that got an archive. Those with the same version as the newest were
    // skipped above and have nothing to apply.
    for (const Release& release : older) check.older.push_back({release.folder, release.version});
    check.newest = {newest.folder, newest.version};
  }
  check.library_path = options.check_library;
  // The public key is derived from the key that signed, so the checks can test the new signatures
  // without a separate key file.
  if (signing.on) check.publisher_keys = {PublicKeyOfSecretKey(signing.key)};
  check.scratch_folder = staging.Path(kCheckFolder);
  // The scratch folder lies in the staging folder and disappears with it. It is not registered, so
  // nothing in it is published.
  fs::create_directories(check.scratch_folder, error);
  check.progress = options.progress;
  // The view combines the host with the staged files on top, which is what updaters would see
  // after the renames, and it is judged before the first one.
  std::vector<std::string> problems = CheckHost(HostView{options.host, staging.folder()}, check);
  if (!problems.empty()) {
    PublishResult result;
    result.error = "the staged host fails its checks; the host is left as it was";
    result.problems = std::move(problems);
    return result;
  }

  // The first step that changes published files. All building, signing and checking lies before
  // it.
  staging.PutInPlace(options);
  return {};
}

}  // namespace

// Returns the reason for a refusal, or empty text when `version` was filled. The executable and
// its resource are tested one by one, so that each cause gets its own message; in those two cases
// `version` keeps what it held before.
std::string ReadReleaseVersion(const std::string& folder, std::string& version) {
  const bool server = IsServerOnlyInstallIn(folder);
  const std::string executable = HostPath(folder + "/" + MainExecutableOf(folder));
  std::error_code error;
  if (!fs::exists(executable, error)) return "no game executable in " + folder;
  if (!ReadVersionResource(executable)) return "no version resource in " + executable;
  version.clear();
  GetGameVersionTextIn(folder, server, version);
  if (version.empty()) {
    if (IsBetaClientInstallIn(folder)) {
      return "no version for the beta client in " + folder + ": the updater reads it from " +
             kGameExecutable + ", which a beta client does not have";
    }
    return "no version in the version resource of " + executable +
           (server ? " (a server's version is its private build)" : "");
  }
  return {};
}

// Reads "[name]" sections with "key = value" lines into `packages`, and returns a reason or empty
// text. After a failure the list may hold the packages read so far and must not be used. An empty
// description is accepted and gives no packages.
std::string ParseContentDescription(std::string_view text, const std::string& base_folder,
                                    std::vector<ContentPackage>& packages) {
  packages.clear();
  size_t at = 0;
  int number = 0;
  // Checks the last package once its section is over, that is, at the next header and at the end
  // of the text. Before the first header there is nothing to check.
  auto finish = [&]() -> std::string {
    if (packages.empty()) return {};
    const ContentPackage& last = packages.back();
    const std::string where = "the package \"" + last.name + "\" ";
    if (last.folder.empty()) return where + "has no folder";
    if (last.key_file.empty()) return where + "has no key file";
    // Four characters or fewer leave no room for a name before a three-letter ending: ".mod" is
    // refused, while "a.mod" passes.
    if (last.key_file.size() <= 4 || !IsBareFileName(last.key_file)) {
      return where + "has a key file that is no file name with an ending: " + last.key_file;
    }
    const std::string url = Lower(last.url);
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
      return where + "needs a url starting with http:// or https://";
    }
    return {};
  };
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    at = end + 1;
    // Blank lines and comments are counted too, so the number in a message matches the one an
    // editor shows.
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    // A hash starts a comment only at the beginning of a line or after a space or tab. "Pack#2"
    // thus keeps its hash, while "Pack #2" is cut to "Pack".
    for (size_t hash = line.find('#'); hash != std::string::npos; hash = line.find('#', hash + 1)) {
      if (hash == 0 || line[hash - 1] == ' ' || line[hash - 1] == '\t') {
        line.erase(hash);
        break;
      }
    }
    const std::string trimmed = Trim(line);
    if (trimmed.empty()) continue;
    if (trimmed.front() == '[') {
      if (trimmed.back() != ']' || trimmed.size() < 3) return where + "a section is \"[name]\"";
      // The section before has to be complete before a new package is added, because `finish`
      // looks at the last entry of the list.
      if (std::string why = finish(); !why.empty()) return why;
      ContentPackage package;
      package.name = Trim(trimmed.substr(1, trimmed.size() - 2));
      for (const ContentPackage& other : packages) {
        if (other.name == package.name) return where + "a second package \"" + package.name + "\"";
      }
      packages.push_back(package);
      continue;
    }
    // The first equals sign separates key and value. Later ones belong to the value, so a url may
    // contain them.
    size_t equals = trimmed.find('=');
    if (equals == std::string::npos) return where + "expected \"key = value\"";
    if (packages.empty()) return where + "a value before the first \"[name]\"";
    const std::string key = Lower(Trim(trimmed.substr(0, equals)));
    const std::string value = Trim(trimmed.substr(equals + 1));
    ContentPackage& package = packages.back();
    if (key == "folder") {
      package.folder = fs::path(value).is_absolute() ? value : base_folder + "/" + value;
    } else if (key == "key file") {
      package.key_file = value;
    } else if (key == "url") {
      package.url = value;
    } else if (key == "size") {
      package.size = value;
    } else if (key == "time") {
      package.time = value;
    } else {
      return where + "unknown key \"" + key + "\"";
    }
  }
  std::set<std::string> archives;
  if (std::string why = finish(); !why.empty()) return why;
  for (const ContentPackage& package : packages) {
    // Different key files can still lead to one archive name. They are compared in lower case,
    // since the second archive would take the place of the first on a host that ignores case.
    if (!archives.insert(Lower(PackageArchiveName(package.key_file))).second) {
      return "two packages share the archive " + PackageArchiveName(package.key_file);
    }
  }
  return {};
}

// The boundary for exceptions: refusals arrive as Failed, and errors of the standard library, such
// as those of the filesystem calls without an error code, as std::exception. Both become the error
// text of the result, with an empty list of problems.
PublishResult Publish(const PublishOptions& options) {
  try {
    return Run(options);
  } catch (const Failed& failed) {
    return {failed.error, {}};
  } catch (const std::exception& failed) {
    return {failed.what(), {}};
  }
}

}  // namespace ravelin::publish
