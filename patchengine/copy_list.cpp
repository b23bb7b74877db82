#include "patchengine/copy_list.h"

#define ZSTD_STATIC_LINKING_ONLY  // for the frame header
#include <zstd.h>

#include <algorithm>
#include <memory>

namespace ravelin::patchengine {
namespace {

constexpr size_t kMaxVarintBytes = 10;
// The literal frame's window may be at most this large: every level the
// builder uses stays below it, and it bounds the decoder's memory.
constexpr int kLiteralWindowLogMax = 27;
// Literal bytes are decoded through a buffer of this size.
constexpr size_t kLiteralBuffer = 128 << 10;

void PutVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

uint64_t ZigZag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

struct Instruction {
  uint64_t literal_length;
  uint64_t copy_length;
  uint64_t source;
};

// Reads the instructions one by one and checks each; allocates nothing.
class InstructionReader {
 public:
  InstructionReader(std::span<const uint8_t> bytes, uint64_t old_size)
      : bytes_(bytes), old_size_(old_size) {}

  bool done() const { return position_ == bytes_.size(); }

  // The next instruction; false with `why` set when it is damaged or copies
  // from outside the old file.
  bool Next(Instruction& out, std::string& why) {
    uint64_t distance;
    if (!Varint(out.literal_length) || !Varint(out.copy_length) || !Varint(distance)) {
      why = "an instruction of the copy list is cut off or too long";
      return false;
    }
    if (out.copy_length == 0) {
      if (distance != 0) {
        why = "the copy list gives a position to an empty copy";
        return false;
      }
      out.source = copy_end_;
      return true;
    }
    // Zig-zag: even numbers forward, odd ones backward.
    uint64_t magnitude = (distance >> 1) + (distance & 1);
    bool forward = (distance & 1) == 0;
    bool inside = forward ? !__builtin_add_overflow(copy_end_, magnitude, &out.source)
                          : magnitude <= copy_end_;
    if (!forward && inside) out.source = copy_end_ - magnitude;
    uint64_t end = 0;
    if (!inside || __builtin_add_overflow(out.source, out.copy_length, &end) || end > old_size_) {
      why = "the copy list copies from outside the old file";
      return false;
    }
    copy_end_ = end;
    return true;
  }

 private:
  bool Varint(uint64_t& value) {
    value = 0;
    for (size_t i = 0; i < kMaxVarintBytes; ++i) {
      if (position_ == bytes_.size()) return false;
      uint8_t byte = bytes_[position_++];
      uint64_t bits = byte & 0x7f;
      // The tenth byte holds the 64th bit only.
      if (i == kMaxVarintBytes - 1 && bits > 1) return false;
      value |= bits << (7 * i);
      if (!(byte & 0x80)) return true;
    }
    return false;
  }

