/*
 * Decides whether a fetched manifest may be used and remembers how recent it was. TakeManifest
 * reads the time recorded for the name, has JudgeManifest check the text and take the signature
 * line off, and records a later time only after acceptance. The record in the registry is what
 * carries the protection against replay from one run to the next.
 */
#include "manifest/manifest_signature.h"

#include <charconv>

#include "checksum/publisher_signature.h"
#include "core/event_log.h"
#include "install/registry_access.h"

namespace ravelin {

ManifestVerdict JudgeManifest(std::string& text, std::string_view manifest_file_name,
                              const std::vector<Ed25519PublicKey>& keys, int64_t newest_accepted) {
  ManifestVerdict verdict;
  if (!keys.empty()) {
    // Has to come before the stripping below, which removes the line that is checked here.
    const ManifestSignature signature = CheckManifestSignature(text, manifest_file_name, keys);
    if (signature.check != SignatureCheck::kValid) {
      verdict.refusal = SignatureCheckReason(signature.check);
    } else if (signature.time < newest_accepted) {
      verdict.refusal = kManifestReplayed;
    } else {
      verdict.time = signature.time;
    }
  }
  text = std::string(StripManifestSignature(text));
  return verdict;
}

std::string ManifestTimesKey(const AppContext& context) {
  return SettingsKey(context) + "\\Manifests";
}

int64_t NewestAcceptedManifestTime(AppContext& context, std::string_view manifest_file_name) {
  std::string recorded;
  if (!ReadRegString(context, ManifestTimesKey(context), manifest_file_name, recorded)) return 0;
  int64_t time = 0;
  const char* end = recorded.data() + recorded.size();
  auto [at, error] = std::from_chars(recorded.data(), end, time);
  // The whole value has to be a number: "12x" stops before the end and counts as no record, as do
  // an empty text and "-5".
  if (error != std::errc() || at != end || time < 0) return 0;
  return time;
}

bool TakeManifest(AppContext& context, std::string_view manifest_file_name, ManifestSource source,
                  std::string& text) {
  if (context.publisher_keys.empty()) {
    // Called only to strip the line; without keys there is no refusal to look at.
    JudgeManifest(text, manifest_file_name, context.publisher_keys, 0);
    return true;
  }
  const int64_t newest = NewestAcceptedManifestTime(context, manifest_file_name);
  const ManifestVerdict verdict =
      JudgeManifest(text, manifest_file_name, context.publisher_keys, newest);
  if (!verdict.refusal.empty()) {
    WriteLog(context,
             "Refused the manifest " + std::string(manifest_file_name) + " from " +
                 (source == ManifestSource::kVersionServer ? "the patch version server"
                                                           : "the patch host") +
                 ": ",
             verdict.refusal, false, kRed);
    return false;
  }
  // A settings key that cannot be written leaves the record where it was:
  // an older manifest is then refused from the time recorded before, and
  // the registry has said why it failed.
  if (verdict.time > newest && !WriteRegString(context, ManifestTimesKey(context),
                                               manifest_file_name, std::to_string(verdict.time))) {
    WriteDebugLog(context, "The publication time of the manifest was not recorded: ",
                  std::string(manifest_file_name));
  }
  return true;
}

}  // namespace ravelin
