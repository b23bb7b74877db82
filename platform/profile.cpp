#include "platform/profile.h"

#include <optional>
#include <vector>

#include "platform/ascii.h"
#include "platform/files.h"

namespace ravelin {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// One line of the file: where it starts and ends (without its line end) and
// what it holds.
struct Line {
  size_t begin = 0;
  size_t end = 0;                           // before "\r...\r\n" or "\n"
  size_t next = 0;                          // start of the next line
  std::optional<std::string_view> section;  // "[name]"
  std::optional<std::string_view> key;      // "key=..."
  std::string_view value;
};

// A file saved by a text editor may start with the UTF-8 byte-order mark. It
// belongs to no line: it stays where it is and hides no section header.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t begin = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (begin < text.size()) {
    Line line;
    line.begin = begin;
    size_t newline = text.find('\n', begin);
    line.next = newline == std::string_view::npos ? text.size() : newline + 1;
    line.end = newline == std::string_view::npos ? text.size() : newline;
    // A file whose CR LF line ends were converted once more ends its lines
    // in CR CR LF: every carriage return at the end goes.
    while (line.end > begin && text[line.end - 1] == '\r') --line.end;
    std::string_view content = Trim(text.substr(begin, line.end - begin));
    if (!content.empty() && content.front() == '[') {
      size_t close = content.find(']');
      line.section =
          Trim(content.substr(1, close == std::string_view::npos ? content.size() - 1 : close - 1));
    } else if (!content.empty() && content.front() != ';') {
      size_t equals = content.find('=');
      if (equals != std::string_view::npos) {
        line.key = Trim(content.substr(0, equals));
        line.value = Trim(content.substr(equals + 1));
      }
    }
    lines.push_back(line);
    begin = line.next;
  }
  return lines;
}

}  // namespace

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback, size_t buffer_size) {
  std::string contents;
  std::string result(fallback);
  if (ReadFileBytes(path, contents).ok()) {
    bool in_section = false;
    for (const Line& line : SplitLines(contents)) {
      if (line.section) {
        if (in_section) break;
        in_section = EqualsIgnoringAsciiCase(*line.section, section);
      } else if (in_section && line.key && EqualsIgnoringAsciiCase(*line.key, key)) {
        std::string_view value = line.value;
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
          value = value.substr(1, value.size() - 2);
        result = value;
        break;
      }
    }
  }
  if (buffer_size == 0) return "";
  if (result.size() > buffer_size - 1) result.resize(buffer_size - 1);
  return result;
}

Status WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view value) {
  std::string contents;
  Status read = ReadFileBytes(path, contents);
  if (!read.ok() && read.code() != StatusCode::kNotFound) return read;
  std::string line_end = contents.find("\r\n") != std::string::npos ? "\r\n"
                         : contents.find('\n') != std::string::npos ? "\n"
                                                                    : "\r\n";
  std::string value_text(value);

  std::vector<Line> lines = SplitLines(contents);
  bool in_section = false;
  std::optional<size_t> insert_at;  // after the section's last non-blank line
  for (const Line& line : lines) {
    if (line.section) {
      if (in_section) break;
      in_section = EqualsIgnoringAsciiCase(*line.section, section);
      if (in_section) insert_at = line.next;
      continue;
    }
    if (!in_section) continue;
    if (line.key && EqualsIgnoringAsciiCase(*line.key, key)) {
      // The key keeps the file's spelling, as the section header does.
      contents.replace(line.begin, line.end - line.begin,
                       std::string(*line.key) + "=" + value_text);
      return ReplaceFileContents(path, contents);
    }
    if (line.end > line.begin) insert_at = line.next;
  }
  std::string entry = std::string(key) + "=" + value_text;
  if (insert_at) {
    std::string added = entry + line_end;
    // The section's last line may lack its line end at the end of the file.
    if (*insert_at == contents.size() && !contents.empty() && contents.back() != '\n')
      added = line_end + added;
    contents.insert(*insert_at, added);
  } else {
    if (!contents.empty() && contents.back() != '\n' && contents != kByteOrderMark)
      contents += line_end;
    contents += "[" + std::string(section) + "]" + line_end + entry + line_end;
  }
  return ReplaceFileContents(path, contents);
}

}  // namespace ravelin
