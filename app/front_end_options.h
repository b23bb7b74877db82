#pragma once

#include <string>
#include <string_view>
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
  // When an argument was refused: the text for the error stream, which
  // names the first such argument and points to --help. Empty otherwise.
  std::string refusal;
};

// Takes the front-end options out of `arguments` (the arguments after
// argument zero): each one exactly as its name is written, and "-h" for
// "--help". Every other argument that starts with "--" is refused, "--"
// alone and "--name=value" included (no option takes a value). The rest
// (the updater's own words, and whatever else does not start with "--") is
// left for start-up, which ignores what it does not know.
SplitArguments TakeFrontEndOptions(const std::vector<std::string>& arguments);

enum class FrontEnd { kConsole, kWindow };

// Set to "1" by an updater in the console chosen with --console, for the
// programs it starts: an updater that finds it set takes the console too.
inline constexpr char kConsoleChosenVariable[] = "RAVELIN_CONSOLE";
// Likewise for the answers given for questions asked without a terminal,
// --yes and --accept-content, so that the updater the self-update's stub
// starts in this one's place (with no options of its own) answers as asked.
inline constexpr char kYesChosenVariable[] = "RAVELIN_YES";
inline constexpr char kAcceptContentChosenVariable[] = "RAVELIN_ACCEPT_CONTENT";

// Takes the options that an updater which started this one chose
// (kConsoleChosenVariable and the others above, "1" for chosen) and sets
// those chosen now or then for the programs this one starts.
void KeepChosenOptions(FrontEndOptions& options);

// The front end of this run: the window when the environment names a
// display (`x11_display` from DISPLAY or `wayland_display` from
// WAYLAND_DISPLAY is not empty), unless --console was given; otherwise the
// console.
FrontEnd ChooseFrontEnd(const FrontEndOptions& options, std::string_view x11_display,
                        std::string_view wayland_display);

// The text of --help: the options, the command words, the environment and
// the setting that starts the game's programs. No line is wider than 80
// columns.
std::string FrontEndHelpText();

}  // namespace ravelin
