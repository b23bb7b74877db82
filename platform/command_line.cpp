/*
 * Joins the words after argument zero into one text and keeps argument zero apart.
 */
#include "platform/command_line.h"

namespace ravelin {

CommandLine MakeCommandLine(std::string argument_zero, const std::vector<std::string>& arguments) {
  CommandLine line;
  line.argument_zero = std::move(argument_zero);
  for (const std::string& argument : arguments) {
    if (!line.argument_text.empty()) line.argument_text += ' ';
    // Quoting an empty argument also keeps the text from staying empty, which the separator test
    // above relies on: "" and x give "" x.
    bool needs_quotes = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
    if (needs_quotes) line.argument_text += '"';
    line.argument_text += argument;
    if (needs_quotes) line.argument_text += '"';
  }
  return line;
}

}  // namespace ravelin
