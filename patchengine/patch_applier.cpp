#include "patchengine/patch_applier.h"

#define ZSTD_STATIC_LINKING_ONLY  // for the decoder's stable output buffer
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "patchengine/mapped_file.h"
#include "patchengine/patch_format.h"
#include "patchengine/writeback_worker.h"
#include "platform/paths.h"

namespace ravelin::patchengine {
namespace {

// The decoder is handed so much input per call that it writes about this
// much output: the unit of progress and of releasing memory. A delta may
// turn a few bytes into megabytes, so the input per call adapts.
constexpr uint64_t kOutputPerCall = 1 << 20;
constexpr uint64_t kMinInputPerCall = 64;
constexpr uint64_t kMaxInputPerCall = 1 << 20;
// Decoded bytes after which the old file's pages are given back; the decoder
// reads the old file near where it writes, so the rest is refetched cheaply.
constexpr uint64_t kReleaseEvery = 16 << 20;
// Decoded bytes after which they are handed to the disk: often enough that
// the disk keeps pace with the decoder, rarely enough to write in large runs.
constexpr uint64_t kWritebackEvery = 4 << 20;
// The least progress worth a notification: at most a few hundred per file.
constexpr uint32_t kProgressStep = 128;

// Holds an exclusive lock on a folder while the object lives.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    locked_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool opened() const { return fd_ >= 0; }
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

struct DctxDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The folder as the host spells it, without a trailing separator; empty when
// it is not a folder.
std::string ResolveFolder(const std::string& folder) {
  std::string resolved = HostPath(folder);
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  struct stat info;
  if (resolved.empty() || stat(resolved.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  return resolved;
}

uint64_t FileSystemFreeSpace(const std::string& folder) {
  struct statvfs info;
  if (statvfs(folder.c_str(), &info) != 0) return UINT64_MAX;
  return uint64_t{info.f_bavail} * info.f_frsize;
}

// The sentinel for "the observer asked to stop": never shown to anyone.
constexpr auto kStoppedByObserver = static_cast<PatchErrorNumber>(0);

class PatchRun {
 public:
  PatchRun(std::string folder, PatchObserver& observer, const ApplyOptions& options)
      : folder_(std::move(folder)), observer_(observer), options_(options) {}

  MaybeError Run(const std::string& patch_path);

 private:
  struct Target {
    const PatchEntry* entry;
    std::string relative;  // as the host spells it
  };

  MaybeError Plan(const std::vector<PatchEntry>& entries);
  // From format 2 on: the folders that the deletions may leave empty, each
  // deleted file's folder and the folders above it, deepest first.
  void PlanFolderRemoval();
  MaybeError CheckFreeSpace() const;
  MaybeError Stage(const Target& target);
  // Writes the entry's new contents beside its target; `old_file` is the
  // prefix its payload refers to, if any.
  MaybeError Decode(const Target& target, const MappedFile* old_file, mode_t mode);
  MaybeError Notify(bool go_on) const {
    if (go_on) return std::nullopt;
    return PatchError{kStoppedByObserver, {}};
  }
  std::string FullPath(const std::string& relative) const { return folder_ + "/" + relative; }

  std::string folder_;
  PatchObserver& observer_;
  const ApplyOptions& options_;
  MappedFile patch_;
  uint16_t format_version_ = 0;
  std::vector<Target> targets_;
  SwapPlan plan_;
  // Makes staged files durable while the next ones are decoded.
  WritebackWorker writeback_;
};

MaybeError PatchRun::Run(const std::string& patch_path) {
  std::string patch_file = HostPath(patch_path);
  struct stat info;
  if (stat(patch_file.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return PatchError{PatchErrorNumber::kPatchFileNotFound, patch_path};
    }
    return SystemError(PatchErrorNumber::kCannotOpenPatchFile, patch_path, errno);
  }
  if (MaybeError error =
          MappedFile::OpenForReading(patch_file, PatchErrorNumber::kCannotOpenPatchFile, patch_)) {
    return error;
  }
  std::vector<PatchEntry> entries;
  if (MaybeError error =
          ReadPatchDirectory({patch_.data(), patch_.size()}, entries, format_version_)) {
    return error;
  }
  if (MaybeError error = Notify(observer_.FileCount(static_cast<uint32_t>(entries.size())))) {
    return error;
  }
  if (MaybeError error = Plan(entries)) return error;
  if (MaybeError error = CheckFreeSpace()) return error;
  if (MaybeError error = BeginStaging(folder_, plan_)) return error;
  for (const std::string& created : plan_.created_folders) {
    if (mkdir(FullPath(created).c_str(), 0755) != 0) {
      PatchError error = SystemError(PatchErrorNumber::kCannotOpenNewFile, created, errno);
      RollBack(folder_, plan_);
      return error;
    }
  }

  int staged = 0;
  for (const Target& target : targets_) {
    MaybeError error = Notify(observer_.FileStarted(target.entry->path));
    if (!error) error = Stage(target);
    if (!error) error = Notify(observer_.Progress(kProgressEnd));
    if (!error) error = Notify(observer_.FileDone());
    if (error) {
      RollBack(folder_, plan_);
      return error;
    }
    if (options_.checkpoint) options_.checkpoint("staged " + std::to_string(++staged));
  }
  if (MaybeError error = writeback_.Finish()) {
    RollBack(folder_, plan_);
    return error;
  }
  if (format_version_ >= 2) PlanFolderRemoval();
  return CommitAndSwap(folder_, plan_, options_.checkpoint);
}

MaybeError PatchRun::Plan(const std::vector<PatchEntry>& entries) {
  std::set<std::string> created;
  for (const PatchEntry& entry : entries) {
    std::string resolved = HostPath(folder_ + "/" + entry.path);
    Target target{&entry, resolved.substr(folder_.size() + 1)};
    // Staged files of a run that died before it wrote its journal.
    unlink((resolved + std::string(kStagingSuffix)).c_str());
    if (entry.operation != Operation::kDelete) {
      plan_.replaced.push_back(target.relative);
      for (size_t slash = target.relative.find('/'); slash != std::string::npos;
           slash = target.relative.find('/', slash + 1)) {
        std::string parent = target.relative.substr(0, slash);
        struct stat info;
        if (!created.contains(parent) && stat(FullPath(parent).c_str(), &info) != 0) {
          created.insert(parent);
          plan_.created_folders.push_back(parent);
        }
      }
    }
    targets_.push_back(std::move(target));
  }
  return std::nullopt;
}

void PatchRun::PlanFolderRemoval() {
  std::set<std::string> folders;
  for (const std::string& file : plan_.deleted) {
    for (size_t slash = file.rfind('/'); slash != std::string::npos && slash > 0;
         slash = file.rfind('/', slash - 1)) {
      folders.insert(file.substr(0, slash));
    }
  }
  std::vector<std::string> deepest_first(folders.begin(), folders.end());
  std::stable_sort(
      deepest_first.begin(), deepest_first.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
      });
  plan_.removed_folders = std::move(deepest_first);
}

MaybeError PatchRun::CheckFreeSpace() const {
  uint64_t needed = 0;
  for (const Target& target : targets_) {
    if (target.entry->operation != Operation::kDelete) needed += target.entry->new_size;
  }
  uint64_t free = options_.free_space ? options_.free_space(folder_) : FileSystemFreeSpace(folder_);
  if (needed <= free) return std::nullopt;
  return PatchError{PatchErrorNumber::kInsufficientDiskSpace,
                    std::to_string(needed) + " bytes needed, " + std::to_string(free) + " free"};
}

MaybeError PatchRun::Stage(const Target& target) {
  const PatchEntry& entry = *target.entry;
  std::string path = FullPath(target.relative);
  struct stat info;
  bool exists = stat(path.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    return PatchError{PatchErrorNumber::kCannotOpenOldFile, entry.path + " is not a file"};
  }
  // Whether the file in the folder is the expected old version, or already
  // the new one (left by an earlier run), or neither.
  bool is_old = false, is_new = false;
  uint64_t size = exists ? static_cast<uint64_t>(info.st_size) : 0;
  if (exists && (size == entry.old_size || size == entry.new_size)) {
    uint64_t check;
    if (MaybeError error = CheckFile(path, PatchErrorNumber::kCannotOpenOldFile, check)) {
      return error;
    }
    is_old =
        entry.operation != Operation::kNew && size == entry.old_size && check == entry.old_check;
    is_new =
        entry.operation != Operation::kDelete && size == entry.new_size && check == entry.new_check;
  }
  // From format 2 on, a new file gets the permissions of a fresh file under
  // the process's umask, with execute permission when the patch says it is a
  // program; before, a changed file kept its own.
  mode_t mode = exists ? (info.st_mode & 07777) : 0644;
  if (format_version_ >= 2) mode = (entry.attributes & kExecutable) ? 0777 : 0666;
  switch (entry.operation) {
    case Operation::kDelete:
      if (!exists) return std::nullopt;
      if (!is_old) return PatchError{PatchErrorNumber::kUnexpectedOldFile, entry.path};
      plan_.deleted.push_back(target.relative);
      return std::nullopt;
    case Operation::kNew:
      if (is_new) return std::nullopt;
      return Decode(target, nullptr, mode);
    case Operation::kDelta:
      if (!exists) return PatchError{PatchErrorNumber::kOldFileDoesNotExist, entry.path};
      if (is_old) {
        if (!(entry.flags & kReferencesOldFile)) return Decode(target, nullptr, mode);
        MappedFile old_file;
        if (MaybeError error =
                MappedFile::OpenForReading(path, PatchErrorNumber::kCannotOpenOldFile, old_file)) {
          return error;
        }
        return Decode(target, &old_file, mode);
      }
      if (is_new) return std::nullopt;
      return PatchError{PatchErrorNumber::kUnexpectedOldFile, entry.path};
  }
  return std::nullopt;
}

MaybeError PatchRun::Decode(const Target& target, const MappedFile* old_file, mode_t mode) {
  const PatchEntry& entry = *target.entry;
  auto invalid = [&](std::string why) {
    return PatchError{PatchErrorNumber::kInvalidPatchFile, entry.path + ": " + why};
  };
  // The frame's checksum is what verifies the new file.
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, patch_.data() + entry.payload_offset, entry.payload_size) != 0 ||
      header.frameType != ZSTD_frame || !header.checksumFlag ||
      (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN &&
       header.frameContentSize != entry.new_size)) {
    return invalid("the payload is not a checked zstd frame of the file's size");
  }
  std::string staged = FullPath(target.relative) + std::string(kStagingSuffix);
  MappedFile out;
  if (MaybeError error = MappedFile::CreateForWriting(staged, entry.new_size, mode, out)) {
    return error;
  }
  std::unique_ptr<ZSTD_DCtx, DctxDeleter> context(ZSTD_createDCtx());
  if (!context) return PatchError{PatchErrorNumber::kInsufficientMemory, entry.path};
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX);
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1);
  if (old_file && old_file->size() > 0) {
    ZSTD_DCtx_refPrefix(context.get(), old_file->data(), old_file->size());
  }

  uint8_t empty_output[1];
  ZSTD_outBuffer output{out.size() > 0 ? out.mutable_data() : empty_output, out.size(), 0};
  ZSTD_inBuffer input{patch_.data() + entry.payload_offset, 0, 0};
  uint32_t reported = 0;
  uint64_t released_at = 0;
  uint64_t written_back_to = 0;
  uint64_t input_per_call = 4096;
  for (;;) {
    input.size = std::min(entry.payload_size, input.pos + input_per_call);
    size_t before_in = input.pos, before_out = output.pos;
    size_t result = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(result)) return invalid(ZSTD_getErrorName(result));
    uint64_t written = output.pos - before_out;
    if (written > 2 * kOutputPerCall) {
      input_per_call = std::max(kMinInputPerCall, input_per_call / 2);
    } else if (written < kOutputPerCall / 2) {
      input_per_call = std::min(kMaxInputPerCall, input_per_call * 2);
    }
    if (output.pos - written_back_to >= kWritebackEvery) {
      out.StartWriteback(written_back_to, output.pos - written_back_to);
      writeback_.Sync(out.descriptor(), staged);
      written_back_to = output.pos;
    }
    if (output.pos - released_at >= kReleaseEvery) {
      if (old_file) old_file->Release(0, old_file->size());
      out.Release(0, output.pos);
      released_at = output.pos;
    }
    uint32_t position =
        static_cast<uint32_t>(output.pos * kProgressEnd / std::max<uint64_t>(out.size(), 1));
    if (position >= reported + kProgressStep && position < kProgressEnd) {
      if (MaybeError error = Notify(observer_.Progress(position))) return error;
      reported = position;
    }
    if (result == 0) break;
    if (input.pos == entry.payload_size && before_in == input.pos && before_out == output.pos) {
      return invalid("the payload is cut off");
    }
  }
  if (input.pos != entry.payload_size || output.pos != entry.new_size) {
    return invalid("the payload does not match the file's size");
  }
  // The disk works beside the next file; the swap waits until it is durable.
  out.StartWriteback(written_back_to, out.size() - written_back_to);
  if (out.size() > 0) writeback_.Sync(out.descriptor(), staged);
  return std::nullopt;
}

}  // namespace

