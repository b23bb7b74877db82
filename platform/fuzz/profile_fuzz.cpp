// libFuzzer target for the INI files. The input's first four lines are a
// section, a key, a value and another key; the rest is the file. The value is
// written under the section and key, then read back: what was written is
// what is read, the other key of the section reads as before, and no more
// than one line of the file changed.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/ascii.h"
#include "platform/profile.h"

namespace {

using namespace ravelin;

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string_view NextLine(std::string_view& input) {
  size_t end = input.find('\n');
  std::string_view line = input.substr(0, end);
  input.remove_prefix(end == input.npos ? input.size() : end + 1);
  return line;
}

bool Trimmed(std::string_view text) {
  return text.empty() ||
         (text.front() != ' ' && text.front() != '\t' && text.back() != ' ' && text.back() != '\t');
}

// Names and values as the game writes them: one line, no blanks around.
bool Plain(std::string_view text) {
  return Trimmed(text) && text.find_first_of("\r\n") == text.npos;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  path = (std::filesystem::temp_directory_path() /
          ("ravelin-profile-fuzz-" + std::to_string(getpid()) + ".ini"))
             .string();
  std::atexit([] { std::filesystem::remove(path); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view section = NextLine(input);
  std::string_view key = NextLine(input);
  std::string_view value = NextLine(input);
  std::string_view other_key = NextLine(input);
  std::string_view file = input;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;

  constexpr size_t kBuffer = 1 << 16;
  // Reading alone ends and keeps within its buffer, whatever the names.
  Require(ReadProfileString(path, section, key, "-", 8).size() <= 7);
  const std::string other_before = ReadProfileString(path, section, other_key, "<none>", kBuffer);

  // The names must be ones a line can carry as they are.
  if (!Plain(section) || !Plain(key) || !Plain(value) || section.find(']') != section.npos ||
      key.find('=') != key.npos || key.empty() || key.front() == ';' || key.front() == '[' ||
      (!value.empty() && (value.front() == '"' || value.front() == '\'')))
    return 0;
  Require(WriteProfileString(path, section, key, value).ok());
  Require(ReadProfileString(path, section, key, "<none>", kBuffer) == value);
  if (!EqualsIgnoringAsciiCase(other_key, key))
    Require(ReadProfileString(path, section, other_key, "<none>", kBuffer) == other_before);

  // The change touches one line at most: between what the old and the new
  // file have in common at their start and at their end, the old file holds
  // no line end.
  const std::string after = ReadFile(path);
  size_t prefix = 0;
  while (prefix < after.size() && prefix < file.size() && after[prefix] == file[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < after.size() - prefix && suffix < file.size() - prefix &&
         after[after.size() - 1 - suffix] == file[file.size() - 1 - suffix])
    ++suffix;
  Require(file.substr(prefix, file.size() - prefix - suffix).find('\n') == file.npos);
  return 0;
}
