#pragma once

#include <string>
#include <vector>

namespace ravelin::test_support {

// What a command printed (standard output and error together) and its exit
// status (-1 when it did not exit normally).
struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs `command` through the shell and waits for it.
CommandResult RunCommand(const std::string& command);

// What a program wrote to its terminal and to its standard error, apart, and
// its exit status (-1 when it did not exit normally).
struct TerminalResult {
  int status = -1;
  std::string output;
  std::string error;
};

// Runs the program `arguments[0]` (a path; never looked up in the search
// path) with `arguments`, in the current folder, with its standard output on
// a pseudo-terminal of its own in raw mode (so the program sees a terminal
// and its bytes arrive untranslated), standard input from /dev/null and
// standard error into a file of its own; waits for it to end. What the
// program's descendants still write to the terminal after it ended is not
// waited for. Throws std::runtime_error when the terminal or the process
// cannot be made.
TerminalResult RunOnTerminal(const std::vector<std::string>& arguments);

}  // namespace ravelin::test_support
