#include "patchengine/patch_applier.h"

#define ZSTD_STATIC_LINKING_ONLY  // for the decoder's stable output buffer
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zstd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "patchengine/copy_list.h"
#include "patchengine/mapped_file.h"
#include "patchengine/patch_format.h"
#include "patchengine/writeback_worker.h"
#include "platform/confined_folder.h"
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

// How much output the decoder may write beyond what is already written
// before the file's disk space for it is reserved, and the unit in which it
// is reserved: a file whose payload makes less than its declared size costs
// at most this much more.
constexpr uint64_t kReserveAhead = 4 << 20;
constexpr uint64_t kReserveStep = 1 << 20;
// The most a zstd block decodes to.
constexpr uint64_t kMaxBlockOutput = 128 << 10;
// Staged files from this size on are made durable one by one while the next
// ones are written; smaller ones all at once, with their file system, at the
// end, which costs far less for many of them.
constexpr uint64_t kSyncAloneFrom = 1 << 20;
// The kernel copies at most this much of a copy list's copy at a time, so
// that progress is reported and a stop is seen in between.
constexpr uint64_t kCopyPiece = 8 << 20;
// Planning reports position 0 this often, so that the caller may stop a
// long plan.
constexpr size_t kPlanReportEvery = 256;

// Holds an exclusive lock on a folder while the object lives; its
// descriptor is the one every name of the run is resolved below.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    locked_ = fd_.valid() && flock(fd_.get(), LOCK_EX | LOCK_NB) == 0;
  }

  bool opened() const { return fd_.valid(); }
  bool locked() const { return locked_; }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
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

