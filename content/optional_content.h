#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/app_context.h"

namespace ravelin {

// Unpacks an archive: unzip's argument vector in, its exit status out, as
// RunUnzip (patch/run_unzip.h) takes and gives them. The update run hands
// RunUnzip in.
using ArchiveExtractor =
    std::function<int(AppContext& context, const std::vector<std::string>& arguments)>;

// Offers the optional packages that the patch host lists for the game's
// edition and `language_name` (as GetLanguageName gives it, "English") and
// installs what the player accepts.
//
// The manifest "xq_<edition>_<language>_optional_content.txt" (in lower
// case) comes from the patch version server when it answers within 2 s,
// over HTTP otherwise (content/content_manifest.h). Each package is offered
// through UserInterface::ShowOffer unless the player declined it earlier with
// the never-notify box ticked (the value named after its key file in the
// settings' "OptionalFiles" key holds its MD5 of then) or its key file
// already has the manifest's MD5 in its target folder; a key file named in
// the record of unfinished extractions (kUnfinishedContentRecord) counts as
// neither and is offered again. A ticked box records the package as
// declined, whatever the answer. "Go To Web Page" opens the package's page
// when it is an http or https address and counts as "No Thanks". "Get It
// Now" fetches "<key file less its last four characters>.md5" and, when it
// holds a checksum of 32 hexadecimal digits, downloads the ".zip" of that
// name into "temp" against it and unpacks it with `extract` into the game
// folder, folders kept; a document package ("txt", "htm") is then opened
// when it lies in the game's "docs" folder, any other is told in a green
// line. A key file that would lie outside the game folder (by its name or
// by a link on the way) is refused in a red line and never offered.
//
// False when the manifest could not be had, when the checksum file of an
// accepted package could not be had (the packages after it are not offered
// in this run) or when the registry has no installation path; true
// otherwise. Update worker only.
bool CheckOptionalContent(AppContext& context, const std::string& language_name,
                          const ArchiveExtractor& extract);

}  // namespace ravelin
