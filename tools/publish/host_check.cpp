/*
 * Checks a host folder, with an optional staging folder laid over it, the way an updater would use
 * it, and returns one "file: cause" line for each problem found. HostChecker::Run lists the
 * manifests' folder once, then follows each manifest to the files it names: updater pieces,
 * configuration files, patch archives, optional content and talk tables. Parsing, expanding and
 * unzipping go through the updater's own functions, in a CheckContext that records log lines and
 * refuses registry writes and program starts. Patch archives can also be applied to a copy of an
 * older release and compared with the newest. Results are cached by the archive's MD5, and
 * unpacking goes to numbered scratch folders, so the host is read but not written.
 */
#include "tools/publish/host_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "checksum/file_checksum.h"
#include "checksum/publisher_signature.h"
#include "content/content_manifest.h"
#include "core/app_context.h"
#include "core/user_interface.h"
#include "manifest/autopatcher_manifest.h"
#include "manifest/game_manifest.h"
#include "manifest/manifest_syntax.h"
#include "patch/run_unzip.h"
#include "patchengine/mapped_file.h"
#include "patchengine/patch_api.h"
#include "patchengine/patch_format.h"
#include "platform/ascii.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/lz_expand.h"
#include "platform/paths.h"
#include "platform/updater_files.h"
#include "selfupdate/self_update.h"
#include "selfupdate/uncompress_file.h"

namespace ravelin::publish {

// A staged file hides the one of the same name in the root. symlink_status looks at the link
// itself, so a staged link counts even when its target is gone, and the caller then reports that
// instead of quietly checking the older file. The root path is returned without a look at whether
// it exists; callers test it with IsFile.
std::string HostView::Path(std::string_view relative) const {
  if (!staging.empty()) {
    std::string staged = staging + "/" + std::string(relative);
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(staged, error))) return staged;
  }
  return root + "/" + std::string(relative);
}

namespace {

// A relative name with its ASCII letters folded, as the patch library
// matches the game's files.
std::string FoldedName(std::string name) {
  for (char& c : name) c = FoldAsciiCase(c);
  return name;
}

namespace fs = std::filesystem;
namespace engine = patchengine;

// Relative to the root and to the staging folder alike. It also stands in front of the file names
// in the problems.
constexpr char kManifestFolder[] = "zarnoth";
// A manifest larger than this is not even read: the updater caps what it
// downloads into memory far below it.
constexpr uint64_t kManifestReadLimit = uint64_t{1} << 20;

// ---- the services of the context the updater's code runs in ----

// The front end of the checks: it keeps the lines that are not the white
// lines of a step going well, so that a failure's lines can become the
// cause of a problem.
class LineRecorder : public UserInterface {
 public:
  // Lines in any other colour are kept. Blank ones are dropped after trimming, so that the joined
  // text has no empty parts.
  void ShowLogLine(std::string_view text, CodePage, Colour colour) override {
    if (colour == kWhite) return;
    std::string line(TrimWhiteSpace(text));
    if (!line.empty()) lines_.push_back(line);
  }
  void ShowProgress(ProgressBarId, const ProgressBarState&) override {}
  void ShowButtons(const ButtonsLook&) override {}
  // A question from the updater's code becomes a recorded line and gets Cancel at once, so that a
  // check cannot wait for somebody to answer.
  MessageBoxAnswer ShowMessageBox(std::string_view text, std::string_view, CodePage,
                                  MessageBoxButtons) override {
    lines_.emplace_back(TrimWhiteSpace(text));
    return MessageBoxAnswer::kCancel;
  }
  KeyboardState ReadKeyboard() override { return {}; }
  void RunMainWindow(MainWindow&) override {}
  void EndMainWindow() override {}

  // The lines kept since the last call, joined by "; ".
  std::string TakeLines() {
    std::string joined;
    for (const std::string& line : lines_) {
      if (!joined.empty()) joined += "; ";
      joined += line;
    }
    // Clearing makes each call start a new span. The checks call this once before an unzip to
    // throw away older lines and once after it to get that run's lines alone.
    lines_.clear();
    return joined;
  }

 private:
  std::vector<std::string> lines_;
};

// The checks read no registry and keep nothing in one.
class NoRegistry : public Registry {
 public:
  // Any value looks absent rather than unreadable, so the updater's code meets the registry of a
  // machine where nothing was stored. Writes and deletions are refused instead.
  Status QueryValue(RegistryRoot, std::string_view key, std::string_view name,
                    RegistryValue&) override {
    return Status::Error(StatusCode::kNotFound, std::string(key) + "\\" + std::string(name));
  }
  Status SetValue(RegistryRoot, std::string_view key, std::string_view,
                  const RegistryValue&) override {
    return Refused(key);
  }
  Status DeleteValue(RegistryRoot, std::string_view key, std::string_view) override {
    return Refused(key);
  }
  Status OpenKey(RegistryRoot, std::string_view key) override {
    return Status::Error(StatusCode::kNotFound, std::string(key));
  }

 private:
  static Status Refused(std::string_view key) {
    return Status::Error(StatusCode::kAccessDenied,
                         std::string(key) + ": the host checks write no registry");
  }
};

// The checks start no program.
class NoPrograms : public ProgramStarter {
 public:
  Status Start(StartMode, const std::string& program, const std::vector<std::string>&,
               std::string_view) override {
    return Status::Error(StatusCode::kAccessDenied, program + ": the host checks start no program");
  }
};

class CheckContext {
 public:
  // The context is made last, when each service pointer has been filled in. Log lines, registry
  // and program starts are replaced; clock, URL cache, echo and network state are the system's
  // own.
  CheckContext() {
    AppServices services;
    services.ui = &ui_;
    services.clock = &SystemClock();
    services.registry = &registry_;
    services.starter = &starter_;
    services.url_cache = &SystemUrlCache();
    services.icmp_echo = &SystemIcmpEcho();
    services.network = &SystemNetworkState();
    context_ = std::make_unique<AppContext>(services);
  }

  AppContext& context() { return *context_; }
  LineRecorder& ui() { return ui_; }

