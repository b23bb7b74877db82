#pragma once

#include <string>
#include <string_view>

namespace ravelin::test_support {

// Whole files for tests and fixtures. Both throw std::runtime_error naming
// the path and the system's reason when the file cannot be read or written,
// so that a test fails where the fault is rather than on an empty string
// later.

// The bytes of the file `path`.
std::string ReadWholeFile(const std::string& path);

// Writes `contents` to the file `path`, replacing what was there, and makes
// the folders it needs.
void WriteWholeFile(const std::string& path, std::string_view contents);

}  // namespace ravelin::test_support
