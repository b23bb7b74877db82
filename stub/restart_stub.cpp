#include "stub/restart_stub.h"

#include <memory>

#include "platform/confined_files.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/updater_files.h"

namespace ravelin {
namespace {

// The installation's folder as the game's installer recorded it; empty when
// the value is missing, unreadable or longer than the 260 bytes the record
// may hold.
std::string ReadInstallPath(Registry& registry) {
  RegistryValue value;
  if (!registry.QueryValue(RegistryRoot::kLocalMachine, kStubGameKey, "Path", value).ok() ||
      value.type != kRegistryString || value.data.size() > 260) {
    return {};
  }
  return value.data.substr(0, value.data.find('\0'));
}

// The command that runs Windows programs, as the updater reads it.
std::string ReadRunner(Registry& registry) {
  RegistryValue value;
  std::string runner;
  if (registry.QueryValue(RegistryRoot::kLocalMachine, kStubSettingsKey, kGameRunnerSetting, value)
          .ok() &&
      value.type == kRegistryString) {
    runner = value.data.substr(0, value.data.find('\0'));
  }
  return runner.empty() ? kDefaultGameRunner : runner;
}

// How a swap ended.
enum class SwapResult {
  kInPlace,       // the new updater is "ravelin.exe", the old one "ravelin.bak"
  kBackupFailed,  // nothing changed: without a backup a new updater that
                  // cannot start could not be undone
  kCopyFailed,    // "ravelin.exe" is still the old updater
};

class Swap {
 public:
  explicit Swap(const StubServices& services) : services_(services) {}

  SwapResult Run() {
    // Missing files have no attribute to clear; a link in the place of one is
    // refused here and by the copies below.
    for (const char* name : {kUpdaterBackupFile, kNewUpdaterFile, kUpdaterExecutable}) {
      SetFileAttributesBeneath(".", name, kFileAttributeNormal)
          .IgnoreError("the copies below refuse what they cannot replace");
    }
    Step("attributes cleared");
    DeleteFileBeneath(".", kUpdaterBackupFile).IgnoreError("the backup copy replaces an old one");
    DeleteFileBeneath(".", kStagedUpdaterFile)  // left by a run that was stopped
        .IgnoreError("the staging copy replaces an old one");
    Step("old backup deleted");
    // The backup is what puts the old updater back when the new one cannot
    // start; a game folder without an updater has nothing to keep.
    if (!CopyFileBeneath(".", kUpdaterExecutable, kUpdaterBackupFile).ok() &&
        PathExists(kUpdaterExecutable)) {
      Step("backup failed");
      return SwapResult::kBackupFailed;
    }
    Step("backup made");

    bool in_place = false;
    for (int tries = 0; !in_place && tries < services_.copy_tries; ++tries) {
      if (tries > 0) services_.clock->Sleep(services_.retry_wait_ms);
      in_place = PutNewUpdaterInPlace();
      if (!in_place) {
        DeleteFileBeneath(".", kStagedUpdaterFile).IgnoreError("the next try replaces it");
        Step("try failed");
      }
    }
    if (!in_place) {
      if (!PathExists(kUpdaterExecutable)) {
        RenameOver(kUpdaterBackupFile, kUpdaterExecutable)
            .IgnoreError("the start of the old updater below says when it is not there");
      }
      if (PathExists(kUpdaterExecutable)) {
        DeleteFileBeneath(".", kUpdaterBackupFile).IgnoreError("the next swap replaces the backup");
      }
      Step("gave up");
      return SwapResult::kCopyFailed;
    }
    // The backup stays until the new updater has started: the new updater
    // deletes it then, and the stub puts it back when the start fails.
    DeleteFileBeneath(".", kNewUpdaterFile)
        .IgnoreError("the updater swaps in only a \"ravelin.new\" it has just made");
    Step("new updater deleted");
    return SwapResult::kInPlace;
  }

 private:
  void Step(std::string_view name) const {
    if (services_.checkpoint) services_.checkpoint(name);
  }

  bool PutNewUpdaterInPlace() {
    // CopyFile makes the copy durable before it is renamed into place.
    if (!CopyFileBeneath(".", kNewUpdaterFile, kStagedUpdaterFile).ok()) return false;
    Step("new updater staged");
    if (!RenameOver(kStagedUpdaterFile, kUpdaterExecutable).ok()) return false;
    Step("renamed over");
    SyncFolder(".").IgnoreError("the new updater is in place for the running system");
    Step("folder synced");
    return true;
  }

  const StubServices& services_;
};

}  // namespace

int RunStub(const StubServices& services, const std::vector<std::string>& words) {
  std::string command_line;
  for (const std::string& word : words) command_line += word;
  if (command_line.empty()) return 0;

  std::string new_updater = ReadInstallPath(*services.registry);
  if (!new_updater.empty()) new_updater += "\\";
  new_updater += kNewUpdaterFile;
  services.clock->Sleep(services.first_wait_ms);
  if (services.checkpoint) services.checkpoint("waited");

  const std::string runner = ReadRunner(*services.registry);
  auto start = [&](const char* result) {
    std::vector<std::string> arguments = {kUpdaterExecutable, result};
    arguments.insert(arguments.end(), words.begin(), words.end());
    services.starter->Start(StartMode::kReplace, kUpdaterExecutable, arguments, runner)
        .IgnoreError("a start in place of the stub returns only when it failed");
  };
  if (PathExists(HostPath(new_updater))) {
    const SwapResult swapped = Swap(services).Run();
    if (swapped == SwapResult::kBackupFailed) {
      start("failure2");
      return 1;
    }
    if (swapped == SwapResult::kCopyFailed) {
      start("failure3");
      return 1;
    }
    if (services.checkpoint) services.checkpoint("swapped");
    start("success");
    if (services.checkpoint) services.checkpoint("start failed");
    // The new updater cannot run here: the old one goes back in its place.
    if (RenameOver(kUpdaterBackupFile, kUpdaterExecutable).ok()) {
      SyncFolder(".").IgnoreError("the old updater is in place for the running system");
      if (services.checkpoint) services.checkpoint("old updater restored");
      start("failure3");
    }
  }
  start("failure1");
  return 1;
}

int RunStubOnThisMachine(const std::vector<std::string>& words,
                         const std::function<void(StubServices&)>& adjust) {
  // The updater hands on the lock of its update run for the swap; the
  // updater started next takes its own.
  CloseInheritedFilesOnStart();
  std::unique_ptr<Registry> registry = OpenHiveRegistry(DefaultRegistryFolder());
  StubServices services;
  services.registry = registry.get();
  services.starter = &SystemProgramStarter();
  services.clock = &SystemClock();
  if (adjust) adjust(services);
  return RunStub(services, words);
}

}  // namespace ravelin
