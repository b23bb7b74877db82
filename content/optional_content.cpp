#include "content/optional_content.h"

#include <string_view>

#include "checksum/file_checksum.h"
#include "content/content_manifest.h"
#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "install/registry_access.h"
#include "manifest/game_manifest.h"
#include "manifest/manifest_signature.h"
#include "manifest/manifest_syntax.h"
#include "net/download_signature.h"
#include "net/http_transfer.h"
#include "net/patch_host.h"
#include "net/version_query.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/shell_open.h"
#include "platform/updater_files.h"

namespace ravelin {
namespace {

// How often the patch version server is looked at for the manifest: 2 s.
constexpr int kContentManifestPolls = 20;
// The wait before a document that did not open is tried once more.
constexpr uint32_t kOpenRetryMs = 500;

constexpr char kDocumentsFolder[] = "docs";

std::string DeclinedPackagesKey(const AppContext& context) {
  return SettingsKey(context) + "\\OptionalFiles";
}

// `text` with its "<filename>" replaced by `name`.
std::string WithFileName(std::string text, std::string_view name) {
  constexpr std::string_view kPlaceholder = "<filename>";
  const size_t at = text.find(kPlaceholder);
  if (at != std::string::npos) text.replace(at, kPlaceholder.size(), name);
  return text;
}

// The key files whose extraction began in an earlier run and did not end:
// their packages may be partly written, whatever their key file holds.
class UnfinishedPackages {
 public:
  UnfinishedPackages() {
    const std::string record = HostPath(kUnfinishedContentRecord);
    std::string text;
    if (!PathExists(record) || !LiesInsideFolder(".", record) ||
        !ReadFileBytes(record, text).ok()) {
      return;
    }
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) key_files_.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
  }

  bool Holds(const std::string& key_file) const {
    for (const std::string& each : key_files_) {
      if (each == key_file) return true;
    }
    return false;
  }

  // Records durably that the extraction of `key_file` begins; a debug line
  // when it cannot, and the package is unpacked without that protection.
  void Add(AppContext& context, const std::string& key_file) {
    if (Holds(key_file)) return;
    key_files_.push_back(key_file);
    if (!Write()) {
      WriteDebugLog(context, "CheckOptionalContent could not record the package being unpacked: ",
                    WithForwardSlashes(kUnfinishedContentRecord));
    }
  }

  // The extraction of `key_file` has ended whole.
  void Remove(const std::string& key_file) {
    std::erase(key_files_, key_file);
    // A record that stays only offers the package once more.
    Write();
  }

 private:
  bool Write() const {
    const std::string record = HostPath(kUnfinishedContentRecord);
    if (!LiesInsideFolder(".", record)) return false;
    if (key_files_.empty()) {
      return !PathExists(record) || (DeleteFile(record).ok() && SyncFolder(FolderOf(record)).ok());
    }
    std::string text;
    for (const std::string& each : key_files_) text += each + "\n";
    return EnsureFolder(FolderOf(record)).ok() && ReplaceFileContents(record, text).ok() &&
           SyncFolder(FolderOf(record)).ok();
  }

