#pragma once

#include <string>
#include <vector>

namespace ravelin {

// The process's command line as the updater's start-up reads it.
struct CommandLine {
  // The first element of the argument vector as the process was started: the
  // program's path in a normal start, an option word when a starter put one
  // there.
  std::string argument_zero;
  // The text after the program name: the remaining arguments joined by single
  // spaces, an argument holding a space or tab put in double quotes.
  std::string argument_text;
};

// Builds the command line from the argument vector the process received.
// `arguments` are the words after argument zero.
CommandLine MakeCommandLine(std::string argument_zero, const std::vector<std::string>& arguments);

}  // namespace ravelin
