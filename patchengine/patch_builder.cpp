#include "patchengine/patch_builder.h"

#define ZSTD_STATIC_LINKING_ONLY  // for ZSTD_generateSequences
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "patchengine/copy_list.h"
#include "patchengine/mapped_file.h"
#include "patchengine/patch_format.h"
#include "patchengine/swap_journal.h"
#include "platform/ascii.h"
#include "platform/process.h"

namespace ravelin::patchengine {
namespace {

namespace fs = std::filesystem;

// Files sent whole from this size on are compressed one at a time with every
// thread; deltas and smaller files side by side, one thread each. Files from
// this size on have their digests computed on a thread of their own.
constexpr uint64_t kLargeFile = 8 << 20;
// A delta smaller than this per block of the new file is tried a second way
// (see Compress), with hash tables of at most 2^kRepeatTableLog entries.
constexpr uint64_t kFewChangesPerBlock = 64;
constexpr int kRepeatTableLog = 22;
// A delta of at most this many bytes (old and new file together) whose
// payload exceeds 1/kManyChangesFraction of the new file is tried again at
// kManyChangesLevel.
constexpr uint64_t kSmallDeltaBytes = 2 << 20;
constexpr uint64_t kManyChangesFraction = 32;
constexpr int kManyChangesLevel = 19;

struct CctxDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// Room for `count` values of T that takes memory only where it is written:
// zstd's bound on the matches of a file is several times the file's size,
// the matches of a delta with few changes a tiny part of it.
template <typename T>
class SparseArray {
 public:
  explicit SparseArray(size_t count) : bytes_(count * sizeof(T)) {
    void* memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = memory == MAP_FAILED ? nullptr : static_cast<T*>(memory);
  }
  ~SparseArray() {
    if (data_) munmap(data_, bytes_);
  }
  SparseArray(const SparseArray&) = delete;
  SparseArray& operator=(const SparseArray&) = delete;
  T* data() const { return data_; }

 private:
  size_t bytes_;
  T* data_;
};

struct SourceFile {
  uint64_t size = 0;
  bool executable = false;  // the owner may execute it
};

// Longest name of one folder or file that a game's file systems hold, and
// longest relative name that a patch holds.
constexpr size_t kLongestComponent = 255;
constexpr size_t kLongestRelativeName = kMaxPathLength;
// Earlier libraries staged a file under its name plus this suffix; a game
// folder patched by one may still hold such a file, so no patch names one.
constexpr std::string_view kEarlierStagingSuffix = ".ravelin-new";

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldAsciiCase(c);
  return folded;
}

// "what: reason" for a failed system call.
std::string Failure(const std::string& what, const std::error_code& error) {
  return what + ": " + error.message();
}

// Regular files under `folder`, by relative name with "/" between folders;
// `role` names the folder in errors ("the old folder").
std::string ListFiles(const std::string& folder, const std::string& role,
                      std::map<std::string, SourceFile>& files) {
  std::string what = "cannot read " + role + " " + folder;
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    return Failure(what, error ? error : std::make_error_code(std::errc::not_a_directory));
  }
  fs::recursive_directory_iterator it(folder, error);
  if (error) return Failure(what, error);
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) return Failure(what, error);
    fs::file_status status = it->status(error);
    if (error) return Failure("cannot read " + it->path().string(), error);
    if (!fs::is_regular_file(status)) continue;
    std::string relative = it->path().lexically_relative(folder).generic_string();
    if (std::string why = WhyNotPatchable(relative); !why.empty()) {
      return "this file name cannot go into a patch: " + relative + " (" + why + ")";
    }
    SourceFile& file = files[relative];
    file.size = it->file_size(error);
    if (error) return Failure("cannot read " + it->path().string(), error);
    file.executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
  }
  return {};
}

