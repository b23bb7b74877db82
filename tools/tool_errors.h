#pragma once

#include <cstdio>
#include <string>

namespace ravelin::tools {

// How the publisher's programs end on an error: "PROGRAM: MESSAGE" on
// standard error, then, for a usage error, the hint at --help. They return
// the exit status to end with: 2 for wrong usage, 1 for a failure.

inline int UsageError(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry \"%s --help\".\n", program, message.c_str(), program);
  return 2;
}

inline int Failure(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  return 1;
}

}  // namespace ravelin::tools
