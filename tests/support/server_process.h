#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace ravelin::test_support {

// A server program that a test runs beside itself: started at construction,
// its standard output and error appended to a log file, stopped (SIGTERM,
// then SIGKILL after 5 s) when the object goes. Not thread-safe: one thread
// owns the object.
class ServerProcess {
 public:
  // Starts `arguments[0]`, a path (never looked up in the search path), with
  // `arguments`. Throws std::runtime_error when it cannot be started.
  ServerProcess(const std::vector<std::string>& arguments, std::string log_path);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True until the process has ended (it is reaped by the check).
  bool Running();
  // Sends `signal` unless the process has ended, and waits for the end. The
  // exit status, or -1 when a signal ended the process.
  int Stop(int signal);

  // What the process wrote so far.
  std::string Output() const;
  // Waits until the output holds `text`, at most `timeout_ms`; false when
  // the time passed or the process ended first.
  bool WaitForOutput(std::string_view text, int timeout_ms = 10000);

 private:
  int Reap(bool wait);

  pid_t pid_ = -1;
  int exit_status_ = -1;
  std::string log_path_;
};

}  // namespace ravelin::test_support