// "cannot read PATH: reason" from a mapping's error, whose detail is
// "PATH (reason)".
std::string ReadFailure(const PatchError& error) {
  size_t reason = error.detail.rfind(" (");
  if (reason == std::string::npos || !error.detail.ends_with(')')) {
    return "cannot read " + error.detail;
  }
  return "cannot read " + error.detail.substr(0, reason) + ": " +
         error.detail.substr(reason + 2, error.detail.size() - reason - 3);
}

const char kCannotWrite[] = "cannot write the patch file";

std::string CannotWrite(int error) {
  return std::string(kCannotWrite) + ": " + std::strerror(error);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The payloads as they are made, in a file beside the patch file that no
// name holds (it goes when the builder closes it, however the build ends),
// so that they take disk and not memory until the patch file is written.
// Any thread may append.
class Spill {
 public:
  Spill() = default;
  ~Spill() {
    if (fd_ >= 0) close(fd_);
  }
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  // Creates the file beside `path`; empty on success, otherwise why not.
  std::string Open(const std::string& path) {
    std::string name = path + ".spill";
    // A leftover of a run that was cut short between opening and unlinking.
    unlink(name.c_str());
    fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) return CannotWrite(errno);
    unlink(name.c_str());
    return {};
  }

  // Appends `size` bytes and returns where they start; false, and the
  // spill failed from then on, when they cannot be written.
  bool Append(const char* data, size_t size, uint64_t& offset) {
    std::lock_guard lock(mutex_);
    if (error_ != 0) return false;
    if (!WriteAll(fd_, data, size)) {
      error_ = errno;
      return false;
    }
    offset = size_;
    size_ += size;
    return true;
  }

  // The first failure's text; empty when every append succeeded.
  std::string Error() const {
    std::lock_guard lock(mutex_);
    return error_ == 0 ? std::string() : CannotWrite(error_);
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  mutable std::mutex mutex_;
  int error_ = 0;
  uint64_t size_ = 0;
};

// Where a payload lies in the spill.
struct SpillExtent {
  uint64_t offset = 0;
  uint64_t size = 0;
};

constexpr size_t kCopyBlock = 1 << 20;

// Writes `directory` and then the payloads at `extents` of `spill`, back to
// back, to `path` through a temporary file beside it, made durable before
// the rename, so that `path` is either as it was or complete. The payloads
// are copied in blocks.
std::string WriteAtomically(const std::string& path, const std::string& directory,
                            const Spill& spill, const std::vector<SpillExtent>& extents) {
  std::string temporary = path + ".partial";
  // A leftover of a run that was cut short.
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return CannotWrite(errno);
  auto fail = [&](int error) {
    close(fd);
    unlink(temporary.c_str());
    return CannotWrite(error);
  };
  if (!WriteAll(fd, directory.data(), directory.size())) return fail(errno);
  auto block = std::make_unique_for_overwrite<char[]>(kCopyBlock);
  size_t filled = 0;
  for (const SpillExtent& extent : extents) {
    uint64_t at = extent.offset, end = extent.offset + extent.size;
    while (at < end) {
      if (filled == kCopyBlock) {
        if (!WriteAll(fd, block.get(), filled)) return fail(errno);
        filled = 0;
      }
      size_t want = static_cast<size_t>(std::min<uint64_t>(end - at, kCopyBlock - filled));
      ssize_t n = pread(spill.fd(), block.get() + filled, want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(n < 0 ? errno : EIO);
      filled += static_cast<size_t>(n);
      at += static_cast<uint64_t>(n);
    }
  }
  if (!WriteAll(fd, block.get(), filled)) return fail(errno);
  if (fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    return CannotWrite(error);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    return CannotWrite(error);
  }
  return {};
}

int WindowLogFor(uint64_t bytes) {
  int log = 10;
  while (log < 62 && (uint64_t{1} << log) < bytes) ++log;
  return log;
}

struct Job {
  PatchEntry entry;
  std::string old_path;
  std::string new_path;
  std::string payload;  // until it goes to the spill
  SpillExtent spilled;
  std::string error;
  bool every_thread = false;  // compressed alone, with every thread
};

// Whether a delta's payload refers to the old file: when the old file is not
// empty and one zstd window holds both.
bool RefersToOldFile(uint64_t old_size, uint64_t new_size, const BuildOptions& options) {
  return old_size > 0 && WindowLogFor(old_size + new_size) <= options.max_window_log;
}

// Maps one of the job's files; false, with the job's error set, when it
// cannot be read.
bool Map(Job& job, const std::string& path, PatchErrorNumber failure, MappedFile& file) {
  if (MaybeError error = MappedFile::OpenForReading(path, failure, file)) {
    job.error = ReadFailure(*error);
    return false;
  }
  return true;
}

void NoteDigests(const MappedFile& file, uint64_t& size, Md5Digest& md5, uint64_t& check) {
  size = file.size();
  md5 = Md5Of(file.data(), file.size());
  check = CheckValueOf(file.data(), file.size());
}

// Takes a payload's bytes as they are made; an error text when it cannot.
using PayloadSink = std::function<std::string(const char* data, size_t size)>;

// The frame of `new_file` with the parameters set on `cctx`, handed to `sink`
// a block at a time; an error text naming `job`'s new file when compression
// fails, or the sink's.
std::string CompressFrame(ZSTD_CCtx* cctx, const Job& job, const MappedFile& new_file,
                          const PayloadSink& sink) {
  ZSTD_CCtx_setPledgedSrcSize(cctx, new_file.size());
  // zstd matches straight from the mapping, which stays in place, instead
  // of copying the file through a window-sized buffer of its own.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_stableInBuffer, 1);
  size_t block = std::min<size_t>(kCopyBlock, ZSTD_compressBound(new_file.size()));
  auto buffer = std::make_unique_for_overwrite<char[]>(block);
  ZSTD_inBuffer input{new_file.data(), new_file.size(), 0};
  for (;;) {
    ZSTD_outBuffer output{buffer.get(), block, 0};
    size_t remaining = ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_end);
    if (ZSTD_isError(remaining)) {
      return "cannot compress " + job.new_path + ": " + ZSTD_getErrorName(remaining);
    }
    if (output.pos > 0) {
      if (std::string error = sink(buffer.get(), output.pos); !error.empty()) return error;
    }
    if (remaining == 0) return {};
  }
}

// A sink that keeps the payload in `payload`.
PayloadSink InMemory(std::string& payload) {
  payload.clear();
  return [&payload](const char* data, size_t size) {
    payload.append(data, size);
    return std::string();
  };
}

// Whether a file whose first bytes are the `size` bytes at `sample` gains
// so little from compression that a high level is not worth its time: they
// take at kSampleLevel at least 97 % of their size.
constexpr size_t kSampleBytes = 1 << 20;
constexpr uint64_t kSmallestSample = 4 << 10;  // smaller files take little time at any level
constexpr int kSampleLevel = 1;
constexpr uint64_t kBarelyCompressesPercent = 3;
bool BarelyCompresses(ZSTD_CCtx* cctx, const uint8_t* sample, size_t size) {
  size_t bound = ZSTD_compressBound(size);
  auto buffer = std::make_unique_for_overwrite<char[]>(bound);
  size_t compressed = ZSTD_compressCCtx(cctx, buffer.get(), bound, sample, size, kSampleLevel);
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  return !ZSTD_isError(compressed) &&
         compressed * 100 >= uint64_t{size} * (100 - kBarelyCompressesPercent);
}

uint64_t BlocksOf(uint64_t size) { return size / ZSTD_BLOCKSIZE_MAX + 1; }

size_t VarintSize(uint64_t value) {
  size_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

// A piece of the new file found in the old one.
struct Copy {
  uint64_t target;  // in the new file
  uint64_t source;  // in the old file
  uint64_t length;
};

// The copy list (copy_list.h) of `new_file` from `old_file`, its literal
// stream compressed at `level` (a small one at kManyChangesLevel); empty
// when it cannot be made. The copies are the matches that zstd finds with
// the parameters set on `finder`, which refers to the old file as its
// prefix. A match of the new file's own earlier bytes becomes copies of
// the old file where those bytes came from it, and literals elsewhere: the
// library writes the new file straight through and never reads it back.
std::string CopyListOf(ZSTD_CCtx* finder, ZSTD_CCtx* literal_compressor, int level,
                       const MappedFile& old_file, const MappedFile& new_file) {
  const uint8_t* old_data = old_file.data();
  const uint8_t* new_data = new_file.data();
  uint64_t old_size = old_file.size(), new_size = new_file.size();
  size_t bound = ZSTD_sequenceBound(new_size);
  SparseArray<ZSTD_Sequence> sequences(bound);
  if (!sequences.data()) return {};
  size_t count = ZSTD_generateSequences(finder, sequences.data(), bound, new_data, new_size);
  if (ZSTD_isError(count) || count > bound) return {};

  // Matches that continue each other, across zstd's blocks too, make one
  // copy. Each is checked: a copy that did not hold would make a patch that
  // fails.
  std::vector<Copy> copies;
  auto add = [&](uint64_t target, uint64_t source, uint64_t length) {
    if (std::memcmp(old_data + source, new_data + target, length) != 0) return;
    if (!copies.empty() && copies.back().target + copies.back().length == target &&
        copies.back().source + copies.back().length == source) {
      copies.back().length += length;
    } else {
      copies.push_back({target, source, length});
    }
  };
  std::vector<Copy> found;
  uint64_t position = 0;
  for (size_t i = 0; i < count; ++i) {
    const ZSTD_Sequence& sequence = sequences.data()[i];
    position += sequence.litLength;
    if (sequence.matchLength == 0) continue;  // the end of a block
    uint64_t length = sequence.matchLength;
    if (position + length > new_size || sequence.offset == 0 ||
        sequence.offset > old_size + position) {
      return {};
    }
    uint64_t source = old_size + position - sequence.offset;
    if (source < old_size) {
      uint64_t from_old = std::min(length, old_size - source);
      add(position, source, from_old);
      // What lies beyond the old file's end is the new file's start.
      source += from_old;
      position += from_old;
      length -= from_old;
      if (length == 0) continue;
    }
    // A match of earlier bytes of the new file copies what they were made
    // of, as far as they came from the old file and are written already.
    uint64_t from = source - old_size;
    uint64_t end = from + std::min(length, position - from);
    auto it = std::upper_bound(copies.begin(), copies.end(), from,
                               [](uint64_t at, const Copy& copy) { return at < copy.target; });
    if (it != copies.begin()) --it;
    found.clear();
    for (; it != copies.end() && it->target < end; ++it) {
      uint64_t start = std::max(from, it->target);
      uint64_t stop = std::min(end, it->target + it->length);
      if (start < stop) {
        found.push_back(
            {position + (start - from), it->source + (start - it->target), stop - start});
      }
    }
    for (const Copy& copy : found) add(copy.target, copy.source, copy.length);
    position += length;
  }
  if (position > new_size) return {};

  // A short copy costs more than its bytes as literals when it lies far from
  // the copies around it: its own distance, and the next copy's from it
  // instead of from the previous one. The rest of the file after the last
  // copy is literals too.
  auto distance_size = [](uint64_t from, uint64_t to) {
    return VarintSize(to >= from ? 2 * (to - from) : 2 * (from - to));
  };
  std::vector<CopyInstruction> instructions;
  std::string literals;
  uint64_t written = 0, copy_end = 0;
  for (size_t i = 0; i < copies.size(); ++i) {
    const Copy& copy = copies[i];
    size_t cost = VarintSize(copy.length) + 1 + distance_size(copy_end, copy.source);
    if (i + 1 < copies.size()) {
      uint64_t next = copies[i + 1].source;
      size_t with = distance_size(copy.source + copy.length, next);
      size_t without = distance_size(copy_end, next);
      cost += with > without ? with - without : 0;
    }
    if (copy.length < 2 * cost + 2) continue;
    instructions.push_back({copy.target - written, copy.length, copy.source});
    literals.append(reinterpret_cast<const char*>(new_data) + written, copy.target - written);
    written = copy.target + copy.length;
    copy_end = copy.source + copy.length;
  }
  if (written < new_size || instructions.empty()) {
    instructions.push_back({new_size - written, 0, 0});
    literals.append(reinterpret_cast<const char*>(new_data) + written, new_size - written);
  }

  // The literal stream is a plain frame: the library decodes it in order,
  // with no more memory than its window.
  int literal_level =
      literals.size() <= kSmallDeltaBytes ? std::max(level, kManyChangesLevel) : level;
  ZSTD_CCtx_reset(literal_compressor, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(literal_compressor, ZSTD_c_compressionLevel, literal_level);
  std::string frame(ZSTD_compressBound(literals.size()), '\0');
  size_t frame_size = ZSTD_compress2(literal_compressor, frame.data(), frame.size(),
                                     literals.data(), literals.size());
  if (ZSTD_isError(frame_size)) return {};
  frame.resize(frame_size);
  return EncodeCopyList(instructions, frame);
}

// Fills in the job's digests and compressed payload: in `job.payload`, or,
// given `spill`, for a file sent whole, straight into the spill.
void Compress(Job& job, const BuildOptions& options, int threads, Spill* spill) {
  PatchEntry& entry = job.entry;
  MappedFile old_file, new_file;
  if (!job.old_path.empty() &&
      !Map(job, job.old_path, PatchErrorNumber::kCannotOpenOldFile, old_file))
    return;
  if (entry.operation == Operation::kDelete) {
    NoteDigests(old_file, entry.old_size, entry.old_md5, entry.old_check);
    return;
  }
  if (!Map(job, job.new_path, PatchErrorNumber::kCannotOpenNewFile, new_file)) return;
  // A large file has its digests computed beside its compression, which
  // uses one thread for most of its time.
  auto note_digests = [&] {
    if (!job.old_path.empty())
      NoteDigests(old_file, entry.old_size, entry.old_md5, entry.old_check);
    NoteDigests(new_file, entry.new_size, entry.new_md5, entry.new_check);
  };
  std::jthread digests;
  if (old_file.size() >= kLargeFile || new_file.size() >= kLargeFile) {
    digests = std::jthread(note_digests);
  } else {
    note_digests();
  }

  std::unique_ptr<ZSTD_CCtx, CctxDeleter> context(ZSTD_createCCtx());
  ZSTD_CCtx* cctx = context.get();
  if (!cctx) {
    job.error = "cannot compress " + job.new_path + ": out of memory";
    return;
  }
  int window_log = WindowLogFor(old_file.size() + new_file.size());
  bool reference = entry.operation == Operation::kDelta &&
                   RefersToOldFile(old_file.size(), new_file.size(), options);
  if (!reference) {
    // Files already compressed (archives, sounds, videos) take much longer
    // at a high level and gain nothing from it.
    int level = options.whole_level;
    if (level > options.level && new_file.size() >= kSmallestSample &&
        BarelyCompresses(cctx, new_file.data(), std::min<size_t>(new_file.size(), kSampleBytes))) {
      level = options.level;
    }
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    if (threads > 1) ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, threads);
    if (new_file.size() >= kLargeFile) {
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, std::min(WindowLogFor(new_file.size()), 27));
    }
    if (!spill) {
      job.error = CompressFrame(cctx, job, new_file, InMemory(job.payload));
      return;
    }
    bool started = false;
    job.error = CompressFrame(cctx, job, new_file, [&](const char* data, size_t size) {
      uint64_t offset = 0;
      if (!spill->Append(data, size, offset)) return spill->Error();
      if (!started) job.spilled.offset = offset;
      started = true;
      job.spilled.size += size;
      return std::string();
    });
    return;
  }

  entry.flags = kReferencesOldFile;
  // Each try is a frame that refers to the old file, single-threaded: a
  // delta's workers would each index the whole old file again, which costs
  // more than they gain. `set` adds the try's own parameters.
  auto delta = [&](auto set, std::string& payload) {
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, std::max(window_log, 10));
    set();
    ZSTD_CCtx_refPrefix(cctx, old_file.data(), old_file.size());
    return CompressFrame(cctx, job, new_file, InMemory(payload));
  };
  auto try_also = [&](auto set) {
    std::string other;
    if (delta(set, other).empty() && other.size() < job.payload.size()) {
      job.payload = std::move(other);
    }
  };
  auto long_distance = [&](int level) {
    return [&cctx, level] {
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
    };
  };
  job.error = delta(long_distance(options.level), job.payload);
  if (!job.error.empty()) return;

  if (job.payload.size() < kFewChangesPerBlock * BlocksOf(new_file.size())) {
    // A delta with few changes is mostly the frame's blocks, each of which
    // continues the match that the previous one ended with. As a copy list
    // it costs a few bytes per change and nothing per block. The matches are
    // those of the first try, found again by a context of their own
    // (ZSTD_generateSequences leaves its context collecting), which costs
    // about as much time as the first try.
    // Libraries that read only the formats before copy lists refuse them.
    std::unique_ptr<ZSTD_CCtx, CctxDeleter> finder(
        options.format_version >= kCopyListVersion ? ZSTD_createCCtx() : nullptr);
    if (finder) {
      ZSTD_CCtx_setParameter(finder.get(), ZSTD_c_windowLog, std::max(window_log, 10));
      ZSTD_CCtx_setParameter(finder.get(), ZSTD_c_compressionLevel, options.level);
      ZSTD_CCtx_setParameter(finder.get(), ZSTD_c_enableLongDistanceMatching, 1);
      // Each block's matches whole, not split into smaller blocks.
      ZSTD_CCtx_setParameter(finder.get(), ZSTD_c_useBlockSplitter, ZSTD_ps_disable);
      ZSTD_CCtx_refPrefix(finder.get(), old_file.data(), old_file.size());
      std::string list = CopyListOf(finder.get(), cctx, options.level, old_file, new_file);
      finder.reset();
      if (!list.empty() && list.size() < job.payload.size()) {
        job.payload = std::move(list);
        entry.flags = kReferencesOldFile | kCopyList;
        return;
      }
    }
    // Otherwise, the frame made with the regular match finder: long-distance
    // matching starts each block with the match's full offset, the regular
    // match finder continues it as a repeat, a few bytes less per block. (A
    // copy list saves all of a block's cost, so that this try is left out
    // when one is smaller than the first try.) Its hash table over the old
    // file costs about as much as the first try again.
    int table_log = std::min(window_log, kRepeatTableLog);
    try_also([&] {
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, options.level);
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_strategy, ZSTD_dfast);
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_hashLog, table_log);
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_chainLog, table_log);
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_minMatch, 6);
    });
  } else if (old_file.size() + new_file.size() <= kSmallDeltaBytes &&
             job.payload.size() * kManyChangesFraction > new_file.size() &&
             options.level < kManyChangesLevel) {
    // A small file with many changes, a rebuilt program for example, gains
    // much from the slowest levels, which take a second at most on it.
    try_also(long_distance(kManyChangesLevel));
  }
}