uint64_t FileSystemFreeSpace(int folder) {
  struct statvfs info;
  if (fstatvfs(folder, &info) != 0) return UINT64_MAX;
  return uint64_t{info.f_bavail} * info.f_frsize;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// What the blocks of a zstd frame can still decode to, from their headers:
// so much output space is all the decoder can need for the input it is fed.
class OutputBounds {
 public:
  OutputBounds(const uint8_t* frame, uint64_t size, uint64_t header_size)
      : frame_(frame), size_(size), scanned_to_(header_size) {}

  // The most output once the input up to `input_end` is decoded, given that
  // the decoder has read up to `input_pos` and written `output_pos` bytes:
  // the block being read and those after it, up to `input_end`, may each
  // make their most; those before have made what they made.
  uint64_t Bound(uint64_t input_pos, uint64_t input_end, uint64_t output_pos) {
    Range range = Ahead(input_pos, input_end);
    if (range.first == range.last) return output_pos;
    uint64_t before = range.first == 0 ? 0 : blocks_[range.first - 1].bound;
    return output_pos + (blocks_[range.last - 1].bound - before);
  }

  // The end of the longest input from `input_pos` up to `input_end` whose
  // output may stay within `output_limit`; never short of the end of the
  // block being read, so that the decoder always has input to go on with.
  uint64_t Limit(uint64_t input_pos, uint64_t input_end, uint64_t output_pos,
                 uint64_t output_limit) {
    Range range = Ahead(input_pos, input_end);
    if (range.first == range.last) return input_end;
    // The first block that may not be fed whole.
    uint64_t before = range.first == 0 ? 0 : blocks_[range.first - 1].bound;
    auto over = std::partition_point(
        blocks_.begin() + range.first, blocks_.begin() + range.last,
        [&](const Block& block) { return output_pos + (block.bound - before) <= output_limit; });
    if (over == blocks_.begin() + range.last) return input_end;
    if (over == blocks_.begin() + range.first) {
      return std::min(input_end, std::max(input_pos, over->end));
    }
    return over->start;
  }

 private:
  struct Block {
    uint64_t start, end;  // in the frame
    uint64_t bound;       // the most output of this block and all before it
  };
  // Blocks [first, last): the one at the decoder's position and those after
  // it that begin before the end of its input.
  struct Range {
    size_t first, last;
  };

  Range Ahead(uint64_t input_pos, uint64_t input_end) {
    ScanTo(input_end);
    auto after_input =
        std::partition_point(blocks_.begin(), blocks_.end(),
                             [&](const Block& block) { return block.start < input_end; });
    auto being_read = std::partition_point(
        blocks_.begin(), after_input, [&](const Block& block) { return block.end <= input_pos; });
    return {static_cast<size_t>(being_read - blocks_.begin()),
            static_cast<size_t>(after_input - blocks_.begin())};
  }

  void ScanTo(uint64_t input_end) {
    while (!last_seen_ && scanned_to_ < input_end && scanned_to_ + 3 <= size_) {
      const uint8_t* header = frame_ + scanned_to_;
      uint32_t value = header[0] | (header[1] << 8) | (uint32_t{header[2]} << 16);
      uint32_t type = (value >> 1) & 3, block_size = value >> 3;
      // Raw blocks carry their bytes, one byte repeats (RLE), compressed
      // blocks decode to at most one block's worth.
      uint64_t length = type == 1 ? 1 : type == 3 ? 0 : block_size;
      bound_ += type == 2 ? kMaxBlockOutput : type == 3 ? 0 : block_size;
      blocks_.push_back({scanned_to_, scanned_to_ + 3 + length, bound_});
      scanned_to_ += 3 + length;
      last_seen_ = value & 1;
    }
  }

  const uint8_t* frame_;
  uint64_t size_;
  uint64_t scanned_to_;
  uint64_t bound_ = 0;
  bool last_seen_ = false;
  std::vector<Block> blocks_;
};

// The sentinel for "the observer asked to stop": never shown to anyone.
constexpr auto kStoppedByObserver = static_cast<PatchErrorNumber>(0);

class PatchRun {
 public:
  PatchRun(PatchFolder folder, PatchObserver& observer, const ApplyOptions& options)
      : folder_(std::move(folder)), observer_(observer), options_(options) {}

  MaybeError Run(const std::string& patch_path);

 private:
  struct Target {
    const PatchEntry* entry;
    uint64_t number;       // of the entry, from 1
    std::string folder;    // relative, as the host spells it; "" for the top
    std::string name;      // the entry's spelling of the last component
    std::string existing;  // the file's name there now, in any letter case; "" when none
    bool folder_missing;   // a folder on the way is not there

    std::string relative() const { return Join(folder, name); }
  };

  MaybeError Plan(const std::vector<PatchEntry>& entries);
  MaybeError PlanTarget(const PatchEntry& entry, uint64_t number);
  // The names in the folder `relative`, read on first use. Null with `error`
  // set when it cannot be read or lies outside the top.
  const FolderIndex* IndexOf(const std::string& relative, const PatchEntry& entry,
                             MaybeError& error);
  // From format 2 on: the folders that the deletions may leave empty, each
  // deleted file's folder and the folders above it, deepest first.
  void PlanFolderRemoval();
  MaybeError CheckFreeSpace(const std::vector<PatchEntry>& entries) const;
  MaybeError MakeFolders();
  MaybeError Stage(const Target& target);
  // A new file being written under its staging name: in memory (small_file_)
  // when small, else through a mapping.
  struct StagedFile {
    StagedFile(const Target& its_target, const MappedFile* its_old_file, mode_t its_mode)
        : target(its_target), old_file(its_old_file), mode(its_mode) {}

    const Target& target;
    const MappedFile* old_file;  // what the payload refers to, if anything
    mode_t mode;
    std::string name;      // the staging name, in the target's folder
    std::string relative;  // the same from the top, for errors
    int folder = -1;
    bool in_memory = false;
    MappedFile mapped;
    uint8_t* data = nullptr;
    uint64_t written_back_to = 0;
    uint64_t released_at = 0;
    uint32_t reported = 0;
  };
  MaybeError CreateStaged(StagedFile& file);
  // After the first `position` bytes of `file` are written: hands them to
  // the disk, gives back memory, reports progress.
  MaybeError Written(StagedFile& file, uint64_t position);
  // Once every byte of `file` is written and verified.
  MaybeError FinishStaged(StagedFile& file);
  // Writes the entry's new contents under its staging name; `old_file` is
  // the prefix its payload refers to, if any.
  MaybeError Decode(const Target& target, const MappedFile* old_file, mode_t mode);
  // The same for a payload that is a copy list (kCopyList) from the old
  // file open at `old_fd`, `old_size` bytes long.
  MaybeError DecodeCopyList(const Target& target, int old_fd, uint64_t old_size, mode_t mode);
  // Writes small_file_ under `name` in the open folder `folder`.
  MaybeError WriteSmallFile(int folder, const std::string& name, const std::string& staged,
                            mode_t mode, const std::string& relative_folder);
  MaybeError MakeStagedFilesDurable();
  // The open folder `relative`; the last one stays open.
  int OpenFolder(const std::string& relative);
  MaybeError Notify(bool go_on) const {
    if (go_on) return std::nullopt;
    return PatchError{kStoppedByObserver, {}};
  }

  PatchFolder folder_;
  PatchObserver& observer_;
  const ApplyOptions& options_;
  MappedFile patch_;
  uint16_t format_version_ = 0;
  std::vector<Target> targets_;
  SwapPlan plan_;
  std::unordered_map<std::string, FolderIndex> indexes_;
  UniqueFd open_folder_;
  std::string open_folder_name_;
  // Folders that received staged files or new folders.
  std::set<std::string> staged_in_;
  bool small_files_staged_ = false;
  // The staging names of the files written so far.
  std::set<std::string> written_;
  // The decoder, kept from file to file, and the bytes of a small file.
  std::unique_ptr<ZSTD_DCtx, DctxDeleter> context_;
  std::vector<uint8_t> small_file_;
  // Makes large staged files durable while the next ones are decoded.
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
  if (MaybeError error = CheckFreeSpace(entries)) return error;
  if (MaybeError error = Plan(entries)) return error;
  if (MaybeError error = BeginStaging(folder_, plan_)) return error;
  MaybeError error = MakeFolders();
  int staged = 0;
  for (auto target = targets_.begin(); !error && target != targets_.end(); ++target) {
    error = Notify(observer_.FileStarted(target->entry->path));
    if (!error) error = Stage(*target);
    if (!error) error = Notify(observer_.Progress(kProgressEnd));
    if (!error) error = Notify(observer_.FileDone());
    if (!error && options_.checkpoint) options_.checkpoint("staged " + std::to_string(++staged));
  }
  if (!error) error = MakeStagedFilesDurable();
  if (error) {
    RollBack(folder_, plan_);
    return error;
  }
  // The swap names only the files that were written.
  std::erase_if(plan_.staged,
                [&](const SwapPlan::Staged& entry) { return !written_.contains(entry.file.path); });
  if (format_version_ >= 2) PlanFolderRemoval();
  return CommitAndSwap(folder_, plan_, options_.checkpoint);
}

MaybeError PatchRun::Plan(const std::vector<PatchEntry>& entries) {
  targets_.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i % kPlanReportEvery == 0) {
      if (MaybeError error = Notify(observer_.Progress(0))) return error;
    }
    if (MaybeError error = PlanTarget(entries[i], i + 1)) return error;
  }
  // Every file that may be written gets its staging name in the journal, so
  // that a run cut short during staging is rolled back whole.
  for (const Target& target : targets_) {
    if (target.entry->operation == Operation::kDelete || target.folder_missing) continue;
    plan_.staged.push_back({{StagingNameFor(target.relative(), target.number),
                             target.entry->new_size, target.entry->new_check},
                            target.relative()});
  }
  return std::nullopt;
}

