#pragma once

#include <cstdint>
#include <string_view>

namespace ravelin {

// The line arithmetic of a log control for front ends that have none of
// their own: counts the lines appended and keeps a first visible line that a
// scroll moves and clamps to the text. Not thread-safe.
class PlainLogView {
 public:
  // Counts the line ends (CR LF, LF or a lone CR) in `text`.
  void Append(std::string_view text);
  void Scroll(int32_t lines);

  int32_t line_count() const { return line_count_; }
  int32_t first_visible_line() const { return first_visible_; }

 private:
  int32_t line_count_ = 0;
  int32_t first_visible_ = 0;
};

}  // namespace ravelin
