/*
 * Sorts the updater's arguments into front-end options and start-up words, picks console or
 * window, and builds the help text. One table, kOptions, serves both the parser and the help list,
 * so a new row is accepted and documented together. TakeFrontEndOptions sets flags from the
 * command line, and KeepChosenOptions merges in what an earlier updater left in the environment.
 * ChooseFrontEnd looks only at the flag it is given, so it sees an inherited console choice only
 * when called after that merge.
 */
#include "app/front_end_options.h"

#include <string_view>

#include "platform/environment.h"
#include "platform/process.h"

namespace ravelin {
namespace {

struct Option {
  std::string_view name;
  std::string_view short_name;  // empty: none
  bool FrontEndOptions::*flag;
  std::string_view help;
};

// The help lists the rows in this order. "-h" needs its place here because a single-dash word not
// found in the table is passed on to start-up.
constexpr Option kOptions[] = {
    {"--console", "", &FrontEndOptions::console, "run in this terminal instead of a window"},
    {"--yes", "", &FrontEndOptions::yes, "answer OK to questions asked without a terminal"},
    {"--accept-content", "", &FrontEndOptions::accept_content,
     "accept offers of optional content asked without a terminal"},
    {"--force-connection", "", &FrontEndOptions::force_connection,
     "assume a connection to the Internet (SHIFT held on Update)"},
    {"--debug", "", &FrontEndOptions::debug,
     "show debug lines and write logs/qkupdateLog.txt (CTRL held on Update)"},
    {"--help", "-h", &FrontEndOptions::help, "show this text"},
    {"--version", "", &FrontEndOptions::version, "show the updater's version"},
};

const Option* FindOption(std::string_view argument) {
  for (const Option& option : kOptions) {
    // Without the check for an empty short name, an empty argument would equal the first row's
    // empty short name and switch on --console.
    if (argument == option.name || (!option.short_name.empty() && argument == option.short_name))
      return &option;
  }
  return nullptr;
}

std::string Refusal(std::string_view what) {
  return "ravelin: " + std::string(what) + "\nTry \"ravelin --help\".\n";
}

constexpr size_t kHelpWidth = 80;
constexpr size_t kDescriptionColumn = 22;

// One entry of a help list: the label indented by two, the description from
// its own column, wrapped at word boundaries; a label too wide for its
// column gets a line of its own.
void AppendEntry(std::string& text, std::string_view label, std::string_view description) {
  std::string line = "  " + std::string(label);
  // At least two spaces must separate label and description. "--force-connection" has 18
  // characters, 2 + 18 + 2 = 22, and just fits; "RAVELIN_REGISTRY_DIR" has 20, which makes 24, and
  // gets its own line.
  if (line.size() + 2 > kDescriptionColumn) {
    text += line + "\n";
    line.clear();
  }
  size_t at = 0;
  while (at < description.size()) {
    size_t end = description.find(' ', at);
    if (end == std::string_view::npos) end = description.size();
    std::string_view word = description.substr(at, end - at);
    // The length alone tells whether the line holds description text yet: a label kept on it has
    // at most 20 characters with its indent, while a placed word reaches past column 22.
    bool first_word = line.size() <= kDescriptionColumn;
    // The 1 is the space before the word, and a line of exactly 80 characters is allowed. A first
    // word is not measured, so one longer than 80 - 22 = 58 characters would stick out rather than
    // be broken.
    if (!first_word && line.size() + 1 + word.size() > kHelpWidth) {
      text += line + "\n";
      line.clear();
      first_word = true;
    }
    if (first_word) {
      line.resize(kDescriptionColumn, ' ');
    } else {
      line += ' ';
    }
    line += word;
    at = end + 1;
  }
  text += line + "\n";
}

}  // namespace

FrontEnd ChooseFrontEnd(const FrontEndOptions& options, std::string_view x11_display,
                        std::string_view wayland_display) {
  if (options.console) return FrontEnd::kConsole;
  return x11_display.empty() && wayland_display.empty() ? FrontEnd::kConsole : FrontEnd::kWindow;
}

// A refusal does not end the loop. For "--console --yse --help" both console and help are set
// while the refusal names "--yse", so the caller has to look at the refusal itself.
SplitArguments TakeFrontEndOptions(const std::vector<std::string>& arguments) {
  SplitArguments split;
  for (const std::string& argument : arguments) {
    if (const Option* option = FindOption(argument)) {
      split.options.*option->flag = true;
    } else if (!argument.starts_with("--")) {
      split.rest.push_back(argument);
    } else if (split.refusal.empty()) {
      // Without "=" the name is the whole argument and the size test below fails. "--debug=1"
      // gives the known name "--debug" and is told that it takes no value; "--ping=5" gives an
      // unknown name and is quoted whole.
      std::string_view name = std::string_view(argument).substr(0, argument.find('='));
      split.refusal = name.size() < argument.size() && FindOption(name)
                          ? Refusal("option \"" + std::string(name) + "\" takes no value")
                          : Refusal("unknown option \"" + argument + "\"");
    }
  }
  return split;
}

std::string FrontEndHelpText() {
  std::string text =
      "Usage: ravelin [OPTION]... [WORD]...\n"
      "Keeps the installed game up to date: run it in the game's folder.\n"
      "\nOptions:\n";
  for (const Option& option : kOptions) {
    std::string label(option.name);
    if (!option.short_name.empty()) label = std::string(option.short_name) + ", " + label;
    AppendEntry(text, label, option.help);
  }

  text += "\nWords (any other word is ignored):\n";
  AppendEntry(text, "-auto", "update at once, then start the game");
  AppendEntry(text, "-launch", "start the game's launcher when the updater closes");
  AppendEntry(text, "success, failure1, failure2, failure3",
              "the result of a self-update, passed by the restart stub");
  AppendEntry(text, "-internal, -internaldmc",
              "as the program name: started by the game, which is started again after the "
              "update");

  text += "\nEnvironment:\n";
  AppendEntry(text, "RAVELIN_REGISTRY_DIR",
              "the folder of the registry hives (machine.reg, user.reg); when unset or empty, "
              "$XDG_CONFIG_HOME/ravelin, or ~/.config/ravelin when that is unset or empty too");
  AppendEntry(text, "RAVELIN_PATCH_HOST",
              "a patch host to use instead of the built-in one: a host name or a dotted "
              "address");
  AppendEntry(text, kConsoleChosenVariable,
              "\"1\": the console, as with --console (set by --console for the updater that "
              "the self-update starts in this one's place)");
  AppendEntry(text, std::string(kYesChosenVariable) + ", " + kAcceptContentChosenVariable,
              "\"1\": as with --yes and --accept-content, which set them likewise");
  AppendEntry(text, "XDG_RUNTIME_DIR",
              "the folder of the lock files that stand for the mutexes shared with the game "
              "and its toolset; when unset or empty, /tmp/ravelin-UID (UID: the user's "
              "number), made when missing and used only when it is a folder of this user "
              "closed to everyone else (otherwise no mutex is held)");

  // Text added directly does not pass through AppendEntry, so its own line breaks must keep it
  // within 80 columns.
  text +=
      "\nSettings, in the registry hive machine.reg under the key\n"
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrik\\XQ\\Tarsis\\Ravelin (a beta client's:\n"
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrik\\XQ\\BETAClient\\Ravelin):\n";
  AppendEntry(text, "\"Game Runner\"",
              "the command that starts the game's Windows programs (the game, its loader and "
              "its launcher): words separated by spaces, the first looked up in the search "
              "path; " +
                  std::string(kDefaultGameRunner) + " when missing or empty");

  text +=
      "\nThe console is used when there is no display. Its exit status is 0 when the\n"
      "game is up to date or was patched, 1 otherwise; 2 when an option is refused.\n";
  return text;
}

void KeepChosenOptions(FrontEndOptions& options) {
  struct Kept {
    bool FrontEndOptions::*flag;
    const char* variable;
  };
  // Options not listed here, such as debug, hold for this process alone.
  constexpr Kept kKept[] = {{&FrontEndOptions::console, kConsoleChosenVariable},
                            {&FrontEndOptions::yes, kYesChosenVariable},
                            {&FrontEndOptions::accept_content, kAcceptContentChosenVariable}};
  for (const Kept& kept : kKept) {
    // Only "1" counts; "0" or "yes" changes nothing, and a variable can switch an option on but
    // not off. Reading comes before writing, so an inherited choice is passed on as well.
    if (EnvironmentValue(kept.variable) == "1") options.*kept.flag = true;
    if (options.*kept.flag) SetEnvironmentValue(kept.variable, "1");
  }
}

}  // namespace ravelin
