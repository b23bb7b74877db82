/*
 * Turns a shortcut description from the game's "temp" folder into a saved desktop entry.
 * CreateShortcutFromFile reads the keys, checks that the program lies in the game folder and
 * passes full paths to CreateShellShortcut, which finds the base folder, settles the name, checks
 * the subfolder and saves. A failed check ends the work with false before anything is created, so
 * the order of the steps matters. A subfolder made just before a save that fails is left behind.
 */
#include "patch/shortcut.h"

#include <vector>

#include "core/event_log.h"
#include "install/install_path.h"
#include "install/registry_access.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/updater_files.h"

namespace ravelin {
namespace {

// Not a special folder's code: CreateShellShortcut must test for it before it calls
// GetSpecialFolderPath.
constexpr int kRegistryFolder = -1;
constexpr size_t kProfileBuffer = 260;

// The shortcut's name when none is given: the target's file name before its
// first ".". A name without "." (which would give nothing) stays whole.
std::string NameFromTarget(const std::string& target) {
  size_t separator = target.find_last_of("/\\");
  std::string name = separator == std::string::npos ? target : target.substr(separator + 1);
  // "setup.v2.exe" gives "setup", while ".hidden" has its dot at 0 and stays whole. A target that
  // ends in a separator gives an empty name, which the caller turns down.
  size_t dot = name.find('.');
  return dot == 0 || dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int ShortcutFolderCode(std::string_view folder_type) {
  static constexpr std::pair<std::string_view, int> kFolderTypes[] = {
      {"CSIDL_COMMON_PROGRAMS", kCommonProgramsFolder},
      {"CSIDL_PROGRAMS", kProgramsFolder},
      {"CSIDL_COMMON_STARTMENU", kCommonStartMenuFolder},
      {"CSIDL_STARTMENU", kStartMenuFolder},
      {"CSIDL_DESKTOPDIRECTORY", kDesktopFolder},
      {"CSIDL_COMMON_DESKTOPDIRECTORY", kCommonDesktopFolder},
      {"USE_REGISTRY", kRegistryFolder},
  };
  for (const auto& [name, code] : kFolderTypes)
    if (EqualsIgnoringAsciiCase(folder_type, name)) return code;
  return kCommonProgramsFolder;
}

bool CreateShortcutFromFile(AppContext& context, const std::string& file_name,
                            const ShellFolderRoots& roots) {
  std::string install_folder;
  ResolveInstallPath(context, install_folder, /*allow_write=*/true, /*quiet=*/false);
  bool result = false;
  // Without the game's folder the target would name a file elsewhere.
  if (!install_folder.empty()) {
    const std::string ini = HostPath(install_folder + "\\" + InTempFolder(file_name));
    // A missing "ShortcutName" reads as "Error", so the name is taken from the target only when
    // the key is there with an empty value.
    auto read = [&](std::string_view key) {
      return ReadProfileString(ini, "Shortcut", key, "Error", kProfileBuffer);
    };
    const std::string folder_type = read("FolderType");
    const std::string subfolder = read("SubFolder");
    const std::string link_to = read("LinkTo");
    const std::string shortcut_name = read("ShortcutName");
    // The first check sees only the text of the path; the second also gets the game folder, and so
    // can catch a symbolic link in it that leads out.
    if (!StaysBelowFolder(link_to) ||
        !LiesInsideFolder(HostPath(install_folder), HostPath(install_folder + "\\" + link_to))) {
      WriteLog(context, "Refused a shortcut to a program outside the game folder: ", link_to, false,
               kRed);
    } else {
      result = CreateShellShortcut(context, ShortcutFolderCode(folder_type), subfolder,
                                   install_folder + "\\" + link_to, shortcut_name, roots);
    }
  }
  DeleteFile(HostPath(InTempFolder(file_name)))
      .IgnoreError("a list left in \"temp\" is read only when an archive brings it again");
  return result;
}

bool CreateShellShortcut(AppContext& context, int folder_code, const std::string& subfolder,
                         const std::string& target, const std::string& shortcut_name,
                         const ShellFolderRoots& roots) {
  std::string folder;
  if (folder_code == kRegistryFolder) {
    if (!ReadRegString(context, context.install.GameRegistryKey, "StartMenu", folder)) return false;
    // Slashes at the end are dropped, so "/menu//" becomes "/menu"; the size test keeps a lone "/"
    // from becoming empty.
    folder = HostPath(folder);
    while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  } else if (!GetSpecialFolderPath(folder_code, roots, folder).ok()) {
    return false;
  }

  // The name is joined to the path as its last part, so a separator in it would move the file to
  // another folder.
  if (shortcut_name.find_first_of("/\\") != std::string::npos) {
    WriteLog(context, "Refused a shortcut name that holds a folder: ", shortcut_name, false, kRed);
    return false;
  }
  const std::string name = shortcut_name.empty() ? NameFromTarget(target) : shortcut_name;
  if (name.empty()) return false;
  const std::string link_name = name + ".desktop";

  // "\Game Tools\" has first 1 and last 10, which keeps the 10 characters between. Backslashes
  // alone leave nothing, and the shortcut goes straight into the base folder. A leading "/" is
  // kept, for the check below to refuse.
  size_t first = subfolder.find_first_not_of('\\');
  size_t last = subfolder.find_last_not_of('\\');
  const std::string inner =
      first == std::string::npos ? "" : subfolder.substr(first, last - first + 1);
  std::string link_path;
  if (inner.empty()) {
    link_path = HostPath(folder + "/" + link_name);
  } else {
    link_path = HostPath(folder + "/" + inner + "/" + link_name);
    if (!StaysBelowFolder(inner) || !LiesInsideFolder(folder, FolderOf(link_path))) {
      WriteLog(context, "Refused a shortcut folder outside its special folder: ", subfolder, false,
               kRed);
      return false;
    }
    // Already there, or its parent missing: the save tells.
    CreateOneFolder(FolderOf(link_path)).IgnoreError("the save below says what stands in the way");
  }

  const std::string program = HostPath(target);
  DesktopEntry entry;
  entry.name = name;
  // The command is a list of words, with the program's path as one last word even when it holds
  // spaces. Other programs are started directly.
  if (IsWindowsProgram(program)) entry.command = RunnerWords(GameRunner(context));
  entry.command.push_back(program);
  entry.working_folder = FolderOf(program);
  return SaveDesktopEntry(link_path, entry).ok();
}

}  // namespace ravelin
