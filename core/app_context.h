#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/user_interface.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace ravelin {

enum class InternalModeKind { kNone, kInternal, kInternalDmc };

// What the command line asked for, and the two named mutexes shared with the
// game and its toolset. Written at start-up; afterwards only the mutex fields
// change (an update run releases them, an internal start claims them again).
struct StartupFlags {
  int StubResultMessage = 0;  // 2071-2074 after a self-update, 0 otherwise
  bool LaunchOnClose = false;
  bool AutoMode = false;
  InternalModeKind InternalMode = InternalModeKind::kNone;
  bool InternalStart = false;

  // The handles are touched by the main thread and by an update worker of an
  // internal start; `handles_mutex` keeps them apart.
  std::mutex handles_mutex;
  std::unique_ptr<NamedMutex> GameMutex;
  std::unique_ptr<NamedMutex> ToolsetMutex;
  std::atomic<bool> GameMutexExisted{false};
  std::atomic<bool> ToolsetMutexExisted{false};
};

// Flags that the main thread and the update worker share without a lock.
struct RunFlags {
  std::atomic<bool> AbortFlag{false};   // asks every long operation to stop
  std::atomic<bool> Debug{false};       // debug lines and the log file; never cleared once set
  std::atomic<bool> UpdateIdle{false};  // the Cancel button acts as Close
};

// Where the log's scroll thumb stands.
struct LogViewState {
  std::atomic<int32_t> LogLineCount{0};
  std::atomic<int32_t> ThumbCentreLine{0};
  int32_t LogVisibleLines = 9;
};

// The values of the two progress bars. Written by one thread at a time: the
// worker during an update run.
struct ProgressBars {
  ProgressBarState main;
  ProgressBarState detail;
};

// What the main window's initialisation finds out about the installation.
// Written on the main thread before any update run starts, read afterwards.
struct InstallState {
  // The game's record in the machine's registry; chosen at window start.
  std::string GameRegistryKey;
  bool BetaClientInstall = false;
  bool ServerOnlyInstall = false;
  // The language word of patch file names ("English", ..., "beta").
  std::string language_word;
  // Keep downloaded patch archives in "temp".
  bool keep_patch_files = false;
};

// The process-wide state of the updater, in one object so that a test can
// build a fresh one. The references must outlive the context.
struct AppContext {
  AppContext(UserInterface& user_interface, Clock& system_clock)
      : ui(user_interface), clock(system_clock) {}
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  UserInterface& ui;
  Clock& clock;
  // The registry; the hives of the default folder unless a test gives its own.
  std::unique_ptr<Registry> registry = OpenHiveRegistry(DefaultRegistryFolder());
  ProgramStarter* starter = &SystemProgramStarter();
  // The full path of the running updater's executable; empty when unknown.
  std::string program_path;

  StartupFlags startup;
  RunFlags flags;
  InstallState install;
  LogViewState log_view;
  ProgressBars progress;

  // Selects the language block of the message catalogue: 0, 200, ... 1600.
  std::atomic<int32_t> LanguageOffset{0};
  // The character set in which the log and the boxes show their texts; set
  // with the game's language.
  std::atomic<CodePage> display_code_page{CodePage::kWestern};
};

}  // namespace ravelin
