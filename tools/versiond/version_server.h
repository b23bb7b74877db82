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

// The served folder as it is found when the first request answered through
// it needs it: the path is opened then, once, so that a publisher may swap
// the whole folder (a link to the current release, say) and every request
// that arrives afterwards sees the new one. Make one for the requests that
// have arrived, answer them, and let it go: a view kept for later requests
// would serve a folder that may have been swapped since. One thread at a
// time.
class FolderView {
 public:
  explicit FolderView(std::string path);
  ~FolderView();
  FolderView(const FolderView&) = delete;
  FolderView& operator=(const FolderView&) = delete;

  // The folder's descriptor, opened on the first call; -1 when it could not
  // be opened, with failure() saying why.
  int Open();
  // "PATH: the system's reason", once Open() has failed.
  const std::string& failure() const { return failure_; }

 private:
  std::string path_;
  bool opened_ = false;
  int fd_ = -1;
  std::string failure_;
};

// Answers one request datagram from the files of `folder`. The file is read
// afresh on each call, so a publisher may replace it at any time (best by
// renaming a finished file over it). Only a regular file directly in
// `folder` is read; a symbolic link is followed only while it stays inside
// the folder (a relative link to a file beside it), and never at all where
// the system cannot confine the lookup. The first form opens the folder
// afresh too and is safe to call from any thread; the second takes the
// folder as `folder` found it, for requests that arrived before the view
// was made.
Answer AnswerRequest(const std::string& folder, std::string_view request);
Answer AnswerRequest(FolderView& folder, std::string_view request);

// `bytes` as text that is safe to print in a log line: printable ASCII other
// than '"' and '\' stays, every other byte becomes \xNN; after `limit` bytes
// the rest is left out and "..." follows.
std::string PrintableText(std::string_view bytes, size_t limit = 64);

}  // namespace ravelin::versiond
