#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell_link.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace ravelin::test_support {

// Desktop entry files as a desktop reads them, for tests of the shortcuts
// the updater writes. Written from the freedesktop Desktop Entry standard,
// not from the writer, so that a fault in the writer cannot hide in a
// matching reader.

// The user's folders and the machine's applications menu kept in the
// test's own folders: HOME is a fresh folder, the XDG base folders are unset
// (so their defaults below HOME count), and `roots` names a fresh folder as
// the applications menu of all users.
struct TestShellFolders {
  TempFolder home;
  ScopedEnvironment home_variable{"HOME", home.path()};
  ScopedEnvironment config_variable{"XDG_CONFIG_HOME", ""};
  ScopedEnvironment data_variable{"XDG_DATA_HOME", ""};
  TempFolder system;
  ShellFolderRoots roots{system.path()};
};

// desktop-file-validate on the file `path`: a valid file gives status 0 and
// no output.
CommandResult ValidateDesktopFile(const std::string& path);

// The keys of the group "[Desktop Entry]" of `text` in file order, their
// values with the file format's escapes undone (\s \n \t \r \\). Lines of
// other groups, comments and blank lines are skipped.
std::vector<std::pair<std::string, std::string>> ReadDesktopEntryKeys(std::string_view text);

// The program and arguments of an Exec value (escapes already undone), as a
// launcher splits it: arguments separated by spaces; in double quotes a
// backslash takes the next of " ` $ \ as it is; "%%" is "%". Nothing when
// the value breaks the rules: an unclosed quote, a reserved character
// outside quotes, a lone "%" (the field codes the updater never writes).
std::optional<std::vector<std::string>> SplitExecValue(std::string_view exec);

}  // namespace ravelin::test_support
