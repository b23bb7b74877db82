/*
 * Runs child processes to their end and collects what they print. RunCommand goes through the
 * shell and a pipe, while RunOnTerminal forks, gives the child a pseudo-terminal as output and a
 * temporary file for errors, and reads the terminal while it waits. Reading during the wait
 * matters, since a child that fills the terminal's buffer would otherwise block and not end.
 * Errors are read from the file only after the child has ended.
 */
#include "tests/support/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ravelin::test_support {
namespace {

// Appends what the terminal's master side `master` has ready, waiting up to
// `timeout_ms` for the first bytes; false once the terminal is closed.
bool ReadReady(int master, int timeout_ms, std::string& output) {
  pollfd ready{master, POLLIN, 0};
  int polled = poll(&ready, 1, timeout_ms);
  // A signal that interrupts the wait does not mean the terminal is closed, so the caller may try
  // again; neither does a timeout.
  if (polled < 0) return errno == EINTR;
  if (polled == 0) return true;
  char buffer[4096];
  ssize_t read_count = read(master, buffer, sizeof buffer);
  if (read_count > 0) {
    output.append(buffer, static_cast<size_t>(read_count));
    return true;
  }
  // EIO: every holder of the other side has closed it.
  return read_count < 0 && (errno == EINTR || errno == EAGAIN);
}

std::string ReadWholeStream(FILE* file) {
  std::string text;
  // The child's descriptor shares its file position with this stream, so the position stands after
  // the child's output.
  std::rewind(file);
  char buffer[4096];
  while (size_t read_count = std::fread(buffer, 1, sizeof buffer, file)) {
    text.append(buffer, read_count);
  }
  return text;
}

}  // namespace

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  // The status is still -1 here, which marks a shell that could not be started.
  if (!pipe) return result;
  char buffer[4096];
  while (size_t read = fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, read);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TerminalResult RunOnTerminal(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw std::logic_error("RunOnTerminal without a program");
  // Raw mode turns output processing off; otherwise the terminal would change each "\n" to "\r\n".
  termios raw{};
  cfmakeraw(&raw);
  int master = -1, terminal = -1;
  if (openpty(&master, &terminal, nullptr, &raw, nullptr) != 0) {
    throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + strerror(errno));
  }
  // Closes the master side in the started program, which should hold only the terminal side.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  FILE* error_file = std::tmpfile();
  if (error_file == nullptr) {
    close(master);
    close(terminal);
    throw std::runtime_error(std::string("cannot make a file for standard error: ") +
                             strerror(errno));
  }
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child == 0) {
    int input = open("/dev/null", O_RDONLY);
    if (input < 0 || dup2(input, 0) < 0 || dup2(terminal, 1) < 0 ||
        dup2(fileno(error_file), 2) < 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    // execv returns only on failure. Descriptor 2 is already the error file, so this message ends
    // up in `result.error`, with status 127.
    dprintf(2, "cannot start %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  // Saved at once, because the close below may change errno.
  int fork_error = errno;
  // While this process held the terminal side open, the master would not report that the program
  // had closed it.
  close(terminal);
  if (child < 0) {
    close(master);
    std::fclose(error_file);
    throw std::runtime_error(std::string("cannot start a process: ") + strerror(fork_error));
  }

  TerminalResult result;
  int status = 0;
  bool open = true;
  while (true) {
    // The program's own end is checked first, so a descendant that keeps the terminal open cannot
    // prolong the loop.
    pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) break;
    if (open) {
      // The 50 ms limit bounds how long a silent program's end can go unnoticed.
      open = ReadReady(master, 50, result.output);
    } else {
      // The terminal closed early (the program closed its output): wait
      // for the program without reading.
      waitpid(child, &status, 0);
      break;
    }
  }
  // What the program wrote just before it ended.
  while (open) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) break;
    size_t before = result.output.size();
    open = ReadReady(master, 0, result.output);
    // No growth means that nothing was read, so the loop ends instead of polling again.
    if (result.output.size() == before) break;
  }
  close(master);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.error = ReadWholeStream(error_file);
  std::fclose(error_file);
  return result;
}

}  // namespace ravelin::test_support
