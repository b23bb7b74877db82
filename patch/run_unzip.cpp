#include "patch/run_unzip.h"

#include <algorithm>
#include <string_view>

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "platform/paths.h"
#include "platform/zip_archive.h"

namespace ravelin {
namespace {

// unzip's exit statuses.
constexpr int kUnzipOk = 0;
constexpr int kUnzipWarning = 1;
constexpr int kUnzipDamaged = 2;
constexpr int kUnzipNoArchive = 9;
constexpr int kUnzipBadOptions = 10;
constexpr int kUnzipDiskFull = 50;
constexpr int kUnzipUnsupported = 81;

constexpr std::string_view kRefusedOutside = "Refused archive member outside the folder: ";
constexpr std::string_view kRefusedLink = "Refused symbolic link in the archive: ";

struct UnzipOptions {
  bool junk_paths = false;
  std::string folder = ".";
  std::string archive;
};

// False for an option it does not know, a "-d" without its folder, no
// archive, or a second operand (a member list, which no caller gives).
bool ParseArguments(const std::vector<std::string>& arguments, UnzipOptions& options) {
  bool have_archive = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-d") {
      if (++i == arguments.size()) return false;
      options.folder = arguments[i];
    } else if (argument.size() > 1 && argument[0] == '-') {
      for (char letter : std::string_view(argument).substr(1)) {
        if (letter == 'j') {
          options.junk_paths = true;
        } else if (letter != 'o') {
          return false;
        }
      }
    } else if (!have_archive) {
      options.archive = argument;
      have_archive = true;
    } else {
      return false;
    }
  }
  return have_archive;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// What becomes of one member's name.
enum class NameVerdict { kWrite, kSkip, kRefuse };

// The path below the extraction folder that the member `name` is written
// to, with "/" between components. With `junk_paths` only the base name
// counts, and a name with none (a folder entry) is skipped. Otherwise the
// name must stay inside the folder: an absolute name, a drive letter or a
// ".." component (with either separator) is refused; empty and "."
// components drop out.
NameVerdict RelativePathOf(std::string_view name, bool junk_paths, std::string& relative) {
  relative.clear();
  if (junk_paths) {
    size_t separator = name.find_last_of("/\\");
    std::string_view base =
        TrimBlanks(separator == std::string_view::npos ? name : name.substr(separator + 1));
    if (base.empty() || base == "." || base == "..") return NameVerdict::kSkip;
    relative = base;
    return NameVerdict::kWrite;
  }
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return NameVerdict::kRefuse;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return NameVerdict::kRefuse;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t separator = name.find_first_of("/\\", start);
    if (separator == std::string_view::npos) separator = name.size();
    std::string_view component = TrimBlanks(name.substr(start, separator - start));
    start = separator + 1;
    if (component == "..") return NameVerdict::kRefuse;
    if (component.empty() || component == ".") continue;
    if (!relative.empty()) relative += '/';
    relative += component;
  }
  return relative.empty() ? NameVerdict::kSkip : NameVerdict::kWrite;
}

// unzip's status for a member that could not be written.
int ExitCodeOf(const Status& status) {
  switch (status.code()) {
    case StatusCode::kDiskFull:
    // unzip counts a file it cannot create as a write failure too.
    case StatusCode::kAccessDenied:
    case StatusCode::kNotFound:
      return kUnzipDiskFull;
    default:
      return kUnzipDamaged;
  }
}

// The folder as the hook sees it: spelled with "\" as on the game's
// platform, so that the first "/" of "folder/name" is the one before the
// name, whatever the host's paths look like.
std::string HookFolder(std::string folder) {
  std::replace(folder.begin(), folder.end(), '/', '\\');
  return folder;
}

}  // namespace

int RunUnzip(AppContext& context, const std::vector<std::string>& arguments) {
  ClearExtractedFiles(context);
  UnzipOptions options;
  if (!ParseArguments(arguments, options)) return kUnzipBadOptions;

  ZipArchive archive;
  Status status = archive.Open(HostPath(options.archive));
  if (!status.ok()) return kUnzipNoArchive;
  if (archive.members().empty()) return kUnzipWarning;

  ExtractionFolder folder;
  status = folder.Open(HostPath(options.folder));
  if (!status.ok()) {
    return status.code() == StatusCode::kDiskFull ? kUnzipDiskFull : kUnzipDamaged;
  }
  const std::string hook_folder = HookFolder(options.folder);

  int result = kUnzipOk;
  std::string relative;
  std::string written;
  for (size_t index = 0; index < archive.members().size(); ++index) {
    const ZipMember& member = archive.members()[index];
    // A refused member is skipped with a red line, as unzip skips with a
    // warning.
    auto refuse = [&](std::string_view reason) {
      WriteLog(context, reason, member.name, false, kRed);
      result = std::max(result, kUnzipWarning);
    };
    if (member.is_symlink) {
      refuse(kRefusedLink);
      continue;
    }
    NameVerdict verdict = RelativePathOf(member.name, options.junk_paths, relative);
    if (verdict == NameVerdict::kRefuse) {
      refuse(kRefusedOutside);
      continue;
    }
    if (verdict == NameVerdict::kSkip) continue;
    if (member.is_folder) {
      status = folder.MakeFolder(relative);
    } else if (member.encrypted ||
               (member.method != kZipMethodStored && member.method != kZipMethodDeflate)) {
      result = std::max(result, kUnzipUnsupported);
      continue;
    } else {
      status = folder.WriteMember(archive, index, relative, written);
    }
    if (folder.refused_outside()) {
      refuse(kRefusedOutside);
      continue;
    }
    if (member.is_folder) {
      if (!status.ok()) result = std::max(result, kUnzipDamaged);
      continue;
    }
    if (!status.ok()) {
      result = std::max(result, ExitCodeOf(status));
      // unzip stops at a full disk; the other failures cost one member.
      if (status.code() == StatusCode::kDiskFull) break;
      continue;
    }
    AddExtractedFile(context, hook_folder + "/" + written);
  }
  // One flush for the whole archive rather than one per member. Best
  // effort: a file system that cannot flush has kept what it could, and
  // every member is whole for the running system either way.
  if (!context.patch.ExtractedFiles.empty()) static_cast<void>(folder.Sync());
  return result;
}

void ClearExtractedFiles(AppContext& context) { context.patch.ExtractedFiles.clear(); }

void AddExtractedFile(AppContext& context, const std::string& output_path) {
  std::string_view name = TrimBlanks(output_path);
  size_t slash = name.find('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  context.patch.ExtractedFiles.emplace_back(name);
  WriteLog(context, LoadMessage(context, kMsgInflating) + " " + std::string(name), "", false,
           kWhite);
}

}  // namespace ravelin
