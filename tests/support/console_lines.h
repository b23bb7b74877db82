#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace ravelin::test_support {

// One line of the console's log as a terminal shows it: its colour escape
// ("31" red, "32" green, "33" a debug line, empty for white or when the
// output was no terminal) and its text.
struct ConsoleLine {
  std::string colour;
  std::string text;
  bool operator==(const ConsoleLine&) const = default;
};

using ConsoleLines = std::vector<ConsoleLine>;

// Shows a line as White("..."), Red("..."), Green("...") or Debug("...").
void PrintTo(const ConsoleLine& line, std::ostream* out);

inline ConsoleLine White(const std::string& text) { return {"", text}; }
inline ConsoleLine Red(const std::string& text) { return {"31", text}; }
inline ConsoleLine Green(const std::string& text) { return {"32", text}; }
inline ConsoleLine Debug(const std::string& text) { return {"33", text}; }

// The parts, one after the other.
ConsoleLines Join(std::initializer_list<ConsoleLines> parts);

// One line of the console's output, "\x1b[<colour>m<text>\x1b[0m" or
// "<text>", taken apart.
ConsoleLine SplitColour(const std::string& output_line);

}  // namespace ravelin::test_support