 private:
  LineRecorder ui_;
  NoRegistry registry_;
  NoPrograms starter_;
  // Declared after the services, so it is destroyed before them and has no dangling pointers while
  // it shuts down.
  std::unique_ptr<AppContext> context_;
};

// ---- files ----

bool IsFile(const std::string& path) {
  std::error_code error;
  // Links are followed, so a link to a file counts as one. A missing path, a folder, a dangling
  // link or an error all give false.
  return fs::is_regular_file(path, error);
}

// The names of the files (or links to files) in the folder `relative` of
// the host, in the root and in the staging folder together.
std::set<std::string> FilesOfHostFolder(const HostView& host, const std::string& relative) {
  // A set joins the two folders: a file that is both in the root and staged appears once. The
  // sorted order also gives the problems a stable order from run to run.
  std::set<std::string> names;
  std::vector<std::string> folders = {host.root + "/" + relative};
  if (!host.staging.empty()) folders.push_back(host.staging + "/" + relative);
  for (const std::string& folder : folders) {
    std::error_code error;
    // A folder that is missing or cannot be opened sets `error` and contributes no names. The
    // error forms of the constructor and of increment keep the walk from throwing.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      // An entry whose kind cannot be told is skipped. Its error goes into a variable of its own,
      // because `error` would end the loop.
      std::error_code kind_error;
      if (it->is_regular_file(kind_error)) names.insert(it->path().filename().string());
    }
  }
  return names;
}

// The regular files below `folder` (links followed as the files they point
// to), as relative paths with "/" between folders.
std::set<std::string> FilesBelow(const std::string& folder) {
  std::set<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::follow_directory_symlink, error),
       end;
       !error && it != end; it.increment(error)) {
    // As above, an entry that cannot be examined is passed over without stopping the walk, which
    // goes on while `error` is clear.
    std::error_code kind_error;
    if (it->is_regular_file(kind_error)) {
      // For the folder /r/old, the file /r/old/maps/a.are is stored as maps/a.are, so the sets
      // made from two releases can be compared name by name.
      files.insert(it->path().lexically_relative(folder).generic_string());
    }
  }
  return files;
}

// True when the two files hold the same bytes; compared through mappings of
// both, in large blocks.
bool SameBytes(const std::string& first, const std::string& second) {
  std::error_code error;
  // A file that cannot be measured or mapped counts as different, so a read failure shows up as a
  // problem and not as a match. Comparing the sizes first also keeps the reads below inside both
  // mappings.
  const uintmax_t size = fs::file_size(first, error);
  if (error) return false;
  if (fs::file_size(second, error) != size || error) return false;
  // Two empty files are equal, and there is nothing in them to map.
  if (size == 0) return true;
  // Release folders often share their unchanged files through hard links.
  if (fs::equivalent(first, second, error) && !error) return true;
  engine::MappedFile a;
  engine::MappedFile b;
  if (engine::MappedFile::OpenForReading(first, engine::PatchErrorNumber::kReadFailure, a) ||
      engine::MappedFile::OpenForReading(second, engine::PatchErrorNumber::kReadFailure, b)) {
    return false;
  }
  constexpr uint64_t kBlock = uint64_t{8} << 20;
  // Differing files are given up at the first unequal block. A file of 20 MiB is compared in
  // blocks of 8, 8 and 4 MiB, the last one cut short by the minimum.
  for (uint64_t at = 0; at < size; at += kBlock) {
    const uint64_t count = std::min(kBlock, size - at);
    if (std::memcmp(a.data() + at, b.data() + at, count) != 0) return false;
  }
  return true;
}

// Copies `from` to `to`, making the folders above `to`; the system copies
// the bytes (sendfile or copy_file_range) without passing them through us.
bool CopyInto(const std::string& from, const std::string& to) {
  // An existing target is overwritten, which ApplyCheck needs when it lays archive members over
  // patched files. False means that the folders or the copy could not be made.
  std::error_code error;
  fs::create_directories(fs::path(to).parent_path(), error);
  if (error) return false;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error) && !error;
}

// An unreadable file gives an empty string. It cannot equal a 32-character checksum, so the
// callers' comparisons fail without a separate error path.
std::string Md5Of(const std::string& path) {
  std::string digest;
  return ComputeFileChecksum(path, digest) == 1 ? digest : std::string();
}

std::string Lower(std::string_view text) { return LowerCaseManifest(text); }

// A "site" line's path below the host root ("patches" for
// "http://host/patches/"); nullopt when it would leave the root.
std::optional<std::string> SitePath(const std::string& site) {
  std::string rest = site;
  for (std::string_view scheme : {"http://", "https://", "ftp://"}) {
    if (rest.starts_with(scheme)) {
      rest.erase(0, scheme.size());
      break;
    }
  }
  const size_t slash = rest.find('/');
  std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  std::string normal;
  for (const auto& part : fs::path(path)) {
    const std::string piece = part.string();
    // A trailing slash yields an empty piece and a doubled one after the host yields "/". Dropping
    // them lets different spellings of one folder come out equal, so CheckArchive can recognise
    // duplicates.
    if (piece.empty() || piece == "." || piece == "/") continue;
    // Any ".." is refused, even one that would stay inside the root, as in "a/../b". A backslash
    // is refused as well, because it could separate folders on another system.
    if (piece == ".." || piece.find('\\') != std::string::npos) return std::nullopt;
    if (!normal.empty()) normal += '/';
    normal += piece;
  }
  return normal;
}

// ---- the patch library ----

// What the library reported during one run; the callback has no context of
// its own, so the run in progress is reached through this pointer.
struct LibraryRecord {
  std::string error;
};
// Set just around the library call in ApplyCheck and null otherwise, so a notification outside a
// run is ignored. As there is one such pointer, runs must follow one another and not overlap.
LibraryRecord* current_record = nullptr;
// The callback hands out the address of this value, so it has to outlive the call and cannot be a
// local variable.
int go_on = 1;

// The text is copied into the record, so it stays readable when the library's buffer is gone. A
// later error replaces an earlier one. Each notification, error or not, gets the same answer.
void* KeepNotification(uint32_t id, void* parameter) {
  if (id == kPatchNotifyError && current_record != nullptr && parameter != nullptr) {
    current_record->error = static_cast<const char*>(parameter);
  }
  return &go_on;
}

// ---- the checks ----

