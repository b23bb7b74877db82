#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/confined_folder.h"
#include "platform/file_descriptor_posix.h"
#include "platform/mutex.h"
#include "platform/zip_archive.h"

namespace ravelin {
namespace {

// A buffer that keeps its memory from one member to the next, so that a run
// of members costs one allocation (and its page faults) rather than one each.
class ReusableBuffer {
 public:
  char* Reserve(size_t size) {
    if (size > capacity_) {
      // The old memory goes first, so both blocks are never held together; contents are not
      // carried over, and earlier pointers die here. Zeroing the capacity keeps the buffer
      // consistent if the allocation fails.
      data_.reset();
      capacity_ = 0;
      data_.reset(new (std::nothrow) char[std::max<size_t>(size, 1)]);
      if (!data_) return nullptr;
      capacity_ = size;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
};

}  // namespace

struct ZipArchive::Handle {
  zip_t* archive = nullptr;
  libdeflate_decompressor* inflater = nullptr;
  // Holds the raw bytes of a whole member, or the current block of a streamed one. The two kinds
  // of read never overlap.
  ReusableBuffer compressed;
  ReusableBuffer uncompressed;

  ~Handle() {
    // Discarding closes the archive without trying to write anything back.
    if (archive) zip_discard(archive);
    if (inflater) libdeflate_free_decompressor(inflater);
  }
};

namespace {

StatusCode CodeOfZipError(int zip_error, int system_error) {
  switch (zip_error) {
    case ZIP_ER_NOENT:
      return StatusCode::kNotFound;
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_CRC:
    case ZIP_ER_EOF:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      return StatusCode::kCorrupt;
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
      // For these errors libzip passes on the errno of the failed call, which says more than its
      // own code does.
      return system_error != 0 ? StatusCodeOfPosixError(system_error) : StatusCode::kOther;
    default:
      return StatusCode::kOther;
  }
}

// libzip takes a mode from a Unix archiver's upper 16 bits of the external
// attributes.
constexpr uint32_t kUnixModeShift = 16;

// An archive file for libzip, read with pread at a position kept here and
// through a read-ahead block: libzip seeks three times for each member,
// which on its own file source costs a system call each.
class ArchiveFile {
 public:
  ArchiveFile(int fd, uint64_t size) : fd_(fd), size_(size) { zip_error_init(&error_); }
  ~ArchiveFile() { zip_error_fini(&error_); }

  static zip_int64_t Call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<ArchiveFile*>(state)->Do(data, length, command);
  }

 private:
  static constexpr size_t kReadAhead = size_t{256} << 10;

  zip_int64_t Do(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        position_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return Read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        if (length < sizeof(zip_stat_t)) return Fail(ZIP_ER_INVAL, 0);
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = size_;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      case ZIP_SOURCE_SEEK: {
        zip_int64_t to = zip_source_seek_compute_offset(position_, size_, data, length, &error_);
        if (to < 0) return -1;
        position_ = static_cast<uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position_);
      // An empty file is no archive, as libzip's own file source says.
      case ZIP_SOURCE_ACCEPT_EMPTY:
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
                                              ZIP_SOURCE_ACCEPT_EMPTY, -1);
      default:
        return Fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  zip_int64_t Fail(int zip_error, int system_error) {
    zip_error_set(&error_, zip_error, system_error);
    return -1;
  }

