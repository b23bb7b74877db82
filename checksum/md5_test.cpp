#include "checksum/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

namespace ravelin {
namespace {

std::string Hex(const unsigned char digest[16]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The digest of `text` fed in pieces of `piece` bytes (all at once for 0).
std::string DigestInPieces(std::string_view text, size_t piece) {
  MD5Context context;
  MD5Init(&context);
  if (piece == 0) piece = text.size();
  for (size_t at = 0; at < text.size(); at += piece)
    MD5Update(&context, Bytes(text) + at, std::min(piece, text.size() - at));
  unsigned char digest[16];
  MD5Final(digest, &context);
  return Hex(digest);
}

TEST(Md5Test, TheTestSuiteOfRfc1321) {
  struct Case {
    std::string_view input;
    std::string_view digest;
  };
  const Case kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(DigestInPieces(c.input, 0), c.digest) << c.input;
    EXPECT_EQ(DigestInPieces(c.input, 1), c.digest) << c.input;
  }
}

// One million "a": a known digest long enough to cross every piece size below
// many times, so that every way of splitting blocks is met.
TEST(Md5Test, AnyPieceSizeGivesTheSameDigest) {
  const std::string million_a(1000000, 'a');
  for (size_t piece : {0, 1, 3, 55, 56, 63, 64, 65, 127, 128, 4095, 4096, 16384, 65537})
    EXPECT_EQ(DigestInPieces(million_a, piece), "7707d6ae4e027c70eea2a935c2296f21") << piece;
}

// Message lengths where the padding just fits in the last block and where it
// needs one more, and pieces that start at every offset of a block.
TEST(Md5Test, PiecesOfMixedSizesAroundBlockEdges) {
  std::mt19937 random(7);
  std::string data(300, '\0');
  for (char& byte : data) byte = static_cast<char>(random());
  for (size_t length : {55, 56, 57, 63, 64, 65, 119, 120, 121, 128, 300}) {
    std::string_view text(data.data(), length);
    const std::string whole = DigestInPieces(text, 0);
    for (size_t first = 1; first < 70; ++first) {
      MD5Context context;
      MD5Init(&context);
      size_t head = std::min(first, length);
      MD5Update(&context, Bytes(text), head);
      MD5Update(&context, Bytes(text) + head, 0);
      for (size_t at = head, piece = 1; at < length; at += piece, piece = piece * 2 + 1)
        MD5Update(&context, Bytes(text) + at, std::min(piece, length - at));
      unsigned char digest[16];
      MD5Final(digest, &context);
      EXPECT_EQ(Hex(digest), whole) << length << " " << first;
    }
  }
}

TEST(Md5Test, TheBitCountIsKeptInTwoWordsLowFirst) {
  MD5Context context;
  MD5Init(&context);
  const std::string block(4096, 'x');
  for (size_t piece : {1, 63, 64, 65, 4095}) MD5Update(&context, Bytes(block), piece);
  EXPECT_EQ(context.count[0], (1u + 63 + 64 + 65 + 4095) * 8);
  EXPECT_EQ(context.count[1], 0u);

  // Half a gibibyte is 2^32 bits: the low word carries into the high one. The
  // count is set to just below that rather than fed for real.
  context.count[0] = 0xFFFFFE00;  // a whole number of blocks, none buffered
  context.count[1] = 0;
  MD5Update(&context, Bytes(block), 100);
  EXPECT_EQ(context.count[0], 100u * 8 - 0x200);
  EXPECT_EQ(context.count[1], 1u);

  // A carry adds to a high word that is already in use.
  MD5Init(&context);
  context.count[1] = 7;
  context.count[0] = 0xFFFFFE00;
  MD5Update(&context, Bytes(block), 64);
  EXPECT_EQ(context.count[0], 0u);
  EXPECT_EQ(context.count[1], 8u);
}

}  // namespace
}  // namespace ravelin
