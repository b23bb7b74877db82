/*
 * Turns a start request into an exec or posix_spawn call, and keeps inherited descriptors out of
 * whatever is started. Start reads the first two bytes of the program to choose between the runner
 * and a direct start, builds the argument list for that choice, then replaces this process or
 * spawns beside it. Marking descriptors is a separate step that must run before anything is
 * opened, since it marks whatever it finds above standard error. The core count stands apart from
 * both and asks the kernel for the calling thread's affinity.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/file_descriptor_posix.h"
#include "platform/process.h"

extern char** environ;

namespace ravelin {
namespace {

class PosixProgramStarter : public ProgramStarter {
 public:
  Status Start(StartMode mode, const std::string& program,
               const std::vector<std::string>& arguments, std::string_view runner) override {
    std::vector<std::string> words;
    std::string file;
    bool search_path = false;
    if (IsWindowsProgram(program)) {
      words = RunnerWords(runner);
      // A runner of nothing but blanks gives no words, and front() below needs at least one.
      if (words.empty())
        return Status::Error(StatusCode::kOther, program + ": no runner for Windows programs");
      words.push_back(program);
      // Argument zero is dropped because the program's path, just added, takes its place; the size
      // test also keeps begin() + 1 valid for an empty list.
      if (arguments.size() > 1) words.insert(words.end(), arguments.begin() + 1, arguments.end());
      file = words.front();
      search_path = file.find('/') == std::string::npos;
    } else {
      words = arguments;
      if (words.empty()) words.push_back(program);
      // A relative program name must not be found through the search path.
      file = program.find('/') == std::string::npos ? "./" + program : program;
    }

    // argv points into the strings of `words`, so `words` must not change from here until the
    // start.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    if (mode == StartMode::kReplace) {
      // A successful exec discards this process's memory, and with it any stdio output not yet
      // flushed.
      std::fflush(nullptr);
      if (search_path) {
        execvp(file.c_str(), argv.data());
      } else {
        execv(file.c_str(), argv.data());
      }
      // Reached only when exec failed, as a successful one does not return.
      return PosixError(file, errno);
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (mode == StartMode::kDetached) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid;
    // These calls return the error number instead of setting errno.
    int error = search_path
                    ? posix_spawnp(&pid, file.c_str(), nullptr, &attributes, argv.data(), environ)
                    : posix_spawn(&pid, file.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return PosixError(file, error);
    return Status::Ok();
  }
};

}  // namespace

ProgramStarter& SystemProgramStarter() {
  static PosixProgramStarter starter;
  return starter;
}

void CloseInheritedFilesOnStart() {
#ifdef CLOSE_RANGE_CLOEXEC
  // Descriptors are only marked, so this process can go on using them; when the kernel refuses the
  // call, the loop below does the same work.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  // Kernels before close_range: each open descriptor, one at a time.
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return;
  const int own = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, the three standard streams, and the descriptor
    // this listing itself uses.
    if (*end != '\0' || end == entry->d_name || fd < 3 || fd == own) continue;
    int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(folder);
}

// A file that cannot be opened or is shorter than two bytes counts as native, so a missing program
// fails later, in the start itself.
bool IsWindowsProgram(const std::string& path) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char magic[2];
  return fd && read(fd.get(), magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

std::vector<std::string> RunnerWords(std::string_view runner) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < runner.size()) {
    size_t begin = runner.find_first_not_of(" \t", at);
    if (begin == std::string_view::npos) break;
    size_t end = runner.find_first_of(" \t", begin);
    if (end == std::string_view::npos) end = runner.size();
    words.emplace_back(runner.substr(begin, end - begin));
    at = end;
  }
  return words;
}

int UsableCores() {
  // The set must be as large as the kernel's, which may count more than
  // CPU_SETSIZE processors.
  for (int processors = CPU_SETSIZE; processors <= (1 << 20); processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (!set) break;
    size_t size = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(size, set);
    int result = sched_getaffinity(0, size, set);
    int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    // Saved before CPU_FREE, which might change errno.
    int error = errno;
    CPU_FREE(set);
    if (result == 0) return count > 0 ? count : 1;
    // EINVAL means the set was too small, so the loop doubles it (1024, 2048, ...); another error
    // would not go away with a larger set.
    if (error != EINVAL) break;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace ravelin
