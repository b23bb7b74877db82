#include "tests/support/desktop_entries.h"

namespace ravelin::test_support {
namespace {

// Each escape is consumed as a pair, so a doubled backslash followed by "s" gives a backslash and
// an "s", not a space. Unknown escapes and a lone backslash at the end are kept as they are.
std::string UndoValueEscapes(std::string_view value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        text += ' ';
        break;
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case 'r':
        text += '\r';
        break;
      case '\\':
        text += '\\';
        break;
      default:
        text += '\\', text += value[i];
    }
  }
  return text;
}

}  // namespace

// The shell sees the path in single quotes, so it may hold spaces but no single quote.
CommandResult ValidateDesktopFile(const std::string& path) {
  return RunCommand("desktop-file-validate '" + path + "'");
}

// Pairs come back in file order, and a repeated key appears each time.
std::vector<std::pair<std::string, std::string>> ReadDesktopEntryKeys(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> keys;
  bool in_entry = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      // Another group's header switches collecting off again, so its keys are left out.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    // The first equals sign divides the line: "Exec=env A=1" gives "Exec" and "env A=1".
    size_t equals = line.find('=');
    if (!in_entry || equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    while (key.ends_with(' ')) key.remove_suffix(1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    keys.emplace_back(std::string(key), UndoValueEscapes(value));
  }
  return keys;
}

// Returns nothing for a value that breaks the quoting rules, and an empty list for an empty one.
std::optional<std::vector<std::string>> SplitExecValue(std::string_view exec) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> arguments;
  std::string argument;
  // Tells an empty quoted argument from no argument: a "" b gives three arguments, while extra
  // spaces add none.
  bool in_argument = false;
  bool quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    const char next = i + 1 < exec.size() ? exec[i + 1] : '\0';
    // Tested before the quotes, so "%%" becomes one percent sign inside them as well; any other
    // use of "%" is refused.
    if (c == '%') {
      if (next != '%') return std::nullopt;
      argument += '%';
      in_argument = true;
      ++i;
    } else if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && std::string_view("\"`$\\").find(next) != std::string_view::npos) {
        argument += next;
        ++i;
      } else if (c == '"' || c == '`' || c == '$' || c == '\\') {
        return std::nullopt;
      } else {
        argument += c;
      }
    } else if (c == ' ') {
      if (in_argument) arguments.push_back(argument);
      argument.clear();
      in_argument = false;
    } else if (c == '"') {
      quoted = true;
      in_argument = true;
    } else if (kReserved.find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      argument += c;
      in_argument = true;
    }
  }
  if (quoted) return std::nullopt;
  if (in_argument) arguments.push_back(argument);
  return arguments;
}

}  // namespace ravelin::test_support
