/*
 * Works out which patch leads from the installed game to the newest one. HttpGetLatestGameInfo
 * drives the rest: edition tag and language give the manifest's name, the text comes from the
 * version server or else over HTTP, and its values are read only after TakeManifest has accepted
 * it. The versions then name the archive and decide whether its checksum file is fetched too. The
 * edition mask is kept in the context between calls, while the naming and version helpers keep no
 * state.
 */
#include "manifest/game_manifest.h"

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "manifest/manifest_signature.h"
#include "manifest/manifest_syntax.h"
#include "net/http_transfer.h"
#include "net/patch_host.h"
#include "net/version_query.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ravelin {
namespace {

// The expansion key files and their bits, in the order of the tag's digits.
constexpr struct {
  const char* file;
  int bit;
  char digit;
} kExpansionKeys[] = {
    {"xp1.key", 1, '1'},
    {"xp2.key", 2, '2'},
    {"xp3.key", 4, '3'},
    {"xp4.key", 8, '4'},
};

// The bits of the expansion key files in `folder` (empty: the current one).
int ExpansionMaskOf(const std::string& folder) {
  int mask = 0;
  for (const auto& key : kExpansionKeys) {
    if (PathExists(HostPath(folder.empty() ? key.file : folder + "/" + key.file))) mask |= key.bit;
  }
  return mask;
}

// Walks the table rather than the folder, so the digits come out in ascending order: mask 5 holds
// bits 1 and 4 and gives "x13".
std::string EditionTagOfMask(int mask) {
  if (mask == 0) return "pc";
  std::string tag = "x";
  for (const auto& key : kExpansionKeys) {
    if (mask & key.bit) tag += key.digit;
  }
  return tag;
}

}  // namespace

std::string GetEditionTag(AppContext& context) {
  if (context.install.ServerOnlyInstall) return "pc";
  // A reference, so that the mask found below is stored in the context. Negative means not looked
  // at yet; 0 is a real result, no key files, and is not looked up again.
  int& mask = context.install.edition_mask;
  if (mask < 0) mask = ExpansionMaskOf("");
  return EditionTagOfMask(mask);
}

std::string EditionTagOfFolder(const std::string& folder, bool server_only) {
  if (server_only) return "pc";
  return EditionTagOfMask(ExpansionMaskOf(folder));
}

std::string GameManifestFileName(std::string_view edition_tag, std::string_view language) {
  // The whole name is lower-cased, prefix and language included, because the signature is judged
  // against the lower-case name.
  return LowerCaseManifest("XQ_" + std::string(edition_tag) + "_" + std::string(language) + ".txt");
}

std::string GameManifestRequestName(std::string_view edition_tag, std::string_view language) {
  return std::string(edition_tag) + "_" + std::string(language);
}

std::string VersionDigits(std::string_view version) {
  std::string digits;
  for (char c : version) {
    if (c != '.') digits += c;
  }
  return digits;
}

int64_t VersionNumber(std::string_view digits) { return LeadingDecimalNumber(digits); }

std::string PatchArchiveName(std::string_view edition_tag, std::string_view language,
                             std::string_view installed_digits, std::string_view newest_digits) {
  std::string name = "xq_";
  name += edition_tag;
  name += '_';
  name += language;
  name += "_from";
  name += installed_digits;
  name += "_to";
  name += newest_digits;
  name += ".zip";
  return name;
}

std::string ChecksumFileName(std::string_view archive_name) {
  // A name shorter than four characters keeps nothing and gives just ".md5"; without the test the
  // unsigned subtraction would wrap around.
  const size_t kept = archive_name.size() >= 4 ? archive_name.size() - 4 : 0;
  return std::string(archive_name.substr(0, kept)) + ".md5";
}

int CompareVersionHeads(bool beta_client_install, std::string_view installed_digits,
                        std::string_view newest_digits) {
  if (newest_digits.find('.') != std::string_view::npos || installed_digits.size() != 4 ||
      newest_digits.size() != 4 || beta_client_install) {
    return 0;
  }
  // The first difference decides, so the first digit outweighs the second: 1031 against 1100 ties
  // on '1', then '1' is above '0' and gives 2.
  for (size_t i = 0; i < 2; ++i) {
    if (newest_digits[i] < installed_digits[i]) return 1;
    if (newest_digits[i] > installed_digits[i]) return 2;
  }
  return 0;
}

bool HttpGetLatestGameInfo(AppContext& context, std::string_view language,
                           std::string_view installed_version, GameInfo& info) {
  const std::string tag = GetEditionTag(context);
  const std::string manifest_file = GameManifestFileName(tag, language);
  WriteLog(context, LoadMessage(context, kMsgRetrievingGamePatchInfo), "", false, kWhite);

  std::string text;
  // An answer that the publisher did not sign counts as no answer.
  if (AskPatchVersionServer(context, kGameInfoRequest, GameManifestRequestName(tag, language),
                            kManifestPolls, text) &&
      TakeManifest(context, manifest_file, ManifestSource::kVersionServer, text)) {
    WriteDebugLog(context, "Using Version Info from Patch Version Server");
  } else {
    WriteDebugLog(context, "No Response from Patch Version Server. Doing an HTTP get.");
    // A refused answer may still be in the text and must not mix with the HTTP one.
    text.clear();
    const std::string error = HttpGetFileContents(context, PatchHostBaseUrl(), manifest_file, text);
    if (!error.empty()) {
      WriteLog(context, error, "", false, kRed);
      return false;
    }
    if (!TakeManifest(context, manifest_file, ManifestSource::kHttp, text)) return false;
  }
  // Lower-casing has to wait until here, since the signature covers the exact bytes. The keys
  // looked up below are lower case.
  text = LowerCaseManifest(text);
  GetManifestValue(text, "latestgameversion", info.newest_version);
  GetManifestValues(text, "site", info.sites);

  const std::string installed_digits = VersionDigits(installed_version);
  const std::string newest_digits = VersionDigits(info.newest_version);
  info.patch_archive_name = PatchArchiveName(tag, language, installed_digits, newest_digits);
  // A manifest without a newest version gives empty digits, which read as 0, so an installed 1.03
  // ends here successfully with no checksum.
  if (VersionNumber(installed_digits) >= VersionNumber(newest_digits)) return true;
  if (CompareVersionHeads(context.install.BetaClientInstall, installed_digits, newest_digits) !=
      0) {
    return true;
  }

  std::string checksum;
  const std::string error = HttpGetFileContents(
      context, PatchHostBaseUrl(), ChecksumFileName(info.patch_archive_name), checksum);
  if (!error.empty()) {
    WriteLog(context, error, "", false, kRed);
    return false;
  }
  info.archive_checksum = TrimWhiteSpace(LowerCaseManifest(checksum));
  return true;
}

}  // namespace ravelin