// One archive's members as the updater extracts them, by MD5 of the
// archive, so that the copies for other editions and languages are looked
// at once.
struct ArchiveFindings {
  std::vector<std::string> problems;  // causes, without the archive's name
  std::string folder;                 // where its members were extracted
  std::vector<std::string> members;
  std::string patch_file;  // the one ".rtp" member; empty when not exactly one
};

// Made for one Run. Problems pile up in problems_ and mostly do not stop the checks, so one run
// shows as much as it can; a step returns early when the next one would have nothing to work on.
// The host and options are held by reference and must outlive the checker.
class HostChecker {
 public:
  HostChecker(const HostView& host, const CheckOptions& options) : host_(host), options_(options) {}

  std::vector<std::string> Run() {
    // Expanding and unpacking both need a place to write, so without one the run ends here with a
    // single problem.
    if (options_.scratch_folder.empty()) {
      Problem(host_.root, "the checks were given no scratch folder to unpack into");
      return problems_;
    }
    const std::string manifests = std::string(kManifestFolder);
    std::error_code error;
    // One of the two folders is enough: a first release may be wholly staged, and a later one may
    // stage other files only.
    const bool in_root = fs::is_directory(host_.root + "/" + manifests, error);
    const bool staged =
        !host_.staging.empty() && fs::is_directory(host_.staging + "/" + manifests, error);
    if (!in_root && !staged) {
      Problem(manifests, "missing: the host has no manifests' folder");
      return problems_;
    }
    // This has to come before the checks, which look up neighbouring files in names_ instead of
    // asking the disk again.
    names_ = FilesOfHostFolder(host_, manifests);
    CheckAutopatcher();
    bool any_game_manifest = false;
    for (const std::string& name : names_) {
      std::string edition;
      std::string language;
      if (IsGameManifest(name, edition, language)) {
        any_game_manifest = true;
        CheckGameManifest(name, edition, language);
      }
    }
    if (!any_game_manifest) {
      Problem(manifests, "holds no game manifest (xq_<edition>_<language>.txt)");
    }
    // An archive with its checksum file brings CheckTalkTable two calls. The one for the .zip does
    // the work; the one for the .md5 looks for a missing archive.
    for (const std::string& name : names_) {
      if (name.ends_with("_optional_content.txt")) CheckContentManifest(name);
      if (name.ends_with("_dialog.zip") || name.ends_with("_dialog.md5")) CheckTalkTable(name);
    }
    return problems_;
  }

 private:
  void Problem(const std::string& file, const std::string& cause) {
    problems_.push_back(file + ": " + cause);
  }
  void Progress(const std::string& file) {
    if (options_.progress) options_.progress("checking " + file);
  }
  std::string InManifests(const std::string& name) const {
    return std::string(kManifestFolder) + "/" + name;
  }
  // The running number keeps folders apart when the same kind of check runs again: "piece-1",
  // "archive-2", "piece-3". Only the name is made here; the caller creates the folder.
  std::string Scratch(const std::string& name) {
    return options_.scratch_folder + "/" + name + "-" + std::to_string(++scratch_count_);
  }

  // The manifest's text, after the checks that it can be read and fits one
  // datagram; nullopt, told, when it cannot be read.
  std::optional<std::string> ReadManifest(const std::string& relative) {
    Progress(relative);
    const std::string path = host_.Path(relative);
    if (!IsFile(path)) {
      Problem(relative, "missing");
      return std::nullopt;
    }
    uint64_t size = 0;
    if (Status sized = GetFileSize(path, size); !sized.ok()) {
      Problem(relative, "cannot be read: " + sized.message());
      return std::nullopt;
    }
    // A manifest too large for a datagram is a problem, yet it is still read and checked up to 1
    // MiB so that its other faults show too. Beyond that limit the check of this file stops.
    if (size > kMaxManifestBytes) {
      Problem(relative, "holds " + std::to_string(size) +
                            " bytes, more than one datagram of the patch version server carries (" +
                            std::to_string(kMaxManifestBytes) + ")");
      if (size > kManifestReadLimit) return std::nullopt;
    }
    std::string text;
    if (Status read = ReadFileBytes(path, text); !read.ok()) {
      Problem(relative, "cannot be read: " + read.message());
      return std::nullopt;
    }
    // The readers below get the text with its signature line, as an updater
    // that knows nothing of signatures reads it.
    if (!options_.publisher_keys.empty()) {
      // The signature is checked on the text exactly as read; the callers lower its case
      // afterwards, which would change the signed bytes. The bare file name goes in too. A bad
      // signature is told, but the text is still returned for the other checks.
      const ManifestSignature signature =
          CheckManifestSignature(text, FileNameOf(relative), options_.publisher_keys);
      if (signature.check != SignatureCheck::kValid) {
        Problem(relative, SignatureCheckReason(signature.check));
      }
    }
    return text;
  }

  static std::string FileNameOf(const std::string& relative) {
    return fs::path(relative).filename().string();
  }

  // With keys: the host file `relative` needs a ".sig" beside it that one of
  // them made for the file's bytes and its name.
  void CheckSignatureOf(const std::string& relative) {
    // Without publisher keys there is nothing to check against, so signatures are left out of the
    // run altogether.
    if (options_.publisher_keys.empty()) return;
    const std::string sig_relative = relative + ".sig";
    // The signature is looked up by itself, so it may be staged while its file is in the root, or
    // the other way round. Such a pair is checked just as players would get it.
    const std::string sig_path = host_.Path(sig_relative);
    if (!IsFile(sig_path)) {
      // A missing signature is told against the file that needs it; one that is there but cannot
      // be read is told against the .sig file.
      Problem(relative, std::string(SignatureCheckReason(SignatureCheck::kNoSignature)) + " (" +
                            sig_relative + " is missing)");
      return;
    }
    std::string sig_text;
    if (Status read = ReadFileBytes(sig_path, sig_text); !read.ok()) {
      Problem(sig_relative, "cannot be read: " + read.message());
      return;
    }
    const SignatureCheck check = CheckFileSignature(host_.Path(relative), FileNameOf(relative),
                                                    sig_text, options_.publisher_keys);
    if (check != SignatureCheck::kValid) Problem(relative, SignatureCheckReason(check));
  }

