#pragma once

#include <string>
#include <string_view>

#include "core/app_context.h"
#include "platform/shell_link.h"

namespace ravelin {

// The shortcut a game patch may ask for with a "shortcut.txt" among its
// files: an INI file whose section "Shortcut" names the folder ("FolderType",
// "SubFolder"), the program ("LinkTo", relative to the game folder) and the
// shortcut's name ("ShortcutName"). A shortcut is a desktop entry
// (platform/shell_link.h) named after the shortcut with ".desktop". Update
// worker only.

// The folder code that "FolderType" `folder_type` names, ignoring case:
// "CSIDL_COMMON_PROGRAMS" 23, "CSIDL_PROGRAMS" 2, "CSIDL_COMMON_STARTMENU"
// 22, "CSIDL_STARTMENU" 11, "CSIDL_DESKTOPDIRECTORY" 16,
// "CSIDL_COMMON_DESKTOPDIRECTORY" 25, "USE_REGISTRY" -1 (the folder in the
// game's record); any other text 23.
int ShortcutFolderCode(std::string_view folder_type);

// Makes the shortcut that "temp" + "\" + `file_name` in the game folder
// describes, then deletes that file whatever the outcome. Missing keys read
// as "Error" (a missing "FolderType" so gives code 23). True when the
// shortcut was saved. A "LinkTo" that leads out of the game folder (a ".."
// component, an absolute path, a drive letter) is refused with a red line;
// no other failure is told. The special folders of all users are in `roots`.
bool CreateShortcutFromFile(AppContext& context, const std::string& file_name,
                            const ShellFolderRoots& roots = {});

// Saves a shortcut to the program `target` (a full path) in the special
// folder `folder_code` (-1: the folder in the "StartMenu" value of the game's
// record), below it in `subfolder` when that is not empty (backslashes at
// its ends do not count; its last level is created when missing, the ones
// above it must exist). The shortcut is called `shortcut_name`; an empty
// name is taken from the target's file name, cut before its first "." (the
// whole file name when that leaves nothing). An existing shortcut of the same
// name is replaced. A Windows program starts through the "Game Runner"
// setting, in the target's folder. True when the shortcut was saved.
//
// A `subfolder` that leaves the chosen folder (a ".." component, an absolute
// path, a drive letter, or a symbolic link leading out) and a
// `shortcut_name` holding "\" or "/" are refused with a red line each;
// nothing else is told.
bool CreateShellShortcut(AppContext& context, int folder_code, const std::string& subfolder,
                         const std::string& target, const std::string& shortcut_name,
                         const ShellFolderRoots& roots = {});

}  // namespace ravelin
