// The registry as text hives on disk, one file per root.

#include "platform/registry_hive.h"

#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/utf16.h"

namespace ravelin {

// The terminating NUL is part of the data, so "ab" is kept as three bytes. PrintableText relies on
// it when it decides whether a value can be written in quotes.
RegistryValue RegistryValue::String(std::string_view text) {
  RegistryValue value{kRegistryString, std::string(text)};
  value.data += '\0';
  return value;
}

// Shifting makes the byte order the same on every machine: 10 becomes 0A 00 00 00.
RegistryValue RegistryValue::Dword(uint32_t number) {
  RegistryValue value{kRegistryDword, std::string(4, '\0')};
  for (int i = 0; i < 4; ++i) value.data[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return value;
}

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// Accepted when reading only. WriteHive puts kHeader on top, so a hive with this header gets the
// newer one at its first change.
constexpr std::string_view kOldHeader = "REGEDIT4";

std::string_view RootName(RegistryRoot root) {
  return root == RegistryRoot::kLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string_view HiveFileName(RegistryRoot root) {
  return root == RegistryRoot::kLocalMachine ? "machine.reg" : "user.reg";
}

// Key paths are kept without separators at either end.
std::string_view TrimKey(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  // May be empty, which stands for the root key itself.
  return key;
}

constexpr std::string_view kUtf16Mark = "\xFF\xFE";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The value types whose bytes are text: in a UTF-16 hive their hex form
// holds UTF-16LE, as the editors write it, and the store keeps them as UTF-8.
bool IsTextType(uint32_t type) {
  constexpr uint32_t kExpandableString = 2, kMultipleStrings = 7;
  return type == kRegistryString || type == kExpandableString || type == kMultipleStrings;
}

constexpr char kFixOrRemove[] = "; fix or remove this file";

// --- Reading ---------------------------------------------------------------

class HiveParser {
 public:
  // `text` is only viewed, not copied, so the caller's bytes must outlive the parser.
  HiveParser(std::string_view text, RegistryRoot root, std::string file)
      : text_(text), root_(root), file_(std::move(file)) {}

  // Reads the encoding mark, then the header, then one logical line at a time: a key line sets
  // `current`, and the value lines after it go into that key. The first error ends the parse, and
  // `hive` may then be partly filled.
  Status Parse(Hive& hive) {
    if (text_.substr(0, 2) == kUtf16Mark) {
      hive.utf16 = true;
      Status status = DecodeUtf16(text_.substr(2));
      if (!status.ok()) return status;
    } else if (text_.substr(0, 3) == kUtf8Mark) {
      text_.remove_prefix(3);
    }
    utf16_ = hive.utf16;
    // An empty file, or one holding just a mark, is an empty hive and needs no header.
    if (text_.empty()) return Status::Ok();
    std::string_view header = NextLine();
    // NextLine does not set this itself, and Fail names the line kept here.
    first_line_of_entry_ = line_number_;
    if (header != kHeader && header != kOldHeader)
      return Fail("the first line is not a hive header");
    // ParseKey sets this again at each key line, after any insertion, so a pointer from before the
    // list grew is not used.
    HiveKey* current = nullptr;
    while (!text_.empty()) {
      std::string line = NextLogicalLine();
      std::string_view rest = line;
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      // Blank lines and comments are not stored in the hive, so the next change writes the file
      // without them.
      if (rest.empty() || rest.front() == ';') continue;
      if (rest.front() == '[') {
        Status status = ParseKey(rest, hive, current);
        if (!status.ok()) return status;
        continue;
      }
      if (!current) return Fail("a value stands before the first key");
      HiveValue named;
      Status status = ParseValue(rest, named);
      if (!status.ok()) return status;
      bool replaced = false;
      // When a name stands twice under a key, the later line wins: it takes over the earlier one's
      // place in the order, and brings its own spelling of the name.
      for (HiveValue& existing : current->values) {
        if (EqualsIgnoringAsciiCase(existing.name, named.name)) {
          existing = named;
          replaced = true;
        }
      }
      if (!replaced) current->values.push_back(std::move(named));
    }
    return Status::Ok();
  }

 private:
  // Takes one physical line off the front of text_, without its LF or CR LF. A last line without a
  // line end is returned whole.
  std::string_view NextLine() {
    ++line_number_;
    size_t end = text_.find('\n');
    std::string_view line = text_.substr(0, end);
    text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  // Long hex values continue on the next line after a trailing "\".
  std::string NextLogicalLine() {
    // Joins "hex:01,\" and "  02" into "hex:01,02". The comma before the backslash is required, so
    // any other line that ends in a backslash stands alone.
    std::string line(NextLine());
    // Set before the continuation lines are read, so an error in a long hex value names the line
    // on which the value begins.
    first_line_of_entry_ = line_number_;
    while (line.size() >= 2 && line.back() == '\\' && line[line.size() - 2] == ',' &&
           !text_.empty()) {
      line.pop_back();
      std::string_view next = NextLine();
      while (!next.empty() && (next.front() == ' ' || next.front() == '\t')) next.remove_prefix(1);
      line += next;
    }
    return line;
  }

  // Replaces the text by its UTF-8 form. A file that is not UTF-16 through
  // and through is damaged: its line is named, and nothing is guessed.
  Status DecodeUtf16(std::string_view bytes) {
    // The result goes into a member because text_ views it for the rest of the parse.
    Utf16Error error;
    if (Utf16LeToUtf8(bytes, decoded_, error)) {
      text_ = decoded_;
      return Status::Ok();
    }
    first_line_of_entry_ = 1;
    for (size_t i = 0; i + 1 < error.offset; i += 2)
      if (bytes[i] == '\n' && bytes[i + 1] == '\0') ++first_line_of_entry_;
    return Fail("the text is not UTF-16: " + error.what);
  }

  // Needs first_line_of_entry_ to be set for the entry at hand; the message ends with the advice
  // every parse error carries.
  Status Fail(std::string_view what) const {
    return Status::Error(StatusCode::kCorrupt,
                         file_ + " line " + std::to_string(first_line_of_entry_) +
                             " does not parse: " + std::string(what) + kFixOrRemove);
  }

  Status ParseKey(std::string_view line, Hive& hive, HiveKey*& current) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // The size test also keeps the substr below in range for a line that is just "[".
    if (line.size() < 2 || line.back() != ']') return Fail("a key line lacks its \"]\"");
    std::string_view path = line.substr(1, line.size() - 2);
    // "[-KEY]" tells a registry editor to delete a key. In a store there is nothing for it to
    // mean, so it is refused rather than taken for a name.
    if (!path.empty() && path.front() == '-') return Fail("a key deletion is not a stored key");
    std::string_view root = RootName(root_);
    // The character after the root must be a backslash or the end, so "HKEY_CURRENT_USERS" does
    // not pass for "HKEY_CURRENT_USER".
    if (!EqualsIgnoringAsciiCase(path.substr(0, root.size()), root) ||
        (path.size() > root.size() && path[root.size()] != '\\'))
      return Fail("the key is not under " + std::string(root));
    path = TrimKey(path.substr(root.size()));
    // A key that appears twice in the file is one key here: the values of its second section join
    // those of the first.
    current = hive.Find(path);
    if (!current) {
      hive.keys.push_back(HiveKey{std::string(path), {}});
      current = &hive.keys.back();
    }
    return Status::Ok();
  }

  // A quoted text with "\\" and "\"" escaped; `text` starts at the opening quote.
  bool ParseQuoted(std::string_view& text, std::string& out) {
    // On success `text` is moved past the closing quote, so the caller can check what follows. On
    // failure `text` is unchanged, but `out` may hold part of the text.
    if (text.empty() || text.front() != '"') return false;
    size_t i = 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') {
        // A backslash takes the next character as it is, whatever it is, so one at the very end
        // has nothing to escape.
        if (++i == text.size()) return false;
      }
      out += text[i];
    }
    if (i == text.size()) return false;
    text.remove_prefix(i + 1);
    return true;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  static bool ParseHexNumber(std::string_view text, uint32_t& number) {
    // Eight hex digits fill 32 bits exactly, so the sum below cannot overflow.
    if (text.empty() || text.size() > 8) return false;
    number = 0;
    for (char c : text) {
      int digit = HexDigit(c);
      if (digit < 0) return false;
      number = number * 16 + static_cast<uint32_t>(digit);
    }
    return true;
  }

  // Reads two-digit bytes separated by commas, with blanks allowed around each: "01, 02" gives two
  // bytes. Empty text gives none, and a comma after the last byte is accepted; "1" and "0102" are
  // refused.
  static bool ParseHexBytes(std::string_view text, std::string& out) {
    while (!text.empty()) {
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
      // Nothing left is a proper end; a single character left is half a byte.
      if (text.size() < 2) return text.empty();
      int high = HexDigit(text[0]), low = HexDigit(text[1]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      text.remove_prefix(2);
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
      if (text.empty()) break;
      if (text.front() != ',') return false;
      text.remove_prefix(1);
    }
    return true;
  }

  Status ParseValue(std::string_view line, HiveValue& named) {
    // "@" is the key's default value. Its name stays empty, which WriteHive turns back into "@".
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else if (!ParseQuoted(line, named.name)) {
      return Fail("a value name is not a quoted text");
    }
    if (line.empty() || line.front() != '=') return Fail("a value lacks its \"=\"");
    line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    RegistryValue& value = named.value;
    if (!line.empty() && line.front() == '"') {
      std::string text;
      // Anything left after the closing quote is an error, since trailing blanks are already gone.
      if (!ParseQuoted(line, text) || !line.empty()) return Fail("a text value is not quoted");
      value = RegistryValue::String(text);
      return Status::Ok();
    }
    if (line.substr(0, 6) == "dword:") {
      uint32_t number;
      if (!ParseHexNumber(line.substr(6), number)) return Fail("a dword is not 1-8 hex digits");
      value = RegistryValue::Dword(number);
      return Status::Ok();
    }
    if (line.substr(0, 4) == "hex:" || line.substr(0, 4) == "hex(") {
      // Plain "hex:" is binary; a type in parentheses overwrites this, so "hex(2):" gives type 2.
      // The number is read as hex, so "hex(10):" is type 16.
      value.type = kRegistryBinary;
      // Only "hex" is removed, so that the next character, ":" or "(", tells the two forms apart.
      line.remove_prefix(3);
      if (line.front() == '(') {
        size_t close = line.find(')');
        if (close == std::string_view::npos ||
            !ParseHexNumber(line.substr(1, close - 1), value.type))
          return Fail("a hex value's type is not a hex number");
        line.remove_prefix(close + 1);
      }
      if (line.empty() || line.front() != ':') return Fail("a hex value lacks its \":\"");
      value.data.clear();
      if (!ParseHexBytes(line.substr(1), value.data)) return Fail("a hex value has a bad byte");
      // Only text types are converted; the bytes of other types are data and are kept as they
      // stand. The bytes move to a local first because value.data receives the result.
      if (utf16_ && IsTextType(value.type)) {
        std::string bytes = std::move(value.data);
        Utf16Error error;
        if (!Utf16LeToUtf8(bytes, value.data, error))
          return Fail("a text in hex is not UTF-16: " + error.what);
      }
      return Status::Ok();
    }
    return Fail("a value is neither a text, a dword nor hex bytes");
  }

  std::string_view text_;
  std::string decoded_;  // the text of a UTF-16 file, as UTF-8
  bool utf16_ = false;
  RegistryRoot root_;
  std::string file_;
  int line_number_ = 0;
  // The line on which the current entry starts, while line_number_ counts on through its
  // continuation lines.
  int first_line_of_entry_ = 0;
};

}  // namespace

// Finds only keys that have an entry of their own; Exists also accepts parents. The pointer is
// good until a key is added.
HiveKey* Hive::Find(std::string_view path) {
  for (HiveKey& key : keys)
    if (EqualsIgnoringAsciiCase(key.path, path)) return &key;
  return nullptr;
}

// A key also exists when another lies below it: with only "Soft\Game" stored, "Soft" exists, but
// "Sof" does not, because the character after it is no backslash. The root, an empty path, exists
// even in an empty hive.
bool Hive::Exists(std::string_view path) const {
  if (path.empty()) return true;
  for (const HiveKey& key : keys) {
    if (EqualsIgnoringAsciiCase(key.path, path)) return true;
    if (key.path.size() > path.size() && key.path[path.size()] == '\\' &&
        EqualsIgnoringAsciiCase(std::string_view(key.path).substr(0, path.size()), path))
      return true;
  }
  return false;
}

Status ParseHive(std::string_view bytes, RegistryRoot root, const std::string& file, Hive& hive) {
  return HiveParser(bytes, root, file).Parse(hive);
}

namespace {

// --- Writing ---------------------------------------------------------------

std::string Quoted(std::string_view text) {
  // The reverse of ParseQuoted: only the quote and the backslash need escaping.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A text can stand quoted when it is one line ending in its single NUL.
bool PrintableText(const std::string& data) {
  // Data without any bytes is not the same as an empty text, which holds its NUL. It goes to the
  // hex form, so that reading it back does not add one.
  if (data.empty() || data.back() != '\0') return false;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    // A line break inside quotes would split the entry, and an inner NUL or other control
    // character is kept apart in the same way, as hex. Bytes from 0x80 up pass, so UTF-8 text
    // stays readable.
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// True when `text` can stand in a UTF-16 hive.
bool IsUtf8(std::string_view text) {
  std::string unused;
  Utf16Error error;
  return Utf8ToUtf16Le(text, unused, error);
}

// The value as it stands after "=" in the hive's UTF-8 text. In a UTF-16
// hive the bytes of a text in hex form are UTF-16LE; its texts must be UTF-8.
std::string ValueText(const RegistryValue& value, bool utf16) {
  // The NUL is left off here, and RegistryValue::String adds it again on reading.
  if (value.type == kRegistryString && PrintableText(value.data))
    return Quoted(std::string_view(value.data).substr(0, value.data.size() - 1));
  char buffer[32];
  // A dword whose data is not four bytes long falls through to "hex(4):", which keeps its bytes as
  // they are.
  if (value.type == kRegistryDword && value.data.size() == 4) {
    uint32_t number = 0;
    // Starts at the most significant byte, the last one: 0A 00 00 00 gives 10, written as
    // "dword:0000000a".
    for (int i = 3; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(value.data[i]);
    std::snprintf(buffer, sizeof buffer, "dword:%08x", number);
    return buffer;
  }
  std::string bytes = value.data;
  Utf16Error unused;
  if (utf16 && IsTextType(value.type)) {
    // Cannot fail: WriteHive refuses a text that is not UTF-8 before it gets here.
    static_cast<void>(Utf8ToUtf16Le(value.data, bytes, unused));
  }
  std::string out;
  if (value.type == kRegistryBinary) {
    out = "hex:";
  } else {
    std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
    out = buffer;
  }
  // Writes the bytes on one line however many there are, without continuation lines: 01 FF becomes
  // "01,ff".
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, i == 0 ? "%02x" : ",%02x",
                  static_cast<unsigned char>(bytes[i]));
    out += buffer;
  }
  return out;
}

Status NotUtf8(const std::string& path, const std::string& what) {
  return Status::Error(StatusCode::kCorrupt,
                       path + ": " + what + " is not UTF-8 text, which a UTF-16 hive cannot hold");
}

}  // namespace

// Builds the whole file in memory and touches no disk; `path` serves the messages only. On an
// error `bytes` must not be used as a hive.
Status WriteHive(const Hive& hive, RegistryRoot root, const std::string& path, std::string& bytes) {
  std::string text(kHeader);
  text += "\r\n\r\n";
  for (const HiveKey& key : hive.keys) {
    // Each name and text is checked on its own, so that the message can tell which one is at
    // fault. The final conversion could only blame the hive as a whole.
    if (hive.utf16 && !IsUtf8(key.path)) return NotUtf8(path, "the key \"" + key.path + "\"");
    text += "[";
    text += RootName(root);
    if (!key.path.empty()) text += "\\" + key.path;
    text += "]\r\n";
    for (const HiveValue& named : key.values) {
      // Values of other types need no check, as their bytes are written as hex digits.
      if (hive.utf16 &&
          (!IsUtf8(named.name) || (IsTextType(named.value.type) && !IsUtf8(named.value.data))))
        return NotUtf8(path, "the value \"" + named.name + "\"");
      text += named.name.empty() ? "@" : Quoted(named.name);
      text += "=" + ValueText(named.value, hive.utf16) + "\r\n";
    }
    text += "\r\n";
  }
  if (!hive.utf16) {
    bytes = std::move(text);
    return Status::Ok();
  }
  Utf16Error error;
  if (!Utf8ToUtf16Le(text, bytes, error)) return NotUtf8(path, "the hive");
  // Parse recognises a UTF-16 hive by this mark alone, so it has to be the first thing in the
  // file.
  bytes.insert(0, kUtf16Mark);
  return Status::Ok();
}

namespace {

// Keeps no hive between calls: each operation passes a small function to WithHive, which reads the
// file, runs it and, for a change, writes the result. Lookups carry two statuses, one for the file
// and one for the search; the file's comes first, since a search in a hive that could not be read
// says nothing.
class HiveRegistry : public Registry {
 public:
  explicit HiveRegistry(std::string folder) : folder_(std::move(folder)) {}

  Status QueryValue(RegistryRoot root, std::string_view key, std::string_view name,
                    RegistryValue& value) override {
    Status result;
    Status status = WithHive(root, /*change=*/false, [&](Hive& hive) {
      // `value` keeps what it held when nothing is found.
      if (HiveValue* found = FindValue(hive, key, name, result)) value = found->value;
      return false;
    });
    return status.ok() ? result : status;
  }

  Status SetValue(RegistryRoot root, std::string_view key, std::string_view name,
                  const RegistryValue& value) override {
    return WithHive(root, /*change=*/true, [&](Hive& hive) {
      // Trimming makes "\A\B\" and "A\B" the same key, matching the form in which ParseKey stores
      // them.
      HiveKey* found = hive.Find(TrimKey(key));
      if (!found) {
        hive.keys.push_back(HiveKey{std::string(TrimKey(key)), {}});
        // Taken after the push_back, which may move the keys.
        found = &hive.keys.back();
      }
      for (HiveValue& named : found->values) {
        if (EqualsIgnoringAsciiCase(named.name, name)) {
          // Only the data changes; the name keeps the spelling it was created with.
          named.value = value;
          return true;
        }
      }
      found->values.push_back(HiveValue{std::string(name), value});
      return true;
    });
  }

  Status DeleteValue(RegistryRoot root, std::string_view key, std::string_view name) override {
    Status result;
    Status status = WithHive(root, /*change=*/true, [&](Hive& hive) {
      HiveValue* found = FindValue(hive, key, name, result);
      // Returning false skips the write, so deleting a missing value leaves the hive file as it
      // was.
      if (!found) return false;
      // FindValue returned a value, so the key has an entry and Find cannot return null here.
      std::vector<HiveValue>& values = hive.Find(TrimKey(key))->values;
      values.erase(values.begin() + (found - values.data()));
      return true;
    });
    return status.ok() ? result : status;
  }

  Status OpenKey(RegistryRoot root, std::string_view key) override {
    Status result;
    Status status = WithHive(root, /*change=*/false, [&](Hive& hive) {
      if (!hive.Find(TrimKey(key)) && !hive.Exists(TrimKey(key))) result = NoKey(key);
      return false;
    });
    return status.ok() ? result : status;
  }

  std::string Location(RegistryRoot root) const override { return HivePath(root); }

 private:
  // The value `name` of `key`; when there is none, `missing` tells whether
  // the key or only the value is missing.
  static HiveValue* FindValue(Hive& hive, std::string_view key, std::string_view name,
                              Status& missing) {
    HiveKey* found = hive.Find(TrimKey(key));
    if (found) {
      for (HiveValue& named : found->values)
        if (EqualsIgnoringAsciiCase(named.name, name)) return &named;
    }
    // A key known only as the parent of others has no entry but does exist, so it is the value
    // that is reported missing.
    missing = found || hive.Exists(TrimKey(key)) ? NoValue(name) : NoKey(key);
    return nullptr;
  }

  static Status NoKey(std::string_view key) {
    return Status::Error(StatusCode::kNotFound, "key not found: " + std::string(key));
  }
  static Status NoValue(std::string_view name) {
    return Status::Error(StatusCode::kNotFound, "value not found: " + std::string(name));
  }

  std::string HivePath(RegistryRoot root) const {
    return folder_ + "/" + std::string(HiveFileName(root));
  }

  // Reads the hive of `root` and hands it to `act`; when `act` returns true
  // the changed hive replaces the file. A change holds the lock exclusively
  // from its read to its replacement. A read takes no lock (see
  // OpenHiveRegistry).
  template <typename Act>
  Status WithHive(RegistryRoot root, bool change, Act act) {
    std::string path = HivePath(root);
    Hive hive;
    if (!change) {
      Status status = ReadHive(root, path, hive);
      if (status.ok()) act(hive);
      return status;
    }
    // The folder must be there before the lock file can be created in it.
    Status status = EnsureFolder(folder_);
    if (!status.ok()) return status;
    // The lock is on a file of its own because each change renames a new file over the hive: a
    // lock on the old hive would not hold off a process that opens the new one.
    std::string lock_path = path + ".lock";
    FileLock lock;
    status = lock.Lock(lock_path);
    if (!status.ok()) return status;
    // Read only once the lock is held; a hive read earlier could lack another process's change,
    // and writing it back would undo that change.
    status = ReadHive(root, path, hive);
    // Covers two ends: a failed read returns its error, and an `act` that changed nothing returns
    // ok without a write.
    if (!status.ok() || !act(hive)) return status;
    std::string bytes;
    status = WriteHive(hive, root, path, bytes);
    // A hive that cannot be encoded stops here, with the old file still in place.
    if (!status.ok()) return status;
    return ReplaceFileContents(path, bytes);
  }

  // Without the file, or without its folder, there is nothing to read yet.
  static Status ReadHive(RegistryRoot root, const std::string& path, Hive& hive) {
    std::string contents;
    Status status = ReadFileBytes(path, contents);
    if (status.code() == StatusCode::kNotFound) return Status::Ok();
    if (!status.ok()) return status;
    return ParseHive(contents, root, path, hive);
  }

  std::string folder_;
};

}  // namespace

std::unique_ptr<Registry> OpenHiveRegistry(std::string folder) {
  return std::make_unique<HiveRegistry>(std::move(folder));
}

// A variable that is set but empty counts as missing. Without HOME the folder is relative to the
// current one: "./.config/ravelin".
std::string DefaultRegistryFolder() {
  if (const char* folder = getenv("RAVELIN_REGISTRY_DIR"); folder && *folder) return folder;
  if (const char* config = getenv("XDG_CONFIG_HOME"); config && *config)
    return std::string(config) + "/ravelin";
  const char* home = getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/ravelin";
}

}  // namespace ravelin
