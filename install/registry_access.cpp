/*
 * Reads, writes and deletes registry values under the machine root, and reads one number under the
 * current user's. The Status of a registry call goes through Report, which turns it into the bool
 * that the callers return and decides whether a failure earns a log line. Two pieces of state
 * steer that decision: the set of files already told, kept in the context behind a mutex, and a
 * quiet flag for each thread, which QuietRegistryReports switches on for its lifetime.
 */
#include "install/registry_access.h"

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "platform/mutex.h"
#include "platform/process.h"

namespace ravelin {
namespace {

thread_local bool quiet_reports = false;

constexpr size_t kTextBufferSize = 260;
constexpr char kInternetSettingsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A damaged or unreadable hive is worth one red line per file for the whole
// run, however often it is used. A missing key or value is an ordinary
// answer, and so is a change refused for want of rights: the callers tell
// the user what missing rights mean for the update.
bool Report(AppContext& context, RegistryRoot root, const Status& status, bool change) {
  if (status.ok()) return true;
  if (status.code() == StatusCode::kNotFound) return false;
  if (change && status.code() == StatusCode::kAccessDenied) return false;
  // This test comes before the insertion below, so a failure met in a quiet scope does not use up
  // the file's one line, and a later call outside the scope still tells it.
  if (quiet_reports) return false;
  std::string file = context.registry.Location(root);
  // Without a location the root's name stands in, so the two roots still count as two files.
  if (file.empty()) file = root == RegistryRoot::kLocalMachine ? "machine" : "user";
  {
    // The insertion tests and marks in one step under the lock, so of two threads that fail on the
    // same file just one goes on. The block ends before WriteLog, which therefore runs without the
    // lock.
    RegistryReports& reports = context.registry_reports;
    MutexLock lock(reports.mutex);
    if (!reports.reported_files.insert(file).second) return false;
  }
  // If writing the line meets a registry failure on this thread, that failure must not start a
  // line of its own.
  QuietRegistryReports no_loop;
  WriteLog(context, "Unable to use the registry: ", status.message(), false, kRed);
  return false;
}

// Builds the number from the last byte back to the first, since the lowest byte is stored first:
// the bytes 02 01 00 00 give 0, 0, 1 and then 1 * 256 + 2 = 258. Empty data gives 0 and counts as
// read. The value's type is not looked at, and on failure `number` is left untouched.
bool ReadNumber(AppContext& context, RegistryRoot root, std::string_view key, std::string_view name,
                uint32_t& number) {
  RegistryValue value;
  if (!Report(context, root, context.registry.QueryValue(root, key, name, value), false))
    return false;
  if (value.data.size() > 4) return false;
  number = 0;
  for (size_t i = value.data.size(); i-- > 0;)
    number = number << 8 | static_cast<unsigned char>(value.data[i]);
  return true;
}

}  // namespace

std::string SettingsKey(const AppContext& context) {
  return context.install.GameRegistryKey + "\\Ravelin";
}

bool ReadRegString(AppContext& context, std::string_view key, std::string_view name,
                   std::string& text) {
  RegistryValue value;
  // A value that was read but is too long fails without a log line and then takes the same path as
  // a missing one.
  if (Report(context, RegistryRoot::kLocalMachine,
             context.registry.QueryValue(RegistryRoot::kLocalMachine, key, name, value), false) &&
      value.data.size() <= kTextBufferSize) {
    // Whatever follows the first NUL is dropped; without a NUL, find gives npos and the whole data
    // is taken.
    text = value.data.substr(0, value.data.find('\0'));
    return true;
  }
  // These comparisons are exact in case: a failed read of "version" leaves `text` alone.
  if (name == "Version") {
    text = LoadBaseMessage(kMsgGameVersionNotFound);
  } else if (name == "Language") {
    text = LoadBaseMessage(kMsgLanguageVersionNotFound);
  } else if (name == "Path") {
    text = LoadBaseMessage(kMsgInstallFolderNotFound);
  }
  return false;
}

bool WriteRegString(AppContext& context, std::string_view key, std::string_view name,
                    std::string_view text) {
  return Report(context, RegistryRoot::kLocalMachine,
                context.registry.SetValue(RegistryRoot::kLocalMachine, key, name,
                                          RegistryValue::String(text)),
                true);
}

bool ReadRegDword(AppContext& context, std::string_view key, std::string_view name,
                  uint32_t& number) {
  return ReadNumber(context, RegistryRoot::kLocalMachine, key, name, number);
}

bool WriteRegDword(AppContext& context, std::string_view key, std::string_view name,
                   uint32_t number) {
  return Report(context, RegistryRoot::kLocalMachine,
                context.registry.SetValue(RegistryRoot::kLocalMachine, key, name,
                                          RegistryValue::Dword(number)),
                true);
}

bool DeleteRegValue(AppContext& context, std::string_view key, std::string_view name) {
  // A key that does not open has no value to delete.
  Status status = context.registry.OpenKey(RegistryRoot::kLocalMachine, key);
  // The missing key has to be caught here, because a missing value also gives kNotFound from
  // DeleteValue and must end in false.
  if (status.code() == StatusCode::kNotFound) return true;
  if (status.ok()) status = context.registry.DeleteValue(RegistryRoot::kLocalMachine, key, name);
  return Report(context, RegistryRoot::kLocalMachine, status, true);
}

bool IsAutodialEnabled(AppContext& context, bool& enabled) {
  uint32_t number = 0;
  if (!ReadNumber(context, RegistryRoot::kCurrentUser, kInternetSettingsKey, "EnableAutodial",
                  number))
    return false;
  enabled = number != 0;
  return true;
}

std::string GameRunner(AppContext& context) {
  std::string runner;
  // A setting stored as an empty text is read successfully, hence the second test.
  if (!ReadRegString(context, SettingsKey(context), kGameRunnerSetting, runner) || runner.empty())
    runner = kDefaultGameRunner;
  return runner;
}

// The earlier state is kept and put back, so the end of an inner scope does not switch reports on
// again inside an outer one. As the flag belongs to the thread, an object must be destroyed on the
// thread that made it.
QuietRegistryReports::QuietRegistryReports() : was_quiet_(quiet_reports) { quiet_reports = true; }
QuietRegistryReports::~QuietRegistryReports() { quiet_reports = was_quiet_; }

}  // namespace ravelin
