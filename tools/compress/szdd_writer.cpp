#include "tools/compress/szdd_writer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ravelin {
namespace {

constexpr size_t kWindowSize = 4096;
constexpr size_t kWindowStart = kWindowSize - 16;
constexpr size_t kMinimumMatch = 3;
constexpr size_t kMaximumMatch = 18;
// How many earlier places with the same three bytes a search looks at.
constexpr int kChainLimit = 256;
constexpr size_t kHashSize = 1 << 15;

// Groups tokens under their flag bytes.
class TokenWriter {
 public:
  explicit TokenWriter(std::string& out) : out_(out) {}

  void Literal(char byte) {
    Begin();
    out_[flag_at_] = static_cast<char>(out_[flag_at_] | 1 << tokens_++);
    out_.push_back(byte);
  }

  // A copy of `length` bytes from window position `position`.
  void Copy(size_t position, size_t length) {
    Begin();
    ++tokens_;
    out_.push_back(static_cast<char>(position & 0xFF));
    out_.push_back(static_cast<char>((position >> 4 & 0xF0) | (length - kMinimumMatch)));
  }

 private:
  void Begin() {
    if (tokens_ < 8) return;
    flag_at_ = out_.size();
    out_.push_back(0);
    tokens_ = 0;
  }

  std::string& out_;
  size_t flag_at_ = 0;
  int tokens_ = 8;
};

// The encoder works on `text`: a window's worth of spaces (what the window
// holds before the first byte) followed by the bytes. Byte `j` of `text`
// lands in the window at (j + kWindowStart) % kWindowSize; the next byte to
// write, at `current`, may copy from any of the 4095 places before it, since
// the window slot it overwrites is the 4096th.
class Encoder {
 public:
  explicit Encoder(std::string_view bytes)
      : text_(std::string(kWindowSize, ' ').append(bytes)),
        head_(kHashSize, -1),
        previous_(kWindowSize, -1) {
    // Only the last spaces of the fill are worth indexing: any run of them
    // serves as well as an earlier one.
    for (size_t j = kWindowSize - kMaximumMatch; j < kWindowSize; ++j) Insert(j);
  }

  // Appends the encoded bytes to `out`.
  void Encode(std::string& out) {
    TokenWriter writer(out);
    size_t current = kWindowSize;
    while (current < text_.size()) {
      Match match = Find(current);
      bool current_inserted = false;
      if (match.length >= kMinimumMatch && match.length < kMaximumMatch) {
        // A longer match one byte on is worth a literal first.
        Insert(current);
        current_inserted = true;
        Match next = Find(current + 1);
        if (next.length > match.length) {
          writer.Literal(text_[current]);
          ++current;
          match = next;
          current_inserted = false;
        }
      }
      if (match.length < kMinimumMatch) {
        writer.Literal(text_[current]);
        if (!current_inserted) Insert(current);
        ++current;
        continue;
      }
      writer.Copy((match.from + kWindowStart) % kWindowSize, match.length);
      for (size_t k = current_inserted ? 1 : 0; k < match.length; ++k) Insert(current + k);
      current += match.length;
    }
  }

 private:
  struct Match {
    size_t length = 0;
    size_t from = 0;  // in text_
  };

  uint32_t Hash(size_t j) const {
    uint32_t value = static_cast<uint8_t>(text_[j]) << 16 |
                     static_cast<uint8_t>(text_[j + 1]) << 8 | static_cast<uint8_t>(text_[j + 2]);
    return (value * 2654435761u) >> (32 - 15);
  }

  // Indexes the three bytes at `j`, where three bytes remain.
  void Insert(size_t j) {
    if (j + kMinimumMatch > text_.size()) return;
    uint32_t hash = Hash(j);
    previous_[j % kWindowSize] = head_[hash];
    head_[hash] = static_cast<int64_t>(j);
  }

  // The longest earlier copy of the bytes at `current` within the window.
  Match Find(size_t current) const {
    Match best;
    if (current + kMinimumMatch > text_.size()) return best;
    size_t limit = std::min(kMaximumMatch, text_.size() - current);
    size_t oldest = current - (kWindowSize - 1);
    int64_t candidate = head_[Hash(current)];
    for (int steps = 0; candidate >= 0 && steps < kChainLimit; ++steps) {
      size_t from = static_cast<size_t>(candidate);
      if (from < oldest || from >= current) break;
      size_t length = 0;
      while (length < limit && text_[from + length] == text_[current + length]) ++length;
      if (length > best.length) {
        best = {length, from};
        if (length == limit) break;
      }
      int64_t earlier = previous_[from % kWindowSize];
      if (earlier >= candidate) break;  // the slot was reused by a later place
      candidate = earlier;
    }
    return best;
  }

  std::string text_;
  std::vector<int64_t> head_;
  std::vector<int64_t> previous_;
};

}  // namespace

std::string CompressSzdd(std::string_view bytes, char missing_character) {
  std::string out(
      "SZDD\x88\xF0\x27\x33"
      "A",
      9);
  out.push_back(missing_character);
  uint32_t length = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(length >> (8 * i)));
  Encoder(bytes).Encode(out);
  return out;
}

}  // namespace ravelin
