#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_context.h"

namespace ravelin {

// The registry as the updater uses it: the game's record and the updater's
// settings under the machine root, the user's dial-up setting. Each call
// opens the key, acts and closes it again; nothing is cached. A registry
// file that cannot be read or does not parse, or cannot be written for a
// reason other than missing rights, makes the call fail; the first such
// failure of each file in the process's life is told in one red line
// "Unable to use the registry: " with the file and the system's reason (a
// damaged file: its line and "fix or remove this file"), later ones are not,
// and neither are those inside a QuietRegistryReports scope. A missing key
// or value, and a change refused for want of rights (access denied, a
// read-only file system), fail without a line: the callers say what that
// means for the update. Callable from any thread.

// The registry keys of the game.
inline constexpr char kGameKey[] = "SOFTWARE\\Veltrik\\XQ\\Tarsis";
inline constexpr char kBetaClientKey[] = "SOFTWARE\\Veltrik\\XQ\\BETAClient";

// The updater's settings: GameRegistryKey + "\Ravelin".
std::string SettingsKey(const AppContext& context);

// The command that runs Windows programs: the setting "Game Runner", or the
// default runner when the setting is missing or empty.
std::string GameRunner(AppContext& context);

// Reads a text value (at most 259 bytes and its NUL) into `text`. On failure
// `text` keeps its content, except for the values "Version", "Language" and
// "Path", for which it becomes an English "not found" message.
bool ReadRegString(AppContext& context, std::string_view key, std::string_view name,
                   std::string& text);
// Stores a text value, creating the key when needed.
bool WriteRegString(AppContext& context, std::string_view key, std::string_view name,
                    std::string_view text);
// Reads a value of at most four bytes as a number.
bool ReadRegDword(AppContext& context, std::string_view key, std::string_view name,
                  uint32_t& number);
bool WriteRegDword(AppContext& context, std::string_view key, std::string_view name,
                   uint32_t number);
// False only when the key exists and the value could not be deleted (a
// missing value included); a missing key counts as done.
bool DeleteRegValue(AppContext& context, std::string_view key, std::string_view name);

// True when the user's "EnableAutodial" setting could be read; `enabled` is
// then true for a non-zero number.
bool IsAutodialEnabled(AppContext& context, bool& enabled);

// While one exists on a thread, the registry calls of that thread write no
// lines: for the writing of the log file itself.
class QuietRegistryReports {
 public:
  QuietRegistryReports();
  ~QuietRegistryReports();
  QuietRegistryReports(const QuietRegistryReports&) = delete;
  QuietRegistryReports& operator=(const QuietRegistryReports&) = delete;

 private:
  bool was_quiet_;
};

}  // namespace ravelin
