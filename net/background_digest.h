#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "checksum/md5.h"
#include "platform/mutex.h"

namespace ravelin {

// A byte stream handed to a consumer on a thread of its own, so that hashing
// a download overlaps with receiving and writing it. The bytes handed to
// Update are copied into chunks; at most a few chunks wait at a time, so
// memory stays bounded whatever the stream's length. A stream shorter than
// one chunk is consumed in Finish without a thread. One producer thread.
class BackgroundFeed {
 public:
  // `consume` is called with the stream's bytes in order, on the feed's
  // thread or in Finish.
  explicit BackgroundFeed(std::function<void(const char*, size_t)> consume);
  ~BackgroundFeed();
  BackgroundFeed(const BackgroundFeed&) = delete;
  BackgroundFeed& operator=(const BackgroundFeed&) = delete;

  void Update(const char* bytes, size_t size);
  // Waits until the consumer has had every byte. Once per stream.
  void Finish();

  static constexpr size_t kChunkSize = 256 * 1024;
  static constexpr size_t kMaxWaitingChunks = 8;

 private:
  void HandOver() EXCLUDES(mutex_);
  void Consume() EXCLUDES(mutex_);

  std::function<void(const char*, size_t)> consume_;
  std::string chunk_;
  Mutex mutex_;
  ConditionVariable changed_;
  std::deque<std::string> waiting_ GUARDED_BY(mutex_);
  bool finished_ GUARDED_BY(mutex_) = false;
  std::thread consumer_;
};

// The MD5 of a byte stream, taken on a thread of its own (BackgroundFeed).
class BackgroundDigest {
 public:
  BackgroundDigest();

  void Update(const char* bytes, size_t size) { feed_.Update(bytes, size); }
  // Waits for the hashing to end and writes the digest. Once per stream.
  void Final(unsigned char digest[16]);

  static constexpr size_t kChunkSize = BackgroundFeed::kChunkSize;
  static constexpr size_t kMaxWaitingChunks = BackgroundFeed::kMaxWaitingChunks;

 private:
  MD5Context context_;
  // Last, so that its thread has ended before the context goes.
  BackgroundFeed feed_;
};

}  // namespace ravelin
