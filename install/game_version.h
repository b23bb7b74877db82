#pragma once

#include <string>

#include "core/app_context.h"

namespace ravelin {

// The game's executables, looked up in the current folder (the game's).
inline constexpr char kGameExecutable[] = "zarnoth.exe";
inline constexpr char kBetaClientExecutable[] = "elkhorn.exe";
inline constexpr char kToolsetExecutable[] = "cadmus.exe";
inline constexpr char kServerExecutable[] = "brennor.exe";
inline constexpr char kLoaderExecutable[] = "dunmore.exe";

// The base version text of an executable: "%d.%d%d" of the first three parts
// of its file version ("1.0.3.0" gives "1.03", "1.0.12.0" gives "1.012").
// `text` stays as it was when the file has no version resource or no fixed
// part.
void GetFileVersionText(const std::string& file, std::string& text);

// The "PrivateBuild" string of the executable's first listed translation,
// with one leading "0" removed. `text` stays as it was when the file, the
// translation list or the string is missing.
void GetPrivateBuild(const std::string& file, std::string& text);

// The installed game's version text: the base version and the private build
// with up to two leading zeros removed ("1.03.51"); for a server-only
// installation the server's private build alone. False when no private build
// was found; `text` then holds the base version (nothing for a server).
bool GetGameVersionText(AppContext& context, std::string& text);

// The same text for the game installed in `folder` instead of the current
// folder, read from its executables alone (no registry, no log), as the
// updater reads it there once installed; `server_only` as
// IsServerOnlyInstallIn gives it; empty `folder`: the current one. For
// the publisher's tools.
bool GetGameVersionTextIn(const std::string& folder, bool server_only, std::string& text);

// True when `folder` holds "data", the main executable ("elkhorn.exe" in a
// beta client installation), "chitin.key" and "dialog.tlk". A missing main
// executable is reported in a red debug line, unless `quiet`.
bool IsGameFolder(AppContext& context, const std::string& folder, bool quiet = false);

// The installation kinds, by the executables the current folder holds: a
// beta client has "elkhorn.exe" but no "zarnoth.exe"; a server-only
// installation has "brennor.exe" but neither "zarnoth.exe" nor "cadmus.exe".
bool IsBetaClientInstall();
bool IsServerOnlyInstall();
// The same for the game installed in `folder` (empty: the current one).
bool IsBetaClientInstallIn(const std::string& folder);
bool IsServerOnlyInstallIn(const std::string& folder);
// The platform counts as the NT line: write access is tested, not assumed.
bool IsNtKernel();

}  // namespace ravelin
