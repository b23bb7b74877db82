#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_services.h"

namespace ravelin::test_support {

// An installed game for one test: a fresh game folder that is the current
// folder while the object lives, the updater in it as "ravelin.exe", test
// services (tests/support/test_services.h) whose registry hives register the
// game's "Path", a private runtime folder for the named mutexes, and as "Game
// Runner" a script of the test's own that only records what it was asked to
// start, so that no test starts a real runner of Windows programs.
class TestInstallation {
 public:
  explicit TestInstallation(const GameFolderOptions& options = {});

  const TempFolder& game() const { return game_; }
  const std::string& folder() const { return game_.path(); }
  std::string registry_folder() const { return services_.registry_folder(); }
  // The registry key of the game's record for this installation's kind.
  std::string game_key() const;
  std::string settings_key() const { return game_key() + "\\Ravelin"; }

  // The services of a context on this installation, the updater being its
  // "ravelin.exe", with front end `ui` on `clock`.
  AppServices Services(UserInterface& ui, Clock& clock) {
    return services_.For(ui, clock, game_.Path("ravelin.exe"));
  }
  // The registry that such contexts use, for faults; the starter they use.
  FaultyRegistry& registry() { return services_.registry(); }
  RecordingStarter& starter() { return services_.starter(); }

  // Tells `context`, built on Services(), what its window start would find
  // out about the installation: the game's registry key and its kind.
  void Attach(AppContext& context) const;

  // A value under the machine root; "<missing>" when it is not there.
  std::string Value(std::string_view key, std::string_view name) const;
  std::string Setting(std::string_view name) const { return Value(settings_key(), name); }
  void SetValue(std::string_view key, std::string_view name, std::string_view text) const;
  void SetSetting(std::string_view name, std::string_view text) const {
    SetValue(settings_key(), name, text);
  }
  void DeleteValue(std::string_view key, std::string_view name) const;

  // The installation's "Game Runner": the path of the recording script.
  std::string runner() const { return runner_folder_.Path("runner"); }
  // What the runner was asked to start so far, oldest first: one line per
  // start, the program and its arguments separated by spaces.
  std::vector<std::string> RunnerStarts() const;
  // RunnerStarts() once it holds `count` starts, or after 30 s, for starts
  // that run beside the test (a detached launcher, say).
  std::vector<std::string> AwaitRunnerStarts(size_t count) const;

 private:
  GameFolderOptions options_;
  TestServices services_;
  TempFolder runtime_;
  TempFolder runner_folder_;
  ScopedEnvironment runtime_environment_;
  TempFolder game_{/*enter=*/true};
};

// The updater's own files as a build made them, for tests of the built
// program.
struct UpdaterFiles {
  std::string program;        // ravelin
  std::string stub;           // kestrel
  std::string patch_library;  // Patchw32.dll
};

// Puts the updater into the game folder `game` as a publisher ships it:
// "ravelin.exe", "utils/kestrel.exe", "Patchw32.dll" and the configuration
// file "utils/updaterconfig.txt" at version 1, replacing what is there.
void InstallUpdater(const TempFolder& game, const UpdaterFiles& files);

// The autopatcher manifest ("zarnoth/xq_pc_autopatch.txt" on the patch host)
// that names every piece InstallUpdater puts in place as the newest one, so
// that the updater's own update finds nothing to do.
std::string CurrentAutopatcherManifest(const UpdaterFiles& files);

}  // namespace ravelin::test_support
