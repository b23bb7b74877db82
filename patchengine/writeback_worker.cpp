/*
 * Requests pass through a mutex-guarded queue from the owner to one helper thread, which syncs
 * them in order; stopping either drains the queue or empties it first, then joins.
 */
#include "patchengine/writeback_worker.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ravelin::patchengine {

WritebackWorker::~WritebackWorker() { Stop(true); }

bool WritebackWorker::Sync(int fd, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A request still queued has not begun its fdatasync, so that call will also cover what was
  // written since.
  if (!pending_.empty() && pending_.back().path == path) return true;
  int duplicate = dup(fd);
  if (duplicate < 0) return false;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&WritebackWorker::Work, this);
    } catch (const std::system_error&) {
      close(duplicate);
      return false;
    }
  }
  pending_.push_back({duplicate, path});
  wake_.notify_one();
  return true;
}

MaybeError WritebackWorker::Finish() {
  Stop(false);
  return error_;
}

void WritebackWorker::Stop(bool drop_pending) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    if (drop_pending) {
      for (const Request& request : pending_) close(request.fd);
      pending_.clear();
    }
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  stopping_ = false;
}

void WritebackWorker::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    // Reached with an empty queue only when stopping, so Finish gets every queued request synced
    // first.
    if (pending_.empty()) return;
    Request request = std::move(pending_.front());
    pending_.pop_front();
    // Unlocked during the slow sync, so that Sync can queue more meanwhile.
    lock.unlock();
    int result = fdatasync(request.fd);
    // Saved before close, which may overwrite errno.
    int error = errno;
    close(request.fd);
    lock.lock();
    if (result != 0 && !error_) {
      error_ = SystemError(PatchErrorNumber::kWriteFailure, request.path, error);
    }
  }
}

}  // namespace ravelin::patchengine
