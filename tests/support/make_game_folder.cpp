// Lays out a demonstration game in a folder, for scripts/demo and for trying
// the updater by hand:
//
//   make_game_folder FOLDER [--kind normal|beta|server] [--version 1.0.3.0]
//                           [--private-build 051] [--language 0]

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/support/game_folder.h"

// Reads the options two words at a time, a name and then its value, and calls MakeGameFolder only
// after that loop has ended, so an unknown option or a bad version stops the program before it
// writes anything. Such errors exit with status 2.
int main(int argc, char** argv) {
  using namespace ravelin::test_support;
  if (argc < 2) {
    std::cerr << "usage: make_game_folder FOLDER [--kind normal|beta|server] "
                 "[--version A.B.C.D] [--private-build TEXT] [--language NUMBER]\n";
    return 2;
  }
  GameFolderOptions options;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string option = argv[i], value = argv[i + 1];
    if (option == "--kind") {
      options.kind = value == "beta"     ? GameKind::kBetaClient
                     : value == "server" ? GameKind::kServerOnly
                                         : GameKind::kNormal;
    } else if (option == "--version") {
      unsigned parts[4];
      if (std::sscanf(value.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) !=
          4) {
        std::cerr << "make_game_folder: bad version " << value << "\n";
        return 2;
      }
      for (int k = 0; k < 4; ++k) options.version[k] = static_cast<uint16_t>(parts[k]);
    } else if (option == "--private-build") {
      options.private_build = value;
    } else if (option == "--language") {
      options.language = static_cast<uint32_t>(std::stoul(value));
    } else {
      std::cerr << "make_game_folder: unknown option " << option << "\n";
      return 2;
    }
  }
  MakeGameFolder(argv[1], options);
  return 0;
}
