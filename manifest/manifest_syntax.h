#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravelin {

// The text syntax of the patch host's manifests: lines of a key, "=" and a
// value, such as "latestgameversion = 1.04", ended by "\n". Callers
// lower-case the whole text and their keys (LowerCaseManifest), so keys and
// values count without case and values come back in lower case. A key is
// found as a plain substring anywhere in the text: the order of lines does
// not matter, lines without a known key are ignored, and a key that also
// occurs inside an earlier line counts there. Manifest authors keep their
// keys unique as substrings. These functions only read text and never fail.

// Sets `output` to the value of the line that holds the first occurrence of
// `key`: what follows the line's first "=" (the whole line when it has
// none), with white space (a "\r" before the "\n" among it) trimmed at both
// ends. Empty when the key does not occur, or when no "\n" follows it.
void GetManifestValue(std::string_view text, std::string_view key, std::string& output);

// Appends to `values` the trimmed value after the first "=" of every line
// that holds `key`, in text order. A line without "=", and a last line
// without a "\n" after the key, add nothing.
void GetManifestValues(std::string_view text, std::string_view key,
                       std::vector<std::string>& values);

// The text with the ASCII letters in lower case; other bytes stay.
std::string LowerCaseManifest(std::string_view text);

// The text without white space (space, tab, "\r", "\n", "\v", "\f") at
// either end.
std::string_view TrimWhiteSpace(std::string_view text);

}  // namespace ravelin