  // The checksum text of a ".md5" file of the host, in lower case; nullopt,
  // told, when it is missing or holds no checksum.
  std::optional<std::string> ReadChecksumFile(const std::string& relative,
                                              const std::string& named_for) {
    const std::string path = host_.Path(relative);
    std::string text;
    if (!IsFile(path) || !ReadFileBytes(path, text).ok()) {
      Problem(relative, "missing, so the updater cannot check " + named_for);
      return std::nullopt;
    }
    // Lower case and trimming let a checksum in capitals or with a line break at its end compare
    // equal to the computed digest.
    std::string checksum(TrimWhiteSpace(Lower(text)));
    if (!IsChecksumText(checksum)) {
      Problem(relative, "holds no MD5 checksum");
      return std::nullopt;
    }
    // Whatever follows the first 32 characters is ignored, so callers can compare the result
    // directly with Md5Of.
    return checksum.substr(0, 32);
  }

  // ---- the updater's pieces ----

  void CheckAutopatcher() {
    const std::string relative = InManifests(kAutopatcherManifestFile);
    std::optional<std::string> text = ReadManifest(relative);
    if (!text) return;
    // The keys are looked up in small letters, so the text is lowered once and passed on to the
    // configuration check in that form.
    const std::string lower = Lower(*text);
    // The language chooses the configuration values, which are not used from this reading;
    // CheckConfigFiles reads the manifest again for each language it finds.
    const AutopatcherInfo info = ReadAutopatcherManifest(lower, "english");
    struct Piece {
      const char* name;
      const std::string& checksum;
      const std::string* expanded_checksum;  // the expanded file's, when the manifest has one
      const char* expanded_key;
      bool is_signed;  // an updater with keys takes it only with its signature
    };
    // A null expanded_checksum marks a piece whose manifest has no checksum for the expanded file.
    // Such a piece must match its MD5 and expand without an error, and nothing is compared
    // afterwards.
    const Piece pieces[] = {
        {"ravelin.ne_", info.updater_archive_checksum, nullptr, nullptr, true},
        {"kestrel.ex_", info.stub_archive_checksum, nullptr, nullptr, true},
        {"patchw32.dl_", info.patch_library_archive_checksum, &info.patch_library_checksum,
         "patchw32.dll", true},
        {"unzip32.dl_", info.unzip_library_archive_checksum, &info.unzip_library_checksum,
         "unzip32.dll", false},
    };
    for (const Piece& piece : pieces) {
      // A manifest need not offer each piece; one without a checksum is passed over and not
      // reported as missing.
      if (piece.checksum.empty()) continue;
      CheckPiece(relative, piece.name, piece.checksum,
                 piece.expanded_checksum ? *piece.expanded_checksum : std::string(),
                 piece.expanded_key ? piece.expanded_key : "", piece.is_signed);
    }
    CheckConfigFiles(relative, lower);
  }

  void CheckPiece(const std::string& manifest, const std::string& name, const std::string& checksum,
                  const std::string& expanded_checksum, const std::string& expanded_key,
                  bool is_signed) {
    const std::string relative = InManifests(name);
    Progress(relative);
    // Text that is no checksum is the manifest's fault and is told against it. The file is not
    // examined, since there is nothing to compare it with.
    if (!IsChecksumText(checksum)) {
      Problem(manifest, "names no MD5 checksum for " + name + " (\"" + checksum + "\")");
      return;
    }
    const std::string path = host_.Path(relative);
    if (!IsFile(path)) {
      Problem(relative, "missing, named by " + manifest);
      return;
    }
    const std::string md5 = Md5Of(path);
    // A piece with the wrong bytes is not looked at further. Its signature and expansion would add
    // further problems with the same cause.
    if (md5 != checksum.substr(0, 32)) {
      Problem(relative, "its MD5 is " + md5 + ", " + manifest + " names " + checksum);
      return;
    }
    if (is_signed) CheckSignatureOf(relative);
    // Expanded as the updater expands it, from a copy of its own.
    std::error_code error;
    const std::string folder = Scratch("piece");
    fs::create_directories(folder, error);
    // Dropping the last character turns "patchw32.dl_" into "patchw32.dl", so the expanded file
    // gets a name that differs from its source in the same folder.
    const std::string expanded_name = name.substr(0, name.size() - 1);
    if (!CopyInto(path, folder + "/" + name)) {
      Problem(relative, "cannot be copied into the scratch folder " + folder);
      return;
    }
    // A negative result is an error code, which LzErrorText turns into words. Zero and above count
    // as success.
    const int64_t result = UncompressFileIn(checks_.context(), folder, name, expanded_name);
    if (result < 0) {
      Problem(relative, "does not expand (" + LzErrorText(result) + ")");
      return;
    }
    const std::string expanded = folder + "/" + expanded_name;
    // Empty both for the pieces without such a key and for a manifest that leaves the value out.
    // Either way, having expanded is enough.
    if (expanded_checksum.empty()) return;
    const std::string expanded_md5 = Md5Of(expanded);
    if (!IsChecksumText(expanded_checksum)) {
      Problem(manifest,
              "names no MD5 checksum for " + expanded_key + " (\"" + expanded_checksum + "\")");
    } else if (expanded_md5 != expanded_checksum.substr(0, 32)) {
      Problem(relative, "expands to a file whose MD5 is " + expanded_md5 + ", " + manifest +
                            " names " + expanded_checksum + " for " + expanded_key);
    }
  }

  static std::string LzErrorText(int64_t code) {
    switch (code) {
      case kLzErrorBadInHandle:
        return "LZERROR_BADINHANDLE: not in the SZDD format";
      case kLzErrorBadOutHandle:
        return "LZERROR_BADOUTHANDLE";
      case kLzErrorRead:
        return "LZERROR_READ: its compressed data is damaged";
      case kLzErrorWrite:
        return "LZERROR_WRITE";
      case kLzErrorGlobalAlloc:
        return "LZERROR_GLOBALLOC: it declares more than the updater expands";
      default:
        return "LZ error " + std::to_string(code);
    }
  }

