/*
 * Reads and writes the front of a patch file: a fixed header, then a directory with one record for
 * each file, ahead of the payloads. Reading checks the header and the directory's digest, expands
 * the directory where the format compresses it, and then checks record by record before handing
 * over the list. Writing builds the records, compresses them if the version calls for it, and puts
 * the header before them. Compressed formats store no payload offsets; the reader adds up the
 * payload sizes instead, so payloads must follow the directory in entry order without gaps.
 */
#include "patchengine/patch_format.h"

#define ZSTD_STATIC_LINKING_ONLY  // for the frame header
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "patchengine/swap_journal.h"
#include "platform/confined_folder.h"

namespace ravelin::patchengine {
namespace {

// A cursor over bytes it does not own. Number(), Bytes() and Text() do not check bounds, so a
// Has() that covers them must come first; views returned by Text() live only as long as the
// underlying bytes.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // Compares with what is left instead of adding to the position, so a huge count cannot wrap
  // around.
  bool Has(size_t count) const { return bytes_.size() - position_ >= count; }
  // Reads the lowest byte first, whatever the machine's own order: the bytes 34 12 give 0x1234.
  // The width may be at most 8.
  uint64_t Number(size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes_[position_ + i]} << (8 * i);
    position_ += width;
    return value;
  }
  void Bytes(void* out, size_t count) {
    std::memcpy(out, bytes_.data() + position_, count);
    position_ += count;
  }
  std::string_view Text(size_t count) {
    std::string_view text(reinterpret_cast<const char*>(bytes_.data() + position_), count);
    position_ += count;
    return text;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

// The counterpart of Reader::Number(). Bytes above the width are dropped without notice: 0x12345
// in width 2 is written as 45 23, so the value must fit.
void PutNumber(std::string& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i));
}

