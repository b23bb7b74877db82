#pragma once

#include <string>

#include "resources/version_info_writer.h"

namespace ravelin::test_support {

// A small but well-formed 32-bit Windows executable (PE) whose only section
// holds a resource tree with one version resource (type 16, name 1,
// language 0x0409) made from `contents`. It runs nothing; the updater only
// reads its version.
std::string MakeVersionedExecutable(const VersionInfoContents& contents);

// The same executable with an empty resource tree.
std::string MakeExecutableWithoutVersion();

// The contents of a game executable at `version` ("1.0.3.0" as {1, 0, 3, 0})
// with the private build `private_build` (none when empty), in the US English
// string table the game's executables use.
VersionInfoContents GameVersionInfo(std::array<uint16_t, 4> version,
                                    const std::string& private_build);

}  // namespace ravelin::test_support
