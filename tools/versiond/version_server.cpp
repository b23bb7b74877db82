/*
 * Turns one request datagram into an Answer: the reply to send, or the reason for sending none.
 * The checks run from cheap to costly: first the magic, then the name, then the folder, the file's
 * type and size, and last its contents. The first check that fails fills in the outcome for the
 * log and returns with `send` still false. A FolderView carries the opened folder from one request
 * to the next, so a batch of requests looks its files up in the same folder.
 */
#include "tools/versiond/version_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include "net/version_protocol.h"
#include "platform/ascii.h"
#include "platform/file_descriptor_posix.h"

namespace ravelin::versiond {
namespace {

// Either fd is a descriptor that the caller has to close, or it is -1 and failure is set.
struct OpenResult {
  int fd = -1;
  std::string failure;  // why the file could not be opened, when fd < 0
};

// Opens `name` inside the folder `folder_fd` for reading. Where the system
// can confine a lookup to a folder, a link may lead to another file of the
// folder; elsewhere links are refused outright. O_NONBLOCK keeps a FIFO
// planted in the folder from stalling the server in open().
OpenResult OpenInFolder(int folder_fd, const std::string& name) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  OpenResult result;
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
  open_how how{};
  how.flags = kFlags;
  // RESOLVE_BENEATH also refuses absolute links, even one that leads back into the folder; a
  // publisher's links must be relative.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, folder_fd, name.c_str(), &how, sizeof how);
  if (fd >= 0) {
    result.fd = static_cast<int>(fd);
    return result;
  }
  if (errno == EXDEV) {
    result.failure = name + ": leads outside the served folder";
    return result;
  }
  // ENOSYS comes from a kernel without openat2(), EPERM typically from a sandbox that filters
  // system calls. Just these two go on to the plain openat() below; another error is final.
  if (errno != ENOSYS && errno != EPERM) {
    result.failure = name + ": " + std::strerror(errno);
    return result;
  }
#endif
  // O_NOFOLLOW guards the last path component alone. That is enough because a manifest's file name
  // contains no "/".
  result.fd = openat(folder_fd, name.c_str(), kFlags | O_NOFOLLOW);
  if (result.fd >= 0) return result;
  result.failure = name + ": " + (errno == ELOOP ? "a symbolic link" : std::strerror(errno));
  return result;
}

}  // namespace

bool IsManifestName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (char c : name) {
    // The ranges are spelled out so that the result does not depend on the locale; bytes above
    // 0x7F fail whether char is signed or not.
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// "PC_English" becomes "xq_pc_english.txt". The prefix and the ending add 7 bytes, which
// kMaxNameBytes leaves room for.
std::string ManifestFileName(std::string_view name) {
  std::string file = "xq_";
  for (char c : name) file += FoldAsciiCase(c);
  return file + ".txt";
}

std::string PrintableText(std::string_view bytes, size_t limit) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The limit counts bytes of input, not characters of output: 64 NUL bytes give 256 characters.
    // Input of exactly `limit` bytes ends the loop first and gets no "...".
    if (i == limit) return text + "...";
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      // Room for the backslash, the "x", two digits and the terminating NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

FolderView::FolderView(std::string path) : path_(std::move(path)) {}

FolderView::~FolderView() {
  if (fd_ >= 0) close(fd_);
}

int FolderView::Open() {
  if (!opened_) {
    // Set before the attempt, so that a failure is remembered too: later calls return -1 with the
    // same failure() instead of trying again.
    opened_ = true;
    // O_PATH is enough for lookups below the folder and needs no read permission on it. A link in
    // the path is followed here, which fixes the release that this view serves.
    fd_ = open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) failure_ = path_ + ": " + std::strerror(errno);
  }
  return fd_;
}

Answer AnswerRequest(const std::string& folder, std::string_view request) {
  FolderView view(folder);
  return AnswerRequest(view, request);
}