  zip_int64_t Read(char* out, uint64_t length) {
    length = std::min(length, position_ < size_ ? size_ - position_ : 0);
    uint64_t done = 0;
    while (done < length) {
      uint64_t at = position_ + done;
      if (at >= block_start_ && at < block_start_ + block_size_) {
        size_t from = static_cast<size_t>(at - block_start_);
        size_t count = static_cast<size_t>(std::min<uint64_t>(length - done, block_size_ - from));
        std::copy_n(block_.get() + from, count, out + done);
        done += count;
        continue;
      }
      // A large read goes straight to its destination.
      bool direct = length - done >= kReadAhead;
      if (!direct && !block_) {
        block_.reset(new (std::nothrow) char[kReadAhead]);
        if (!block_) return Fail(ZIP_ER_MEMORY, 0);
      }
      char* into = direct ? out + done : block_.get();
      size_t want = direct ? static_cast<size_t>(length - done) : kReadAhead;
      ssize_t got = pread(fd_.get(), into, want, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Fail(ZIP_ER_READ, errno);
      if (got == 0) break;  // the file shrank
      if (direct) {
        done += static_cast<uint64_t>(got);
      } else {
        block_start_ = at;
        block_size_ = static_cast<size_t>(got);
      }
    }
    position_ += done;
    return static_cast<zip_int64_t>(done);
  }

  FileDescriptor fd_;
  uint64_t size_;
  uint64_t position_ = 0;
  std::unique_ptr<char[]> block_;
  uint64_t block_start_ = 0;
  size_t block_size_ = 0;
  zip_error_t error_;
};

}  // namespace

// Defined here, where Handle is complete, because the unique_ptr needs its full type to destroy
// it.
ZipArchive::ZipArchive() = default;
ZipArchive::~ZipArchive() = default;

Status ZipArchive::LibraryError(std::string_view context, int zip_error, int system_error) const {
  zip_error_t error;
  zip_error_init(&error);
  zip_error_set(&error, zip_error, system_error);
  // The text returned by libzip may belong to `error`, so it is copied into the message before
  // `error` is finished.
  std::string message = path_ + ": " + std::string(context) + zip_error_strerror(&error);
  zip_error_fini(&error);
  if (system_error != 0 &&
      (zip_error == ZIP_ER_READ || zip_error == ZIP_ER_SEEK || zip_error == ZIP_ER_OPEN)) {
    return Status::SystemError(CodeOfZipError(zip_error, system_error), message, system_error);
  }
  return Status::Error(CodeOfZipError(zip_error, system_error), message);
}

Status ZipArchive::MemberError(const ZipMember& member, zip_error* error) const {
  return LibraryError(member.name + ": ", zip_error_code_zip(error), zip_error_code_system(error));
}

Status ZipArchive::Open(const std::string& path) {
  path_ = path;
  handle_.reset();
  members_.clear();
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return PosixError(path, errno);
  struct stat info;
  if (fstat(file.get(), &info) != 0) return PosixError(path, errno);
  if (S_ISDIR(info.st_mode)) return PosixError(path, EISDIR);
  auto* state = new ArchiveFile(file.release(), static_cast<uint64_t>(info.st_size));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(ArchiveFile::Call, state, &error);
  // Without a source, nothing owns the state yet.
  if (!source) delete state;
  return OpenSource(source, error);
}

Status ZipArchive::OpenBytes(std::string_view bytes) {
  path_ = "archive in memory";
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which stays the caller's.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  return OpenSource(source, error);
}

// Takes over `source` and finishes `error` on both outcomes. The previous archive is closed first,
// so a failed open leaves none behind.
Status ZipArchive::OpenSource(zip_source_t* source, zip_error_t& error) {
  handle_.reset();
  members_.clear();
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    // An opened archive owns its source; after a failed open the source still has to be freed
    // here. A null source means that creating it failed, with the reason already in `error`.
    if (source) zip_source_free(source);
    Status status = LibraryError("", zip_error_code_zip(&error), zip_error_code_system(&error));
    zip_error_fini(&error);
    return status;
  }
  zip_error_fini(&error);
  // The handle must be in place before ReadDirectory, which works through `handle_`.
  handle_ = std::make_unique<Handle>();
  handle_->archive = archive;
  Status status = ReadDirectory();
  // Dropping the handle and the partial list together makes ReadMember refuse every index after a
  // failure.
  if (!status.ok()) {
    handle_.reset();
    members_.clear();
  }
  return status;
}

Status ZipArchive::ReadDirectory() {
  handle_->inflater = libdeflate_alloc_decompressor();
  if (!handle_->inflater) return Status::Error(StatusCode::kOther, path_ + ": out of memory");
  zip_int64_t count = zip_get_num_entries(handle_->archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(handle_->archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &stat) !=
        0) {
      zip_error_t* error = zip_get_error(handle_->archive);
      return LibraryError("", zip_error_code_zip(error), zip_error_code_system(error));
    }
    ZipMember member;
    const char* name =
        zip_get_name(handle_->archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    member.name = name ? name : "";
    member.compressed_size = stat.comp_size;
    member.size = stat.size;
    member.method = static_cast<uint16_t>(stat.comp_method);
    member.crc = stat.crc;
    member.encrypted =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    member.is_folder =
        !member.name.empty() && (member.name.back() == '/' || member.name.back() == '\\');
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(handle_->archive, static_cast<zip_uint64_t>(index), 0,
                                         &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
      uint32_t mode = attributes >> kUnixModeShift;
      member.is_symlink = S_ISLNK(mode);
      // Some archivers mark their members as made on Unix without giving
      // them a mode.
      if (mode != 0) member.unix_mode = mode;
    }
    members_.push_back(std::move(member));
  }
  return Status::Ok();
}

namespace {

// Closes a member opened in libzip when it goes.
struct MemberFile {
  zip_file_t* file = nullptr;
  ~MemberFile() {
    if (file) zip_fclose(file);
  }
};

}  // namespace

Status ZipArchive::ReadMember(size_t index, const ZipSink& sink) {
  if (!handle_ || index >= members_.size()) {
    return Status::Error(StatusCode::kOther, path_ + ": no such member");
  }
  const ZipMember& member = members_[index];
  if (member.encrypted) {
    return Status::Error(StatusCode::kOther, path_ + ": " + member.name + ": encrypted");
  }
  if (member.method != kZipMethodStored && member.method != kZipMethodDeflate) {
    return Status::Error(StatusCode::kOther, path_ + ": " + member.name + ": compression method " +
                                                 std::to_string(member.method));
  }
  // The whole member in memory, where both its sizes fit the budget; a
  // stored member is copied as it is read, which needs no whole copy.
  if (member.method == kZipMethodDeflate && member.size <= kWholeMemberLimit &&
      member.compressed_size <= kWholeMemberLimit) {
    return ReadWhole(index, sink);
  }
  return ReadStreamed(index, sink);
}

// Checks size and CRC before the first call of `sink`, so corrupt data never reaches it by this
// path.
Status ZipArchive::ReadWhole(size_t index, const ZipSink& sink) {
  const ZipMember& member = members_[index];
  auto compressed_size = static_cast<size_t>(member.compressed_size);
  auto size = static_cast<size_t>(member.size);
  char* compressed = handle_->compressed.Reserve(compressed_size);
  char* uncompressed = handle_->uncompressed.Reserve(size);
  if (!compressed || !uncompressed) {
    return Status::Error(StatusCode::kOther, path_ + ": " + member.name + ": out of memory");
  }
  MemberFile file;
  // The flag asks for the bytes as stored in the archive, leaving the inflating to libdeflate.
  file.file = zip_fopen_index(handle_->archive, index, ZIP_FL_COMPRESSED);
  if (!file.file) {
    return MemberError(member, zip_get_error(handle_->archive));
  }
  size_t got = 0;
  // One zip_fread may return less than was asked for, so reading goes on until the declared size
  // is reached or the data ends.
  while (got < compressed_size) {
    zip_int64_t read = zip_fread(file.file, compressed + got, compressed_size - got);
    if (read < 0) {
      return MemberError(member, zip_file_get_error(file.file));
    }
    if (read == 0) break;
    got += static_cast<size_t>(read);
  }
  if (got != compressed_size) {
    return LibraryError(member.name + ": ", ZIP_ER_EOF, 0);
  }
  size_t produced = 0;
  libdeflate_result result = libdeflate_deflate_decompress_ex(
      handle_->inflater, compressed, compressed_size, uncompressed, size, nullptr, &produced);
  // A stream that ends early still counts as a success for libdeflate when it can report the
  // output size, so `produced` must be compared as well. Output longer than `size` fails by
  // itself.
  if (result != LIBDEFLATE_SUCCESS || produced != size) {
    return LibraryError(member.name + ": ", ZIP_ER_COMPRESSED_DATA, 0);
  }
  if (libdeflate_crc32(0, uncompressed, size) != member.crc) {
    return LibraryError(member.name + ": ", ZIP_ER_CRC, 0);
  }
  // 2.5 MiB goes out as blocks of 1, 1 and 0.5 MiB. An empty member causes no call.
  for (size_t start = 0; start < size;) {
    size_t block = std::min(size - start, kZipBlockSize);
    Status status = sink(uncompressed + start, block);
    if (!status.ok()) return status;
    start += block;
  }
  return Status::Ok();
}

// Uses memory for one block however large the member is. The price is that `sink` gets bytes
// before the CRC of the whole member is known.
Status ZipArchive::ReadStreamed(size_t index, const ZipSink& sink) {
  const ZipMember& member = members_[index];
  char* block = handle_->compressed.Reserve(kZipBlockSize);
  if (!block) {
    return Status::Error(StatusCode::kOther, path_ + ": " + member.name + ": out of memory");
  }
  MemberFile file;
  // A stored member is read as stored and checked here; a deflated one is
  // inflated by libzip, which checks its CRC too.
  zip_flags_t flags = member.method == kZipMethodStored ? ZIP_FL_COMPRESSED : 0;
  file.file = zip_fopen_index(handle_->archive, index, flags);
  if (!file.file) {
    return MemberError(member, zip_get_error(handle_->archive));
  }
  uint64_t total = 0;
  uint32_t crc = 0;
  for (;;) {
    zip_int64_t read = zip_fread(file.file, block, kZipBlockSize);
    if (read < 0) {
      return MemberError(member, zip_file_get_error(file.file));
    }
    if (read == 0) break;
    auto size = static_cast<size_t>(read);
    total += size;
    // Checked before the block is handed on, so the sink never gets more than the declared size.
    // For a declared 100 bytes, reaching 101 fails here, while stopping at 99 fails after the
    // loop.
    if (total > member.size) return LibraryError(member.name + ": ", ZIP_ER_INCONS, 0);
    // Each call continues from the previous value; starting at 0 gives the same CRC as one pass
    // over all the bytes.
    crc = libdeflate_crc32(crc, block, size);
    Status status = sink(block, size);
    if (!status.ok()) return status;
  }
  if (total != member.size) return LibraryError(member.name + ": ", ZIP_ER_EOF, 0);
  if (crc != member.crc) return LibraryError(member.name + ": ", ZIP_ER_CRC, 0);
  return Status::Ok();
}

namespace {

std::function<void(uint64_t)>& BlockHook() {
  // Created on first use and shared by all extraction folders, so the setter and the writing code
  // see the same hook.
  static std::function<void(uint64_t)> hook;
  return hook;
}

constexpr std::string_view kPartPrefix = ".unzip-";
constexpr std::string_view kPartSuffix = ".part";

// Consumes the digits at the start of `text`; false when there are none.
bool SkipDigits(std::string_view& text) {
  size_t count = 0;
  while (count < text.size() && text[count] >= '0' && text[count] <= '9') ++count;
  text.remove_prefix(count);
  return count > 0;
}

// True for a name ".unzip-<digits>-<digits>.part", as WriteMember names its
// temporary files.
bool IsPartFileName(std::string_view name) {
  if (name.substr(0, kPartPrefix.size()) != kPartPrefix) return false;
  name.remove_prefix(kPartPrefix.size());
  if (!SkipDigits(name) || name.empty() || name.front() != '-') return false;
  name.remove_prefix(1);
  return SkipDigits(name) && name == kPartSuffix;
}

// The temporary files that the extractions of this process are writing
// now, by name: no two of them ever share one, whatever their folders.
class LiveTemporaries {
 public:
  void Add(const std::string& name) {
    MutexLock lock(mutex_);
    names_.insert(name);
  }
  void Remove(const std::string& name) {
    MutexLock lock(mutex_);
    names_.erase(name);
  }
  bool Contains(std::string_view name) const {
    MutexLock lock(mutex_);
    return names_.find(name) != names_.end();
  }