  std::vector<std::string> key_files_;
};

// A key file's place by its name and by where its folders really lead: it
// must stay inside the game folder. The red line tells a refusal.
bool KeyFileStaysInGame(AppContext& context, const OptionalPackage& package,
                        const std::string& key_path) {
  if (!package.key_file.empty() && StaysBelowFolder(package.key_file) &&
      package.key_file.find('\0') == std::string::npos &&
      LiesInsideFolder(".", HostPath(key_path))) {
    return true;
  }
  WriteLog(context, "Refused an optional package whose file would lie outside the game folder: ",
           package.key_file, false, kRed);
  return false;
}

// The package's web page, when it is an http or https address; the shell's
// answer does not matter.
void OpenWebPage(AppContext& context, const std::string& url) {
  if (!IsWebAddress(url)) {
    WriteLog(context, "Refused to open a web page that is not an http or https address: ", url,
             false, kRed);
    return;
  }
  ShellOpen(context.starter, url).IgnoreError("the player sees whether the page opened");
}

// Opens an installed document, when it is a file inside the game's "docs"
// folder; one more try after a short wait, and a second failure is not
// told.
void OpenDocument(AppContext& context, const std::string& key_path) {
  const std::string path = HostPath(key_path);
  FileKind kind;
  if (!GetFileKind(path, kind).ok()) return;
  std::string real_path;
  if (kind != FileKind::kFile || !LiesInsideFolder(".", path) ||
      !LiesInsideFolder(HostPath(kDocumentsFolder), path) ||
      !ResolveRealPath(path, real_path).ok()) {
    WriteLog(context, "Refused to open a document outside the game's docs folder: ", key_path,
             false, kRed);
    return;
  }
  if (ShellOpen(context.starter, real_path).ok()) return;
  context.clock.Sleep(kOpenRetryMs);
  ShellOpen(context.starter, real_path).IgnoreError("the player sees whether the document opened");
}

// The manifest from the patch version server, or else over HTTP; false, with
// the HTTP failure in red, when neither gives it.
bool GetContentManifest(AppContext& context, const std::string& language_name, std::string& text) {
  const std::string edition = GetEditionTag(context);
  const std::string manifest_file = OptionalContentManifestName(edition, language_name);
  // An answer that the publisher did not sign counts as no answer.
  if (AskPatchVersionServer(context, kOptionalContentRequest,
                            OptionalContentRequestName(edition, language_name),
                            kContentManifestPolls, text) &&
      TakeManifest(context, manifest_file, ManifestSource::kVersionServer, text)) {
    WriteDebugLog(context, "Received Optional Game Content Info From Patch Server");
    return true;
  }
  WriteDebugLog(context,
                "No Response from Patch Server. Doing an HTTP get of optional game content.");
  text.clear();
  std::string error = HttpGetFileContents(context, PatchHostBaseUrl(), manifest_file, text);
  if (error.empty()) return TakeManifest(context, manifest_file, ManifestSource::kHttp, text);
  WriteLog(context, error, "", false, kRed);
  return false;
}

enum class Outcome { kNext, kStop };

// The steps of one accepted package, from its checksum file to the line that
// it is installed. kStop, told already, ends the procedure with false.
Outcome InstallPackage(AppContext& context, const OptionalPackage& package,
                       const ContentTarget& target, const std::string& key_path,
                       const ArchiveExtractor& extract, UnfinishedPackages& unfinished) {
  const std::string checksum_name = PackageChecksumName(package.key_file);
  std::string checksum;
  std::string error = HttpGetFileContents(context, PatchHostBaseUrl(), checksum_name, checksum);
  if (!error.empty()) {
    WriteLog(context, error, "", false, kRed);
    return Outcome::kStop;
  }
  checksum = LowerCaseManifest(checksum);
  // The download is checked only against a whole checksum: without one the
  // package is not taken.
  if (!IsChecksumText(checksum)) {
    WriteLog(context,
             "The patch server gives no valid checksum for this package, so it is not installed: ",
             checksum_name, false, kRed);
    return Outcome::kNext;
  }

  const std::string archive = PackageArchiveName(package.key_file);
  const std::string site = PatchHostBaseUrl();
  const std::string download = InTempFolder(archive);
  if (CheckDownloadSignature(context, site, archive, download,
                             HttpDownloadFile(context, site, archive, download, checksum)) <= 0) {
    return Outcome::kNext;
  }

  std::string install_path;
  if (!ReadRegString(context, context.install.GameRegistryKey, "Path", install_path)) {
    return Outcome::kStop;
  }
  WriteLog(context, LoadMessage(context, kMsgExtractingFilesFrom) + " ", archive, false, kWhite);
  unfinished.Add(context, package.key_file);
  const int result =
      extract(context,
              {"unzip.exe", "-o", install_path + "\\" + InTempFolder(archive), "-d", install_path});
  if (result != 0) {
    const std::string code = std::to_string(result);
    WriteLogMessage(context, kMsgZipReadFailed, archive, false, kRed);
    WriteLog(context, code, "", true, kRed);
    WriteLog(context, "Unzip optional game content return code: ", code, true, kRed);
    return Outcome::kNext;
  }
  unfinished.Remove(package.key_file);

  if (target.document) {
    OpenDocument(context, key_path);
  } else {
    WriteLog(context, WithFileName(LoadTableMessage(context, kMsgPackageInstalled), package.name),
             "", false, kGreen);
  }
  return Outcome::kNext;
}

}  // namespace

bool CheckOptionalContent(AppContext& context, const std::string& language_name,
                          const ArchiveExtractor& extract) {
  WriteLog(context, LoadMessage(context, kMsgCheckingForContent), "", false, kWhite);
  std::string manifest;
  if (!GetContentManifest(context, language_name, manifest)) return false;

  std::vector<OptionalPackage> packages;
  ParseOptionalContentManifest(manifest, "[Key Files]", "file", packages);
  UnfinishedPackages unfinished;
  bool offered_anything = false;
  for (const OptionalPackage& package : packages) {
    const ContentTarget target = TargetOfKeyFile(package.key_file);
    const std::string key_path = target.folder + package.key_file;
    if (!KeyFileStaysInGame(context, package, key_path)) continue;

    // A package whose extraction was cut short is offered again, whatever its
    // key file or an earlier answer says.
    if (!unfinished.Holds(package.key_file)) {
      std::string declined_md5;
      if (ReadRegString(context, DeclinedPackagesKey(context), package.key_file, declined_md5) &&
          EqualsIgnoringAsciiCase(declined_md5, package.md5)) {
        continue;
      }
      std::string computed;
      if (VerifyFileChecksum(key_path, package.md5, computed)) continue;
    }

    offered_anything = true;
    ContentOffer offer{
        .caption = LoadTableMessage(context, kMsgUpdaterName),
        .description = WithFileName(LoadTableMessage(context, kMsgPackageAvailable), package.name),
        .never_notify_text = LoadTableMessage(context, kMsgNeverNotifyAgain),
        .get_it_now_text = LoadTableMessage(context, kMsgGetItNow),
        .web_page_text = LoadTableMessage(context, kMsgGoToWebPage),
        .url = package.url,
        .no_thanks_text = LoadTableMessage(context, kMsgNoThanks),
        .size_text = LoadTableMessage(context, kMsgFileSize) + package.size,
        .time_text = LoadTableMessage(context, kMsgDownloadTimeAt56K) + package.time,
        .code_page = context.display_code_page,
    };
    WriteLog(context, package.name, "", false, kWhite);
    WriteLog(context, package.url, "", false, kWhite);
    const OfferAnswer answer = context.ui.ShowOffer(offer);
    if (answer.never_notify) {
      WriteRegString(context, DeclinedPackagesKey(context), package.key_file, package.md5);
    }
    if (answer.choice == OfferChoice::kGoToWebPage) OpenWebPage(context, package.url);
    if (answer.choice != OfferChoice::kGetItNow) continue;

    if (InstallPackage(context, package, target, key_path, extract, unfinished) == Outcome::kStop) {
      return false;
    }
  }
  if (offered_anything) return true;
  WriteLog(context, LoadMessage(context, kMsgNoNewContent), "", false, kWhite);
  return true;
}

}  // namespace ravelin
