#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "core/user_interface.h"
#include "platform/updater_files.h"

namespace ravelin {

// One of the main window's configurable links, as the configuration file
// describes it. The texts are the file's bytes; the window shows the caption
// in the display code page and opens the address only when it is an http or
// https one.
struct DynamicLink {
  std::string text;  // the caption
  std::string url;   // the address opened on a click, as written in the file
  // The top-left corner in the window's client pixels.
  int left = 0;
  int top = 0;
  Colour text_colour = 0xFEFEFE;
  // 0xFFFFFF is a transparent background.
  Colour background_colour = 0xFFFFFF;

  bool operator==(const DynamicLink&) const = default;
};

// The most of the configuration file that is read; a longer file is taken
// as unreadable.
inline constexpr size_t kMaxUpdaterConfigSize = 1024 * 1024;

// The links that the configuration file's text `file_text` describes, in
// order: link 0, 1, 2, ... up to the first one that lacks a caption, an
// address, a left or a top. The text is read as lines ending at "\n", a "\r"
// before the "\n" dropped.
//
// The rules, odd ones included, for link N with the key "link" + N in
// decimal:
// - A line holding both "[" and "]" starts a section named by the whole
//   line. The sections "[Text]", "[URL]", "[Left]", "[Top]", "[Color]" and
//   "[BGColor]" give the link's values; a name matches in any letter case
//   but with nothing around it (" [Text]" is no section of them). Lines
//   before the first header belong to no section.
// - A line of one of those sections that holds the key anywhere and an "="
//   anywhere gives the value: what follows its first "=", white space
//   trimmed at both ends. So a line of "link10" also gives link 1's value.
//   The last such line of the section wins, even when its value is empty.
// - Left and top are decimal numbers read as the C library's atoi reads
//   them (0 when the text does not start with one). A colour of fewer than
//   two commas is replaced by the default: "255,255,255" for the text,
//   "-1,-1,-1" for the background; the colour is then ConfigColour's.
std::vector<DynamicLink> ParseUpdaterConfig(std::string_view file_text);

// A colour text "r,g,b": each component is the number at the start of its
// part (after the text's start, the first and the second comma), read as
// atoi reads one (leading blanks and a sign allowed, 0 without digits),
// clamped to -1..254 and cut to its low 8 bits (so -1 is 255); the colour is
// r + 256 g + 65536 b. A missing part reads as 0.
Colour ConfigColour(std::string_view text);

// The configuration file's links, when the window is to build them again.
// Nothing when no refresh is pending; otherwise the pending flag is cleared,
// the debug line "Creating New Dynamic Links" is written and the file at
// `path` (a path the updater spells, relative to the current folder) is
// read: nothing when it is missing, unreadable or longer than
// kMaxUpdaterConfigSize, or when it names no complete link (the window then
// keeps the links it has); else the links to build, in order, their
// captions in the context's display code page. Called on the thread that
// owns the window.
std::optional<std::vector<DynamicLink>> LinksToRefresh(
    AppContext& context, const std::string& path = kUpdaterConfigFile);

}  // namespace ravelin
