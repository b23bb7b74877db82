/*
 * Separates the front ends' own options from the words that start-up reads, with one table behind
 * both the parsing and the help text. Parsing compares each argument with the table's names, sets
 * the flag of a match and passes everything else on in its old order. The help text prints the
 * same rows, so an option added to the table is both recognised and listed.
 */
#include "core/front_end_options.h"

#include <string_view>

namespace ravelin {
namespace {

struct Option {
  std::string_view name;
  // A pointer to member, so that a row can name its flag before there is an options object to set
  // it in.
  bool FrontEndOptions::*flag;
  std::string_view help;
};

constexpr Option kOptions[] = {
    {"--console", &FrontEndOptions::console, "run in this terminal instead of a window"},
    {"--yes", &FrontEndOptions::yes, "answer OK to questions asked without a terminal"},
    {"--accept-content", &FrontEndOptions::accept_content,
     "accept offers of optional content asked without a terminal"},
    {"--force-connection", &FrontEndOptions::force_connection,
     "assume a connection to the Internet (SHIFT held on Update)"},
    {"--debug", &FrontEndOptions::debug,
     "show debug lines and write logs/qkupdateLog.txt (CTRL held on Update)"},
    {"--help", &FrontEndOptions::help, "show this text"},
    {"--version", &FrontEndOptions::version, "show the updater's version"},
};

}  // namespace

SplitArguments TakeFrontEndOptions(const std::vector<std::string>& arguments) {
  SplitArguments split;
  for (const std::string& argument : arguments) {
    bool taken = false;
    for (const Option& option : kOptions) {
      if (argument == option.name) {
        // Repeating an option sets true again, and every copy is kept out of `rest`.
        split.options.*option.flag = true;
        taken = true;
      }
    }
    if (!taken) split.rest.push_back(argument);
  }
  return split;
}

std::string FrontEndHelpText() {
  std::string text =
      "Usage: ravelin [OPTION]... [WORD]...\n"
      "Keeps the installed game up to date: run it in the game's folder.\n\nOptions:\n";
  for (const Option& option : kOptions) {
    std::string name(option.name);
    // Two blanks and a name padded to 20 put the help in column 22: "--force-connection" has 18
    // characters and gets 2 blanks. A name may not be longer than 20, because the subtraction is
    // unsigned and would wrap to a huge count.
    text += "  " + name + std::string(20 - name.size(), ' ') + std::string(option.help) + "\n";
  }
  text +=
      "\nWords:\n"
      "  -auto               update at once, then start the game\n"
      "  -launch             start the game's launcher when the updater closes\n"
      "  success, failure1, failure2, failure3\n"
      "                      the result of a self-update, passed by the restart stub\n"
      "  -internal, -internaldmc\n"
      "                      as the program name: started by the game, which is\n"
      "                      started again after the update\n"
      "\nThe console is used when there is no display. Its exit status is 0 when the\n"
      "game is up to date or was patched, 1 otherwise.\n";
  return text;
}

}  // namespace ravelin
