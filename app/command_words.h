#pragma once

#include <string>
#include <string_view>

#include "core/app_context.h"
#include "platform/command_line.h"

namespace ravelin {

// The argument text split the way start-up reads it: the first word is the
// text up to its first space, the rest everything after that space, both
// trimmed of white space. Without a space both are the whole text, untrimmed.
struct CommandWords {
  std::string first_word;
  std::string rest;
};
CommandWords SplitCommandWords(std::string_view argument_text);

// Whole-text comparison that ignores the case of ASCII letters; a byte of a
// double-byte character never equals a letter of the words compared here.
bool EqualsCommandWord(std::string_view text, std::string_view word);

// Sets StubResultMessage, LaunchOnClose, AutoMode, InternalMode and
// InternalStart from the command line. Unknown words are ignored.
void ReadCommandWords(const CommandLine& command_line, StartupFlags& flags);

}  // namespace ravelin