bool SameBytes(const std::string& a, const std::string& b) {
  MappedFile first, second;
  if (MappedFile::OpenForReading(a, PatchErrorNumber::kReadFailure, first) ||
      MappedFile::OpenForReading(b, PatchErrorNumber::kReadFailure, second)) {
    return false;
  }
  return first.size() == second.size() &&
         (first.size() == 0 || std::memcmp(first.data(), second.data(), first.size()) == 0);
}

}  // namespace

std::string WhyNotPatchable(std::string_view relative) {
  if (relative.size() > kLongestRelativeName) {
    return "longer than " + std::to_string(kLongestRelativeName) + " bytes";
  }
  for (char c : relative) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\' || c == ':') {
      return "it holds \\, : or a control character";
    }
  }
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = std::min(relative.find('/', start), relative.size());
    std::string_view component = relative.substr(start, end - start);
    if (component.size() > kLongestComponent) {
      return "a folder or file name in it is longer than 255 bytes";
    }
    if (Folded(component).starts_with(kReservedPrefix)) {
      return "names beginning with \"" + std::string(kReservedPrefix) +
             "\" are kept for the patch library's own files";
    }
    if (component.ends_with(kEarlierStagingSuffix)) {
      return "names ending in \"" + std::string(kEarlierStagingSuffix) +
             "\" are kept for the patch library's own files";
    }
    start = end + 1;
  }
  if (!IsConfinedPath(relative)) return "the patch library cannot apply this name";
  return {};
}

