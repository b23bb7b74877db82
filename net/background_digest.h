#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <thread>

#include "checksum/md5.h"
#include "platform/mutex.h"

namespace ravelin {

// The MD5 of a byte stream, taken on a thread of its own so that hashing a
// download overlaps with receiving and writing it. The bytes handed to
// Update are copied into chunks; at most a few chunks wait at a time, so
// memory stays bounded whatever the stream's length. A stream shorter than one
// chunk is hashed in Final without a thread. One producer thread.
class BackgroundDigest {
 public:
  BackgroundDigest();
  ~BackgroundDigest();
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;

  void Update(const char* bytes, size_t size);
  // Waits for the hashing to end and writes the digest. Once per stream.
  void Final(unsigned char digest[16]);

  static constexpr size_t kChunkSize = 256 * 1024;
  static constexpr size_t kMaxWaitingChunks = 8;

 private:
  void HandOver() EXCLUDES(mutex_);
  void Hash() EXCLUDES(mutex_);

  MD5Context context_;
  std::string chunk_;
  Mutex mutex_;
  ConditionVariable changed_;
  std::deque<std::string> waiting_ GUARDED_BY(mutex_);
  bool finished_ GUARDED_BY(mutex_) = false;
  std::thread hasher_;
};

}  // namespace ravelin