  std::span<const uint8_t> bytes_;
  uint64_t old_size_;
  size_t position_ = 0;
  uint64_t copy_end_ = 0;
};

// The payload's parts: its instructions and its literal frame.
struct Parts {
  std::span<const uint8_t> instructions;
  std::span<const uint8_t> literal_frame;
  uint64_t literal_size = 0;
};

std::string Split(std::span<const uint8_t> payload, uint64_t old_size, uint64_t new_size,
                  Parts& parts) {
  // The size of the instructions, read like any varint.
  uint64_t size = 0;
  size_t header = 0;
  for (bool more = true; more; ++header) {
    if (header == kMaxVarintBytes || header == payload.size()) {
      return "the copy list is cut off";
    }
    uint8_t byte = payload[header];
    if (header == kMaxVarintBytes - 1 && (byte & 0x7f) > 1) return "the copy list is damaged";
    size |= uint64_t{byte & 0x7fu} << (7 * header);
    more = byte & 0x80;
  }
  if (size > payload.size() - header) return "the copy list is cut off";
  parts.instructions = payload.subspan(header, size);
  parts.literal_frame = payload.subspan(header + size);

  InstructionReader reader(parts.instructions, old_size);
  uint64_t total = 0, literals = 0;
  Instruction instruction;
  std::string why;
  while (!reader.done()) {
    if (!reader.Next(instruction, why)) return why;
    if (__builtin_add_overflow(total, instruction.literal_length, &total) ||
        __builtin_add_overflow(total, instruction.copy_length, &total) || total > new_size) {
      return "the copy list makes more than the file's size";
    }
    literals += instruction.literal_length;  // at most `total`
  }
  if (total != new_size) return "the copy list makes less than the file's size";

  ZSTD_frameHeader frame;
  if (ZSTD_getFrameHeader(&frame, parts.literal_frame.data(), parts.literal_frame.size()) != 0 ||
      frame.frameType != ZSTD_frame || frame.frameContentSize != literals) {
    return "the literals of the copy list are not a zstd frame of their size";
  }
  parts.literal_size = literals;
  return {};
}

struct DctxDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

}  // namespace

std::string EncodeCopyList(const std::vector<CopyInstruction>& instructions,
                           std::string_view literal_frame) {
  std::string body;
  uint64_t copy_end = 0;
  for (const CopyInstruction& instruction : instructions) {
    PutVarint(body, instruction.literal_length);
    PutVarint(body, instruction.copy_length);
    if (instruction.copy_length == 0) {
      PutVarint(body, 0);
      continue;
    }
    PutVarint(body, ZigZag(static_cast<int64_t>(instruction.source - copy_end)));
    copy_end = instruction.source + instruction.copy_length;
  }
  std::string payload;
  PutVarint(payload, body.size());
  payload += body;
  payload += literal_frame;
  return payload;
}

std::string CheckCopyList(std::span<const uint8_t> payload, uint64_t old_size, uint64_t new_size) {
  Parts parts;
  return Split(payload, old_size, new_size, parts);
}

MaybeError WalkCopyList(std::span<const uint8_t> payload, uint64_t old_size, uint64_t new_size,
                        const std::string& name, CopyListSink& sink) {
  auto invalid = [&](const std::string& why) {
    return PatchError{PatchErrorNumber::kInvalidPatchFile, name + ": " + why};
  };
  Parts parts;
  if (std::string why = Split(payload, old_size, new_size, parts); !why.empty()) {
    return invalid(why);
  }
  std::unique_ptr<ZSTD_DCtx, DctxDeleter> context(ZSTD_createDCtx());
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kLiteralBuffer]);
  if (!context || !buffer) return PatchError{PatchErrorNumber::kInsufficientMemory, name};
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kLiteralWindowLogMax);
  ZSTD_inBuffer input{parts.literal_frame.data(), parts.literal_frame.size(), 0};

  bool frame_done = false;
  // The next `length` bytes of the literal stream. The frame declares the
  // stream's size, so it cannot end before the last of them.
  auto literals = [&](uint64_t length) -> MaybeError {
    while (length > 0) {
      ZSTD_outBuffer output{buffer.get(), std::min<uint64_t>(length, kLiteralBuffer), 0};
      size_t before_in = input.pos;
      size_t result = ZSTD_decompressStream(context.get(), &output, &input);
      if (ZSTD_isError(result)) return invalid(ZSTD_getErrorName(result));
      frame_done = result == 0;
      if (output.pos > 0) {
        if (MaybeError error = sink.Literals(buffer.get(), output.pos)) return error;
        length -= output.pos;
      } else if (before_in == input.pos) {
        return invalid("the literals of the copy list are cut off");
      }
    }
    return std::nullopt;
  };

  InstructionReader reader(parts.instructions, old_size);
  Instruction instruction;
  std::string why;
  while (!reader.done()) {
    // Checked by Split already.
    if (!reader.Next(instruction, why)) return invalid(why);
    if (MaybeError error = literals(instruction.literal_length)) return error;
    if (instruction.copy_length > 0) {
      if (MaybeError error = sink.Copy(instruction.source, instruction.copy_length)) return error;
    }
  }
  // The frame must end exactly where the payload does, its checksum (if it
  // has one) checked: it may hold nothing more.
  while (!frame_done) {
    ZSTD_outBuffer output{buffer.get(), 1, 0};
    size_t before_in = input.pos;
    size_t result = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(result)) return invalid(ZSTD_getErrorName(result));
    if (output.pos > 0) return invalid("the literals of the copy list are too long");
    frame_done = result == 0;
    if (!frame_done && before_in == input.pos)
      return invalid("the literals of the copy list are cut off");
  }
  if (input.pos != input.size) return invalid("the copy list has bytes after its literals");
  return std::nullopt;
}

}  // namespace ravelin::patchengine
