/*
 * Update gathers bytes in chunk_ and passes each full chunk to the hasher thread through waiting_.
 * mutex_ guards waiting_ and finished_. context_ has no lock: once started, the thread alone uses
 * it, until Final has joined the thread and adds the rest of chunk_.
 */
#include "net/background_digest.h"

#include <algorithm>

namespace ravelin {

BackgroundDigest::BackgroundDigest() {
  MD5Init(&context_);
  chunk_.reserve(kChunkSize);
}

BackgroundDigest::~BackgroundDigest() {
  if (!hasher_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    // An abandoned stream needs no digest, so waiting chunks are dropped and the thread ends after
    // the one in hand.
    waiting_.clear();
  }
  changed_.notify_all();
  hasher_.join();
}

void BackgroundDigest::Update(const char* bytes, size_t size) {
  while (size > 0) {
    size_t taken = std::min(size, kChunkSize - chunk_.size());
    chunk_.append(bytes, taken);
    bytes += taken;
    size -= taken;
    if (chunk_.size() == kChunkSize) HandOver();
  }
}

void BackgroundDigest::HandOver() {
  if (!hasher_.joinable()) hasher_ = std::thread(&BackgroundDigest::Hash, this);
  std::string full;
  full.reserve(kChunkSize);
  full.swap(chunk_);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // With 8 chunks of 256 KiB waiting, 2 MiB in all, the producer stops here until Hash takes one
    // out.
    changed_.wait(lock, [this] { return waiting_.size() < kMaxWaitingChunks; });
    waiting_.push_back(std::move(full));
  }
  changed_.notify_all();
}

void BackgroundDigest::Hash() {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !waiting_.empty() || finished_; });
      // finished_ alone does not end the loop: chunks still waiting are hashed first.
      if (waiting_.empty()) return;
      chunk.swap(waiting_.front());
      waiting_.pop_front();
    }
    changed_.notify_all();
    MD5Update(&context_, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
  }
}

void BackgroundDigest::Final(unsigned char digest[16]) {
  if (hasher_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    hasher_.join();
  }
  MD5Update(&context_, reinterpret_cast<const unsigned char*>(chunk_.data()), chunk_.size());
  chunk_.clear();
  MD5Final(digest, &context_);
}

}  // namespace ravelin