 private:
  mutable Mutex mutex_;
  std::set<std::string, std::less<>> names_ GUARDED_BY(mutex_);
};

LiveTemporaries& Temporaries() {
  static LiveTemporaries temporaries;
  return temporaries;
}

// The process's umask as the kernel reports it; all bits when it cannot be
// read, so that every mode is then set explicitly. Asking umask() would
// change it for a moment under the other threads' feet.
mode_t ReadUmask() {
  FileDescriptor status(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  char text[4096];
  ssize_t size = status ? read(status.get(), text, sizeof text - 1) : -1;
  if (size <= 0) return 07777;
  text[size] = '\0';
  const char* line = strstr(text, "\nUmask:");
  return line ? static_cast<mode_t>(strtoul(line + 7, nullptr, 8)) : mode_t{07777};
}

// A temporary file that an earlier extraction left behind in the folder
// `fd`: named as ours are, a regular file (a link or a folder of that name
// is someone else's), and no extraction of this process is writing it.
bool IsStaleTemporary(int fd, std::string_view name, unsigned char type) {
  if (!IsPartFileName(name) || Temporaries().Contains(name)) return false;
  if (type != DT_UNKNOWN) return type == DT_REG;
  struct stat info;
  return fstatat(fd, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode);
}

}  // namespace

struct ExtractionFolder::Impl {
  FileDescriptor root;
  std::string path;
  // The subfolders opened so far, by their relative path as stored on disk
  // ("" is the folder itself), each with the index of its names.
  struct Subfolder {
    std::unique_ptr<FileDescriptor> fd;
    dev_t device = 0;
    std::unique_ptr<FolderIndex> names;
  };
  std::map<std::string, Subfolder> folders;
  // The free space of each file system written to, asked for once and then
  // counted down by the members written.
  struct Room {
    uint64_t bytes = 0;
    uint64_t block = 1;
  };
  std::map<dev_t, Room> room;
  // ".unzip-<process id>-", the start of every temporary file's name.
  std::string part_prefix;
  // The umask when the folder was opened: a mode it leaves whole needs no
  // fchmod after the file is made.
  mode_t umask = 07777;
  bool refused_outside = false;

