#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "ui/rules/skins.h"
#include "ui/rules/window_settings.h"

namespace ravelin::test_support {

// The window's settings in memory, with writes that fail on demand.
class MemoryWindowSettings : public WindowSettings {
 public:
  MemoryWindowSettings() = default;
  explicit MemoryWindowSettings(std::map<std::string, std::string, std::less<>> initial)
      : values(std::move(initial)) {}

  std::optional<std::string> Read(std::string_view name) override {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  bool Write(std::string_view name, std::string_view value) override {
    if (writes_fail) return false;
    values[std::string(name)] = std::string(value);
    return true;
  }

  std::map<std::string, std::string, std::less<>> values;
  bool writes_fail = false;
};

// A window's background that records what the skin rules ask of it. A
// bitmap loads when its file exists at the path's host path and is not one
// of `unloadable`.
class RecordingSkinDisplay : public SkinDisplay {
 public:
  bool LoadBackground(const std::string& path) override {
    const bool loaded = IsFileAt(path) && unloadable.count(path) == 0;
    calls.push_back((loaded ? "load " : "fail ") + path);
    return loaded;
  }
  void DeleteBackground() override { calls.push_back("delete"); }
  void ShowBuiltInPicture(bool shown) override {
    calls.push_back(shown ? "show built-in" : "hide built-in");
  }
  void RepaintWindow() override { calls.push_back("repaint"); }

  std::set<std::string> unloadable;
  // "load PATH", "fail PATH", "delete", "show built-in", "hide built-in",
  // "repaint", in order.
  std::vector<std::string> calls;

 private:
  static bool IsFileAt(const std::string& path) {
    FileKind kind;
    return GetFileKind(HostPath(path), kind).ok() && kind == FileKind::kFile;
  }
};

}  // namespace ravelin::test_support
