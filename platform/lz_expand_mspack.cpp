/*
 * Expands a compressed file by running libmspack on descriptors that are already open. Both entry
 * points open the source and the destination's folder, then hand them to ExpandOver, which creates
 * a temporary file there and lets ExpandInto fill it. The library's callbacks share one
 * ExpandSystem, which gathers the output, enforces the declared length and records which side
 * failed, so that ErrorOf can choose the LZ code. The temporary file takes the destination's name
 * only after its bytes are flushed and synced.
 */
#include <errno.h>
#include <fcntl.h>
#include <mspack.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <memory>
#include <new>
#include <string>

#include "platform/confined_folder.h"
#include "platform/file_descriptor_posix.h"
#include "platform/files.h"
#include "platform/lz_expand.h"

namespace ravelin {
namespace {

// libmspack reaches files only through an mspack_system of ours, so that the
// expansion can tell the source's failures from the destination's, stop
// writing at the declared length, and write into a file of our choosing.
// libmspack asks for files by name; the two names below are the only ones
// it is handed.
constexpr char kSourceName[] = "source";
constexpr char kDestinationName[] = "destination";

// What libmspack holds as an opaque mspack_file. The descriptor is borrowed: it belongs to the
// callers of ExpandInto.
struct ExpandFile {
  int fd = -1;
  bool is_destination = false;
  struct ExpandSystem* system = nullptr;
};

// The state of one expansion. It lives on the stack of ExpandInto and must outlast the
// decompressor, which keeps a pointer to `base`.
struct ExpandSystem {
  mspack_system base;  // first, so that libmspack's pointer is ours
  int source_fd = -1;
  int destination_fd = -1;
  // What the destination may receive: the header's declared length.
  uint64_t allowed = 0;
  // Counts the bytes accepted by Write, including those still in the buffer, so it can reach
  // `allowed` before the last of them are in the file.
  uint64_t written = 0;
  // libmspack reports one open error for either side and one read error for both a failing and a
  // short source; these flags keep the difference for the choice of the LZ code.
  bool destination_open_failed = false;
  bool source_read_failed = false;
  bool too_long = false;
  // libmspack writes the expanded data a byte at a time; gathered here.
  std::unique_ptr<char[]> buffer;
  size_t buffered = 0;
  static constexpr size_t kBufferSize = 65536;

