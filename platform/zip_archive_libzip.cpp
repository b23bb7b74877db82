/*
 * Reads ZIP archives through libzip and writes their members into a folder that they cannot leave.
 * Opening fills the member list; ReadMember then either inflates a member whole with libdeflate or
 * streams it through libzip, passing blocks to a sink. ExtractionFolder::WriteMember supplies such
 * a sink: it walks to the target folder, fills a temporary file and renames it once the read has
 * succeeded. Buffers in the archive handle and the cache of open folders are reused between calls
 * without locking, which is why each object serves one thread at a time.
 */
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
#include <map>
#include <memory>
#include <new>
#include <string>

#include "platform/confined_folder.h"
#include "platform/file_descriptor_posix.h"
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
  struct stat info;
  // A folder is reported before libzip sees it. If stat fails, the path goes on to libzip, whose
  // error is then the one returned.
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return PosixError(path, EISDIR);
  zip_error_t error;
  zip_error_init(&error);
  // Start 0 and length -1 cover the file from beginning to end.
  zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, &error);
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
    // The raw flag, here and for the name below, keeps libzip from converting names to another
    // encoding.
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
    // libzip marks in `valid` which fields it filled, so the method is looked at after its bit has
    // been tested.
    member.encrypted =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    member.is_folder =
        !member.name.empty() && (member.name.back() == '/' || member.name.back() == '\\');
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(handle_->archive, static_cast<zip_uint64_t>(index), 0,
                                         &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
      // A link with mode 0120777 has attributes of 0xA1FF0000, and the shift leaves 0xA1FF for
      // S_ISLNK.
      member.is_symlink = S_ISLNK(attributes >> kUnixModeShift);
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

}  // namespace

struct ExtractionFolder::Impl {
  FileDescriptor root;
  std::string path;
  // The subfolders opened so far, by their relative path as stored on disk
  // ("" is the folder itself), each with the index of its names.
  struct Subfolder {
    std::unique_ptr<FileDescriptor> fd;
    std::unique_ptr<FolderIndex> names;
  };
  // Map nodes do not move, so descriptors and name indexes handed out stay valid while other
  // folders are added. Clearing the map ends them all.
  std::map<std::string, Subfolder> folders;
  bool refused_outside = false;

  Status IndexOf(const std::string& relative, int fd, FolderIndex*& names);
  Status OpenSubfolder(const std::string& relative, int& fd);
  Status WalkTo(std::string_view folder_part, std::string& relative, int& fd);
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

// Reads the folder's names once and then answers from the cache. Names created later must be added
// to the index by whoever creates them, or lookups will miss them.
Status ExtractionFolder::Impl::IndexOf(const std::string& relative, int fd, FolderIndex*& names) {
  Subfolder& subfolder = folders[relative];
  if (!subfolder.names) {
    auto index = std::make_unique<FolderIndex>();
    if (!index->Read(fd)) return PosixError(path + "/" + relative, errno);
    subfolder.names = std::move(index);
  }
  names = subfolder.names.get();
  return Status::Ok();
}

Status ExtractionFolder::Impl::OpenSubfolder(const std::string& relative, int& fd) {
  Subfolder& subfolder = folders[relative];
  if (!subfolder.fd) {
    // The root is duplicated because the cache entry closes its descriptor when cleared, while
    // `root` must stay open.
    int opened = relative.empty() ? dup(root.get())
                                  : OpenBeneath(root.get(), relative, O_RDONLY | O_DIRECTORY);
    if (opened < 0) {
      // errno is used here and on the next line before another call can change it.
      refused_outside = errno == EXDEV;
      return FolderError(path, relative, errno);
    }
    subfolder.fd = std::make_unique<FileDescriptor>(opened);
  }
  fd = subfolder.fd->get();
  return Status::Ok();
}

// Finds or creates the folders of `folder_part` ("a/b", "" for the folder
// itself) one by one; `relative` gets the path as stored on disk and `fd`
// the open folder.
Status ExtractionFolder::Impl::WalkTo(std::string_view folder_part, std::string& relative,
                                      int& fd) {
  // Clearing is done before this walk hands out a descriptor, never in the middle of it, so the
  // count may pass the limit until the next walk. Descriptors from earlier walks must not be kept.
  if (folders.size() > kMostOpenFolders) folders.clear();
  refused_outside = false;
  relative.clear();
  Status status = OpenSubfolder(relative, fd);
  size_t start = 0;
  while (status.ok() && start < folder_part.size()) {
    size_t slash = folder_part.find('/', start);
    if (slash == std::string_view::npos) slash = folder_part.size();
    std::string component(folder_part.substr(start, slash - start));
    start = slash + 1;
    FolderIndex* names = nullptr;
    status = IndexOf(relative, fd, names);
    if (!status.ok()) break;
    // With a folder "data" on disk, "Data/maps" takes the stored spelling, and the walk continues
    // with "data/maps". An unknown name keeps the spelling given.
    const FolderIndex::Entry* found = names->Find(component);
    std::string stored = found ? found->name : component;
    std::string next = relative.empty() ? stored : relative + "/" + stored;
    // A failed mkdirat is not reported here, since the folder may simply exist already; opening it
    // next decides. A new folder joins the index of its parent, so that other spellings find it
    // later.
    if (!folders.count(next) && mkdirat(fd, stored.c_str(), 0777) == 0) names->Add(stored, DT_DIR);
    relative = next;
    status = OpenSubfolder(relative, fd);
  }
  return status;
}

void SetExtractionBlockHookForTesting(std::function<void(uint64_t written)> hook) {
  BlockHook() = std::move(hook);
}

ExtractionFolder::ExtractionFolder() : impl_(std::make_unique<Impl>()) {}
ExtractionFolder::~ExtractionFolder() = default;

Status ExtractionFolder::Open(const std::string& path) {
  // A fresh Impl closes the descriptors and drops the indexes of a folder opened before.
  impl_ = std::make_unique<Impl>();
  impl_->path = path;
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

Status ExtractionFolder::MakeFolder(std::string_view relative) {
  if (!impl_->root) return Status::Error(StatusCode::kOther, impl_->path + ": not open");
  std::string folder;
  int fd = -1;
  // The descriptor is not needed here and stays in the cache for members that follow.
  return impl_->WalkTo(relative, folder, fd);
}

Status ExtractionFolder::WriteMember(ZipArchive& archive, size_t index, std::string_view relative,
                                     std::string& written) {
  if (!impl_->root || index >= archive.members().size()) {
    return Status::Error(StatusCode::kOther, impl_->path + ": not open");
  }
  const ZipMember& member = archive.members()[index];
  // Splits at the last slash: "a/b/c.txt" gives the folder "a/b" and the name "c.txt". Without a
  // slash the file goes directly into the root.
  size_t slash = relative.rfind('/');
  std::string_view folder_part =
      slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  std::string file_name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));

