#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ravelin::fuzz {

// A folder of the fuzz target's own under the temporary folder, its name
// starting with `prefix`, made at the first call and removed when the process
// ends; later calls return the same folder. Never freed, so that it outlives
// every other static. Aborts when it cannot be made.
inline const std::string& ProcessFolder(const char* prefix) {
  static const std::string* folder = nullptr;
  if (!folder) {
    std::string pattern = std::filesystem::temp_directory_path() / prefix;
    pattern += ".XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    folder = new std::string(pattern);
    std::atexit([] { std::filesystem::remove_all(*folder); });
  }
  return *folder;
}

}  // namespace ravelin::fuzz
