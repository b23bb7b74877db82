// Lays out two releases of the demonstration game, for scripts/demo and for
// trying ravelin-publish by hand: OLD at 1.03 and NEW at 1.04, with the
// changes MakeGameVersions makes (tests/support/game_patch_host.h).
//
//   make_game_versions OLD NEW [--server]

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "tests/support/game_patch_host.h"

int main(int argc, char** argv) {
  using namespace ravelin::test_support;
  const std::string usage = "usage: make_game_versions OLD NEW [--server]\n";
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::cout << usage;
    return 0;
  }
  GameFolderOptions options;
  options.private_build = "";
  if (argc == 4 && std::string(argv[3]) == "--server") {
    options.kind = GameKind::kServerOnly;
  } else if (argc != 3) {
    std::cerr << usage;
    return 2;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    std::filesystem::create_directories(argv[2]);
    MakeGameVersions(argv[1], argv[2], options);
  } catch (const std::exception& error) {
    std::cerr << "make_game_versions: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
