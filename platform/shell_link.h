#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace ravelin {

// Shortcuts and the special folders that receive them. A shortcut here is a
// desktop entry: a ".desktop" file that the desktop and the applications
// menu show as a program to start.

// The special folders, by the game's platform's own folder codes.
inline constexpr int kProgramsFolder = 2;          // the user's Start menu programs
inline constexpr int kStartMenuFolder = 11;        // the user's Start menu
inline constexpr int kDesktopFolder = 16;          // the user's desktop
inline constexpr int kCommonStartMenuFolder = 22;  // the Start menu of all users
inline constexpr int kCommonProgramsFolder = 23;   // its programs
inline constexpr int kCommonDesktopFolder = 25;    // the desktop of all users

// Where the folders shared by all users are. Only tests choose another.
struct ShellFolderRoots {
  std::string system_applications = "/usr/share/applications";
};

// The host path, without a trailing separator, of the special folder `code`:
// - the user's desktop: XDG_DESKTOP_DIR of "user-dirs.dirs" in
//   $XDG_CONFIG_HOME (default ~/.config), "$HOME" in it standing for the home
//   folder; ~/Desktop when the file names none;
// - the user's Start menu and its programs: the user's applications menu,
//   $XDG_DATA_HOME/applications (default ~/.local/share/applications),
//   created when missing, as every program that adds to it does;
// - the Start menu of all users, its programs and the desktop of all users:
//   the machine's applications menu, `roots.system_applications` (there is
//   no desktop shared by all users; what all users see is the menu).
// XDG variables that are empty or not absolute count as unset. Fails with
// kNotFound for any other code, without a home folder, and when the folder
// is not there; reads files but never starts a program.
Status GetSpecialFolderPath(int code, const ShellFolderRoots& roots, std::string& path);

// One shortcut: `command` is the program and its arguments, as the program
// gets them (argument zero first); `working_folder` is where it starts.
struct DesktopEntry {
  std::string name;
  std::vector<std::string> command;
  std::string working_folder;
};

// One argument of an entry's command line, quoted as the Desktop Entry
// standard asks: an argument that is empty or holds a reserved
// character (white space, " ' \ > < ~ | & ; $ * ? # ( ) `) is put in double
// quotes, inside which " ` $ \ get a backslash before them; "%" is doubled
// everywhere. The file format's own escapes (a backslash doubled) are not
// applied yet: DesktopEntryText does that to the whole value.
std::string QuoteExecArgument(std::string_view argument);

// The text of the file for `entry`: the group "[Desktop Entry]" with Type
// "Application", Name, Exec (the quoted command) and Path. Every value is
// escaped as the file format asks (backslash, newline, tab and carriage
// return as \\, \n, \t, \r; a leading space as \s), so that no value can
// add a line or a key. Fails with kCorrupt when a value is not UTF-8, holds
// another control character or a NUL, or the command is empty.
Status DesktopEntryText(const DesktopEntry& entry, std::string& text);

// Writes `entry` to `path` (a host path ending in ".desktop"), replacing
// what is there in one step (written beside it, flushed, renamed over it),
// so that a reader or a crash sees the old file or the new one; the file may
// then be run by whoever may read it, as desktops ask of a launcher. The
// folder must exist.
Status SaveDesktopEntry(const std::string& path, const DesktopEntry& entry);

// Creates the folder `path`, one level: its parent must exist. Fails when
// something is there already.
Status CreateOneFolder(const std::string& path);

}  // namespace ravelin
