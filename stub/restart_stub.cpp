#include "stub/restart_stub.h"

#include <memory>

#include "platform/confined_files.h"
#include "platform/files.h"
#include "platform/paths.h"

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

class Swap {
 public:
  explicit Swap(const StubServices& services) : services_(services) {}

  // True when the new updater is in place.
  bool Run() {
    // Missing files have no attribute to clear; a link in the place of one is
    // refused here and by the copies below.
    for (const char* name : {kStubBackup, kStubNewUpdater, kStubUpdater}) {
      SetFileAttributesBeneath(".", name, kFileAttributeNormal);
    }
    Step("attributes cleared");
    DeleteFileBeneath(".", kStubBackup);
    DeleteFileBeneath(".", kStubStaged);  // left by a run that was stopped
    Step("old backup deleted");
    // Without a backup the swap is still safe, as the rename is atomic.
    CopyFileBeneath(".", kStubUpdater, kStubBackup);
    Step("backup made");

    bool in_place = false;
    for (int tries = 0; !in_place && tries < services_.copy_tries; ++tries) {
      if (tries > 0) services_.clock->Sleep(services_.retry_wait_ms);
      in_place = PutNewUpdaterInPlace();
      if (!in_place) {
        DeleteFileBeneath(".", kStubStaged);
        Step("try failed");
      }
    }
    if (!in_place) {
      if (!PathExists(kStubUpdater)) RenameOver(kStubBackup, kStubUpdater);
      if (PathExists(kStubUpdater)) DeleteFileBeneath(".", kStubBackup);
      Step("gave up");
      return false;
    }
    // The backup stays until the new updater has started: the new updater
    // deletes it then, and the stub puts it back when the start fails.
    DeleteFileBeneath(".", kStubNewUpdater);
    Step("new updater deleted");
    return true;
  }

 private:
  void Step(std::string_view name) const {
    if (services_.checkpoint) services_.checkpoint(name);
  }

  bool PutNewUpdaterInPlace() {
    // CopyFile makes the copy durable before it is renamed into place.
    if (!CopyFileBeneath(".", kStubNewUpdater, kStubStaged).ok()) return false;
    Step("new updater staged");
    if (!RenameOver(kStubStaged, kStubUpdater).ok()) return false;
    Step("renamed over");
    SyncFolder(".");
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
  new_updater += kStubNewUpdater;
  services.clock->Sleep(services.first_wait_ms);
  if (services.checkpoint) services.checkpoint("waited");

  const std::string runner = ReadRunner(*services.registry);
  auto start = [&](const char* result) {
    std::vector<std::string> arguments = {kStubUpdater, result};
    arguments.insert(arguments.end(), words.begin(), words.end());
    services.starter->Start(StartMode::kReplace, kStubUpdater, arguments, runner);
  };
  if (PathExists(HostPath(new_updater))) {
    if (!Swap(services).Run()) {
      start("failure3");
      return 1;
    }
    if (services.checkpoint) services.checkpoint("swapped");
    start("success");
    if (services.checkpoint) services.checkpoint("start failed");
    // The new updater cannot run here: the old one goes back in its place.
    if (RenameOver(kStubBackup, kStubUpdater).ok()) {
      SyncFolder(".");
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
