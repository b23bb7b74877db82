/*
 * Scans the text once from left to right, dropping known options and collecting the other words,
 * and only then checks the words by position, so an unknown option is reported ahead of a missing
 * or surplus word.
 */
#include "patchengine/library_command_line.h"

#include <vector>

namespace ravelin::patchengine {
namespace {

// Options the updater passes; they ask for nothing this library would not do
// anyway.
bool IsKnownOption(std::string_view option) { return option == "-u" || option == "-U"; }

}  // namespace

MaybeError ParseLibraryCommandLine(std::string_view text, LibraryCommandLine& out) {
  std::vector<std::string> words;
  size_t position = 0;
  while (position < text.size()) {
    char c = text[position];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++position;
    } else if (c == '"') {
      // Without a closing quote the word runs to the end of the text. An empty pair still adds an
      // empty word, which keeps its position.
      size_t end = text.find('"', position + 1);
      if (end == std::string_view::npos) end = text.size();
      words.emplace_back(text.substr(position + 1, end - position - 1));
      position = end + 1;
    } else {
      // A quote inside such a word is an ordinary character: a"b c" gives the words a"b and c".
      size_t end = text.find_first_of(" \t\r\n", position);
      if (end == std::string_view::npos) end = text.size();
      std::string_view word = text.substr(position, end - position);
      position = end;
      if (word.front() == '-') {
        if (!IsKnownOption(word)) {
          return PatchError{PatchErrorNumber::kIllegalInputOption, std::string(word)};
        }
        continue;
      }
      words.emplace_back(word);
    }
  }
  if (words.empty() || words[0].empty()) {
    return PatchError{PatchErrorNumber::kFolderDoesNotExist, "no folder given"};
  }
  if (words.size() < 2 || words[1].empty()) {
    return PatchError{PatchErrorNumber::kPatchFileNotFound, "no patch file given"};
  }
  if (words.size() > 2) return PatchError{PatchErrorNumber::kTooManyFileArguments, words[2]};
  // `out` is written only here, so it keeps its old value on an error.
  out = {words[0], words[1]};
  return std::nullopt;
}

}  // namespace ravelin::patchengine
