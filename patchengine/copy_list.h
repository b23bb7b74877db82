#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patchengine/patch_error.h"

namespace ravelin::patchengine {

// A copy list: the payload of a delta entry with kCopyList, which builds the
// new file in order from pieces of the old file and from a literal stream.
// FORMAT.md gives its bytes:
//
//   varint   size of the instructions in bytes
//   instructions, each three varints:
//            literal length: bytes taken from the literal stream
//            copy length:    bytes then copied from the old file
//            zig-zag distance from the end of the previous copy (0 at first)
//            to where this copy starts in the old file; 0 when nothing is
//            copied
//   one zstd frame of the literal stream, with its content size, up to the
//   end of the payload
//
// Varints are little-endian base 128 (7 bits per byte, the high bit set on
// every byte but the last), at most 10 bytes.

// One instruction as the builder makes it: `source` is where the copy starts
// in the old file.
struct CopyInstruction {
  uint64_t literal_length = 0;
  uint64_t copy_length = 0;
  uint64_t source = 0;

  bool operator==(const CopyInstruction&) const = default;
};

// The payload for `instructions` followed by `literal_frame`, a zstd frame of
// their literal stream.
std::string EncodeCopyList(const std::vector<CopyInstruction>& instructions,
                           std::string_view literal_frame);

// Why `payload` is not a copy list that makes a new file of `new_size` bytes
// from an old file of `old_size` bytes; empty when it is. Every instruction is
// read and checked: each copy lies inside the old file, the lengths add up to
// `new_size` exactly, and the literal frame declares the literal stream's
// size. Allocates nothing.
std::string CheckCopyList(std::span<const uint8_t> payload, uint64_t old_size, uint64_t new_size);

// Receives the pieces of the new file in order: bytes of the literal stream
// (at most 128 KiB at a time), or a copy of `length` bytes of the old file
// from `source` (checked to lie inside it). An error it returns ends the
// walk with that error.
class CopyListSink {
 public:
  virtual ~CopyListSink() = default;
  virtual MaybeError Literals(const uint8_t* data, size_t size) = 0;
  virtual MaybeError Copy(uint64_t source, uint64_t length) = 0;
};

// Checks `payload` (CheckCopyList) and hands the new file it makes from an
// old file of `old_size` bytes to `sink`, piece by piece, without verifying
// the result: the caller checks the check value of what it wrote. A payload
// that is not a copy list, or whose literal stream does not decode, ends
// early or late, is kInvalidPatchFile "NAME: why". Memory: the literal
// frame's window, at most the literal stream's size and 128 MiB, and a
// buffer of 128 KiB.
MaybeError WalkCopyList(std::span<const uint8_t> payload, uint64_t old_size, uint64_t new_size,
                        const std::string& name, CopyListSink& sink);

// The most a copy's bytes are read through memory at a time, where the
// kernel cannot copy them.
inline constexpr size_t kCopyListPiece = 1 << 20;

}  // namespace ravelin::patchengine