  // Each "Latest<Language>ConfigVersion" of the manifest names a
  // configuration file that must be there with its "Latest<Language>ConfigMD5".
  void CheckConfigFiles(const std::string& manifest, const std::string& lower) {
    constexpr std::string_view kStart = "latest";
    constexpr std::string_view kEnd = "configversion";
    size_t line_start = 0;
    while (line_start < lower.size()) {
      size_t line_end = lower.find('\n', line_start);
      // A last line without a line break ends at the end of the text, and line_start then moves
      // past the end and stops the loop. It moves on before any of the `continue` statements
      // below, so a skipped line cannot be read twice.
      if (line_end == std::string::npos) line_end = lower.size();
      std::string_view line(lower.data() + line_start, line_end - line_start);
      line_start = line_end + 1;
      // Without an "=" find gives npos and the whole line is taken as the key.
      std::string_view key = TrimWhiteSpace(line.substr(0, line.find('=')));
      if (!key.starts_with(kStart) || !key.ends_with(kEnd) ||
          key.size() <= kStart.size() + kEnd.size()) {
        continue;
      }
      // "latestenglishconfigversion" has 26 characters; less the 6 of the start and the 13 of the
      // end, 7 remain for "english". A key with nothing between the two was skipped above, so the
      // language is not empty here.
      const std::string language(
          key.substr(kStart.size(), key.size() - kStart.size() - kEnd.size()));
      const AutopatcherInfo info = ReadAutopatcherManifest(lower, language);
      const std::string name = ConfigDownloadName(language, info.config_version);
      // The version becomes part of a file name. An empty result means that it cannot be one, so
      // no path is built from it.
      if (name.empty()) {
        Problem(manifest, "names a configuration version that is no file name (\"" +
                              info.config_version + "\")");
        continue;
      }
      const std::string relative = InManifests(name);
      Progress(relative);
      const std::string path = host_.Path(relative);
      if (!IsFile(path)) {
        Problem(relative, "missing, named by " + manifest);
        continue;
      }
      if (!IsChecksumText(info.config_checksum)) {
        Problem(manifest, "names no MD5 checksum for " + name);
        continue;
      }
      const std::string md5 = Md5Of(path);
      // As for the pieces, the first 32 characters count, while the message shows the manifest's
      // text in full.
      if (md5 != info.config_checksum.substr(0, 32)) {
        Problem(relative, "its MD5 is " + md5 + ", " + manifest + " names " + info.config_checksum);
      }
    }
  }

  // ---- game manifests and their archives ----

  // "xq_<edition>_<language>.txt", and not one of the other manifests of
  // the folder.
  static bool IsGameManifest(const std::string& name, std::string& edition, std::string& language) {
    // The beginning and the end share no character, so a name that passes has at least 7
    // characters and the length taken below cannot go negative.
    if (!name.starts_with("xq_") || !name.ends_with(".txt") || name == kAutopatcherManifestFile) {
      return false;
    }
    // The 7 are the 3 characters of "xq_" and the 4 of ".txt": "xq_a_german.txt" gives "a_german",
    // then the edition "a" and the language "german". Exactly one underscore is allowed, with text
    // on both sides of it, which keeps out names such as "xq_a_german_optional_content.txt".
    const std::string middle = name.substr(3, name.size() - 7);
    const size_t underscore = middle.find('_');
    if (underscore == std::string::npos || underscore == 0 || underscore + 1 == middle.size() ||
        middle.find('_', underscore + 1) != std::string::npos) {
      return false;
    }
    // The two results are written on success alone; after false the caller's strings are as they
    // were.
    edition = middle.substr(0, underscore);
    language = middle.substr(underscore + 1);
    return true;
  }

  void CheckGameManifest(const std::string& name, const std::string& edition,
                         const std::string& language) {
    const std::string relative = InManifests(name);
    std::optional<std::string> text = ReadManifest(relative);
    if (!text) return;
    const std::string lower = Lower(*text);
    std::string version;
    // The lookup's result is not needed: a missing key leaves the version empty, which is told
    // below. Without a version no archive name can be formed, so the check ends there.
    GetManifestValue(lower, "latestgameversion", version);
    std::vector<std::string> sites;
    GetManifestValues(lower, "site", sites);
    if (version.empty()) {
      Problem(relative, "names no LatestGameVersion");
      return;
    }
    const std::string newest_digits = VersionDigits(version);

    // For the languages "server" and "beta" no optional-content manifest is asked for.
    if (language != "server" && language != "beta") {
      const std::string content = OptionalContentManifestName(edition, language);
      if (names_.count(content) == 0) {
        Problem(InManifests(content),
                "missing, so the updater's optional-content step ends with a red line");
      }
    }

    // The archives that lead to this version, found through their checksum
    // files beside the manifest.
    const std::string prefix = "xq_" + edition + "_" + language + "_from";
    // For edition "a", language "german" and newest digits "169", the file
    // "xq_a_german_from168_to169.md5" yields "168". Archives that lead to an earlier version have
    // another ending and are left alone.
    const std::string suffix = "_to" + newest_digits + ".md5";
    std::set<std::string> from_digits;
    for (const std::string& file : names_) {
      // The length must exceed both parts together. This keeps them from overlapping in a short
      // name and makes sure that at least one character is left between them.
      if (file.size() <= prefix.size() + suffix.size() || !file.starts_with(prefix) ||
          !file.ends_with(suffix)) {
        continue;
      }
      from_digits.insert(file.substr(prefix.size(), file.size() - prefix.size() - suffix.size()));
    }
    // A manifest without sites is a problem once there are archives to fetch; with none, it
    // passes.
    if (!from_digits.empty() && sites.empty()) {
      Problem(relative, "names no site for its archives");
    }
    for (const std::string& from : from_digits) {
      CheckArchive(relative, edition, language, from, newest_digits, sites);
    }

    // Every older release that was given must have its archive.
    if (options_.newest.folder.empty() || VersionDigits(options_.newest.version) != newest_digits) {
      // The given releases say something about this manifest when it names the same newest
      // version. A manifest of another version, or a run without release folders, asks for no
      // further archives.
      return;
    }
    for (const ReleaseFolder& older : options_.older) {
      const std::string from = VersionDigits(older.version);
      // A release with the digits of the newest needs no patch, and one whose checksum file exists
      // has been through CheckArchive already.
      if (from == newest_digits || from_digits.count(from) != 0) continue;
      Problem(
          InManifests(ChecksumFileName(PatchArchiveName(edition, language, from, newest_digits))),
          "missing, so players at " + older.version + " get no patch to " + version);
    }
  }