  // Repeats after partial writes and interrupted calls until nothing is left. After a false result
  // the expansion has to be given up, because the unwritten bytes need not start at the front of
  // the buffer.
  bool Flush() {
    const char* next = buffer.get();
    while (buffered > 0) {
      ssize_t done = ::write(destination_fd, next, buffered);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      next += done;
      buffered -= static_cast<size_t>(done);
    }
    return true;
  }
};

ExpandSystem& SystemOf(mspack_system* self) { return *reinterpret_cast<ExpandSystem*>(self); }

mspack_file* Open(mspack_system* self, const char* filename, int mode) {
  ExpandSystem& system = SystemOf(self);
  bool destination = strcmp(filename, kDestinationName) == 0;
  // Each name is accepted in one mode only and only with its descriptor set: the destination for
  // writing, the source for reading.
  if (destination ? mode != MSPACK_SYS_OPEN_WRITE || system.destination_fd < 0
                  : strcmp(filename, kSourceName) != 0 || mode != MSPACK_SYS_OPEN_READ ||
                        system.source_fd < 0) {
    if (destination) system.destination_open_failed = true;
    return nullptr;
  }
  // An exception must not pass through the C library's frames, so a failed allocation becomes a
  // null handle.
  auto* file = new (std::nothrow) ExpandFile;
  if (!file) return nullptr;
  file->fd = destination ? system.destination_fd : system.source_fd;
  file->is_destination = destination;
  file->system = &system;
  return reinterpret_cast<mspack_file*>(file);
}

// Frees the handle but leaves the descriptor open, since ExpandOver still has to sync the
// destination after the library is done with it.
void Close(mspack_file* file) { delete reinterpret_cast<ExpandFile*>(file); }

int Read(mspack_file* handle, void* buffer, int bytes) {
  auto* file = reinterpret_cast<ExpandFile*>(handle);
  if (file->is_destination || bytes < 0) return -1;
  for (;;) {
    ssize_t got = ::read(file->fd, buffer, static_cast<size_t>(bytes));
    if (got < 0 && errno == EINTR) continue;
    // Set only for a failing read. The end of the file gives 0 and leaves the flag alone, which
    // lets ExpandInto tell a truncated header from an unreadable source.
    if (got < 0) file->system->source_read_failed = true;
    return static_cast<int>(got);
  }
}

int Write(mspack_file* handle, void* bytes, int size) {
  auto* file = reinterpret_cast<ExpandFile*>(handle);
  ExpandSystem& system = *file->system;
  if (!file->is_destination || size < 0) return -1;
  // Checked before a byte is copied. With 10 bytes declared and 10 written, one more gives 11 > 10
  // and is refused. The sum cannot overflow, as `written` never exceeds the limit of 256 MiB and
  // `size` is an int.
  if (system.written + static_cast<uint64_t>(size) > system.allowed) {
    system.too_long = true;
    return -1;
  }
  const char* from = static_cast<const char*>(bytes);
  size_t left = static_cast<size_t>(size);
  while (left > 0) {
    // The buffer is written out only when it is full and more bytes follow. Byte 65537 therefore
    // sends the first 65536 to the file and stays behind itself, and ExpandInto has to flush the
    // rest at the end.
    if (system.buffered == ExpandSystem::kBufferSize && !system.Flush()) return -1;
    size_t take = std::min(left, ExpandSystem::kBufferSize - system.buffered);
    memcpy(system.buffer.get() + system.buffered, from, take);
    system.buffered += take;
    from += take;
    left -= take;
  }
  system.written += static_cast<uint64_t>(size);
  return size;
}

// The library expects 0 for success, not the new position that lseek returns.
int Seek(mspack_file* handle, off_t offset, int mode) {
  auto* file = reinterpret_cast<ExpandFile*>(handle);
  int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET
               : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR
                                             : SEEK_END;
  return lseek(file->fd, offset, whence) < 0 ? -1 : 0;
}

off_t Tell(mspack_file* handle) {
  return lseek(reinterpret_cast<ExpandFile*>(handle)->fd, 0, SEEK_CUR);
}

// The library's texts are dropped; failures reach the caller through error codes alone.
void Message(mspack_file*, const char*, ...) {}

void* Alloc(mspack_system*, size_t bytes) { return malloc(bytes); }

void Free(void* pointer) { free(pointer); }

// libmspack passes the source first and the destination second, the reverse of memmove.
void Copy(void* from, void* to, size_t bytes) { memmove(to, from, bytes); }

int64_t ErrorOf(const ExpandSystem& system, int mspack_error) {
  // Has to come first: the library sees the refused write as MSPACK_ERR_WRITE, which would blame
  // the destination for a source that holds more than it declares.
  if (system.too_long) return kLzErrorRead;
  switch (mspack_error) {
    case MSPACK_ERR_OPEN:
      return system.destination_open_failed ? kLzErrorBadOutHandle : kLzErrorBadInHandle;
    case MSPACK_ERR_SIGNATURE:
    case MSPACK_ERR_ARGS:
      return kLzErrorBadInHandle;
    case MSPACK_ERR_WRITE:
      return kLzErrorWrite;
    case MSPACK_ERR_NOMEMORY:
      return kLzErrorGlobalAlloc;
    default:  // read, seek, data format, checksum, decrunch
      return kLzErrorRead;
  }
}

// Expands the open source into the open temporary destination; the number
// of bytes written or an LZ error.
int64_t ExpandInto(int source_fd, int destination_fd) {
  ExpandSystem system;
  // The callbacks must stand in the order of mspack_system's members, and the last member must be
  // null.
  system.base = {Open, Close, Read, Write, Seek, Tell, Message, Alloc, Free, Copy, nullptr};
  system.source_fd = source_fd;
  system.destination_fd = destination_fd;
  system.buffer.reset(new (std::nothrow) char[ExpandSystem::kBufferSize]);
  if (!system.buffer) return kLzErrorGlobalAlloc;

  msszdd_decompressor* decompressor = mspack_create_szdd_decompressor(&system.base);
  if (!decompressor) return kLzErrorGlobalAlloc;
  int64_t result = 0;
  msszddd_header* header = decompressor->open(decompressor, kSourceName);
  if (!header) {
    int error = decompressor->last_error(decompressor);
    // A header cut short is a source in no known format.
    result = error == MSPACK_ERR_READ && !system.source_read_failed ? kLzErrorBadInHandle
                                                                    : ErrorOf(system, error);
  } else if (header->length < 0 || static_cast<uint64_t>(header->length) > kLzExpandLimit) {
    // Decided from the header alone, before extract opens the destination. A length of exactly
    // 268435456 still passes; one byte more does not.
    result = kLzErrorGlobalAlloc;
  } else {
    // Must be set before extract, because Write refuses all data while the allowance is 0.
    system.allowed = static_cast<uint64_t>(header->length);
    int error = decompressor->extract(decompressor, header, kDestinationName);
    if (error != MSPACK_ERR_OK) {
      result = ErrorOf(system, error);
    } else if (system.written != system.allowed) {
      // The library can finish without an error although the data ended early. With 10 bytes
      // declared and 7 written, the result is a read error and not a short file.
      result = kLzErrorRead;
    } else if (!system.Flush()) {
      // Up to a full buffer is still waiting here, so a full disk may show only at this point.
      result = kLzErrorWrite;
    } else {
      result = static_cast<int64_t>(system.written);
    }
  }
  // The header belongs to the decompressor and has to be closed before that is destroyed.
  if (header) decompressor->close(decompressor, header);
  mspack_destroy_szdd_decompressor(decompressor);
  return result;
}

// Expands the open `source` into a new file beside `name` in the open folder
// `parent`, made durable and renamed over `name`. The new file is made with
// every permission bit the umask leaves (as a linker makes its output), so
// that an expanded program can be run. On failure nothing new is left.
int64_t ExpandOver(int source, int parent, const std::string& name) {
  // Together with the process id this gives threads and processes different names, such as
  // "piece.exe.expand-1234-0".
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  FileDescriptor temporary_fd;
  // Only a name already taken, perhaps left by an earlier process with the same id, is worth
  // another try; other errors end the loop at once.
  for (int attempt = 0; attempt < 100 && !temporary_fd; ++attempt) {
    temporary = name + ".expand-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // O_EXCL guarantees a new file, so neither an existing file nor a link of that name is written
    // through. It lies in the destination's folder because a rename cannot cross file systems.
    temporary_fd.reset(openat(parent, temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0777));
    if (!temporary_fd && errno != EEXIST) break;
  }
  if (!temporary_fd) return kLzErrorBadOutHandle;

  int64_t result = ExpandInto(source, temporary_fd.get());
  if (result >= 0) {
    // The order matters: the bytes must be durable before the name points to them, or a crash
    // could leave the name on an incomplete file. `release` gives up the descriptor, so it is not
    // closed a second time.
    if (fsync(temporary_fd.get()) != 0 || close(temporary_fd.release()) != 0 ||
        renameat(parent, temporary.c_str(), parent, name.c_str()) != 0) {
      result = kLzErrorWrite;
    }
  }
  // Covers a failed expansion as well as a failed sync, close or rename; the old destination has
  // not been touched in these cases.
  if (result < 0) unlinkat(parent, temporary.c_str(), 0);
  return result;
}

// A folder can be opened for reading too, so opening alone proves nothing. Asking the descriptor
// instead of the path examines the very file that will be read.
bool IsRegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Gives "piece.exe" for "bin/piece.exe", the whole path when it has no slash, and an empty name
// for "bin/".
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int64_t LzExpandFile(const std::string& source, const std::string& destination) {
  FileDescriptor source_fd(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source_fd || !IsRegularFile(source_fd.get())) return kLzErrorBadInHandle;

  struct stat destination_info;
  // Refused early, because renaming over a folder would fail only after the whole expansion and
  // count as a write error. stat follows links, so a link to a folder is refused as well.
  if (stat(destination.c_str(), &destination_info) == 0 && S_ISDIR(destination_info.st_mode)) {
    return kLzErrorBadOutHandle;
  }
  // O_PATH is enough for creating and renaming below the folder, but such a descriptor cannot be
  // synced, so SyncFolder is given the path.
  FileDescriptor parent(open(FolderOf(destination).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return kLzErrorBadOutHandle;
  int64_t result = ExpandOver(source_fd.get(), parent.get(), BaseName(destination));
  if (result >= 0) {
    SyncFolder(FolderOf(destination))
        .IgnoreError("the expanded file is whole; a power loss may only lose its new name");
  }
  return result;
}

int64_t LzExpandFileBeneath(const std::string& folder, const std::string& source,
                            const std::string& destination) {
  FileDescriptor root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return kLzErrorBadInHandle;
  FileDescriptor source_fd(OpenBeneath(root.get(), source, O_RDONLY | O_NOFOLLOW));
  if (!source_fd || !IsRegularFile(source_fd.get())) return kLzErrorBadInHandle;

  const std::string name = BaseName(destination);
  // For "bin/piece.exe" the lengths give 13 - 9 - 1 = 3, so the way is "bin"; a bare "piece.exe"
  // has an empty way, meaning the folder itself.
  const std::string way = name.size() == destination.size()
                              ? ""
                              : destination.substr(0, destination.size() - name.size() - 1);
  // An empty name comes from a path ending in a slash; "." and ".." name folders, not a file that
  // could be replaced.
  if (name.empty() || name == "." || name == "..") return kLzErrorBadOutHandle;
  // Opened for reading rather than with O_PATH, because the folder is synced through this
  // descriptor after the rename.
  FileDescriptor parent(OpenBeneath(root.get(), way, O_RDONLY | O_DIRECTORY));
  if (!parent) return kLzErrorBadOutHandle;
  struct stat destination_info;
  // The link itself is examined here, not its target, so unlike in LzExpandFile a link to a folder
  // passes and is replaced.
  if (fstatat(parent.get(), name.c_str(), &destination_info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(destination_info.st_mode)) {
    return kLzErrorBadOutHandle;
  }
  int64_t result = ExpandOver(source_fd.get(), parent.get(), name);
  // The new name lasts with the folder; the expanded bytes already do.
  if (result >= 0) fsync(parent.get());
  return result;
}

}  // namespace ravelin
