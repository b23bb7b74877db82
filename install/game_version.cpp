/*
 * Reads the game's version from its executables and tells from the files in a folder what kind of
 * installation it holds. The version text joins a base, taken from the fixed file version, with a
 * private build string. The readers leave their output untouched on failure, so callers pass an
 * empty string to detect a missing value. Functions without a folder argument pass an empty one
 * on, which means the current folder.
 */
#include "install/game_version.h"

#include <cstdio>

#include "core/event_log.h"
#include "install/registry_access.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/version_resource.h"

namespace ravelin {
namespace {

bool Exists(const std::string& name) { return PathExists(HostPath(name)); }

// `name` in `folder`, or in the current folder when `folder` is empty.
std::string In(const std::string& folder, const char* name) {
  return folder.empty() ? std::string(name) : folder + "/" + name;
}

// Removes a single zero, so "0051" becomes "051"; a second call is needed to reach "51".
void RemoveOneLeadingZero(std::string& text) {
  if (!text.empty() && text.front() == '0') text.erase(0, 1);
}

}  // namespace

void GetFileVersionText(const std::string& file, std::string& text) {
  auto resource = ReadVersionResource(HostPath(file));
  if (!resource || !resource->fixed()) return;
  const FixedFileInfo& fixed = *resource->fixed();
  char buffer[32];
  // Each half of the 32-bit fields is one version part, and the fourth part is not used. Three
  // parts of up to 65535 need 16 characters and a terminator, which fits the buffer.
  std::snprintf(buffer, sizeof buffer, "%d.%d%d", static_cast<int>(fixed.file_version_ms >> 16),
                static_cast<int>(fixed.file_version_ms & 0xFFFF),
                static_cast<int>(fixed.file_version_ls >> 16));
  text = buffer;
}

void GetPrivateBuild(const std::string& file, std::string& text) {
  auto resource = ReadVersionResource(HostPath(file));
  if (!resource || resource->translations().empty()) return;
  const LanguageCodePage& first = resource->translations().front();
  char table[16];
  // String tables are keyed by language and code page as eight hex digits: 0x0409 with 1252
  // (0x04E4) gives "040904E4". The zero padding matters, as a shorter key would not match.
  std::snprintf(table, sizeof table, "%04X%04X", first.language, first.code_page);
  auto build = resource->QueryString(table, "PrivateBuild");
  if (!build) return;
  text = *build;
  RemoveOneLeadingZero(text);
}

bool GetGameVersionText(AppContext& context, std::string& text) {
  bool server = context.install.ServerOnlyInstall;
  if (!server) {
    std::string unused;
    ReadRegString(context, context.install.GameRegistryKey, "Path", unused);
  }
  return GetGameVersionTextIn("", server, text);
}

bool GetGameVersionTextIn(const std::string& folder, bool server_only, std::string& text) {
  // Written before the build is known, so text may already hold the base version when this returns
  // false. If no fixed version is found, the caller's old content remains and the build is
  // appended to it, so pass an empty text.
  if (!server_only) GetFileVersionText(In(folder, kGameExecutable), text);
  std::string build;
  GetPrivateBuild(In(folder, server_only ? kServerExecutable : kGameExecutable), build);
  // Also taken when the string was just "0", since GetPrivateBuild has already removed that zero.
  if (build.empty()) return false;
  // The second zero goes here: "0051" arrives as "051" and leaves as "51", which makes "1.03.51"
  // with the base "1.03".
  RemoveOneLeadingZero(build);
  if (server_only) {
    text = build;
  } else {
    text += "." + build;
  }
  return true;
}

bool IsGameFolder(AppContext& context, const std::string& folder, bool quiet) {
  std::string base = folder;
  if (base.empty() || (base.back() != '\\' && base.back() != '/')) base += "\\";
  // Checked first, so a folder without "data" is turned down without a log line even when quiet is
  // false.
  if (!Exists(base + "data")) return false;
  // The choice follows the flag in the context, not the executables found in this folder.
  const char* main = context.install.BetaClientInstall ? kBetaClientExecutable : kGameExecutable;
  if (!Exists(base + main)) {
    if (!quiet) WriteLog(context, "Failed to find main executable", "", true, kRed);
    return false;
  }
  return Exists(base + "chitin.key") && Exists(base + "dialog.tlk");
}

bool IsBetaClientInstall() { return IsBetaClientInstallIn(""); }

bool IsServerOnlyInstall() { return IsServerOnlyInstallIn(""); }

bool IsBetaClientInstallIn(const std::string& folder) {
  // A folder with both executables counts as a regular installation, not a beta client.
  return Exists(In(folder, kBetaClientExecutable)) && !Exists(In(folder, kGameExecutable));
}

// The server's own executable must be there too: a folder without any of the
// game's programs is no installation at all.
bool IsServerOnlyInstallIn(const std::string& folder) {
  return !Exists(In(folder, kGameExecutable)) && !Exists(In(folder, kToolsetExecutable)) &&
         Exists(In(folder, kServerExecutable));
}

bool IsNtKernel() { return true; }

}  // namespace ravelin
