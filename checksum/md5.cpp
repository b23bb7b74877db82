#include "checksum/md5.h"

#include <bit>
#include <cstring>

namespace ravelin {
namespace {

// The message words are little-endian; on a little-endian host the load is a
// single unaligned move.
inline uint32_t LoadWord(const unsigned char* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  } else {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
  }
}

inline void StoreWord(unsigned char* bytes, uint32_t word) {
  bytes[0] = static_cast<unsigned char>(word);
  bytes[1] = static_cast<unsigned char>(word >> 8);
  bytes[2] = static_cast<unsigned char>(word >> 16);
  bytes[3] = static_cast<unsigned char>(word >> 24);
}

// One step of each round. `b` is the word the previous step produced, so the
// time of a block is the chain of operations that wait for it: the message
// word and the constant are added to `a` first, and each round function is
// written so that as few of its operations as possible depend on `b`.

// F = (b & c) | (~b & d), as a selection by b in three operations.
template <int kShift>
inline void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t k) {
  a += word + k;
  a += ((c ^ d) & b) ^ d;
  a = std::rotl(a, kShift) + b;
}

// G = (b & d) | (c & ~d). The two halves never have a bit in common, so they
// can be added one after the other; the half without b is ready early.
template <int kShift>
inline void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t k) {
  a += word + k;
  a += c & ~d;
  a += b & d;
  a = std::rotl(a, kShift) + b;
}

// H = b ^ c ^ d, with c ^ d formed before b is known.
template <int kShift>
inline void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t k) {
  a += word + k;
  a += (c ^ d) ^ b;
  a = std::rotl(a, kShift) + b;
}

// I = c ^ (b | ~d), with ~d formed before b is known.
template <int kShift>
inline void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t k) {
  a += word + k;
  a += c ^ (b | ~d);
  a = std::rotl(a, kShift) + b;
}