void PutDigest(std::string& out, const Md5Digest& digest) {
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

PatchError Invalid(std::string detail) {
  return {PatchErrorNumber::kInvalidPatchFile, std::move(detail)};
}

PatchError Incompatible(std::string detail) {
  return {PatchErrorNumber::kIncompatiblePatchFile, std::move(detail)};
}

// The compression level of a stored directory: it is small beside the
// payloads and read once, so the smallest result is worth its time.
constexpr int kDirectoryLevel = 17;
// The most a stored directory may expand to, whatever its entries declare,
// and at most this many times its stored size plus the slack.
constexpr uint64_t kMaxDirectorySize = uint64_t{1} << 30;
constexpr uint64_t kMaxDirectoryExpansion = 64;
constexpr uint64_t kDirectoryExpansionSlack = 64 << 10;

// The directory records of `entries`; the payload offsets are left out
// (written as 0) when `offsets` is false.
std::string DirectoryRecords(const std::vector<PatchEntry>& entries, uint16_t version,
                             bool offsets) {
  // Order and widths here must match the reading loop in ReadPatchDirectory(). The fixed fields
  // take 88 bytes, and the name follows without a terminator.
  std::string directory;
  for (const PatchEntry& entry : entries) {
    PutNumber(directory, static_cast<uint16_t>(entry.operation), 2);
    PutNumber(directory, entry.flags, 2);
    PutNumber(directory, entry.path.size(), 2);
    // Format 1 has no attributes, and the reader refuses a record of that format in which this
    // field is not 0.
    PutNumber(directory, version >= 2 ? entry.attributes : 0, 2);
    PutNumber(directory, entry.old_size, 8);
    PutDigest(directory, entry.old_md5);
    PutNumber(directory, entry.old_check, 8);
    PutNumber(directory, entry.new_size, 8);
    PutDigest(directory, entry.new_md5);
    PutNumber(directory, entry.new_check, 8);
    // With the offsets left out, the compressed length does not depend on them, so DirectoryEnd()
    // can be called before they are known. The payload sizes do affect it and must be final by
    // then.
    PutNumber(directory, offsets ? entry.payload_offset : 0, 8);
    PutNumber(directory, entry.payload_size, 8);
    directory += entry.path;
  }
  return directory;
}

// The directory as it is stored in format `version`.
std::string StoredDirectory(const std::vector<PatchEntry>& entries, uint16_t version) {
  if (version < kCompressedDirectoryVersion) return DirectoryRecords(entries, version, true);
  std::string records = DirectoryRecords(entries, version, false);
  // A patch without entries is its header alone.
  if (records.empty()) return records;
  std::string stored(ZSTD_compressBound(records.size()), '\0');
  size_t size =
      ZSTD_compress(stored.data(), stored.size(), records.data(), records.size(), kDirectoryLevel);
  // Compressing into a buffer of the bound fails only for want of memory.
  if (ZSTD_isError(size)) throw std::bad_alloc();
  stored.resize(size);
  return stored;
}

// The records of a stored compressed directory of `count` entries.
MaybeError ExpandDirectory(std::span<const uint8_t> stored, uint64_t count, std::string& records) {
  records.clear();
  // No stored bytes means no records; a header that still counts entries is then refused by the
  // caller's check of the count.
  if (stored.empty()) return std::nullopt;
  // One standard frame, exactly: nothing before or after it.
  ZSTD_frameHeader header;
  // The header call returns 0 on success, a positive number when input is missing and an error
  // code otherwise, so this one comparison catches both failures. Bytes after the frame make its
  // compressed size differ from the stored size.
  if (ZSTD_getFrameHeader(&header, stored.data(), stored.size()) != 0 ||
      header.frameType != ZSTD_frame ||
      ZSTD_findFrameCompressedSize(stored.data(), stored.size()) != stored.size()) {
    return Invalid("the directory is not one compressed frame");
  }
  unsigned long long size = header.frameContentSize;
  if (size == ZSTD_CONTENTSIZE_UNKNOWN) return Invalid("the directory does not declare its size");
  // A bound on the expansion keeps a small hostile patch from taking much
  // memory.
  uint64_t most =
      std::min(MostExpandedDirectory(stored.size()), count * (kEntryFixedSize + kMaxPathLength));
  // The count comes from a four-byte field, so the product above fits in 64 bits. The check must
  // stay before the resize, which allocates whatever size the frame declares.
  if (size > most) return Invalid("the directory is too large");
  records.resize(size);
  size_t expanded = ZSTD_decompress(records.data(), records.size(), stored.data(), stored.size());
  // A shorter result would leave zero bytes at the end of the buffer, to be read as records.
  if (ZSTD_isError(expanded) || expanded != size) return Invalid("the directory does not expand");
  return std::nullopt;
}

}  // namespace

// Looks at each folder and file name in the path, not just the last one. The prefix is compared
// with folded text, so it must itself be in folded form.
bool IsReservedName(std::string_view path) {
  size_t start = 0;
  // The comparison includes the end, so the empty name after a trailing slash is visited as well.
  // The last name sets start to one past the size, which ends the loop.
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    if (FoldCase(path.substr(start, end - start)).starts_with(kReservedPrefix)) return true;
    start = end + 1;
  }
  return false;
}

bool IsConfinedPath(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathLength) return false;
  for (char c : path) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == ':' || c == 0x7f) return false;
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view component = path.substr(start, end - start);
    // An empty name stands for a leading, trailing or doubled slash: "/a" splits into "" and "a",
    // so absolute paths are refused here.
    if (component.empty() || component == "." || component == "..") return false;
    start = end + 1;
  }
  return !IsReservedName(path);
}

MaybeError ReadPatchDirectory(std::span<const uint8_t> patch, std::vector<PatchEntry>& entries) {
  uint16_t version;
  return ReadPatchDirectory(patch, entries, version);
}

