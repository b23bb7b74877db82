/*
 * Compares BackgroundDigest with a plain MD5 of the same bytes and checks that a stream dropped
 * before Final still ends its thread.
 */
#include "net/background_digest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace ravelin {
namespace {

std::string Md5Of(const std::string& bytes) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  unsigned char digest[16];
  MD5Final(digest, &context);
  return std::string(reinterpret_cast<char*>(digest), 16);
}

// Streams around the chunk size and far beyond the waiting chunks, fed in
// pieces of changing sizes, give the digest of the whole.
TEST(BackgroundDigestTest, DigestOfTheWholeStream) {
  const size_t chunk = BackgroundDigest::kChunkSize;
  std::mt19937 random(7);
  // Sizes up to chunk - 1 start no thread, chunk and chunk + 1 hand over one chunk, and the last
  // hands over 11, more than the 8 that may wait, with 4095 bytes left for Final.
  for (size_t size : {size_t{0}, size_t{1}, chunk - 1, chunk, chunk + 1,
                      (BackgroundDigest::kMaxWaitingChunks + 3) * chunk + 4095}) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    BackgroundDigest digest;
    for (size_t done = 0; done < size;) {
      size_t piece = std::min<size_t>(size - done, 1 + random() % 9000);
      digest.Update(bytes.data() + done, piece);
      done += piece;
    }
    unsigned char result[16];
    digest.Final(result);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(result), 16), Md5Of(bytes)) << size;
  }
}

TEST(BackgroundDigestTest, AbandonedStreamEndsItsThread) {
  BackgroundDigest digest;
  std::string bytes(3 * BackgroundDigest::kChunkSize, 'x');
  // Three full chunks start the thread, and Final is not called. Destroying a std::thread that is
  // still joinable ends the program, so the destructor has to join it.
  digest.Update(bytes.data(), bytes.size());
}

}  // namespace
}  // namespace ravelin
