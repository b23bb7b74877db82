#pragma once

#include <string>

namespace ravelin {

// The patch host setting: the host name (or dotted address) of the patch
// servers, the HTTP and FTP host of the manifests and the patch version
// server, optionally written as "https://" and the name, which makes every
// HTTP request to the patch host one over HTTPS. The publisher's setting is
// built in; the environment variable RAVELIN_PATCH_HOST, when set and not
// empty, replaces it (private hosts and tests). Read on every call.

// The setting's host: the name or address without an "https://" before it.
// What the patch version server's query and the connection test's ping go
// to.
std::string PatchHostName();

// True when the setting begins with "https://".
bool PatchHostUsesHttps();

// The folder of the manifests on the patch host as the HTTP transfers take
// it: the host name followed by "/zarnoth", with "https://" before it when
// the setting has it.
std::string PatchHostBaseUrl();

// The same folder as a site of the web server, "http://" or "https://" as
// the setting says, and as a site of the FTP server ("ftp://" and the host
// name): the download sites of the updater's own pieces.
std::string PatchHostWebSite();
std::string PatchHostFtpSite();

// The address of the game's support web page, which the log shows after the
// failures of a game update that the player cannot mend by trying again.
// Built in, like the patch host's name.
std::string SupportPageAddress();

}  // namespace ravelin