  void CheckArchive(const std::string& manifest, const std::string& edition,
                    const std::string& language, const std::string& from, const std::string& to,
                    const std::vector<std::string>& sites) {
    const std::string archive = PatchArchiveName(edition, language, from, to);
    const std::string checksum_file = InManifests(ChecksumFileName(archive));
    // A missing checksum file is told but does not end the check: the copies are still found,
    // unpacked and applied, just without this comparison.
    std::optional<std::string> checksum = ReadChecksumFile(checksum_file, archive);

    // Each distinct path of the sites, in the manifest's order.
    std::vector<std::string> copies;
    for (const std::string& site : sites) {
      std::optional<std::string> path = SitePath(site);
      if (!path) {
        Problem(manifest, "names a site outside the host: " + site);
        continue;
      }
      // A site at the host root has an empty path, and the archive's name then stands alone,
      // without a slash in front.
      const std::string copy = path->empty() ? archive : *path + "/" + archive;
      if (std::find(copies.begin(), copies.end(), copy) != copies.end()) continue;
      copies.push_back(copy);
      if (!IsFile(host_.Path(copy))) {
        Problem(copy, "missing, named by the site " + site + " of " + manifest);
        // A copy that is not there is taken out again, so the loop below does not try to read it.
        // Another site with the same path is therefore told of as well.
        copies.pop_back();
      }
    }
    std::string checked_copy;
    std::string checked_md5;
    for (const std::string& copy : copies) {
      Progress(copy);
      const std::string md5 = Md5Of(host_.Path(copy));
      if (checksum && md5 != *checksum) {
        Problem(checksum_file, "does not match " + copy);
        continue;
      }
      CheckSignatureOf(copy);
      // Each copy is checked against the checksum and its signature, but one is enough for
      // unpacking. The first with matching bytes is taken, so a damaged copy at one site does not
      // prevent the rest of the check.
      if (checked_copy.empty()) {
        checked_copy = copy;
        checked_md5 = md5;
      }
    }
    if (checked_copy.empty()) return;

    const ArchiveFindings& findings = ExtractGameArchive(checked_copy, checked_md5);
    // The findings may come from an earlier archive with the same bytes. They carry no name, so
    // that they can be told again here under this one.
    for (const std::string& cause : findings.problems) Problem(checked_copy, cause);
    if (findings.patch_file.empty()) return;

    if (options_.newest.folder.empty() || VersionDigits(options_.newest.version) != to) return;
    for (const ReleaseFolder& older : options_.older) {
      // An older release is tried with the archive whose "from" digits are its own. A patch for
      // another version would be refused for its old files.
      if (VersionDigits(older.version) != from) continue;
      const std::string key = checked_md5 + "\n" + older.folder;
      // Archives for several languages can be byte for byte the same. The MD5 together with the
      // old folder marks one application, so the slow run happens once and its cause is repeated
      // for each archive.
      auto known = applied_.find(key);
      if (known == applied_.end()) {
        known = applied_.emplace(key, ApplyCheck(findings, older)).first;
      }
      if (!known->second.empty()) Problem(checked_copy, known->second);
    }
  }

  const ArchiveFindings& ExtractGameArchive(const std::string& copy, const std::string& md5) {
    auto known = archives_.find(md5);
    if (known != archives_.end()) return known->second;
    // The entry is made before the work, and `findings` refers to it in the map, so each return
    // below leaves its result cached, failures too. References into a std::map stay valid when
    // other entries are added.
    ArchiveFindings& findings = archives_[md5];
    findings.folder = Scratch("archive");
    std::error_code error;
    fs::create_directories(findings.folder, error);
    AppContext& context = checks_.context();
    checks_.ui().TakeLines();
    // As the updater unpacks a game patch archive into "temp".
    const int result =
        RunUnzip(context, {"unzip.exe", "-o", "-j", host_.Path(copy), "-d", findings.folder});
    const std::string lines = checks_.ui().TakeLines();
    // Copied at once, because the list belongs to the shared context and the next unzip through it
    // reports there too.
    findings.members = context.patch.ExtractedFiles;
    if (result != 0) {
      findings.problems.push_back("does not extract (unzip status " + std::to_string(result) +
                                  (lines.empty() ? "" : ": " + lines) + ")");
      return findings;
    }
    std::vector<std::string> patch_files;
    for (const std::string& member : findings.members) {
      // The updater takes the first member whose name holds ".rtp".
      if (member.find(".rtp") != std::string::npos) patch_files.push_back(member);
      for (std::string_view updater_file :
           {std::string_view(kUpdaterExecutable), std::string_view(kNewUpdaterFile),
            std::string_view(kUpdaterBackupFile), std::string_view(FileNameIn(kStubFile)),
            std::string_view(kPatchLibraryFile)}) {
        // Compared without regard to letter case: on a system that ignores case, a member spelled
        // differently would still replace the updater's file.
        if (Lower(member) == Lower(updater_file)) {
          findings.problems.push_back("holds the updater's own file " + member +
                                      ", which the updater refuses");
        }
      }
    }
    if (patch_files.empty()) {
      findings.problems.push_back("holds no .rtp member");
    } else if (patch_files.size() > 1) {
      std::string names;
      for (const std::string& each : patch_files) names += (names.empty() ? "" : ", ") + each;
      findings.problems.push_back("holds " + std::to_string(patch_files.size()) +
                                  " .rtp members (" + names + "); the updater applies one");
    } else if (findings.problems.empty()) {
      // Set when there is exactly one patch file and no other problem. An empty name makes
      // CheckArchive stop before ApplyCheck, so an archive the updater would not accept is not
      // applied.
      findings.patch_file = patch_files.front();
    }
    return findings;
  }