ApplyResult ApplyPatchFile(const std::string& folder, const std::string& patch_path,
                           PatchObserver& observer, const ApplyOptions& options) {
  std::string resolved = ResolveFolder(folder);
  MaybeError error;
  if (resolved.empty()) {
    error = PatchError{PatchErrorNumber::kFolderDoesNotExist, folder};
  } else {
    FolderLock lock(resolved);
    if (!lock.locked()) {
      if (lock.opened()) return ApplyResult::kFolderInUse;
      error = SystemError(PatchErrorNumber::kFolderNotValid, folder, errno);
    } else {
      error = RecoverInterruptedRun(resolved);
      if (!error) error = PatchRun(resolved, observer, options).Run(patch_path);
    }
  }
  if (!error) return ApplyResult::kApplied;
  if (error->number != kStoppedByObserver) observer.Error(error->Text());
  return ApplyResult::kStopped;
}

ApplyResult FinishInterruptedRun(const std::string& folder, MaybeError& error) {
  std::string resolved = ResolveFolder(folder);
  if (resolved.empty()) {
    error = PatchError{PatchErrorNumber::kFolderDoesNotExist, folder};
    return ApplyResult::kStopped;
  }
  FolderLock lock(resolved);
  if (!lock.locked()) return ApplyResult::kFolderInUse;
  error = RecoverInterruptedRun(resolved);
  return error ? ApplyResult::kStopped : ApplyResult::kApplied;
}

}  // namespace ravelin::patchengine
