// Build-time tool: reads the UTF-8 message files and writes the C++ source of
// the message catalogue, each text converted to its language's code page, and
// the header that names every message.
//
//   message_compiler OUT.cpp OUT_IDS.h STRINGS.txt CODEPAGE:FILE.txt ... (nine, in block order)
//
// STRINGS.txt and the first language file (English) name each message:
// `ID kMsgName "text"`; the translations give `ID "text"` only. Fails, naming
// the file and line, on a malformed entry, a missing or repeated id, a
// character that has no place in the block's code page, a name missing, not of
// the form kMsgCamelCase or given twice, or a name in a translation.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/message_data.h"
#include "platform/code_page.h"

namespace {

using ravelin::CodePage;

struct Message {
  std::string name;    // empty in a translation
  std::string source;  // the quoted text as the file writes it, escapes and all
  std::string text;    // in the block's code page
};
using Entries = std::map<int, Message>;

// Whether a file names its messages: the English reference files must, the
// translations must not, so that each name is written once.
enum class Names { kRequired, kRefused };

// Messages of which the program carries its own copy for the three East Asian
// languages, taking precedence over the string table: the captions and the
// progress lines that every update shows.
const char* const kEastAsianBuiltins[] = {
    "kMsgCancel",
    "kMsgUpdate",
    "kMsgClose",
    "kMsgConnecting",
    "kMsgDoneDownloading",
    "kMsgDownloading",
    "kMsgLocatePatchFile",
    "kMsgPatchFileApplied",
    "kMsgPatchingFile",
    "kMsgUpToDate",
    "kMsgLatestGameVersion",
    "kMsgChoosingClosestServer",
    "kMsgYourGameVersion",
    "kMsgRetrievingUpdaterVersion",
    "kMsgRetrievingGamePatchInfo",
    "kMsgExtractingFilesFrom",
    "kMsgCopyingAdditionalFiles",
    "kMsgGamePatched",
    "kMsgInflating",
    "kMsgPinging",
    "kMsgCopiedFile",
    "kMsgTimeTaken",
    "kMsgCheckingForContent",
    "kMsgDone",
};

// Messages with a built-in copy in Japanese only.
const char* const kJapaneseOnlyBuiltins[] = {"kMsgNoNewContent"};

[[noreturn]] void Fail(const std::string& where, const std::string& why) {
  std::cerr << where << ": " << why << "\n";
  std::exit(1);
}

// kMsg, then words that each start with a capital letter: kMsgPatchAborted.
bool IsMessageName(const std::string& name) {
  const std::string prefix = "kMsg";
  if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) return false;
  if (name[prefix.size()] < 'A' || name[prefix.size()] > 'Z') return false;
  for (char c : name) {
    bool letter_or_digit =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) return false;
  }
  return true;
}

// Parses `NNNN kMsgName "text"` lines (`NNNN "text"` when names are refused)
// with the escapes \r \n \" \\. `taken` holds the names already given, with
// where, across the files read so far.
Entries ReadMessages(const std::string& file, CodePage code_page, Names names,
                     std::map<std::string, std::string>& taken) {
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail(file, "cannot open");
  Entries entries;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string where = file + ":" + std::to_string(number);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const char* expected =
        names == Names::kRequired ? "expected: ID kMsgName \"text\"" : "expected: ID \"text\"";
    size_t space = line.find(' ');
    if (space == std::string::npos || space == 0) Fail(where, expected);
    int id = 0;
    for (size_t i = 0; i < space; ++i) {
      if (line[i] < '0' || line[i] > '9') Fail(where, "the id is not a number");
      id = id * 10 + (line[i] - '0');
    }
    size_t quote = space + 1;
    std::string name;
    if (quote < line.size() && line[quote] != '"') {
      size_t name_end = line.find(' ', quote);
      if (name_end == std::string::npos) Fail(where, expected);
      name = line.substr(quote, name_end - quote);
      quote = name_end + 1;
    }
    if (line.size() < quote + 2 || line[quote] != '"' || line.back() != '"') {
      Fail(where, expected);
    }
    if (names == Names::kRefused && !name.empty()) {
      Fail(where, "name " + name + " in a translation: only the English file names messages");
    }
    if (names == Names::kRequired) {
      if (name.empty()) Fail(where, "message " + std::to_string(id) + " has no name");
      if (!IsMessageName(name)) Fail(where, "name " + name + " is not of the form kMsgCamelCase");
      auto [given, fresh] = taken.emplace(name, where);
      if (!fresh) Fail(where, "name " + name + " already given at " + given->second);
    }
    std::string text;
    for (size_t i = quote + 1; i + 1 < line.size(); ++i) {
      char c = line[i];
      if (c == '"') Fail(where, "unescaped quote inside the text");
      if (c != '\\') {
        text += c;
        continue;
      }
      if (++i + 1 >= line.size()) Fail(where, "escape at the end of the text");
      switch (line[i]) {
        case 'r':
          text += '\r';
          break;
        case 'n':
          text += '\n';
          break;
        case '"':
          text += '"';
          break;
        case '\\':
          text += '\\';
          break;
        default:
          Fail(where, std::string("unknown escape \\") + line[i]);
      }
    }
    auto converted = ravelin::Utf8ToCodePage(text, code_page);
    if (!converted) {
      Fail(where, "text does not fit code page " + std::to_string(static_cast<int>(code_page)));
    }
    std::string source = line.substr(quote);
    if (!entries.emplace(id, Message{name, source, *converted}).second) Fail(where, "id repeated");
  }
  return entries;
}

