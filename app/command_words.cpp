/*
 * Turns the command line into start-up flags. The argument text is cut once, at its first space,
 * and a result or switch word counts when it equals either half, so a switch is found as the first
 * word or as everything after it. The mode words are looked for in argument zero instead, and a
 * mode found there then forces the automatic and launch flags on.
 */
#include "app/command_words.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/message_ids.h"
#include "platform/ascii.h"

namespace ravelin {
namespace {

std::string Trim(std::string_view text) {
  // The cast keeps bytes of 0x80 and above non-negative; std::isspace is undefined for negative
  // values other than EOF.
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

struct ResultWord {
  std::string_view word;
  int message;
};

// Tested in this order, so "success" wins over the failures.
constexpr std::array<ResultWord, 4> kResultWords = {{
    {"success", kMsgSelfUpdateSucceeded},
    {"failure1", kMsgSelfUpdateFileMissing},
    {"failure2", kMsgSelfUpdateBackupFailed},
    {"failure3", kMsgSelfUpdateCopyFailed},
}};

}  // namespace

CommandWords SplitCommandWords(std::string_view argument_text) {
  size_t space = argument_text.find(' ');
  if (space == std::string_view::npos) {
    return {std::string(argument_text), std::string(argument_text)};
  }
  return {Trim(argument_text.substr(0, space)), Trim(argument_text.substr(space + 1))};
}

bool EqualsCommandWord(std::string_view text, std::string_view word) {
  return EqualsIgnoringAsciiCase(text, word);
}

void ReadCommandWords(const CommandLine& command_line, StartupFlags& flags) {
  flags.InternalStart = false;
  CommandWords words = SplitCommandWords(command_line.argument_text);
  auto is_word = [&](std::string_view word) {
    return EqualsCommandWord(words.first_word, word) || EqualsCommandWord(words.rest, word);
  };

  flags.StubResultMessage = 0;
  for (const ResultWord& result : kResultWords) {
    if (is_word(result.word)) {
      flags.StubResultMessage = result.message;
      break;
    }
  }

  // Assigned before the mode words are read, since those only raise the flag; moved below them, it
  // would clear what -auto had set.
  flags.LaunchOnClose = is_word("-launch");

  flags.InternalMode = InternalModeKind::kNone;
  flags.AutoMode = false;
  // -auto is tested first and ends the chain: argument zero "-internal" with the text "-auto"
  // leaves InternalMode at kNone, so InternalStart stays false.
  if (is_word("-auto")) {
    flags.AutoMode = true;
    flags.LaunchOnClose = true;
  } else if (EqualsCommandWord(command_line.argument_zero, "-internal")) {
    flags.InternalMode = InternalModeKind::kInternal;
  } else if (EqualsCommandWord(command_line.argument_zero, "-internaldmc")) {
    flags.InternalMode = InternalModeKind::kInternalDmc;
  }
  if (flags.InternalMode != InternalModeKind::kNone) {
    flags.AutoMode = true;
    flags.LaunchOnClose = true;
    flags.InternalStart = true;
  }
}

}  // namespace ravelin
