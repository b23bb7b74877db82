/*
 * Starts the updater with its output on a pipe, then alternates between asking the kill condition
 * and reading what has come. The loop ends at the end of the output, not at the kill, so text
 * still in the pipe is kept. Only then is the child reaped and its end sorted into killed, hung or
 * exited.
 */
#include "tests/support/updater_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

extern char** environ;

namespace ravelin::test_support {

UpdaterRun RunUpdater(const std::function<bool(const std::string& output)>& kill_now,
                      const std::vector<std::string>& more_arguments) {
  UpdaterRun run;
  int pipe_ends[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the updater; the copies made by dup2 below
  // stay open in it.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the updater");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  std::vector<std::string> arguments = {"./ravelin.exe", "--console", "--debug"};
  arguments.insert(arguments.end(), more_arguments.begin(), more_arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child;
  // Passing `environ` hands on variables the test has set, such as RAVELIN_REGISTRY_DIR.
  int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, read would never report the end of the output.
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(pipe_ends[0]);
    throw std::runtime_error("cannot start the updater");
  }

  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  bool kill_sent = false;
  for (;;) {
    if (!kill_sent && kill_now && kill_now(run.output)) {
      kill(child, SIGKILL);
      kill_sent = true;
    }
    if (!kill_sent && std::chrono::steady_clock::now() > give_up) {
      kill(child, SIGKILL);
      kill_sent = true;
      run.hung = true;
    }
    pollfd output{pipe_ends[0], POLLIN, 0};
    // A short wait for output; the kill condition is asked between the waits.
    if (poll(&output, 1, 2) <= 0) continue;
    char block[65536];
    ssize_t got = read(pipe_ends[0], block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    run.output.append(block, static_cast<size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 gives killed false and status 3; a kill by `kill_now` gives true and -1; a crash
  // by another signal gives false and -1.
  run.killed = !run.hung && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace ravelin::test_support
