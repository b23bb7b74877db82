#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace ravelin {

// How a program is started.
enum class StartMode {
  kDetached,  // in a session of its own; the updater may end at once
  kNoWait,    // beside the updater, which goes on without waiting
  kReplace,   // in place of the updater's own process
};

// Starts programs. `program` is a host path, relative to the current folder
// (the game's folder) or absolute; it is never looked up in the search path.
// `arguments` starts with argument zero. A program whose file begins with
// "MZ" is a Windows executable: it is started through `runner`, a command of
// space-separated words (such as "wine") looked up in the search path, with
// the program's path and the arguments after argument zero. Our own programs
// and scripts start directly. A start in kReplace mode returns only when it
// failed.
class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  virtual Status Start(StartMode mode, const std::string& program,
                       const std::vector<std::string>& arguments, std::string_view runner) = 0;
};

// The starter of this machine's processes.
ProgramStarter& SystemProgramStarter();

// Makes every file this process inherited when it started (all but standard
// input, output and error) close when the process starts another program or
// is replaced by one: what the program before it handed on (a lock) goes no
// further. Call it first thing, before anything is opened.
void CloseInheritedFilesOnStart();

// The updater's setting that names the runner of Windows programs, and the
// runner when the setting is missing or empty. The updater and its restart
// stub both read it.
inline constexpr char kGameRunnerSetting[] = "Game Runner";
inline constexpr char kDefaultGameRunner[] = "wine";

// True when the file at `path` (a host path) is a Windows executable: it
// begins with "MZ". Such a program starts through the runner.
bool IsWindowsProgram(const std::string& path);

// The words of a runner command, split at spaces and tabs.
std::vector<std::string> RunnerWords(std::string_view runner);

// How many processor cores the calling thread may run on: those its CPU
// affinity allows, which a launcher (`taskset`, a container) may narrow to
// fewer than the machine has. At least 1.
int UsableCores();

}  // namespace ravelin