MaybeError PatchRun::PlanTarget(const PatchEntry& entry, uint64_t number) {
  bool adds = entry.operation != Operation::kDelete;
  Target target{&entry, number, "", "", "", false};
  MaybeError error;
  std::string_view rest = entry.path;
  for (size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    std::string component(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
    const FolderIndex* index = IndexOf(target.folder, entry, error);
    if (!index) return error;
    const FolderIndex::Entry* found = index->Find(component);
    if (found && found->type != DT_DIR && found->type != DT_LNK && found->type != DT_UNKNOWN) {
      // A file where a folder should be: nothing to change or delete there,
      // and nowhere to write.
      if (adds && entry.operation == Operation::kNew) {
        return PatchError{
            PatchErrorNumber::kCannotOpenNewFile,
            entry.path + " (" + Join(target.folder, found->name) + " is not a folder)"};
      }
      target.folder_missing = true;
      break;
    }
    if (!found) {
      if (entry.operation != Operation::kNew) {
        target.folder_missing = true;
        break;
      }
      // A folder this run makes: later names find it whatever their case.
      std::string made = Join(target.folder, component);
      indexes_[target.folder].Add(component, DT_DIR);
      indexes_.try_emplace(made);
      plan_.created_folders.push_back(made);
      target.folder = made;
      continue;
    }
    target.folder = Join(target.folder, found->name);
  }
  target.name = std::string(rest);
  if (!target.folder_missing) {
    const FolderIndex* index = IndexOf(target.folder, entry, error);
    if (!index) return error;
    if (const FolderIndex::Entry* found = index->Find(target.name)) {
      target.existing = found->name;
      if (found->type == DT_LNK || found->type == DT_UNKNOWN) {
        // Followed only while it stays inside; the component walk follows
        // none and opens the link itself.
        UniqueFd fd(OpenBeneath(folder_.fd, Join(target.folder, found->name), O_PATH));
        struct stat info;
        if (fd.valid() ? fstat(fd.get(), &info) == 0 && S_ISLNK(info.st_mode) : errno == EXDEV) {
          return PatchError{
              adds ? PatchErrorNumber::kCannotOpenNewFile : PatchErrorNumber::kCannotOpenOldFile,
              entry.path + " (leads outside the game folder)"};
        }
      }
    }
  }
  targets_.push_back(std::move(target));
  return std::nullopt;
}

const FolderIndex* PatchRun::IndexOf(const std::string& relative, const PatchEntry& entry,
                                     MaybeError& error) {
  if (auto known = indexes_.find(relative); known != indexes_.end()) return &known->second;
  UniqueFd fd(OpenBeneath(folder_.fd, relative, O_RDONLY | O_DIRECTORY));
  FolderIndex index;
  if (!fd.valid() || !index.Read(fd.get())) {
    PatchErrorNumber number = entry.operation == Operation::kNew
                                  ? PatchErrorNumber::kCannotOpenNewFile
                                  : PatchErrorNumber::kCannotOpenOldFile;
    if (errno == EXDEV) {
      error = PatchError{number, entry.path + " (" + relative + " leads outside the game folder)"};
    } else {
      error = SystemError(number, entry.path, errno);
    }
    return nullptr;
  }
  return &indexes_.emplace(relative, std::move(index)).first->second;
}

void PatchRun::PlanFolderRemoval() {
  std::set<std::string> folders;
  for (const KnownFile& file : plan_.deleted) {
    for (size_t slash = file.path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = file.path.rfind('/', slash - 1)) {
      folders.insert(file.path.substr(0, slash));
    }
  }
  std::vector<std::string> deepest_first(folders.begin(), folders.end());
  std::stable_sort(
      deepest_first.begin(), deepest_first.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
      });
  plan_.removed_folders = std::move(deepest_first);
}

