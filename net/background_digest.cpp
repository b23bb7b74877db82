/*
 * Passes a byte stream in fixed-size chunks from its producer to a consumer thread, and takes an
 * MD5 that way. Full chunks go through a bounded queue under one mutex, and one condition variable
 * wakes both sides. The last, partial chunk is consumed by the producer after it has joined the
 * thread, which keeps the bytes in order.
 */
#include "net/background_digest.h"

#include <algorithm>

namespace ravelin {

BackgroundFeed::BackgroundFeed(std::function<void(const char*, size_t)> consume)
    : consume_(std::move(consume)) {
  chunk_.reserve(kChunkSize);
}

BackgroundFeed::~BackgroundFeed() {
  if (!consumer_.joinable()) return;
  {
    MutexLock lock(mutex_);
    finished_ = true;
    // A feed that goes without Finish drops its queued chunks, so the join waits at most for the
    // chunk already taken.
    waiting_.clear();
  }
  changed_.NotifyAll();
  consumer_.join();
}

void BackgroundFeed::Update(const char* bytes, size_t size) {
  while (size > 0) {
    size_t taken = std::min(size, kChunkSize - chunk_.size());
    chunk_.append(bytes, taken);
    bytes += taken;
    size -= taken;
    if (chunk_.size() == kChunkSize) HandOver();
  }
}

void BackgroundFeed::HandOver() {
  if (!consumer_.joinable()) consumer_ = std::thread(&BackgroundFeed::Consume, this);
  std::string full;
  full.reserve(kChunkSize);
  full.swap(chunk_);
  {
    MutexLock lock(mutex_);
    while (waiting_.size() >= kMaxWaitingChunks) changed_.Wait(mutex_);
    waiting_.push_back(std::move(full));
  }
  changed_.NotifyAll();
}

void BackgroundFeed::Consume() {
  for (;;) {
    std::string chunk;
    {
      MutexLock lock(mutex_);
      while (waiting_.empty() && !finished_) changed_.Wait(mutex_);
      // The thread ends only on an empty queue: chunks still waiting at Finish are consumed first.
      if (waiting_.empty()) return;
      chunk.swap(waiting_.front());
      waiting_.pop_front();
    }
    changed_.NotifyAll();
    // Runs without the lock, so the producer can queue chunks meanwhile.
    consume_(chunk.data(), chunk.size());
  }
}

void BackgroundFeed::Finish() {
  if (consumer_.joinable()) {
    {
      MutexLock lock(mutex_);
      finished_ = true;
    }
    changed_.NotifyAll();
    consumer_.join();
  }
  consume_(chunk_.data(), chunk_.size());
  chunk_.clear();
}

BackgroundDigest::BackgroundDigest()
    : feed_([this](const char* bytes, size_t size) {
        MD5Update(&context_, reinterpret_cast<const unsigned char*>(bytes), size);
      }) {
  MD5Init(&context_);
}

void BackgroundDigest::Final(unsigned char digest[16]) {
  feed_.Finish();
  MD5Final(digest, &context_);
}

}  // namespace ravelin
