#pragma once

#include <string>
#include <vector>

namespace ravelin {

// Options of the front ends, taken out of the arguments before start-up reads
// its command words.
struct FrontEndOptions {
  bool console = false;           // use the console even when a display is there
  bool yes = false;               // answer OK/Cancel questions with OK
  bool accept_content = false;    // accept offers of optional content
  bool force_connection = false;  // as SHIFT held when Update is pressed
  bool debug = false;             // as CTRL held when Update is pressed
  bool help = false;
  bool version = false;
};

struct SplitArguments {
  FrontEndOptions options;
  std::vector<std::string> rest;  // the arguments start-up sees, in order
};

// Takes every argument that is exactly one of the front-end options out of
// `arguments` (the arguments after argument zero).
SplitArguments TakeFrontEndOptions(const std::vector<std::string>& arguments);

// The text of --help: the options and the command words.
std::string FrontEndHelpText();

}  // namespace ravelin
