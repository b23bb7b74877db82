#include "tests/support/installation.h"

#include <stdexcept>

#include "core/version.h"
#include "install/registry_access.h"
#include "tests/support/pe_writer.h"

namespace ravelin::testing {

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
}

std::string TestInstallation::game_key() const {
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
    for (int i = 3; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(value.data[i]);
    return "dword:" + std::to_string(number);
  }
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
  services_.hives().DeleteValue(RegistryRoot::kLocalMachine, key, name);
}

}  // namespace ravelin::testing
