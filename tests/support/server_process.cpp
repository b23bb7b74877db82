/*
 * Keeps a server running beside a test, with its output going to a log file. The constructor
 * spawns it, and later calls learn of its end through Reap, which collects the exit status once
 * and then forgets the process. WaitForOutput rereads the log until a text appears, and Stop asks
 * the process to end before forcing it. The destructor stops a server that is still running.
 */
#include "tests/support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ravelin::test_support {

ServerProcess::ServerProcess(const std::vector<std::string>& arguments, std::string log_path)
    : log_path_(std::move(log_path)) {
  if (arguments.empty()) throw std::logic_error("ServerProcess without a program");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Comes after standard output is opened, so that both streams share that one log file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // posix_spawn returns the error number itself, hence no errno below. It takes argv[0] as a path
  // and does not search for it.
  int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
  }
}

ServerProcess::~ServerProcess() { Stop(SIGTERM); }

// Returns 0 while the process runs, 1 when this call collected it and -1 when none was left.
// Clearing `pid_` keeps later calls from signalling a number the system may have given to another
// process.
int ServerProcess::Reap(bool wait) {
  if (pid_ < 0) return -1;
  int status = 0;
  pid_t ended;
  do {
    ended = waitpid(pid_, &status, wait ? 0 : WNOHANG);
  } while (ended < 0 && errno == EINTR);
  if (ended == 0) return 0;
  pid_ = -1;
  exit_status_ = ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return 1;
}

bool ServerProcess::Running() { return Reap(false) == 0; }

// Polls every 10 ms, up to 500 times, so a process has about five seconds to end before SIGKILL. A
// repeated call returns the stored status.
int ServerProcess::Stop(int signal) {
  if (pid_ < 0) return exit_status_;
  kill(pid_, signal);
  for (int waited = 0; waited < 5000; waited += 10) {
    if (Reap(false) != 0) return exit_status_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  Reap(true);
  return exit_status_;
}

std::string ServerProcess::Output() const {
  std::ifstream in(log_path_, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

bool ServerProcess::WaitForOutput(std::string_view text, int timeout_ms) {
  for (int waited = 0;; waited += 10) {
    if (Output().find(text) != std::string::npos) return true;
    // The log is read once more, since the text may have arrived between the first look and the
    // timeout or the process's end.
    if (waited >= timeout_ms || !Running()) return Output().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace ravelin::test_support
