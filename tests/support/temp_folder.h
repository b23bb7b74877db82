#pragma once

#include <string>
#include <string_view>

namespace ravelin::test_support {

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes. With `enter`, it is also the current folder
// for the object's lifetime, as the game's folder is while the updater runs.
class TempFolder {
 public:
  explicit TempFolder(bool enter = false);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // `relative` under the folder. "\" separates its components as "/" does,
  // so that the updater's own relative paths name what they name there.
  std::string Path(std::string_view relative) const;

  void MakeFolder(std::string_view relative) const;
  void WriteFile(std::string_view relative, std::string_view contents) const;
  // The file's contents; empty when it is missing.
  std::string ReadFile(std::string_view relative) const;
  bool Exists(std::string_view relative) const;

 private:
  std::string path_;
  std::string previous_folder_;
};

// Sets an environment variable for the object's lifetime.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::string old_value_;
  bool had_value_;
};

}  // namespace ravelin::test_support