// On any error the list is left empty and the version 0; both are filled only after the last
// record has passed.
MaybeError ReadPatchDirectory(std::span<const uint8_t> patch, std::vector<PatchEntry>& entries,
                              uint16_t& version) {
  entries.clear();
  version = 0;
  Reader header(patch);
  // Covers all the header reads below, which is why none of them asks Has() again.
  if (!header.Has(kHeaderSize)) return Invalid("the file is too short");
  if (header.Text(kPatchMagic.size()) != kPatchMagic) return Invalid("not a patch file");
  uint64_t file_version = header.Number(2);
  uint64_t header_flags = header.Number(2);
  // Checked before the rest of the header is used, so a patch in a newer format is reported as
  // incompatible and not as damaged.
  if (file_version < kOldestFormatVersion || file_version > kFormatVersion) {
    return Incompatible("format version " + std::to_string(file_version) + ", this library reads " +
                        std::to_string(kOldestFormatVersion) + " to " +
                        std::to_string(kFormatVersion));
  }
  if (header_flags != 0) return Incompatible("unknown header flags");
  uint64_t count = header.Number(4);
  uint64_t directory_size = header.Number(8);
  Md5Digest directory_md5;
  header.Bytes(directory_md5.data(), directory_md5.size());
  if (directory_size > patch.size() - kHeaderSize) return Invalid("the directory is cut off");
  std::span<const uint8_t> directory = patch.subspan(kHeaderSize, directory_size);
  // The digest covers the stored bytes, so damage is found before anything is decompressed.
  if (Md5Of(directory.data(), directory.size()) != directory_md5) {
    return Invalid("the directory is damaged");
  }
  uint64_t payloads_start = kHeaderSize + directory_size;
  const bool compressed = file_version >= kCompressedDirectoryVersion;
  std::string records;
  if (compressed) {
    if (MaybeError error = ExpandDirectory(directory, count, records)) return error;
    directory = {reinterpret_cast<const uint8_t*>(records.data()), records.size()};
  }
  // Each record takes at least the fixed size, which bounds the loop by the bytes present. Names
  // need room too, so the loop still checks every record.
  if (count > directory.size() / kEntryFixedSize) return Invalid("too many entries");
  // Where the next payload starts when the offsets are not stored.
  uint64_t next_payload = payloads_start;

  std::set<std::string> seen;
  std::vector<PatchEntry> read;
  Reader reader(directory);
  for (uint64_t i = 0; i < count; ++i) {
    if (!reader.Has(kEntryFixedSize)) return Invalid("the directory is cut off");
    PatchEntry entry;
    uint16_t operation = static_cast<uint16_t>(reader.Number(2));
    entry.flags = static_cast<uint16_t>(reader.Number(2));
    size_t path_length = reader.Number(2);
    // Reserved in format 1, the attributes from format 2 on.
    uint64_t attributes = reader.Number(2);
    entry.old_size = reader.Number(8);
    reader.Bytes(entry.old_md5.data(), 16);
    entry.old_check = reader.Number(8);
    entry.new_size = reader.Number(8);
    reader.Bytes(entry.new_md5.data(), 16);
    entry.new_check = reader.Number(8);
    entry.payload_offset = reader.Number(8);
    entry.payload_size = reader.Number(8);
    if (!reader.Has(path_length)) return Invalid("the directory is cut off");
    entry.path = reader.Text(path_length);

    // An entry with this bit may be passed over by a reader that does not know it. It is skipped
    // before its flags, name and sizes are checked, and it does not appear in the result.
    if (operation & kOptionalOperationBit) {
      // Its payload, if any, still lies between the others.
      if (compressed && __builtin_add_overflow(next_payload, entry.payload_size, &next_payload)) {
        return Invalid("a payload lies outside the file: " + entry.path);
      }
      continue;
    }
    if (operation < 1 || operation > 3) {
      return Incompatible("unknown operation " + std::to_string(operation));
    }
    entry.operation = static_cast<Operation>(operation);
    // Only a delta may carry flags; for a new or deleted file, any flag makes the patch
    // incompatible.
    uint16_t known_flags =
        entry.operation == Operation::kDelta ? kReferencesOldFile | kCopyList : 0;
    uint16_t known_attributes =
        file_version >= 2 && entry.operation != Operation::kDelete ? kExecutable : 0;
    if ((entry.flags & ~known_flags) != 0 || (attributes & ~known_attributes) != 0) {
      return Incompatible("unknown flags for " + entry.path);
    }
    if ((entry.flags & kCopyList) && !(entry.flags & kReferencesOldFile)) {
      return Invalid("a copy list that does not refer to the old file: " + entry.path);
    }
    entry.attributes = static_cast<uint16_t>(attributes);
    // IsConfinedPath() refuses reserved names as well; asking here first gives them a message of
    // their own.
    if (IsReservedName(entry.path)) {
      return Invalid("a file name is reserved for the patch library: " + entry.path);
    }
    if (!IsConfinedPath(entry.path)) return Invalid("a file name leaves the folder");
    // Names are compared with their letter case folded, so "Data.txt" and "data.txt" count as the
    // same file.
    if (!seen.insert(FoldCase(entry.path)).second) return Invalid("twice: " + entry.path);
    if (entry.new_size > kMaxFileSize || entry.old_size > kMaxFileSize) {
      return Invalid("a file size does not fit: " + entry.path);
    }
    bool has_payload = entry.operation != Operation::kDelete;
    if (compressed) {
      if (entry.payload_offset != 0) return Invalid("a payload offset is stored: " + entry.path);
      if (has_payload) {
        // With payloads starting at 200 and sizes 50 and 30, the offsets become 200 and 250, and
        // the next payload would start at 280.
        entry.payload_offset = next_payload;
        // A sum past the file's end fails the check below.
        if (__builtin_add_overflow(next_payload, entry.payload_size, &next_payload)) {
          next_payload = UINT64_MAX;
        }
      }
    }
    // A deletion must have no payload, and the other operations need at least one byte, even for
    // an empty file. The offset is compared with the patch size before it is subtracted, so the
    // subtraction cannot wrap.
    if (has_payload != (entry.payload_size > 0) ||
        (has_payload &&
         (entry.payload_offset < payloads_start || entry.payload_offset > patch.size() ||
          entry.payload_size > patch.size() - entry.payload_offset))) {
      return Invalid("a payload lies outside the file: " + entry.path);
    }
    read.push_back(std::move(entry));
  }
  entries = std::move(read);
  version = static_cast<uint16_t>(file_version);
  return std::nullopt;
}