// Runs the compression function over `blocks` whole 64-byte blocks read
// straight from `bytes`; the chaining words stay in registers between blocks.
void Transform(uint32_t state[4], const unsigned char* bytes, size_t blocks) {
  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];
  for (; blocks > 0; --blocks, bytes += 64) {
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    auto x = [bytes](int i) { return LoadWord(bytes + 4 * i); };

    StepF<7>(a, b, c, d, x(0), 0xd76aa478);
    StepF<12>(d, a, b, c, x(1), 0xe8c7b756);
    StepF<17>(c, d, a, b, x(2), 0x242070db);
    StepF<22>(b, c, d, a, x(3), 0xc1bdceee);
    StepF<7>(a, b, c, d, x(4), 0xf57c0faf);
    StepF<12>(d, a, b, c, x(5), 0x4787c62a);
    StepF<17>(c, d, a, b, x(6), 0xa8304613);
    StepF<22>(b, c, d, a, x(7), 0xfd469501);
    StepF<7>(a, b, c, d, x(8), 0x698098d8);
    StepF<12>(d, a, b, c, x(9), 0x8b44f7af);
    StepF<17>(c, d, a, b, x(10), 0xffff5bb1);
    StepF<22>(b, c, d, a, x(11), 0x895cd7be);
    StepF<7>(a, b, c, d, x(12), 0x6b901122);
    StepF<12>(d, a, b, c, x(13), 0xfd987193);
    StepF<17>(c, d, a, b, x(14), 0xa679438e);
    StepF<22>(b, c, d, a, x(15), 0x49b40821);

    StepG<5>(a, b, c, d, x(1), 0xf61e2562);
    StepG<9>(d, a, b, c, x(6), 0xc040b340);
    StepG<14>(c, d, a, b, x(11), 0x265e5a51);
    StepG<20>(b, c, d, a, x(0), 0xe9b6c7aa);
    StepG<5>(a, b, c, d, x(5), 0xd62f105d);
    StepG<9>(d, a, b, c, x(10), 0x02441453);
    StepG<14>(c, d, a, b, x(15), 0xd8a1e681);
    StepG<20>(b, c, d, a, x(4), 0xe7d3fbc8);
    StepG<5>(a, b, c, d, x(9), 0x21e1cde6);
    StepG<9>(d, a, b, c, x(14), 0xc33707d6);
    StepG<14>(c, d, a, b, x(3), 0xf4d50d87);
    StepG<20>(b, c, d, a, x(8), 0x455a14ed);
    StepG<5>(a, b, c, d, x(13), 0xa9e3e905);
    StepG<9>(d, a, b, c, x(2), 0xfcefa3f8);
    StepG<14>(c, d, a, b, x(7), 0x676f02d9);
    StepG<20>(b, c, d, a, x(12), 0x8d2a4c8a);

    StepH<4>(a, b, c, d, x(5), 0xfffa3942);
    StepH<11>(d, a, b, c, x(8), 0x8771f681);
    StepH<16>(c, d, a, b, x(11), 0x6d9d6122);
    StepH<23>(b, c, d, a, x(14), 0xfde5380c);
    StepH<4>(a, b, c, d, x(1), 0xa4beea44);
    StepH<11>(d, a, b, c, x(4), 0x4bdecfa9);
    StepH<16>(c, d, a, b, x(7), 0xf6bb4b60);
    StepH<23>(b, c, d, a, x(10), 0xbebfbc70);
    StepH<4>(a, b, c, d, x(13), 0x289b7ec6);
    StepH<11>(d, a, b, c, x(0), 0xeaa127fa);
    StepH<16>(c, d, a, b, x(3), 0xd4ef3085);
    StepH<23>(b, c, d, a, x(6), 0x04881d05);
    StepH<4>(a, b, c, d, x(9), 0xd9d4d039);
    StepH<11>(d, a, b, c, x(12), 0xe6db99e5);
    StepH<16>(c, d, a, b, x(15), 0x1fa27cf8);
    StepH<23>(b, c, d, a, x(2), 0xc4ac5665);

    StepI<6>(a, b, c, d, x(0), 0xf4292244);
    StepI<10>(d, a, b, c, x(7), 0x432aff97);
    StepI<15>(c, d, a, b, x(14), 0xab9423a7);
    StepI<21>(b, c, d, a, x(5), 0xfc93a039);
    StepI<6>(a, b, c, d, x(12), 0x655b59c3);
    StepI<10>(d, a, b, c, x(3), 0x8f0ccc92);
    StepI<15>(c, d, a, b, x(10), 0xffeff47d);
    StepI<21>(b, c, d, a, x(1), 0x85845dd1);
    StepI<6>(a, b, c, d, x(8), 0x6fa87e4f);
    StepI<10>(d, a, b, c, x(15), 0xfe2ce6e0);
    StepI<15>(c, d, a, b, x(6), 0xa3014314);
    StepI<21>(b, c, d, a, x(13), 0x4e0811a1);
    StepI<6>(a, b, c, d, x(4), 0xf7537e82);
    StepI<10>(d, a, b, c, x(11), 0xbd3af235);
    StepI<15>(c, d, a, b, x(2), 0x2ad7d2bb);
    StepI<21>(b, c, d, a, x(9), 0xeb86d391);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

// How many bytes of an unfinished block the context holds.
inline size_t BufferedBytes(const MD5Context& context) { return (context.count[0] >> 3) & 63; }

}  // namespace

void MD5Init(MD5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count[0] = 0;
  context->count[1] = 0;
}

void MD5Update(MD5Context* context, const unsigned char* bytes, size_t count) {
  if (count == 0) return;
  size_t buffered = BufferedBytes(*context);

  uint64_t bits = (uint64_t{context->count[1]} << 32 | context->count[0]) + uint64_t{count} * 8;
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);

  if (buffered > 0) {
    size_t take = 64 - buffered;
    if (count < take) {
      std::memcpy(context->buffer + buffered, bytes, count);
      return;
    }
    std::memcpy(context->buffer + buffered, bytes, take);
    Transform(context->state, context->buffer, 1);
    bytes += take;
    count -= take;
  }
  Transform(context->state, bytes, count / 64);
  bytes += count / 64 * 64;
  count %= 64;
  if (count > 0) std::memcpy(context->buffer, bytes, count);
}

void MD5Final(unsigned char digest[16], MD5Context* context) {
  // The length as it was before the padding, little-endian, low word first.
  unsigned char length[8];
  StoreWord(length, context->count[0]);
  StoreWord(length + 4, context->count[1]);

  // A one bit, zeros up to 56 bytes into a block, then the length.
  static constexpr unsigned char kPadding[64] = {0x80};
  size_t buffered = BufferedBytes(*context);
  MD5Update(context, kPadding, buffered < 56 ? 56 - buffered : 120 - buffered);
  MD5Update(context, length, sizeof length);

  for (int i = 0; i < 4; ++i) StoreWord(digest + 4 * i, context->state[i]);
  // The context may have held secret input; it is not left behind.
  std::memset(context, 0, sizeof *context);
}

}  // namespace ravelin