std::string Literal(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += static_cast<char>(c);
    } else {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    }
  }
  return out + "\"sv";
}

void WriteBuiltins(std::ostream& out, const char* name, const Entries& block,
                   const std::vector<int>& ids) {
  out << "const NumberedText " << name << "[] = {\n";
  for (int id : ids) out << "    {" << id << ", " << Literal(block.at(id).text) << "},\n";
  out << "};\nconst std::size_t " << name << "Count = " << ids.size() << ";\n\n";
}

// The ids of the named messages of `english`, in the order given.
template <size_t kCount>
std::vector<int> IdsOf(const Entries& english, const char* const (&names)[kCount]) {
  std::vector<int> ids;
  for (const char* name : names) {
    auto found = std::find_if(english.begin(), english.end(),
                              [name](const auto& entry) { return entry.second.name == name; });
    if (found == english.end()) Fail(name, "built-in message not named in the English file");
    ids.push_back(found->first);
  }
  return ids;
}

// The constants by which the program names its messages.
std::string IdsHeader(const Entries& english, const Entries& plain) {
  std::ostringstream out;
  out << "// Generated by message_compiler from resources/messages; do not edit.\n"
         "#pragma once\n\n"
         "namespace ravelin {\n\n"
         "// The messages of the catalogue, by the names that en.txt gives them. Each\n"
         "// language's text is looked up with the id (message_catalogue.h).\n";
  for (const auto& [id, message] : english) {
    out << "inline constexpr int " << message.name << " = " << id << ";  // " << message.source
        << "\n";
  }
  out << "\n// Plain strings outside the language blocks (strings.txt): English only.\n";
  for (const auto& [id, message] : plain) {
    out << "inline constexpr int " << message.name << " = " << id << ";  // " << message.source
        << "\n";
  }
  out << "\n}  // namespace ravelin\n";
  return out.str();
}

// Written only when changed, so that an unchanged catalogue rebuilds nothing.
bool WriteIfChanged(const std::string& path, const std::string& text) {
  {
    std::ifstream old(path, std::ios::binary);
    std::stringstream current;
    current << old.rdbuf();
    if (old && current.str() == text) return true;
  }
  std::ofstream file(path, std::ios::binary);
  file << text;
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  namespace data = ravelin::message_data;
  if (argc != 4 + data::kLanguageCount) {
    std::cerr << "usage: message_compiler OUT.cpp OUT_IDS.h STRINGS.txt CODEPAGE:FILE.txt x9\n";
    return 2;
  }
  std::map<std::string, std::string> taken_names;
  Entries plain = ReadMessages(argv[3], CodePage::kWestern, Names::kRequired, taken_names);
  std::vector<Entries> blocks;
  for (int language = 0; language < data::kLanguageCount; ++language) {
    std::string argument = argv[4 + language];
    size_t colon = argument.find(':');
    if (colon == std::string::npos) Fail(argument, "expected CODEPAGE:FILE");
    auto code_page = static_cast<CodePage>(std::stoi(argument.substr(0, colon)));
    std::string file = argument.substr(colon + 1);
    Entries block = ReadMessages(file, code_page,
                                 language == 0 ? Names::kRequired : Names::kRefused, taken_names);
    for (int id = data::kFirstMessageId; id < data::kFirstMessageId + data::kMessageCount; ++id) {
      if (!block.count(id)) Fail(file, "message " + std::to_string(id) + " is missing");
    }
    if (block.size() != data::kMessageCount) Fail(file, "ids outside 2000-2158");
    blocks.push_back(std::move(block));
  }

  std::ostringstream out;
  out << "// Generated by message_compiler from resources/messages; do not edit.\n"
         "#include \"core/message_data.h\"\n\n"
         "namespace ravelin::message_data {\n\nusing namespace std::string_view_literals;\n\n"
         "const std::string_view kTable[kLanguageCount][kMessageCount] = {\n";
  for (const Entries& block : blocks) {
    out << "  {\n";
    for (const auto& [id, message] : block) out << "    " << Literal(message.text) << ",\n";
    out << "  },\n";
  }
  out << "};\n\nconst NumberedText kPlainStrings[] = {\n";
  for (const auto& [id, message] : plain) {
    out << "    {" << id << ", " << Literal(message.text) << "},\n";
  }
  out << "};\nconst std::size_t kPlainStringCount = " << plain.size() << ";\n\n";

  std::vector<int> east_asian = IdsOf(blocks[0], kEastAsianBuiltins);
  std::vector<int> japanese = east_asian;
  std::vector<int> japanese_only = IdsOf(blocks[0], kJapaneseOnlyBuiltins);
  japanese.insert(japanese.end(), japanese_only.begin(), japanese_only.end());
  WriteBuiltins(out, "kBuiltinJapanese", blocks[7], japanese);
  WriteBuiltins(out, "kBuiltinKorean", blocks[5], east_asian);
  WriteBuiltins(out, "kBuiltinChinese", blocks[8], east_asian);
  out << "}  // namespace ravelin::message_data\n";

  if (!WriteIfChanged(argv[1], out.str())) Fail(argv[1], "cannot write");
  if (!WriteIfChanged(argv[2], IdsHeader(blocks[0], plain))) Fail(argv[2], "cannot write");
  return 0;
}
