#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"

namespace ravelin {

// The game manifest, "xq_<edition>_<language>.txt" on the patch host: the
// newest game version for an edition and language, and the download sites
// of its patches. From it and the installed version the updater names the
// patch archive that leads to the newest version.

// What HttpGetLatestGameInfo found out.
struct GameInfo {
  std::string newest_version;      // dotted, lower case; empty when the manifest lacks it
  std::string patch_archive_name;  // "xq_pc_english_from103_to104.zip"
  std::string archive_checksum;    // the archive's MD5 text, when it was fetched
  std::vector<std::string> sites;  // appended to, in the manifest's order
};

// The edition of the installation: "pc" for the plain game or a dedicated
// server; otherwise "x" followed by the numbers of the expansion key files
// ("xp1.key" ... "xp4.key") in the game folder, which is the current one, in
// ascending order, such as "x13". The folder is looked at on the first call
// only; later calls reuse what it found (context.install.edition_mask).
std::string GetEditionTag(AppContext& context);

// The same tag for the game installed in `folder`, looked at afresh on each
// call; `server_only` as for a dedicated-server installation ("pc"). For the
// publisher's tools.
std::string EditionTagOfFolder(const std::string& folder, bool server_only);

// The manifest's file name on the patch host, and its name for the patch
// version server.
std::string GameManifestFileName(std::string_view edition_tag, std::string_view language);
std::string GameManifestRequestName(std::string_view edition_tag, std::string_view language);

// A version text with every "." removed: "1.03" gives "103".
std::string VersionDigits(std::string_view version);

// Version digits read as a decimal number, as the C library's atoi reads
// them (leading blanks, a sign, the digits up to the first other
// character), but held at the limits of 64 bits instead of overflowing.
// Text without digits reads as 0.
int64_t VersionNumber(std::string_view digits);

// The archive that patches the edition and language from the installed
// version digits to the newest ones: "xq_<edition>_<language>_from<installed>
// _to<newest>.zip"; the pieces are used as they are. Its checksum file has
// ".md5" in place of the last four characters.
std::string PatchArchiveName(std::string_view edition_tag, std::string_view language,
                             std::string_view installed_digits, std::string_view newest_digits);
std::string ChecksumFileName(std::string_view archive_name);

// Compares the leading digits of two four-digit versions: 1 when the
// newest is lower, 2 when it is higher in its first or second digit, 0 when
// those are equal, or when the newest digits hold a ".", either text is not
// four characters long, or the installation is the beta client.
int CompareVersionHeads(bool beta_client_install, std::string_view installed_digits,
                        std::string_view newest_digits);

// Gets the game manifest for `language` (the installation's language word,
// or "server"): from the patch version server when it answers within 30
// polls, over HTTP otherwise. Sets info.newest_version and
// info.patch_archive_name and appends the sites. When the installed version
// is below the newest one and the versions' heads are equal, it also
// fetches the archive's checksum file over HTTP into info.archive_checksum.
// True when the manifest and, where it was fetched, the checksum came;
// false after an HTTP failure, which is written in red. Update worker only.
bool HttpGetLatestGameInfo(AppContext& context, std::string_view language,
                           std::string_view installed_version, GameInfo& info);

}  // namespace ravelin