  // Applies the archive's patch file to a copy of what it touches of
  // `older`, places the other members, and proves NEW; the cause of the
  // problem, or empty when NEW comes out byte for byte.
  std::string ApplyCheck(const ArchiveFindings& findings, const ReleaseFolder& older) {
    const std::string& newest = options_.newest.folder;
    const std::string against = " (applied to " + older.folder + ", compared with " + newest + ")";
    if (options_.library_path.empty()) return "no patch library was given for the apply check";
    // The library is loaded at the first patch that needs it and kept for the later ones. A failed
    // load leaves the flag unset, so the next patch tries again and tells its own cause.
    if (!library_loaded_) {
      if (Status loaded = library_.Load(options_.library_path); !loaded.ok()) {
        return "the patch library cannot be loaded: " + loaded.message();
      }
      library_loaded_ = true;
    }
    auto apply = library_.FindFunction<RTPatchApply32Function>("RTPatchApply32");
    if (!apply) return options_.library_path + " has no RTPatchApply32";

    const std::string game = Scratch("apply") + "/game";
    const std::string patch_source = findings.folder + "/" + findings.patch_file;
    std::vector<engine::PatchEntry> entries;
    {
      // The mapping lives in this block alone and is released before the patch is applied.
      // `entries` stands outside because the copying and the comparison go by it.
      engine::MappedFile patch;
      if (engine::MaybeError error = engine::MappedFile::OpenForReading(
              patch_source, engine::PatchErrorNumber::kCannotOpenPatchFile, patch)) {
        return "its patch file " + findings.patch_file + " cannot be read: " + error->Text();
      }
      if (engine::MaybeError error =
              engine::ReadPatchDirectory({patch.data(), patch.size()}, entries)) {
        return "its patch file " + findings.patch_file + " is refused: " + error->Text();
      }
    }
    // Only what the patch changes or deletes is copied; a file it adds must
    // not be there. The library finds an old file whatever the letter case
    // of its name (a file renamed only in letter case is patched under its
    // new name), so the copy keeps OLD's own name.
    const std::set<std::string> old_files = FilesBelow(older.folder);
    std::map<std::string, std::string> old_by_folded_name;
    // emplace keeps the first of two names that differ in letter case alone. An exact match is
    // tried before this map is used, so the folded one decides just where OLD has no file of that
    // spelling.
    for (const std::string& file : old_files) old_by_folded_name.emplace(FoldedName(file), file);
    std::set<std::string> touched;
    std::error_code error;
    fs::create_directories(game, error);
    for (const engine::PatchEntry& entry : entries) {
      // Both spellings are noted. If OLD has Readme.TXT and the patch names readme.txt, neither
      // may later count as an untouched file, and whichever does not belong in NEW is found in the
      // patched folder.
      touched.insert(entry.path);
      if (entry.operation == engine::Operation::kNew) continue;
      std::string old_name = entry.path;
      if (old_files.count(old_name) == 0) {
        auto found = old_by_folded_name.find(FoldedName(old_name));
        if (found != old_by_folded_name.end()) old_name = found->second;
      }
      touched.insert(old_name);
      const std::string old_file = older.folder + "/" + old_name;
      // An old file that is not there is no error at this point. The copy simply lacks it, and the
      // library gives its own reason when it looks for the file.
      if (IsFile(old_file) && !CopyInto(old_file, game + "/" + old_name)) {
        return "cannot copy " + old_file + " into the scratch folder";
      }
    }
    // As the updater does: the patch file into the game folder, the patch,
    // then the other members over the game's files. The extracted members
    // stay as they are for another check of the same archive.
    const std::string patch_path = game + "/" + findings.patch_file;
    if (!CopyInto(patch_source, patch_path)) {
      return "cannot place " + findings.patch_file + " in the scratch folder";
    }
    LibraryRecord record;
    // The callback takes no context of the caller's, so the record is put where it can find it and
    // taken away right after the call. The record is a local, and a pointer left behind would
    // outlive it.
    current_record = &record;
    // Both paths are quoted, so blanks in the scratch folder's name do not split them.
    const std::string command_line = "\"" + game + "\" \"" + patch_path + "\" -u ";
    const uint32_t result = apply(command_line.c_str(), KeepNotification, 1);
    current_record = nullptr;
    if (result != kPatchApplied) {
      // The library's own error text is preferred; the bare result number stands in when no error
      // was notified.
      return "its patch file " + findings.patch_file + " does not apply: " +
             (record.error.empty() ? "result " + std::to_string(result) : record.error) + against;
    }
    // Left in the folder, the patch file would be reported as a file that NEW does not have.
    DeleteFile(patch_path).IgnoreError("the comparison leaves the patch file out");

    std::set<std::string> placed;
    // Placing comes after the patch, so a member with the name of a patched file wins. The three
    // named members and the patch file itself are not placed and take no part in the comparison.
    for (const std::string& member : findings.members) {
      if (member == findings.patch_file || member == "shortcut.txt" || member == "iniupdate.txt" ||
          member == "2dasource.zip") {
        continue;
      }
      if (!CopyInto(findings.folder + "/" + member, game + "/" + member)) {
        return "cannot place its member " + member + " in the scratch folder";
      }
      placed.insert(member);
    }

    // The patched folder holds the touched and placed files; every other
    // file of the player's folder is OLD's own.
    const std::set<std::string> new_files = FilesBelow(newest);
    const std::set<std::string> patched = FilesBelow(game);
    std::vector<std::string> differences;
    // The first pass goes through NEW. A file that was touched or placed is compared in the
    // scratch copy, any other directly in the old release, so unchanged files need no copying.
    for (const std::string& file : new_files) {
      const std::string new_file = newest + "/" + file;
      if (touched.count(file) != 0 || placed.count(file) != 0) {
        if (patched.count(file) == 0) {
          differences.push_back(file + " missing");
        } else if (!SameBytes(game + "/" + file, new_file)) {
          differences.push_back(file + " differs");
        }
      } else if (old_files.count(file) == 0) {
        // Neither the patch nor the members bring this file, and OLD does not have it, so a player
        // would be left without it.
        differences.push_back(file + " missing");
      } else if (!SameBytes(older.folder + "/" + file, new_file)) {
        differences.push_back(file + " differs");
      }
    }
    // The second pass looks for files in the scratch copy that NEW lacks, such as one the patch
    // should have deleted.
    for (const std::string& file : patched) {
      if (new_files.count(file) != 0) continue;
      // The release notes are placed beside the game's files.
      if (file == "patch.txt" && placed.count(file) != 0) continue;
      differences.push_back(file + " is left over");
    }
    // The third pass covers what was not copied: a file of OLD that NEW lacks and nothing touched
    // would stay in the player's folder.
    for (const std::string& file : old_files) {
      if (new_files.count(file) == 0 && touched.count(file) == 0 && placed.count(file) == 0) {
        differences.push_back(file + " is left over");
      }
    }
    if (differences.empty()) return "";
    constexpr size_t kNamed = 5;
    std::string named;
    // At most five are named, so that a wholly wrong patch gives a readable line: seven
    // differences come out as five names "and 2 more".
    for (size_t i = 0; i < differences.size() && i < kNamed; ++i) {
      named += (i == 0 ? "" : ", ") + differences[i];
    }
    if (differences.size() > kNamed) {
      named += " and " + std::to_string(differences.size() - kNamed) + " more";
    }
    return "does not turn " + older.version + " into " + options_.newest.version + ": " + named +
           against;
  }