Answer AnswerRequest(FolderView& folder, std::string_view request) {
  Answer answer;
  if (request.size() < kRequestMagic.size() ||
      request.substr(0, kRequestMagic.size()) != kRequestMagic) {
    answer.outcome = "no answer: not a request (" + std::to_string(request.size()) +
                     " bytes without \"KXUS\" in front)";
    return answer;
  }
  answer.has_magic = true;
  std::string_view name = request.substr(kRequestMagic.size());
  // Stored before the name is checked, so that the log can show a refused name as well.
  answer.name = PrintableText(name);
  if (name.empty()) {
    answer.outcome = "no answer: the name is empty";
    return answer;
  }
  if (name.size() > kMaxNameBytes) {
    answer.outcome =
        "no answer: the name is longer than " + std::to_string(kMaxNameBytes) + " bytes";
    return answer;
  }
  if (!IsManifestName(name)) {
    answer.outcome = "no answer: a name holds only ASCII letters, digits, \"_\" and \"-\"";
    return answer;
  }

  // Reached with a valid name only: a batch of malformed requests never opens the folder.
  int folder_fd = folder.Open();
  if (folder_fd < 0) {
    answer.outcome = "no answer: " + folder.failure();
    return answer;
  }
  std::string file_name = ManifestFileName(name);
  OpenResult opened = OpenInFolder(folder_fd, file_name);
  FileDescriptor file(opened.fd);
  if (!file) {
    answer.outcome = "no answer: " + opened.failure;
    return answer;
  }
  struct stat status;
  // Asks about the opened descriptor, not the name, so the checks and the reads concern the same
  // file even if the name is replaced meanwhile.
  if (fstat(file.get(), &status) != 0) {
    answer.outcome = "no answer: " + file_name + ": " + std::strerror(errno);
    return answer;
  }
  // Folders and FIFOs can be opened with these flags, so they have to be turned away here.
  if (!S_ISREG(status.st_mode)) {
    answer.outcome = "no answer: " + file_name + " is not a regular file";
    return answer;
  }
  auto too_big = [&](const std::string& size) {
    return "no answer: " + file_name + " has " + size + " bytes, more than one datagram carries (" +
           std::to_string(kMaxManifestBytes) + ")";
  };
  if (static_cast<uint64_t>(status.st_size) > kMaxManifestBytes) {
    answer.outcome = too_big(std::to_string(status.st_size));
    return answer;
  }

  // Read one byte more than fstat() tells, and up to one byte more than
  // fits when that byte comes, so that a file that grew since fstat() is
  // read whole or noticed instead of being cut short.
  std::string datagram(kReplyMagic);
  const size_t most = kReplyMagic.size() + kMaxManifestBytes + 1;
  // For a file of 32 bytes this is 4 + 32 + 1 = 37. The first read normally leaves one byte free
  // and the next one returns 0, which ends the loop without the large buffer.
  datagram.resize(kReplyMagic.size() + static_cast<size_t>(status.st_size) + 1);
  size_t length = kReplyMagic.size();
  while (length < most) {
    if (length == datagram.size()) datagram.resize(most);
    ssize_t got = read(file.get(), datagram.data() + length, datagram.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      answer.outcome = "no answer: " + file_name + ": " + std::strerror(errno);
      return answer;
    }
    if (got == 0) break;
    length += static_cast<size_t>(got);
  }
  size_t manifest_bytes = length - kReplyMagic.size();
  // The loop stops at 65504 bytes of manifest at most, so the true size is unknown here and the
  // log says "over".
  if (manifest_bytes > kMaxManifestBytes) {
    answer.outcome = too_big("over " + std::to_string(kMaxManifestBytes));
    return answer;
  }
  // Cuts off the unused zero bytes, which would otherwise be sent as part of the manifest.
  datagram.resize(length);
  answer.send = true;
  answer.datagram = std::move(datagram);
  answer.outcome = "answered with " + file_name + " (" + std::to_string(manifest_bytes) + " bytes)";
  return answer;
}

}  // namespace ravelin::versiond
