/*
 * Finds the special folders of a desktop user and writes shortcuts as desktop entry files. Folder
 * lookup starts from the environment, with HOME behind the XDG variables, and GetSpecialFolderPath
 * accepts the result only if the folder is there. Saving goes one way: arguments are quoted for
 * Exec, whole values are escaped for the file, the finished text replaces the old file, and then
 * the file is made runnable. The text is complete before the disk is touched, so a refused value
 * leaves the old entry in place.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/files.h"
#include "platform/shell_link.h"
#include "platform/utf16.h"

namespace ravelin {
namespace {

// An absolute folder named by the environment variable `name`, or "".
std::string AbsoluteFolderFromEnvironment(const char* name) {
  // An unset, an empty and a relative value all end as "": the first character of an empty string
  // is its terminator, not a slash.
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : "";
}

// $XDG_<kind>_HOME, or `fallback` below the home folder; "" without one.
std::string XdgBaseFolder(const char* variable, const char* fallback) {
  std::string folder = AbsoluteFolderFromEnvironment(variable);
  if (!folder.empty()) return folder;
  std::string home = AbsoluteFolderFromEnvironment("HOME");
  return home.empty() ? "" : home + "/" + fallback;
}

// The value of one line `XDG_DESKTOP_DIR="..."` of "user-dirs.dirs", as the
// shell that reads the file sees it: "$HOME" at the start of the value stands
// for the home folder, a backslash takes the next character as it is. Other
// values (relative ones, other variables) are not meant for the desktop and
// give false.
bool ParseDesktopLine(std::string_view line, const std::string& home, std::string& folder) {
  // The "=" and the opening quote are part of the match, so XDG_DESKTOP_DIRS or a value without
  // quotes is not taken.
  constexpr std::string_view kName = "XDG_DESKTOP_DIR=\"";
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos || line.substr(start, kName.size()) != kName) return false;
  std::string_view rest = line.substr(start + kName.size());
  std::string value;
  bool closed = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '"') {
      closed = true;
      break;
    }
    // `Desk \"top\"` in the file gives `Desk "top"`; the escaped quote is skipped here and so
    // cannot end the value.
    if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
    value += rest[i];
  }
  if (!closed) return false;
  constexpr std::string_view kHome = "$HOME";
  // The name must end after $HOME: "$HOMEX/y" is another variable, stays as it is and is refused
  // below because it does not begin with a slash.
  if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    value = home + value.substr(kHome.size());
  } else if (!value.starts_with('/')) {
    return false;
  }
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  // Set only on success, so a line that does not count leaves the caller's earlier folder or
  // default alone.
  folder = value;
  return true;
}

Status DesktopFolder(std::string& path) {
  std::string home = AbsoluteFolderFromEnvironment("HOME");
  if (home.empty()) return Status::Error(StatusCode::kNotFound, "HOME: not set");
  path = home + "/Desktop";
  std::string config = XdgBaseFolder("XDG_CONFIG_HOME", ".config");
  std::string contents;
  // A file that cannot be read is no error; the default set above stays.
  if (ReadFileBytes(config + "/user-dirs.dirs", contents).ok()) {
    size_t at = 0;
    while (at < contents.size()) {
      size_t end = contents.find('\n', at);
      // The last line may lack its newline and still counts.
      if (end == std::string::npos) end = contents.size();
      // The last assignment wins, as when the shell reads the file.
      ParseDesktopLine(std::string_view(contents).substr(at, end - at), home, path);
      at = end + 1;
    }
  }
  return Status::Ok();
}

// Works without HOME as long as XDG_DATA_HOME names an absolute folder.
Status UserApplicationsFolder(std::string& path) {
  std::string data = XdgBaseFolder("XDG_DATA_HOME", ".local/share");
  if (data.empty()) return Status::Error(StatusCode::kNotFound, "HOME: not set");
  path = data + "/applications";
  return EnsureFolder(path);
}

bool IsReservedInExec(char c) {
  return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// The file format's escapes for one value.
Status EscapeValue(std::string_view key, std::string_view value, std::string& escaped) {
  // The converted text is thrown away; the conversion serves only as the check for valid UTF-8.
  std::string utf16;
  Utf16Error error;
  if (!Utf8ToUtf16Le(value, utf16, error))
    return Status::Error(StatusCode::kCorrupt, std::string(key) + ": not UTF-8 text");
  escaped.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      // A parser drops the spaces after "=".
      case ' ':
        escaped += i == 0 ? "\\s" : " ";
        break;
      default:
        // The cast matters where char is signed: the bytes of an accented letter would be negative
        // and pass for control characters. A NUL is caught here too.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          return Status::Error(StatusCode::kCorrupt,
                               std::string(key) + ": holds a control character");
        escaped += c;
    }
  }
  return Status::Ok();
}

}  // namespace

Status GetSpecialFolderPath(int code, const ShellFolderRoots& roots, std::string& path) {
  Status status;
  switch (code) {
    case kDesktopFolder:
      status = DesktopFolder(path);
      break;
    case kProgramsFolder:
    case kStartMenuFolder:
      status = UserApplicationsFolder(path);
      break;
    case kCommonStartMenuFolder:
    case kCommonProgramsFolder:
    case kCommonDesktopFolder:
      path = roots.system_applications;
      break;
    default:
      return Status::Error(StatusCode::kNotFound,
                           "special folder " + std::to_string(code) + ": unknown");
  }
  // The shared folders never set `status`, which then still has its default, success.
  if (!status.ok()) return status;
  if (!IsFolder(path)) return Status::Error(StatusCode::kNotFound, path + ": no such folder");
  return Status::Ok();
}

std::string QuoteExecArgument(std::string_view argument) {
  // Without quotes an empty argument would vanish from the command line.
  bool quote = argument.empty();
  for (char c : argument) quote = quote || IsReservedInExec(c);
  std::string quoted = quote ? "\"" : "";
  for (char c : argument) {
    // In an Exec value "%" starts a field code, inside quotes as well as outside, so it is doubled
    // in both.
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted += '"';
  return quoted;
}

Status DesktopEntryText(const DesktopEntry& entry, std::string& text) {
  if (entry.command.empty()) return Status::Error(StatusCode::kCorrupt, "Exec: no program");
  std::string exec;
  for (const std::string& argument : entry.command) {
    // An empty `exec` does mean the first argument, because even an empty argument is quoted to
    // two characters.
    if (!exec.empty()) exec += ' ';
    // Quoting comes first and escaping second, as a reader undoes them in reverse: $HOME/x becomes
    // "\$HOME/x" here and "\\$HOME/x" in the file.
    exec += QuoteExecArgument(argument);
  }
  const std::pair<std::string_view, std::string_view> values[] = {
      {"Name", entry.name}, {"Exec", exec}, {"Path", entry.working_folder}};
  text = "[Desktop Entry]\nType=Application\n";
  for (const auto& [key, value] : values) {
    std::string escaped;
    Status status = EscapeValue(key, value, escaped);
    // `text` is then only partly built and must not be used.
    if (!status.ok()) return status;
    text.append(key).append("=").append(escaped).append("\n");
  }
  return Status::Ok();
}

Status SaveDesktopEntry(const std::string& path, const DesktopEntry& entry) {
  std::string text;
  Status status = DesktopEntryText(entry, text);
  if (!status.ok()) return Status::Error(status.code(), path + ": " + status.message());
  // The replacement is a new file, so the permission to run has to be given after it. If that last
  // step fails, the new entry is already in place.
  status = ReplaceFileContents(path, text);
  if (!status.ok()) return status;
  // Desktops start a launcher from the desktop folder only when it may run.
  return MakeRunnable(path);
}

Status CreateOneFolder(const std::string& path) {
  // mkdir creates one level and fails on a name that exists, which gives both rules of this
  // function. The umask narrows the mode.
  if (mkdir(path.c_str(), 0777) != 0) return PosixError(path, errno);
  return Status::Ok();
}

}  // namespace ravelin
