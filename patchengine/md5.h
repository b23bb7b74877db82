#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ravelin::patchengine {

using Md5Digest = std::array<uint8_t, 16>;

// Incremental MD5 of a byte stream. Feed it with Update, any number of times
// and in pieces of any size, then take the digest once with Finish.
class Md5 {
 public:
  Md5();
  void Update(const void* data, size_t size);
  Md5Digest Finish();

 private:
  void Transform(const uint8_t* block);

  uint32_t state_[4];
  uint64_t length_ = 0;
  uint8_t buffer_[64];
  size_t buffered_ = 0;
};

Md5Digest Md5Of(const void* data, size_t size);

// The 32 lower-case hex digits of a digest.
std::string Md5Hex(const Md5Digest& digest);

}  // namespace ravelin::patchengine
