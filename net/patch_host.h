#pragma once

#include <string>

namespace ravelin {

// The host name (or dotted address) of the patch servers: the HTTP and FTP
// host of the manifests and the patch version server. The publisher's name is
// built in; the environment variable RAVELIN_PATCH_HOST, when set and not
// empty, replaces it (private hosts and tests). Read on every call.
std::string PatchHostName();

// The folder of the manifests on the patch host, without a scheme: the host
// name followed by "/zarnoth".
std::string PatchHostBaseUrl();

// The address of the game's support web page, which the log shows after the
// failures of a game update that the player cannot mend by trying again.
// Built in, like the patch host's name.
std::string SupportPageAddress();

}  // namespace ravelin