  Status IndexOf(const std::string& relative, int fd, FolderIndex*& names);
  Status OpenSubfolder(const std::string& relative, int& fd, dev_t& device);
  Status WalkTo(std::string_view folder_part, std::string& relative, int& fd, dev_t& device);
  Room& RoomOn(int fd, dev_t device);
};

// How many subfolders stay open between members; an archive with more
// starts afresh, so that it never runs out of descriptors.
constexpr size_t kMostOpenFolders = 256;

namespace {

Status FolderError(const std::string& folder, const std::string& relative, int error) {
  // EXDEV is how the confined lookup reports a path that leaves the root.
  if (error == EXDEV) {
    return Status::SystemError(StatusCode::kAccessDenied,
                               folder + "/" + relative + ": leads outside the folder", error);
  }
  // Something that is no folder stands in the way.
  if (error == ENOTDIR || error == EEXIST) error = EACCES;
  return PosixError(folder + "/" + relative, error);
}

}  // namespace

Status ExtractionFolder::Impl::IndexOf(const std::string& relative, int fd, FolderIndex*& names) {
  Subfolder& subfolder = folders[relative];
  if (!subfolder.names) {
    auto index = std::make_unique<FolderIndex>();
    std::vector<std::string> stale;
    bool read = index->Read(fd, [&](std::string_view name, unsigned char type) {
      if (!IsStaleTemporary(fd, name, type)) return false;
      stale.emplace_back(name);
      return true;
    });
    if (!read) return PosixError(path + "/" + relative, errno);
    // Removed once the listing is done, which may not see a name that goes
    // while it reads. Best effort: a file that stays harms nothing, and the
    // next extraction into the folder tries again. A flag of 0 never
    // removes a folder and never follows a link.
    for (const std::string& name : stale) static_cast<void>(unlinkat(fd, name.c_str(), 0));
    subfolder.names = std::move(index);
  }
  names = subfolder.names.get();
  return Status::Ok();
}

ExtractionFolder::Impl::Room& ExtractionFolder::Impl::RoomOn(int fd, dev_t device) {
  auto [slot, added] = room.try_emplace(device);
  if (added) {
    struct statvfs space;
    if (fstatvfs(fd, &space) == 0) {
      slot->second.bytes = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
      slot->second.block = std::max<uint64_t>(space.f_frsize, 1);
    } else {
      // Unknown: the writes themselves tell when the disk is full.
      slot->second.bytes = UINT64_MAX;
    }
  }
  return slot->second;
}

Status ExtractionFolder::Impl::OpenSubfolder(const std::string& relative, int& fd, dev_t& device) {
  Subfolder& subfolder = folders[relative];
  if (!subfolder.fd) {
    int opened = relative.empty() ? dup(root.get())
                                  : OpenBeneath(root.get(), relative, O_RDONLY | O_DIRECTORY);
    if (opened < 0) {
      refused_outside = errno == EXDEV;
      return FolderError(path, relative, errno);
    }
    subfolder.fd = std::make_unique<FileDescriptor>(opened);
    struct stat info;
    if (fstat(opened, &info) != 0) return FolderError(path, relative, errno);
    subfolder.device = info.st_dev;
  }
  fd = subfolder.fd->get();
  device = subfolder.device;
  return Status::Ok();
}

// Finds or creates the folders of `folder_part` ("a/b", "" for the folder
// itself) one by one; `relative` gets the path as stored on disk and `fd`
// the open folder.
Status ExtractionFolder::Impl::WalkTo(std::string_view folder_part, std::string& relative, int& fd,
                                      dev_t& device) {
  if (folders.size() > kMostOpenFolders) folders.clear();
  refused_outside = false;
  relative.clear();
  Status status = OpenSubfolder(relative, fd, device);
  size_t start = 0;
  while (status.ok() && start < folder_part.size()) {
    size_t slash = folder_part.find('/', start);
    if (slash == std::string_view::npos) slash = folder_part.size();
    std::string component(folder_part.substr(start, slash - start));
    start = slash + 1;
    FolderIndex* names = nullptr;
    status = IndexOf(relative, fd, names);
    if (!status.ok()) break;
    const FolderIndex::Entry* found = names->Find(component);
    std::string stored = found ? found->name : component;
    std::string next = relative.empty() ? stored : relative + "/" + stored;
    if (!folders.count(next) && mkdirat(fd, stored.c_str(), 0777) == 0) names->Add(stored, DT_DIR);
    relative = next;
    status = OpenSubfolder(relative, fd, device);
  }
  return status;
}

void SetExtractionBlockHookForTesting(std::function<void(uint64_t written)> hook) {
  BlockHook() = std::move(hook);
}

ExtractionFolder::ExtractionFolder() : impl_(std::make_unique<Impl>()) {}
ExtractionFolder::~ExtractionFolder() = default;

Status ExtractionFolder::Open(const std::string& path) {
  impl_ = std::make_unique<Impl>();
  impl_->path = path;
  impl_->part_prefix = std::string(kPartPrefix) + std::to_string(getpid()) + "-";
  impl_->umask = ReadUmask();
  // Each missing folder on the way, from the top down.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      return PosixError(prefix, errno);
    }
    if (slash == std::string::npos) break;
  }
  impl_->root.reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!impl_->root) return FolderError(path, "", errno);
  return Status::Ok();
}

