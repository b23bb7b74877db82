#pragma once

#include <string>

namespace ravelin::testing {

// What a command printed (standard output and error together) and its exit
// status (-1 when it did not exit normally).
struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs `command` through the shell and waits for it.
CommandResult RunCommand(const std::string& command);

}  // namespace ravelin::testing
