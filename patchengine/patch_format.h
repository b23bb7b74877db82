#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patchengine/md5.h"
#include "patchengine/patch_error.h"

namespace ravelin::patchengine {

// The patch file: a header, a directory of entries, then the payloads. All
// numbers are little-endian. FORMAT.md describes it for publishers.

inline constexpr std::string_view kPatchMagic = "RVLPATCH";
// The version this library writes. It reads every version from
// kOldestFormatVersion on:
// 1: no attributes; deletions leave the folders they empty.
// 2: entries carry attributes (kExecutable); folders that the patch's
//    deletions leave empty are removed.
// 3: the directory is stored as one zstd frame, and the payloads follow it
//    back to back in the order of the entries that have one (the offset
//    field is 0): a patch of many small files is mostly its directory.
inline constexpr uint16_t kFormatVersion = 3;
inline constexpr uint16_t kCompressedDirectoryVersion = 3;
// The builder writes copy lists (kCopyList) from this version on; the
// library reads them in any version.
inline constexpr uint16_t kCopyListVersion = 3;
inline constexpr uint16_t kOldestFormatVersion = 1;
inline constexpr size_t kHeaderSize = 40;
inline constexpr size_t kEntryFixedSize = 88;
inline constexpr size_t kMaxPathLength = 1024;
// New files larger than this are refused as a sign of a damaged directory.
inline constexpr uint64_t kMaxFileSize = uint64_t{1} << 44;

enum class Operation : uint16_t {
  kNew = 1,     // the file appears; the payload is its whole contents
  kDelta = 2,   // the file changes; with kReferencesOldFile the payload refers to the old bytes
  kDelete = 3,  // the file goes; no payload
};
// Operations with this bit set may be skipped by a reader that does not know
// them; any other unknown operation makes the patch incompatible.
inline constexpr uint16_t kOptionalOperationBit = 0x8000;
// Entry flag: the payload is a zstd frame that uses the old file as its prefix.
inline constexpr uint16_t kReferencesOldFile = 1;
// Entry flag, with kReferencesOldFile only: the payload is a copy list
// (copy_list.h) instead, pieces of the old file and a literal stream. The
// flags of a delta are 0, kReferencesOldFile, or both.
inline constexpr uint16_t kCopyList = 2;
// Entry attribute (format 2 on, new and delta only): the new file is a
// program, with the owner's execute permission.
inline constexpr uint16_t kExecutable = 1;

struct PatchEntry {
  Operation operation = Operation::kNew;
  uint16_t flags = 0;
  std::string path;  // relative, "/" between components, confined (IsConfinedPath)
  // Each file's size and MD5, and its XXH3-64 check value: the library checks
  // files by size and check value, which it computes many times faster.
  uint64_t old_size = 0;
  Md5Digest old_md5{};
  uint64_t old_check = 0;
  uint64_t new_size = 0;
  Md5Digest new_md5{};
  uint64_t new_check = 0;
  // From the start of the patch file. From kCompressedDirectoryVersion on
  // it is not stored: the reader works it out from the sizes, and the
  // writer must lay the payloads out so (DirectoryEnd, then back to back).
  uint64_t payload_offset = 0;
  uint64_t payload_size = 0;
  uint16_t attributes = 0;  // kExecutable; always 0 in format 1

  bool operator==(const PatchEntry&) const = default;
};

// True when `path` names a file inside the target folder: relative, "/"
// between non-empty components, none of them "." or "..", no "\", ":" or
// control characters, at most kMaxPathLength bytes, and none of them
// reserved (IsReservedName).
bool IsConfinedPath(std::string_view path);

// True when a component of `path` begins with ".ravelin-" in any letter
// case: such names belong to the patch library while it works.
bool IsReservedName(std::string_view path);

// Reads and checks the header and directory of the patch file `patch`, which
// must stay alive while `entries` is used. Skips optional operations it does
// not know. On failure returns kInvalidPatchFile (truncated, damaged, a path
// that leaves the folder, a payload outside the file) or
// kIncompatiblePatchFile (another format version, an unknown operation or
// flag) and leaves `entries` empty.
MaybeError ReadPatchDirectory(std::span<const uint8_t> patch, std::vector<PatchEntry>& entries);
// The same, and the patch's format version in `version`.
MaybeError ReadPatchDirectory(std::span<const uint8_t> patch, std::vector<PatchEntry>& entries,
                              uint16_t& version);

// The most a compressed directory stored in `stored_size` bytes may expand
// to; a directory that would expand to more is written uncompressed, in
// format kCompressedDirectoryVersion - 1.
uint64_t MostExpandedDirectory(uint64_t stored_size);

// The size of the header and directory for `entries` in format `version`:
// where the first payload starts. From kCompressedDirectoryVersion on this
// compresses the directory; the payload offsets do not count.
uint64_t DirectoryEnd(const std::vector<PatchEntry>& entries, uint16_t version = kFormatVersion);

// The header and directory bytes for `entries`, whose payload fields are set,
// in format `version` (kOldestFormatVersion to kFormatVersion; format 1
// drops the attributes; from kCompressedDirectoryVersion on, the directory
// is compressed and the payload offsets are left out).
std::string EncodeDirectory(const std::vector<PatchEntry>& entries,
                            uint16_t version = kFormatVersion);

}  // namespace ravelin::patchengine
