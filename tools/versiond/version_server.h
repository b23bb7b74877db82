#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravelin::versiond {

// The patch version server's side of the one-datagram manifest query.
//
// A request is "KXUS" followed by a manifest name; the answer is "KXSU"
// followed by the bytes of the file "xq_" + lower-case(name) + ".txt" in the
// served folder, the same file the HTTP host serves, so that one folder feeds
// both. Requests that cannot be answered get no datagram at all, which the
// updater treats as "ask over HTTP instead".

inline constexpr int kDefaultPort = 5121;

// The largest UDP payload that IPv4 carries (65535 less the IP and UDP
// headers), and so the largest manifest that fits behind the reply's magic.
inline constexpr size_t kMaxReplyBytes = 65507;
inline constexpr size_t kMaxManifestBytes = kMaxReplyBytes - 4;

// The longest name whose file name ("xq_" + name + ".txt") a file system
// takes.
inline constexpr size_t kMaxNameBytes = 255 - 7;

// True for a name the server looks up: 1 to kMaxNameBytes ASCII letters,
// digits, "_" and "-". Nothing else can reach a file, so no name can point
// outside the served folder.
bool IsManifestName(std::string_view name);

// "xq_" + the name in lower case + ".txt", for a name that IsManifestName
// accepts.
std::string ManifestFileName(std::string_view name);

struct Answer {
  bool send = false;       // false: the request gets no datagram
  std::string datagram;    // the reply, when `send`
  bool has_magic = false;  // the datagram starts with the request's magic
  std::string name;        // the requested name, as printable text
  std::string outcome;     // one line for the server's log, without its line end
};

// Answers one request datagram from the files of `folder`. The file is read
// afresh on each call, so a publisher may replace it at any time (best by
// renaming a finished file over it). Only a regular file directly in
// `folder` is read; a symbolic link is followed only while it stays inside
// the folder (a relative link to a file beside it), and never at all where
// the system cannot confine the lookup. Safe to call from any thread.
Answer AnswerRequest(const std::string& folder, std::string_view request);

// `bytes` as text that is safe to print in a log line: printable ASCII other
// than '"' and '\' stays, every other byte becomes \xNN; after `limit` bytes
// the rest is left out and "..." follows.
std::string PrintableText(std::string_view bytes, size_t limit = 64);

}  // namespace ravelin::versiond