  std::string folder;
  int fd = -1;
  Status status = impl_->WalkTo(folder_part, folder, fd);
  if (!status.ok()) return status;
  FolderIndex* names = nullptr;
  status = impl_->IndexOf(folder, fd, names);
  if (!status.ok()) return status;
  const FolderIndex::Entry* found = names->Find(file_name);
  std::string stored = found ? found->name : file_name;
  std::string target = impl_->path + "/" + (folder.empty() ? stored : folder + "/" + stored);

  struct statvfs space;
  // Counts the blocks open to ordinary users: 1000 blocks of 4096 bytes hold 4,096,000 bytes. If
  // the query fails the check is skipped, and a full disk shows up while writing.
  if (fstatvfs(fd, &space) == 0 &&
      static_cast<uint64_t>(space.f_bavail) * space.f_frsize < member.size) {
    return Status::SystemError(StatusCode::kDiskFull,
                               target + ": no room for " + std::to_string(member.size) + " bytes",
                               ENOSPC);
  }

  static std::atomic<unsigned> counter{0};
  std::string temporary;
  FileDescriptor out;
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    // The process id separates programs and the counter separates files within one. O_EXCL insists
    // on a new file, so a leftover with the same name costs one attempt and is never overwritten.
    temporary = ".unzip-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".part";
    out.reset(openat(fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out && errno != EEXIST) break;
  }
  if (!out) return PosixError(target, errno == EEXIST ? EACCES : errno);

  uint64_t total = 0;
  status = archive.ReadMember(index, [&](const void* bytes, size_t size) -> Status {
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
      // write may take part of a block or be interrupted; the loop goes on from the bytes
      // accepted. A result of zero is turned into EIO, as it would otherwise repeat without end.
      ssize_t done = write(out.get(), next, size);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return PosixError(target, done < 0 ? errno : EIO);
      next += done;
      size -= static_cast<size_t>(done);
      total += static_cast<uint64_t>(done);
    }
    if (BlockHook()) BlockHook()(total);
    return Status::Ok();
  });
  // Closing can still report a write error, so it comes before the rename. Releasing the
  // descriptor first prevents a second close.
  if (status.ok() && close(out.release()) != 0) status = PosixError(target, errno);
  // Both names are in the same folder, so the rename stays within one directory and swaps the
  // target in a single step.
  if (status.ok() && renameat(fd, temporary.c_str(), fd, stored.c_str()) != 0) {
    // A folder, or a file that cannot be replaced, has the member's name.
    status = PosixError(target,
                        errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST ? EACCES : errno);
  }
  if (!status.ok()) {
    // Reached with the file open after a failed read, or already closed after a failed close or
    // rename; the temporary name is removed in each case.
    out.reset();
    unlinkat(fd, temporary.c_str(), 0);
    return status;
  }
  // Lets a later member whose name differs in letter case find this file and replace it, instead
  // of creating a second one.
  names->Add(stored, DT_REG);
  written = folder.empty() ? stored : folder + "/" + stored;
  return Status::Ok();
}

}  // namespace ravelin
