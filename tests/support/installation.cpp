/*
 * Builds an installed game out of temporary folders and registry hives that belong to the test,
 * and reads back what was done to them. The constructor lays out the game, registers its folder
 * and sets the runner; the value helpers then work on the same hives under the machine root. The
 * runner is a shell script that appends its arguments to a text file, which RunnerStarts splits
 * into lines again. The free functions at the end put built updater files into a game folder and
 * write the manifest that matches them.
 */
#include "tests/support/installation.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "checksum/file_checksum.h"
#include "core/version.h"
#include "install/game_version.h"
#include "install/registry_access.h"
#include "tests/support/pe_writer.h"
#include "tests/support/wait_until.h"

namespace ravelin::test_support {

// Members are initialized in the order the class declares them, so runtime_ exists before its path
// goes into the environment. options_ must be set before the body runs, because game_key() reads
// the kind from it.
TestInstallation::TestInstallation(const GameFolderOptions& options)
    : options_(options), runtime_environment_("XDG_RUNTIME_DIR", runtime_.path()) {
  MakeGameFolder(game_.path(), options);
  VersionInfoContents updater;
  for (int i = 0; i < 4; ++i)
    updater.file_version[i] = updater.product_version[i] =
        static_cast<uint16_t>(kUpdaterVersion[i]);
  updater.translations = {{0x0409, 0x04B0}};
  game_.WriteFile("ravelin.exe", MakeVersionedExecutable(updater));
  SetValue(game_key(), "Path", game_.path());
  // One short line per start, appended with a single write, so that starts
  // side by side do not mix.
  runner_folder_.WriteFile("runner", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" +
                                         runner_folder_.Path("starts.txt") + "'\n");
  // The script is started as a program, which needs the execute permission.
  if (chmod(runner().c_str(), 0755) != 0) throw std::runtime_error("cannot make the runner");
  SetSetting("Game Runner", runner());
}

std::vector<std::string> TestInstallation::RunnerStarts() const {
  std::istringstream starts(runner_folder_.ReadFile("starts.txt"));
  std::vector<std::string> lines;
  // The newline that ends the last entry adds no empty line: "a\nb\n" gives two starts.
  for (std::string line; std::getline(starts, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> TestInstallation::AwaitRunnerStarts(size_t count) const {
  // A timeout is not reported here, so callers must check the size of the result; it can also
  // exceed `count`.
  WaitUntil([&] { return RunnerStarts().size() >= count; }, std::chrono::seconds(30));
  return RunnerStarts();
}

std::string TestInstallation::game_key() const {
  // A server-only installation shares the key of the normal game.
  return options_.kind == GameKind::kBetaClient ? kBetaClientKey : kGameKey;
}

void TestInstallation::Attach(AppContext& context) const {
  context.install.GameRegistryKey = game_key();
  context.install.BetaClientInstall = options_.kind == GameKind::kBetaClient;
  context.install.ServerOnlyInstall = options_.kind == GameKind::kServerOnly;
}

std::string TestInstallation::Value(std::string_view key, std::string_view name) const {
  RegistryValue value;
  if (!services_.hives().QueryValue(RegistryRoot::kLocalMachine, key, name, value).ok())
    return "<missing>";
  if (value.type == kRegistryDword) {
    uint32_t number = 0;
    // The number is stored lowest byte first, so the loop runs from the top byte down: 04 01 00 00
    // becomes 0x0104, "dword:260". The cast keeps bytes from 0x80 up from being sign-extended into
    // the higher bits.
    for (int i = 3; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(value.data[i]);
    return "dword:" + std::to_string(number);
  }
  // Cuts at the first null character; without one, find returns npos and the whole text is kept.
  return value.data.substr(0, value.data.find('\0'));
}

void TestInstallation::SetValue(std::string_view key, std::string_view name,
                                std::string_view text) const {
  if (!services_.hives()
           .SetValue(RegistryRoot::kLocalMachine, key, name, RegistryValue::String(text))
           .ok())
    throw std::runtime_error("cannot write the test registry");
}

void TestInstallation::DeleteValue(std::string_view key, std::string_view name) const {
  services_.hives()
      .DeleteValue(RegistryRoot::kLocalMachine, key, name)
      .IgnoreError("a value that was never there is as good as a deleted one");
}

void InstallUpdater(const TempFolder& game, const UpdaterFiles& files) {
  auto copy = [&](const std::string& from, std::string_view to) {
    // The game folder may already hold a "ravelin.exe", as TestInstallation writes one, and
    // copy_file would throw on it without this option.
    std::filesystem::copy_file(from, game.Path(to),
                               std::filesystem::copy_options::overwrite_existing);
  };
  copy(files.program, "ravelin.exe");
  // copy_file does not create parent folders, so this has to come before the stub is copied.
  game.MakeFolder("utils");
  copy(files.stub, "utils/kestrel.exe");
  copy(files.patch_library, "Patchw32.dll");
  game.WriteFile("utils/updaterconfig.txt", "[Text]\nVersion = 1\n");
}

std::string CurrentAutopatcherManifest(const UpdaterFiles& files) {
  std::string updater_version;
  std::string stub_version;
  std::string library_checksum;
  GetFileVersionText(files.program, updater_version);
  GetFileVersionText(files.stub, stub_version);
  if (ComputeFileChecksum(files.patch_library, library_checksum) != 1) {
    throw std::runtime_error("cannot read the patch library " + files.patch_library);
  }
  // The versions and the checksum come from the files themselves, but the config version is
  // written out and must stay equal to the "Version = 1" in InstallUpdater.
  return "[Autopatcher]\r\nLatestAutopatcherVersion = " + updater_version +
         "\r\nLatestStubVersion = " + stub_version + "\r\npatchw32.dll = " + library_checksum +
         "\r\nLatestEnglishConfigVersion = 1\r\n";
}

}  // namespace ravelin::test_support