bool ExtractionFolder::refused_outside() const { return impl_->refused_outside; }

Status ExtractionFolder::Sync() {
  if (!impl_->root) return Status::Error(StatusCode::kOther, impl_->path + ": not open");
  if (syncfs(impl_->root.get()) != 0) return PosixError(impl_->path, errno);
  return Status::Ok();
}

Status ExtractionFolder::MakeFolder(std::string_view relative) {
  if (!impl_->root) return Status::Error(StatusCode::kOther, impl_->path + ": not open");
  std::string folder;
  int fd = -1;
  dev_t device = 0;
  return impl_->WalkTo(relative, folder, fd, device);
}

namespace {

// Puts the finished temporary file `temporary` in place of `name` in the
// folder `fd`. A regular file there is swapped with it and then removed:
// only a rename over an existing file makes ext4 and btrfs write the new
// file's data out before they return, a disk round trip per member.
int PutInPlace(int fd, const std::string& temporary, const std::string& name, bool replaces_file) {
  if (replaces_file && renameat2(fd, temporary.c_str(), fd, name.c_str(), RENAME_EXCHANGE) == 0) {
    // Best effort: the member is in place, and a replaced file that stays
    // under the temporary name goes with the next extraction into the folder.
    static_cast<void>(unlinkat(fd, temporary.c_str(), 0));
    return 0;
  }
  // No swap on this file system, or the file went meanwhile.
  return renameat(fd, temporary.c_str(), fd, name.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Status ExtractionFolder::WriteMember(ZipArchive& archive, size_t index, std::string_view relative,
                                     std::string& written) {
  if (!impl_->root || index >= archive.members().size()) {
    return Status::Error(StatusCode::kOther, impl_->path + ": not open");
  }
  const ZipMember& member = archive.members()[index];
  size_t slash = relative.rfind('/');
  std::string_view folder_part =
      slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  std::string file_name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));

  std::string folder;
  int fd = -1;
  dev_t device = 0;
  Status status = impl_->WalkTo(folder_part, folder, fd, device);
  if (!status.ok()) return status;
  FolderIndex* names = nullptr;
  status = impl_->IndexOf(folder, fd, names);
  if (!status.ok()) return status;
  const FolderIndex::Entry* found = names->Find(file_name);
  std::string stored = found ? found->name : file_name;
  std::string target = impl_->path + "/" + (folder.empty() ? stored : folder + "/" + stored);

  Impl::Room& room = impl_->RoomOn(fd, device);
  uint64_t blocks = member.size / room.block + (member.size % room.block != 0);
  uint64_t needed = blocks > UINT64_MAX / room.block ? UINT64_MAX : blocks * room.block;
  if (room.bytes < needed) {
    return Status::SystemError(StatusCode::kDiskFull,
                               target + ": no room for " + std::to_string(member.size) + " bytes",
                               ENOSPC);
  }

  struct stat existing;
  bool replaces_file = found && fstatat(fd, stored.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(existing.st_mode);
  // The mode a replaced program must keep, or the one the archive gives a
  // new file, never one that others may write or that changes who runs it.
  bool set_mode = replaces_file || member.unix_mode.has_value();
  mode_t mode = replaces_file ? existing.st_mode & 0777
                : set_mode    ? *member.unix_mode & 0755
                              : 0666;

  // The member's bytes into `out`, a file made with `mode`.
  auto write_data = [&](int out) -> Status {
    // The umask may have taken bits that the mode must have.
    if (set_mode && (mode & impl_->umask) != 0 && fchmod(out, mode) != 0) {
      return PosixError(target, errno);
    }
    uint64_t total = 0;
    return archive.ReadMember(index, [&](const void* bytes, size_t size) -> Status {
      int error = WriteAll(out, bytes, size);
      if (error != 0) return PosixError(target, error);
      total += size;
      if (BlockHook()) BlockHook()(total);
      return Status::Ok();
    });
  };

  // A new file is written as a file without a name and given the member's
  // name once whole: a kill leaves nothing behind, and the folder changes
  // once. Where the file system has no such files (or /proc is missing),
  // the temporary file below does the same.
  static std::atomic<bool> unnamed_files{true};
  bool placed = false;
  if (!found && unnamed_files) {
    FileDescriptor out(openat(fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode));
    if (!out) {
      unnamed_files = false;
    } else {
      status = write_data(out.get());
      if (!status.ok()) return status;
      const std::string self = "/proc/self/fd/" + std::to_string(out.get());
      if (linkat(AT_FDCWD, self.c_str(), fd, stored.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (close(out.release()) != 0) {
          // A file system that reports a failed write only now: the file
          // may not be whole, so it does not keep the member's name.
          status = PosixError(target, errno);
          unlinkat(fd, stored.c_str(), 0);
          return status;
        }
        placed = true;
      } else if (errno != EEXIST) {
        unnamed_files = false;
      }
    }
  }

  if (!placed) {
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    FileDescriptor out;
    for (int attempt = 0; attempt < 100 && !out; ++attempt) {
      temporary = impl_->part_prefix + std::to_string(counter++) + std::string(kPartSuffix);
      // Known as ours before it exists, so that no other extraction of this
      // process takes it for a stale one.
      Temporaries().Add(temporary);
      out.reset(openat(fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (!out) Temporaries().Remove(temporary);
      if (!out && errno != EEXIST) break;
    }
    if (!out) return PosixError(target, errno == EEXIST ? EACCES : errno);

    status = write_data(out.get());
    if (status.ok() && close(out.release()) != 0) status = PosixError(target, errno);
    if (status.ok()) {
      int error = PutInPlace(fd, temporary, stored, replaces_file);
      // A folder, or a file that cannot be replaced, has the member's name.
      if (error != 0) {
        status = PosixError(
            target, error == EISDIR || error == ENOTEMPTY || error == EEXIST ? EACCES : error);
      }
    }
    if (!status.ok()) {
      out.reset();
      unlinkat(fd, temporary.c_str(), 0);
      Temporaries().Remove(temporary);
      return status;
    }
    Temporaries().Remove(temporary);
  }
  room.bytes -= needed;
  if (replaces_file) {
    auto freed = static_cast<uint64_t>(existing.st_size);
    room.bytes = room.bytes > UINT64_MAX - freed ? UINT64_MAX : room.bytes + freed;
  }
  names->Add(stored, DT_REG);
  written = folder.empty() ? stored : folder + "/" + stored;
  return Status::Ok();
}

}  // namespace ravelin
