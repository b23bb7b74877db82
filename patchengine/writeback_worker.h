#pragma once

#include <deque>
#include <string>
#include <thread>

#include "patchengine/patch_error.h"
#include "platform/mutex.h"

namespace ravelin::patchengine {

// A helper thread that makes files durable while the caller goes on writing
// them or others, so that the disk's writing and flushing overlap with the
// caller's work instead of following it. It only syncs data; it changes no
// file, so stopping the process at any time leaves nothing of its own behind.
//
// One thread owns the object; the helper thread is started on the first
// request and joined by Finish or the destructor.
class WritebackWorker {
 public:
  WritebackWorker() = default;
  // Drops the requests not yet started and waits for the one in progress.
  ~WritebackWorker();
  WritebackWorker(const WritebackWorker&) = delete;
  WritebackWorker& operator=(const WritebackWorker&) = delete;

  // Asks for what has been written to `fd` so far (through it or a shared
  // mapping) to reach the disk. The worker syncs a duplicate of `fd`, so the
  // caller may close its own at once; `path` names the file in errors and
  // tells files apart: a request for the file of the request waiting last is
  // already served by that one. False when the worker cannot take the
  // request (no descriptor or thread left): the caller must sync the file
  // itself.
  [[nodiscard]] bool Sync(int fd, const std::string& path);

  // Waits until every request is done and stops the helper thread. Returns
  // the first failure: once a sync has reported a write error, a later sync
  // of the same file may no longer report it, so the caller must not treat
  // the file as durable.
  MaybeError Finish();

 private:
  struct Request {
    int fd = -1;
    std::string path;
  };

  void Work() EXCLUDES(mutex_);
  void Stop(bool drop_pending) EXCLUDES(mutex_);

  Mutex mutex_;
  ConditionVariable wake_;
  std::deque<Request> pending_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  MaybeError error_ GUARDED_BY(mutex_);
  // Started and joined by the owning thread only.
  std::thread thread_;
};

}  // namespace ravelin::patchengine