  // ---- optional content ----

  void CheckContentManifest(const std::string& name) {
    const std::string relative = InManifests(name);
    std::optional<std::string> text = ReadManifest(relative);
    if (!text) return;
    std::vector<OptionalPackage> packages;
    // This reader gets the text as it was read, without the lowering done for the other manifests,
    // so the key files' names keep their letter case for the archive names built from them.
    ParseOptionalContentManifest(*text, "[Key Files]", "file", packages);
    for (const OptionalPackage& package : packages) CheckPackage(relative, package);
  }

  void CheckPackage(const std::string& manifest, const OptionalPackage& package) {
    const std::string archive = InManifests(PackageArchiveName(package.key_file));
    Progress(archive);
    std::optional<std::string> checksum =
        ReadChecksumFile(InManifests(PackageChecksumName(package.key_file)), archive);
    const std::string path = host_.Path(archive);
    if (!IsFile(path)) {
      Problem(archive, "missing, named by " + manifest);
      return;
    }
    // A mismatch does not end the check: the package is still unpacked, which shows whether the
    // archive is faulty too or just its checksum file.
    if (checksum && Md5Of(path) != *checksum) {
      Problem(InManifests(PackageChecksumName(package.key_file)), "does not match " + archive);
    }
    CheckSignatureOf(archive);
    // Without a checksum for the key file there is nothing to prove after unpacking, so the
    // package is left here.
    if (!IsChecksumText(package.md5)) {
      Problem(manifest, "names no MD5 checksum for the key file " + package.key_file);
      return;
    }
    const std::string folder = Scratch("content");
    std::error_code error;
    fs::create_directories(folder, error);
    checks_.ui().TakeLines();
    // As the updater unpacks a package into the game folder.
    const int result = RunUnzip(checks_.context(), {"unzip.exe", "-o", path, "-d", folder});
    const std::string lines = checks_.ui().TakeLines();
    if (result != 0) {
      Problem(archive, "does not extract (unzip status " + std::to_string(result) +
                           (lines.empty() ? "" : ": " + lines) + ")");
      return;
    }
    // The folder for this kind of file may be written with backslashes. They become slashes, so
    // that the path works below the scratch folder and reads the same in the messages.
    std::string key_path = TargetOfKeyFile(package.key_file).folder + package.key_file;
    for (char& c : key_path) {
      if (c == '\\') c = '/';
    }
    const std::string unpacked = HostPath(folder + "/" + key_path);
    if (!IsFile(unpacked)) {
      Problem(archive, "does not hold its key file " + key_path + ", named by " + manifest);
      return;
    }
    std::string computed;
    // Any result other than 1 is a failure, one where the file could not be read included.
    // `computed` receives the digest for the message.
    if (VerifyFileChecksum(unpacked, package.md5, computed) != 1) {
      Problem(archive, "its key file " + key_path + " has the MD5 " + Lower(computed) + ", " +
                           manifest + " names " + package.md5);
    }
  }

  // ---- talk tables ----

  void CheckTalkTable(const std::string& name) {
    // Both endings have 4 characters, so the stem is the same for an archive and its checksum
    // file.
    const std::string stem = name.substr(0, name.size() - 4);
    const std::string archive = InManifests(stem + ".zip");
    if (name.ends_with(".md5")) {
      // When the archive is there, its own call checks the pair, and telling it here as well would
      // double each problem.
      if (names_.count(stem + ".zip") == 0)
        Problem(InManifests(name), "names no archive: " + archive + " is missing");
      return;
    }
    Progress(archive);
    std::optional<std::string> checksum = ReadChecksumFile(InManifests(stem + ".md5"), archive);
    const std::string path = host_.Path(archive);
    // The archive was found in names_, so it is expected to be there. With no usable checksum the
    // comparison is skipped, and the unpacking below still goes ahead.
    if (checksum && Md5Of(path) != *checksum) {
      Problem(InManifests(stem + ".md5"), "does not match " + archive);
    }
    if (IsFile(path)) CheckSignatureOf(archive);
    const std::string folder = Scratch("talk-table");
    std::error_code error;
    fs::create_directories(folder, error);
    checks_.ui().TakeLines();
    // As the updater unpacks a server's talk table into the game folder.
    const int result = RunUnzip(checks_.context(), {"unzip.exe", "-o", "-j", path, "-d", folder});
    const std::string lines = checks_.ui().TakeLines();
    if (result != 0) {
      Problem(archive, "does not extract (unzip status " + std::to_string(result) +
                           (lines.empty() ? "" : ": " + lines) + ")");
    } else if (checks_.context().patch.ExtractedFiles.empty()) {
      // unzip can succeed on an archive without files. The updater would then report success and
      // the player would have no talk table.
      Problem(archive, "holds no file");
    }
  }

  const HostView& host_;
  const CheckOptions& options_;
  CheckContext checks_;
  // Names without a folder, filled once in Run and not changed afterwards.
  std::set<std::string> names_;  // the files of the manifests' folder
  std::vector<std::string> problems_;
  int scratch_count_ = 0;
  // Findings are handed out by reference, so this must stay a container whose elements do not move
  // when others are added.
  std::map<std::string, ArchiveFindings> archives_;  // by the archive's MD5
  std::map<std::string, std::string> applied_;       // by MD5 and OLD folder: the cause
  DynamicLibrary library_;
  bool library_loaded_ = false;
};

}  // namespace

// A new checker for each call means that nothing is carried over: the caches start empty and the
// scratch numbers begin at 1 again. Two calls given the same scratch folder would therefore use
// the same folder names. An empty result means that no check found a problem.
std::vector<std::string> CheckHost(const HostView& host, const CheckOptions& options) {
  return HostChecker(host, options).Run();
}

}  // namespace ravelin::publish
