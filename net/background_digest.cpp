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
    MutexLock lock(mutex_);
    finished_ = true;
    waiting_.clear();
  }
  changed_.NotifyAll();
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
    MutexLock lock(mutex_);
    while (waiting_.size() >= kMaxWaitingChunks) changed_.Wait(mutex_);
    waiting_.push_back(std::move(full));
  }
  changed_.NotifyAll();
}

void BackgroundDigest::Hash() {
  for (;;) {
    std::string chunk;
    {
      MutexLock lock(mutex_);
      while (waiting_.empty() && !finished_) changed_.Wait(mutex_);
      if (waiting_.empty()) return;
      chunk.swap(waiting_.front());
      waiting_.pop_front();
    }
    changed_.NotifyAll();
    MD5Update(&context_, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
  }
}

void BackgroundDigest::Final(unsigned char digest[16]) {
  if (hasher_.joinable()) {
    {
      MutexLock lock(mutex_);
      finished_ = true;
    }
    changed_.NotifyAll();
    hasher_.join();
  }
  MD5Update(&context_, reinterpret_cast<const unsigned char*>(chunk_.data()), chunk_.size());
  chunk_.clear();
  MD5Final(digest, &context_);
}

}  // namespace ravelin
