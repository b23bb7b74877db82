#include "patchengine/writeback_worker.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ravelin::patchengine {

WritebackWorker::~WritebackWorker() { Stop(true); }

bool WritebackWorker::Sync(int fd, const std::string& path) {
  MutexLock lock(mutex_);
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
  wake_.NotifyOne();
  return true;
}

MaybeError WritebackWorker::Finish() {
  Stop(false);
  MutexLock lock(mutex_);
  return error_;
}

void WritebackWorker::Stop(bool drop_pending) {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    if (drop_pending) {
      for (const Request& request : pending_) close(request.fd);
      pending_.clear();
    }
  }
  wake_.NotifyOne();
  if (thread_.joinable()) thread_.join();
  MutexLock lock(mutex_);
  stopping_ = false;
}

void WritebackWorker::Work() {
  for (;;) {
    Request request;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && pending_.empty()) wake_.Wait(mutex_);
      if (pending_.empty()) return;
      request = std::move(pending_.front());
      pending_.pop_front();
    }
    int result = fdatasync(request.fd);
    int error = errno;
    close(request.fd);
    if (result != 0) {
      MutexLock lock(mutex_);
      if (!error_) error_ = SystemError(PatchErrorNumber::kWriteFailure, request.path, error);
    }
  }
}

}  // namespace ravelin::patchengine