MaybeError PatchRun::CheckFreeSpace(const std::vector<PatchEntry>& entries) const {
  // Declared sizes come from the patch: their sum must not wrap around.
  uint64_t needed = 0;
  bool overflow = false;
  for (const PatchEntry& entry : entries) {
    if (entry.operation == Operation::kDelete) continue;
    overflow = overflow || __builtin_add_overflow(needed, entry.new_size, &needed);
  }
  uint64_t free =
      options_.free_space ? options_.free_space(folder_.path) : FileSystemFreeSpace(folder_.fd);
  if (!overflow && needed <= free) return std::nullopt;
  std::string amount =
      overflow ? "more than " + std::to_string(UINT64_MAX) : std::to_string(needed);
  return PatchError{PatchErrorNumber::kInsufficientDiskSpace,
                    amount + " bytes needed, " + std::to_string(free) + " free"};
}

int PatchRun::OpenFolder(const std::string& relative) {
  if (!open_folder_.valid() || open_folder_name_ != relative) {
    open_folder_.Reset(OpenBeneath(folder_.fd, relative, O_RDONLY | O_DIRECTORY));
    open_folder_name_ = relative;
  }
  return open_folder_.get();
}

MaybeError PatchRun::MakeFolders() {
  for (const std::string& made : plan_.created_folders) {
    size_t slash = made.rfind('/');
    std::string parent = slash == std::string::npos ? "" : made.substr(0, slash);
    int fd = OpenFolder(parent);
    if (fd < 0 || mkdirat(fd, made.substr(slash + 1).c_str(), 0755) != 0) {
      return SystemError(PatchErrorNumber::kCannotOpenNewFile, made, errno);
    }
    staged_in_.insert(parent);
  }
  return std::nullopt;
}

