/*
 * Gives a test disk and process state of its own and puts things back afterwards: a folder that is
 * made, optionally entered and later deleted, and an environment variable that is set and later
 * restored. The file helpers resolve their names through Path, so either slash works in them. The
 * current folder and the environment belong to the whole process, so nested objects must go in the
 * reverse order of their making.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ravelin::test_support {

TempFolder::TempFolder(bool enter) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ravelin-test-XXXXXX").string();
  // mkdtemp writes the real name over the X's in `pattern` itself.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (enter) {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer)) previous_folder_ = buffer;
    if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
  }
}

TempFolder::~TempFolder() {
  if (!previous_folder_.empty() && chdir(previous_folder_.c_str()) != 0) {
    // The folder we came from is gone; the next test enters its own.
  }
  std::error_code ignored;
  // A test may have taken away its own rights to the folder, without which remove_all could not
  // empty it. Errors land in `ignored`, as a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::Path(std::string_view relative) const {
  std::string path = path_ + "/" + std::string(relative);
  // Starts behind path_, so only `relative` changes: "a\b.txt" gives path_ + "/a/b.txt".
  std::replace(path.begin() + path_.size(), path.end(), '\\', '/');
  return path;
}

void TempFolder::MakeFolder(std::string_view relative) const {
  std::filesystem::create_directories(Path(relative));
}

void TempFolder::WriteFile(std::string_view relative, std::string_view contents) const {
  std::filesystem::path file = Path(relative);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << contents;
}

std::string TempFolder::ReadFile(std::string_view relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

bool TempFolder::Exists(std::string_view relative) const {
  return std::filesystem::exists(Path(relative));
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
  const char* old = getenv(name);
  // Tells a variable set to an empty value from an unset one, which must be unset again.
  had_value_ = old != nullptr;
  if (old) old_value_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (had_value_) {
    setenv(name_.c_str(), old_value_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace ravelin::test_support
