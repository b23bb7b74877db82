#pragma once

#include <string_view>

namespace ravelin {

// The patch version server's protocol on UDP: a request is kRequestMagic
// followed by a manifest name, the answer kReplyMagic followed by the
// manifest's text. Shared by the updater's query and the publisher's server.
inline constexpr std::string_view kRequestMagic = "KXUS";
inline constexpr std::string_view kReplyMagic = "KXSU";
inline constexpr int kPatchVersionServerPort = 5121;

}  // namespace ravelin