uint64_t MostExpandedDirectory(uint64_t stored_size) {
  // Every record carries digests, which compress little: a directory
  // expands to a few times its stored size, unless its files are many and
  // alike (many empty ones, say), which still stays far below the bound.
  if (stored_size > kMaxDirectorySize) return kMaxDirectorySize;
  // The check above keeps the multiplication from overflowing. A stored size of 1000 allows 1000 *
  // 64 + 65536 = 129536 bytes.
  return std::min(kMaxDirectorySize,
                  stored_size * kMaxDirectoryExpansion + kDirectoryExpansionSlack);
}

// Gives the offset at which the first payload may start. The compressed case has to build the
// whole directory to learn its length, so pass the same version and entries, apart from their
// offsets, to EncodeDirectory() afterwards.
uint64_t DirectoryEnd(const std::vector<PatchEntry>& entries, uint16_t version) {
  if (version >= kCompressedDirectoryVersion) {
    return kHeaderSize + StoredDirectory(entries, version).size();
  }
  uint64_t size = kHeaderSize;
  for (const PatchEntry& entry : entries) size += kEntryFixedSize + entry.path.size();
  return size;
}

std::string EncodeDirectory(const std::vector<PatchEntry>& entries, uint16_t version) {
  std::string directory = StoredDirectory(entries, version);
  std::string out(kPatchMagic);
  PutNumber(out, version, 2);
  // The header flags, which the reader requires to be 0.
  PutNumber(out, 0, 2);
  PutNumber(out, entries.size(), 4);
  PutNumber(out, directory.size(), 8);
  PutDigest(out, Md5Of(directory.data(), directory.size()));
  return out + directory;
}

}  // namespace ravelin::patchengine