std::string BuildPatch(const std::string& old_folder, const std::string& new_folder,
                       const std::string& out_path, const BuildOptions& options,
                       BuildSummary& summary) {
  summary = {};
  if (options.format_version < kOldestFormatVersion || options.format_version > kFormatVersion) {
    return "cannot write format version " + std::to_string(options.format_version);
  }
  std::map<std::string, SourceFile> old_files, new_files;
  if (std::string error = ListFiles(old_folder, "the old folder", old_files); !error.empty()) {
    return error;
  }
  if (std::string error = ListFiles(new_folder, "the new folder", new_files); !error.empty()) {
    return error;
  }
  bool carries_mode = options.format_version >= 2;
  std::set<std::string> folded;
  for (const auto& [name, file] : new_files) {
    if (!folded.insert(Folded(name)).second) return "two files differ only in letter case: " + name;
  }
  // An old file whose name only changed its letter case is the old version of
  // the new one: the library finds it whatever its case and leaves the file
  // under the new spelling. Old names that keep their exact spelling are not
  // candidates.
  std::map<std::string, std::vector<std::string>> respelled;  // folded name: old names
  for (const auto& [name, file] : old_files) {
    if (!new_files.contains(name)) respelled[Folded(name)].push_back(name);
  }
  std::set<std::string> renamed;  // old names that became a new spelling

  std::vector<Job> jobs;
  for (const auto& [name, file] : new_files) {
    Job job;
    job.entry.path = name;
    if (carries_mode && file.executable) job.entry.attributes = kExecutable;
    job.new_path = new_folder + "/" + name;
    auto old = old_files.find(name);
    if (old == old_files.end()) {
      auto candidates = respelled.find(Folded(name));
      if (candidates != respelled.end() && candidates->second.size() == 1) {
        old = old_files.find(candidates->second[0]);
        renamed.insert(old->first);
      }
    }
    job.every_thread = file.size >= kLargeFile;
    if (old == old_files.end()) {
      job.entry.operation = Operation::kNew;
      ++summary.added;
    } else {
      if (RefersToOldFile(old->second.size, file.size, options)) job.every_thread = false;
      job.old_path = old_folder + "/" + old->first;
      bool same_mode = !carries_mode || old->second.executable == file.executable;
      // A file whose name only changes its letter case is renamed by a delta
      // even when its bytes stay.
      if (old->first == name && same_mode && old->second.size == file.size &&
          SameBytes(job.old_path, job.new_path)) {
        ++summary.unchanged;
        continue;
      }
      job.entry.operation = Operation::kDelta;
      ++summary.changed;
    }
    jobs.push_back(std::move(job));
  }
  for (const auto& [name, file] : old_files) {
    if (new_files.contains(name) || renamed.contains(name)) continue;
    Job job;
    job.entry.path = name;
    job.entry.operation = Operation::kDelete;
    job.old_path = old_folder + "/" + name;
    jobs.push_back(std::move(job));
    ++summary.removed;
  }
  // The library finds files whatever their letter case, so it cannot tell
  // apart two entries whose names differ only in it, which old files that
  // differ so can make.
  std::map<std::string, std::string> entry_names;  // folded name: name
  for (const Job& job : jobs) {
    auto [first, inserted] = entry_names.emplace(Folded(job.entry.path), job.entry.path);
    if (!inserted) {
      return "two files of the old folder differ only in letter case, which the patch library "
             "cannot tell apart: " +
             first->second + ", " + job.entry.path;
    }
  }

  int threads = options.threads > 0 ? options.threads : UsableCores();
  Spill spill;
  if (std::string error = spill.Open(out_path); !error.empty()) return error;
  // Deltas and small files side by side, one thread each, then the large
  // files sent whole with every thread each. Each thread gathers its small
  // payloads into one write to the spill.
  std::atomic<size_t> next{0};
  auto worker = [&] {
    std::string gathered;
    std::vector<std::pair<Job*, size_t>> placed;  // a job, where its payload starts in `gathered`
    auto spill_gathered = [&] {
      uint64_t offset = 0;
      if (!gathered.empty() && spill.Append(gathered.data(), gathered.size(), offset)) {
        for (auto [job, start] : placed) job->spilled.offset = offset + start;
      }
      gathered.clear();
      placed.clear();
    };
    for (size_t i = next++; i < jobs.size(); i = next++) {
      Job& job = jobs[i];
      if (job.every_thread) continue;
      Compress(job, options, 1, nullptr);
      job.spilled.size = job.payload.size();
      if (job.payload.size() >= kCopyBlock) {
        uint64_t offset = 0;
        if (spill.Append(job.payload.data(), job.payload.size(), offset)) {
          job.spilled.offset = offset;
        }
      } else if (!job.payload.empty()) {
        placed.emplace_back(&job, gathered.size());
        gathered += job.payload;
        if (gathered.size() >= kCopyBlock) spill_gathered();
      }
      std::string().swap(job.payload);
    }
    spill_gathered();
  };
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(worker);
  for (std::thread& thread : pool) thread.join();
  for (Job& job : jobs) {
    if (job.every_thread && spill.Error().empty()) Compress(job, options, threads, &spill);
    if (!job.error.empty()) return job.error;
  }
  if (std::string error = spill.Error(); !error.empty()) return error;

  std::vector<PatchEntry> entries;
  std::vector<SpillExtent> extents;
  for (Job& job : jobs) {
    if (job.entry.operation == Operation::kDelta && !(job.entry.flags & kReferencesOldFile)) {
      ++summary.changed_whole;
    }
    entries.push_back(job.entry);
    entries.back().payload_size = job.spilled.size;
    extents.push_back(job.spilled);
  }
  // The payloads follow the directory back to back. A compressed directory
  // does not hold their offsets, so it is made once, before they are known.
  uint16_t version = options.format_version;
  std::string directory;
  uint64_t offset = 0;
  if (version >= kCompressedDirectoryVersion) {
    directory = EncodeDirectory(entries, version);
    offset = directory.size();
    // A directory of very many alike files compresses beyond what a library
    // expands: it goes uncompressed, in the format before.
    if (DirectoryEnd(entries, kCompressedDirectoryVersion - 1) - kHeaderSize >
        MostExpandedDirectory(directory.size() - kHeaderSize)) {
      version = kCompressedDirectoryVersion - 1;
      directory.clear();
    }
  }
  if (version < kCompressedDirectoryVersion) {
    offset = DirectoryEnd(entries, version);
  }
  for (PatchEntry& entry : entries) {
    entry.payload_offset = entry.payload_size == 0 ? 0 : offset;
    offset += entry.payload_size;
  }
  if (version < kCompressedDirectoryVersion) directory = EncodeDirectory(entries, version);
  if (std::string error = WriteAtomically(out_path, directory, spill, extents); !error.empty()) {
    return error;
  }
  summary.patch_size = offset;
  return {};
}

}  // namespace ravelin::patchengine
