#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "platform/ed25519.h"

namespace ravelin {

// The publisher's signature of a manifest: its last line,
// "ravelin-signature <time> <signature>", covers the manifest's file name on
// the patch host, the publication time and every byte before the line. The
// readers of the manifests never see the line; an updater with the
// publisher's keys (context.publisher_keys) takes a manifest only when the
// line is there, matches one of the keys, and is not older than the newest
// manifest of that name this updater has accepted before, so that an old
// manifest cannot be replayed. An updater without keys ignores the line.

// How a manifest text fares: `refusal` is empty when it is taken, and
// otherwise says why not ("no signature", "signature does not match", ...).
// `time` is the publication time of a valid signature, 0 otherwise.
struct ManifestVerdict {
  std::string refusal;
  int64_t time = 0;
  bool operator==(const ManifestVerdict&) const = default;
};

// The reason for a manifest older than the one accepted before.
inline constexpr char kManifestReplayed[] = "older than the manifest accepted before";

// Takes the signature line off `text`, whatever follows: `text` becomes
// exactly what the line covers (a text without the line stays as it is).
// With `keys`, judges the signature of `manifest_file_name` (lower case, as
// on the host) against them and against `newest_accepted`, the publication
// time of the newest manifest of that name accepted before (0: none); an
// equal time is taken. Without keys the verdict is always to take it. Pure.
ManifestVerdict JudgeManifest(std::string& text, std::string_view manifest_file_name,
                              const std::vector<Ed25519PublicKey>& keys, int64_t newest_accepted);

// Where the text came from, for the line that refuses it.
enum class ManifestSource { kVersionServer, kHttp };

// The whole step for the readers: strips the signature line off `text` and,
// with the context's keys, judges the manifest against the newest time
// recorded for its name in the updater's settings in the registry. Taken:
// the time is recorded (a later publication time only) and true. Refused: a
// red line "Refused the manifest <name> from <source>: <reason>" and false;
// nothing is recorded. Update worker only.
bool TakeManifest(AppContext& context, std::string_view manifest_file_name, ManifestSource source,
                  std::string& text);

// The registry key under which the accepted publication times are kept, one
// decimal text value per manifest file name: the updater's settings key
// with "\Manifests" added.
std::string ManifestTimesKey(const AppContext& context);

// The newest publication time recorded for the name; 0 when none is (or the
// record cannot be read, or is no number).
int64_t NewestAcceptedManifestTime(AppContext& context, std::string_view manifest_file_name);

}  // namespace ravelin
