#include "tests/support/console_lines.h"

namespace ravelin::test_support {

void PrintTo(const ConsoleLine& line, std::ostream* out) {
  const char* name = line.colour == "31"   ? "Red"
                     : line.colour == "32" ? "Green"
                     : line.colour == "33" ? "Debug"
                     : line.colour.empty() ? "White"
                                           : "Colour";
  *out << name << "(\"" << line.text << "\")";
}

ConsoleLines Join(std::initializer_list<ConsoleLines> parts) {
  ConsoleLines joined;
  for (const ConsoleLines& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

ConsoleLine SplitColour(const std::string& output_line) {
  ConsoleLine line{"", output_line};
  if (output_line.starts_with("\x1b[") && output_line.ends_with("\x1b[0m")) {
    size_t m = output_line.find('m');
    line.colour = output_line.substr(2, m - 2);
    line.text = output_line.substr(m + 1, output_line.size() - m - 1 - 4);
  }
  return line;
}

}  // namespace ravelin::test_support
