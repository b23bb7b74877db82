/*
 * Fills a folder with the files of an installed game. The kind chooses which executables are
 * written; the talk table header, the key file and the data folder are the same for each kind. The
 * private build goes only into the kind's main executable, and the others get the same version
 * with an empty private build.
 */
#include "tests/support/game_folder.h"

#include <filesystem>

#include "tests/support/pe_writer.h"
#include "tests/support/whole_file.h"

namespace ravelin::test_support {

std::string TalkTable(uint32_t language) {
  std::string table = "TLK V3.0";
  // Lowest byte first, whatever the host's byte order: language 258 (0x0102) is written as 02 01
  // 00 00.
  for (int i = 0; i < 4; ++i) table += static_cast<char>((language >> (8 * i)) & 0xFF);
  table += std::string(12, '\0');  // no strings
  return table;
}

void MakeGameFolder(const std::string& folder, const GameFolderOptions& options) {
  std::string game_executable =
      MakeVersionedExecutable(GameVersionInfo(options.version, options.private_build));
  std::string other_executable = MakeVersionedExecutable(GameVersionInfo(options.version, ""));
  auto put = [&](const char* name, const std::string& contents) {
    WriteWholeFile(folder + "/" + name, contents);
  };
  switch (options.kind) {
    case GameKind::kNormal:
      put("zarnoth.exe", game_executable);
      put("cadmus.exe", other_executable);
      put("brennor.exe", other_executable);
      put("dunmore.exe", other_executable);
      put("launcher.exe", other_executable);
      break;
    case GameKind::kBetaClient:
      put("elkhorn.exe", game_executable);
      put("cadmus.exe", other_executable);
      break;
    case GameKind::kServerOnly:
      put("brennor.exe", game_executable);
      break;
  }
  put("dialog.tlk", TalkTable(options.language));
  put("chitin.key", "KEY V1  ");
  std::filesystem::create_directories(folder + "/data");
}

}  // namespace ravelin::test_support
