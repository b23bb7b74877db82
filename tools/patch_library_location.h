#pragma once

#include <filesystem>
#include <string>

#include "platform/files.h"

namespace ravelin::tools {

// Where the patch library sits in an installed tree, from the programs'
// folder (bin/ beside lib/ravelin/).
inline constexpr char kInstalledLibraryFolder[] = "../lib/ravelin";

// The folder of the running program; "." when the system cannot tell.
inline std::string ProgramFolder() {
  std::string path;
  if (!ExecutablePath(path).ok()) return ".";
  return path.substr(0, path.rfind('/'));
}

// The patch library `name` beside the running program, else in the
// installed layout; empty, with `looked_in` naming both places, when neither
// holds it.
inline std::string FindPatchLibrary(const std::string& name, std::string& looked_in) {
  const std::string folder = ProgramFolder();
  const std::string beside = folder + "/" + name;
  const std::string installed =
      std::filesystem::path(folder + "/" + kInstalledLibraryFolder + "/" + name)
          .lexically_normal()
          .string();
  for (const std::string& candidate : {beside, installed}) {
    if (PathExists(candidate)) return candidate;
  }
  looked_in = beside + " nor " + installed;
  return {};
}

}  // namespace ravelin::tools
