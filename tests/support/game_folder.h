#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ravelin::test_support {

enum class GameKind {
  kNormal,      // the game, its toolset, server, loader and launcher
  kBetaClient,  // the beta client's executable instead of the game's
  kServerOnly,  // the dedicated server alone
};

struct GameFolderOptions {
  GameKind kind = GameKind::kNormal;
  std::array<uint16_t, 4> version{1, 0, 3, 0};
  std::string private_build = "051";  // none when empty
  uint32_t language = 0;              // the talk table's language number
};

// Lays out an installed game in the existing `folder`: Windows executables
// with version resources ("zarnoth.exe" or "elkhorn.exe", and for a normal
// game "cadmus.exe", "brennor.exe", "dunmore.exe", "launcher.exe"; only
// "brennor.exe" for a server), "dialog.tlk", "chitin.key" and "data/".
void MakeGameFolder(const std::string& folder, const GameFolderOptions& options);

// A talk table header naming `language`.
std::string TalkTable(uint32_t language);

}  // namespace ravelin::test_support