MaybeError PatchRun::Stage(const Target& target) {
  const PatchEntry& entry = *target.entry;
  if (target.folder_missing || target.existing.empty()) {
    if (entry.operation == Operation::kDelta) {
      return PatchError{PatchErrorNumber::kOldFileDoesNotExist, entry.path};
    }
    if (entry.operation == Operation::kDelete) return std::nullopt;
    return Decode(target, nullptr,
                  format_version_ >= 2 && (entry.attributes & kExecutable) ? 0777
                  : format_version_ >= 2                                   ? 0666
                                                                           : 0644);
  }
  std::string existing = Join(target.folder, target.existing);
  // Not blocking on a pipe or device where a file should be.
  UniqueFd fd(OpenBeneath(folder_.fd, existing, O_RDONLY | O_NONBLOCK));
  if (!fd.valid()) return SystemError(PatchErrorNumber::kCannotOpenOldFile, entry.path, errno);
  struct stat info;
  if (fstat(fd.get(), &info) != 0) {
    return SystemError(PatchErrorNumber::kCannotOpenOldFile, entry.path, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return PatchError{PatchErrorNumber::kCannotOpenOldFile, entry.path + " is not a file"};
  }
  // Whether the file in the folder is the expected old version, or already
  // the new one (left by an earlier run), or neither.
  bool is_old = false, is_new = false;
  uint64_t size = static_cast<uint64_t>(info.st_size);
  uint64_t check = 0;
  bool checked = false;
  auto compute_check = [&]() -> MaybeError {
    if (checked) return std::nullopt;
    checked = true;
    return CheckDescriptor(fd.get(), entry.path, PatchErrorNumber::kCannotOpenOldFile, check);
  };
  // A file the patch names in another letter case ends up under the patch's
  // spelling: the other spelling goes in the same swap.
  bool respelled = entry.operation != Operation::kDelete && target.existing != target.name;
  // A file of the old size (and not the new one) that a delta rebuilds from
  // its old bytes is not read beforehand: the new file is verified as it is
  // written, and only when that fails is the old file checked, to tell a
  // damaged patch from an old file of other contents.
  const bool check_after = entry.operation == Operation::kDelta &&
                           (entry.flags & kReferencesOldFile) && size == entry.old_size &&
                           size != entry.new_size && !respelled;
  if (check_after) {
    is_old = true;
  } else if (size == entry.old_size || size == entry.new_size) {
    if (MaybeError error = compute_check()) return error;
    is_old =
        entry.operation != Operation::kNew && size == entry.old_size && check == entry.old_check;
    is_new =
        entry.operation != Operation::kDelete && size == entry.new_size && check == entry.new_check;
  }
  // From format 2 on, a new file gets the permissions of a fresh file under
  // the process's umask, with execute permission when the patch says it is a
  // program; before, a changed file kept its own.
  mode_t mode = info.st_mode & 07777;
  if (format_version_ >= 2) mode = (entry.attributes & kExecutable) ? 0777 : 0666;
  if (entry.operation == Operation::kDelete) {
    if (!is_old) return PatchError{PatchErrorNumber::kUnexpectedOldFile, entry.path};
    plan_.deleted.push_back({existing, size, check});
    return std::nullopt;
  }
  // A file that is both (only its permission changes) is written anew.
  if (is_new && !(entry.operation == Operation::kDelta && is_old)) {
    if (respelled) plan_.renamed.push_back({{existing, size, check}, target.relative()});
    return std::nullopt;
  }
  if (entry.operation == Operation::kDelta && !is_old) {
    return PatchError{PatchErrorNumber::kUnexpectedOldFile, entry.path};
  }
  if (respelled) {
    if (MaybeError error = compute_check()) return error;
    plan_.deleted.push_back({existing, size, check});
  }
  if (entry.operation == Operation::kNew || !(entry.flags & kReferencesOldFile)) {
    return Decode(target, nullptr, mode);
  }
  // A copy list reads the old file with system calls: a file that another
  // program shortens meanwhile ends the run with an error.
  MaybeError error;
  if (entry.flags & kCopyList) {
    error = DecodeCopyList(target, fd.get(), size, mode);
  } else {
    MappedFile old_file;
    int own = fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (own < 0) return SystemError(PatchErrorNumber::kCannotOpenOldFile, entry.path, errno);
    if (MaybeError mapping_error = MappedFile::AdoptForReading(
            own, entry.path, PatchErrorNumber::kCannotOpenOldFile, old_file)) {
      return mapping_error;
    }
    error = Decode(target, &old_file, mode);
  }
  if (check_after && error && error->number == PatchErrorNumber::kInvalidPatchFile) {
    // The old file, not the patch, when it is not the old version.
    uint64_t old_check = 0;
    if (MaybeError check_error = CheckDescriptor(fd.get(), entry.path,
                                                 PatchErrorNumber::kCannotOpenOldFile, old_check)) {
      return check_error;
    }
    if (old_check != entry.old_check) {
      return PatchError{PatchErrorNumber::kUnexpectedOldFile, entry.path};
    }
  }
  return error;
}

MaybeError PatchRun::CreateStaged(StagedFile& file) {
  const PatchEntry& entry = *file.target.entry;
  file.name = std::string(kStagingPrefix) + std::to_string(file.target.number);
  file.relative = Join(file.target.folder, file.name);
  file.folder = OpenFolder(file.target.folder);
  if (file.folder < 0) return SystemError(PatchErrorNumber::kCannotOpenNewFile, entry.path, errno);
  // A small file is made in memory and written in one go: mapping it would
  // cost more than its bytes.
  file.in_memory = entry.new_size < kSyncAloneFrom;
  if (file.in_memory) {
    small_file_.resize(entry.new_size);
    file.data = small_file_.data();
    return std::nullopt;
  }
  // Left by a run that died before its journal named it.
  unlinkat(file.folder, file.name.c_str(), 0);
  if (MaybeError error = MappedFile::CreateForWriting(file.folder, file.name, file.relative,
                                                      entry.new_size, file.mode, file.mapped)) {
    return error;
  }
  staged_in_.insert(file.target.folder);
  file.data = file.mapped.mutable_data();
  return std::nullopt;
}

MaybeError PatchRun::Written(StagedFile& file, uint64_t position) {
  const PatchEntry& entry = *file.target.entry;
  if (!file.in_memory && position - file.written_back_to >= kWritebackEvery) {
    file.mapped.StartWriteback(file.written_back_to, position - file.written_back_to);
    if (!writeback_.Sync(file.mapped.descriptor(), file.relative) &&
        fdatasync(file.mapped.descriptor()) != 0) {
      return SystemError(PatchErrorNumber::kWriteFailure, file.relative, errno);
    }
    file.written_back_to = position;
  }
  if (!file.in_memory && position - file.released_at >= kReleaseEvery) {
    if (file.old_file) file.old_file->Release(0, file.old_file->size());
    file.mapped.Release(0, position);
    file.released_at = position;
  }
  uint32_t at =
      static_cast<uint32_t>(position * kProgressEnd / std::max<uint64_t>(entry.new_size, 1));
  if (at >= file.reported + kProgressStep && at < kProgressEnd) {
    if (MaybeError error = Notify(observer_.Progress(at))) return error;
    file.reported = at;
  }
  return std::nullopt;
}

MaybeError PatchRun::FinishStaged(StagedFile& file) {
  written_.insert(file.relative);
  if (file.in_memory) {
    return WriteSmallFile(file.folder, file.name, file.relative, file.mode, file.target.folder);
  }
  // The disk works beside the next file; the swap waits until it is durable.
  MappedFile& out = file.mapped;
  out.StartWriteback(file.written_back_to, out.size() - file.written_back_to);
  if (!writeback_.Sync(out.descriptor(), file.relative) && fdatasync(out.descriptor()) != 0) {
    return SystemError(PatchErrorNumber::kWriteFailure, file.relative, errno);
  }
  return std::nullopt;
}

MaybeError PatchRun::DecodeCopyList(const Target& target, int old_fd, uint64_t old_size,
                                    mode_t mode) {
  const PatchEntry& entry = *target.entry;
  auto invalid = [&](std::string why) {
    return PatchError{PatchErrorNumber::kInvalidPatchFile, entry.path + ": " + why};
  };
  std::span<const uint8_t> payload(patch_.data() + entry.payload_offset, entry.payload_size);
  // Nothing is created for a payload that is not a copy list.
  if (std::string why = CheckCopyList(payload, old_size, entry.new_size); !why.empty()) {
    return invalid(why);
  }
  StagedFile file(target, nullptr, mode);
  if (MaybeError error = CreateStaged(file)) return error;

  // The new file is written with system calls, small ones into memory, and
  // a large one's copies are made by the kernel, as cp makes them: neither
  // file is mapped, which would cost more than copying their bytes. What was
  // written is then verified, read back from the disk's cache if need be.
  class FileSink : public CopyListSink {
   public:
    FileSink(PatchRun& run, StagedFile& file, int old_fd)
        : run_(run), file_(file), old_fd_(old_fd), entry_(*file.target.entry) {}

    MaybeError Literals(const uint8_t* data, size_t size) override {
      if (MaybeError error = Fits(size)) return error;
      if (file_.in_memory) {
        std::memcpy(file_.data + position_, data, size);
      } else if (int error = WriteAllAt(data, size)) {
        return SystemError(PatchErrorNumber::kWriteFailure, file_.relative, error);
      }
      position_ += size;
      return run_.Written(file_, position_);
    }

    MaybeError Copy(uint64_t source, uint64_t length) override {
      if (MaybeError error = Fits(length)) return error;
      for (uint64_t done = 0; done < length;) {
        uint64_t piece = std::min(length - done, kCopyPiece);
        ssize_t copied = -1;
        off_t from = static_cast<off_t>(source + done);
        if (file_.in_memory) {
          copied = pread(old_fd_, file_.data + position_, piece, from);
        } else if (kernel_copies_) {
          loff_t to = static_cast<loff_t>(position_);
          copied = copy_file_range(old_fd_, &from, file_.mapped.descriptor(), &to, piece, 0);
          if (copied < 0 &&
              (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            // Files the kernel cannot copy between: through a buffer.
            kernel_copies_ = false;
            continue;
          }
        } else {
          if (!buffer_) buffer_.reset(new (std::nothrow) uint8_t[kCopyListPiece]);
          if (!buffer_) return PatchError{PatchErrorNumber::kInsufficientMemory, entry_.path};
          copied = pread(old_fd_, buffer_.get(), std::min<uint64_t>(piece, kCopyListPiece), from);
          if (copied > 0) {
            if (int error = WriteAllAt(buffer_.get(), static_cast<size_t>(copied))) {
              return SystemError(PatchErrorNumber::kWriteFailure, file_.relative, error);
            }
          }
        }
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0) return SystemError(PatchErrorNumber::kReadFailure, entry_.path, errno);
        // The old file became shorter than it was.
        if (copied == 0) {
          return PatchError{PatchErrorNumber::kReadFailure, entry_.path + " (shorter than it was)"};
        }
        done += static_cast<uint64_t>(copied);
        position_ += static_cast<uint64_t>(copied);
        if (MaybeError error = run_.Written(file_, position_)) return error;
      }
      return std::nullopt;
    }

    uint64_t position() const { return position_; }

   private:
    MaybeError Fits(uint64_t size) const {
      if (size <= entry_.new_size - position_) return std::nullopt;
      return PatchError{PatchErrorNumber::kInvalidPatchFile,
                        entry_.path + ": the copy list makes more than the file's size"};
    }

    // 0, or the errno of a failed write.
    int WriteAllAt(const uint8_t* data, size_t size) {
      for (size_t written = 0; written < size;) {
        ssize_t n = pwrite(file_.mapped.descriptor(), data + written, size - written,
                           static_cast<off_t>(position_ + written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        written += static_cast<size_t>(n);
      }
      return 0;
    }

    PatchRun& run_;
    StagedFile& file_;
    int old_fd_;
    const PatchEntry& entry_;
    uint64_t position_ = 0;
    bool kernel_copies_ = true;
    std::unique_ptr<uint8_t[]> buffer_;
  };
  FileSink sink(*this, file, old_fd);
  if (MaybeError error = WalkCopyList(payload, old_size, entry.new_size, entry.path, sink)) {
    return error;
  }
  uint64_t check = 0;
  if (file.in_memory) {
    check = CheckValueOf(small_file_.data(), small_file_.size());
  } else if (MaybeError error = CheckDescriptor(file.mapped.descriptor(), file.relative,
                                                PatchErrorNumber::kReadFailure, check)) {
    return error;
  }
  if (sink.position() != entry.new_size || check != entry.new_check) {
    return invalid("the new file does not match its check value");
  }
  return FinishStaged(file);
}

MaybeError PatchRun::Decode(const Target& target, const MappedFile* old_file, mode_t mode) {
  const PatchEntry& entry = *target.entry;
  auto invalid = [&](std::string why) {
    return PatchError{PatchErrorNumber::kInvalidPatchFile, entry.path + ": " + why};
  };
  const uint8_t* payload = patch_.data() + entry.payload_offset;
  // The frame's checksum is what verifies the new file.
  ZSTD_frameHeader header;
  size_t header_size = ZSTD_frameHeaderSize(payload, entry.payload_size);
  if (ZSTD_isError(header_size) || ZSTD_getFrameHeader(&header, payload, entry.payload_size) != 0 ||
      header.frameType != ZSTD_frame || !header.checksumFlag ||
      (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN &&
       header.frameContentSize != entry.new_size)) {
    return invalid("the payload is not a checked zstd frame of the file's size");
  }
  StagedFile file(target, old_file, mode);
  if (MaybeError error = CreateStaged(file)) return error;
  if (!context_) context_.reset(ZSTD_createDCtx());
  if (!context_) return PatchError{PatchErrorNumber::kInsufficientMemory, entry.path};
  ZSTD_DCtx* context = context_.get();
  ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
  ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX);
  ZSTD_DCtx_setParameter(context, ZSTD_d_stableOutBuffer, 1);
  if (old_file && old_file->size() > 0) {
    ZSTD_DCtx_refPrefix(context, old_file->data(), old_file->size());
  }

  // Beside the frame's own 32-bit checksum, the new file is verified by its
  // 64-bit check value, hashed as it is written.
  XXH3_state_t hash;
  XXH3_64bits_reset(&hash);
  OutputBounds bounds(payload, entry.payload_size, header_size);
  uint8_t empty_output[1];
  ZSTD_outBuffer output{entry.new_size > 0 ? file.data : empty_output, entry.new_size, 0};
  ZSTD_inBuffer input{payload, 0, 0};
  uint64_t input_per_call = 4096;
  for (;;) {
    // The decoder writes straight into the mapped file: only as far as its
    // disk space is reserved.
    input.size = bounds.Limit(input.pos, std::min(entry.payload_size, input.pos + input_per_call),
                              output.pos, output.pos + kReserveAhead);
    uint64_t bound = bounds.Bound(input.pos, input.size, output.pos);
    if (!file.in_memory) {
      if (MaybeError error =
              file.mapped.Reserve((bound + kReserveStep - 1) / kReserveStep * kReserveStep)) {
        return error;
      }
    }
    size_t before_in = input.pos, before_out = output.pos;
    size_t result = ZSTD_decompressStream(context, &output, &input);
    if (ZSTD_isError(result)) return invalid(ZSTD_getErrorName(result));
    uint64_t written = output.pos - before_out;
    if (written > 2 * kOutputPerCall) {
      input_per_call = std::max(kMinInputPerCall, input_per_call / 2);
    } else if (written < kOutputPerCall / 2) {
      input_per_call = std::min(kMaxInputPerCall, input_per_call * 2);
    }
    XXH3_64bits_update(&hash, file.data + before_out, written);
    if (MaybeError error = Written(file, output.pos)) return error;
    if (result == 0) break;
    // Every call is given input to go on with: one that does nothing at all
    // is a payload the decoder cannot finish.
    if (before_in == input.pos && before_out == output.pos) {
      return invalid(input.pos == entry.payload_size ? "the payload is cut off"
                                                     : "the decoder makes no progress");
    }
  }
  if (input.pos != entry.payload_size || output.pos != entry.new_size) {
    return invalid("the payload does not match the file's size");
  }
  if (XXH3_64bits_digest(&hash) != entry.new_check) {
    return invalid("the new file does not match its check value");
  }
  return FinishStaged(file);
}

MaybeError PatchRun::WriteSmallFile(int folder, const std::string& name, const std::string& staged,
                                    mode_t mode, const std::string& relative_folder) {
  int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0 && errno == EEXIST) {
    // Left by a run that died before its journal named it.
    unlinkat(folder, name.c_str(), 0);
    fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  }
  if (fd < 0) return SystemError(PatchErrorNumber::kCannotOpenNewFile, staged, errno);
  staged_in_.insert(relative_folder);
  if (int error = WriteAll(fd, small_file_.data(), small_file_.size())) {
    close(fd);
    return SystemError(PatchErrorNumber::kWriteFailure, staged, error);
  }
  if (close(fd) != 0) return SystemError(PatchErrorNumber::kWriteFailure, staged, errno);
  small_files_staged_ = small_files_staged_ || !small_file_.empty();
  return std::nullopt;
}

MaybeError PatchRun::MakeStagedFilesDurable() {
  if (MaybeError error = writeback_.Finish()) return error;
  // What the journal is about to promise must be on the disk first: the new
  // files' contents and their names in their folders.
  if (small_files_staged_) {
    // One sync of each file system staged on: a folder below the top may be
    // another mount.
    std::set<dev_t> synced;
    for (const std::string& folder : staged_in_) {
      int fd = OpenFolder(folder);
      struct stat info;
      if (fd < 0 || fstat(fd, &info) != 0 ||
          (synced.insert(info.st_dev).second && syncfs(fd) != 0)) {
        return SystemError(PatchErrorNumber::kWriteFailure, Join(folder_.path, folder), errno);
      }
    }
    return std::nullopt;
  }
  for (const std::string& folder : staged_in_) {
    int fd = OpenFolder(folder);
    if (fd < 0 || fsync(fd) != 0) {
      return SystemError(PatchErrorNumber::kWriteFailure, Join(folder_.path, folder), errno);
    }
  }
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
      PatchFolder opened{lock.fd(), resolved};
      error = RecoverInterruptedRun(opened);
      if (!error) error = PatchRun(opened, observer, options).Run(patch_path);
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
  error = RecoverInterruptedRun({lock.fd(), resolved});
  return error ? ApplyResult::kStopped : ApplyResult::kApplied;
}

}  // namespace ravelin::patchengine
