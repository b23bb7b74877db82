#include "patchengine/swap_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "patchengine/patch_format.h"

namespace ravelin::patchengine {
namespace {

constexpr std::string_view kFirstLine = "ravelin patch journal 1";

std::string Join(const std::string& folder, std::string_view relative) {
  return folder + "/" + std::string(relative);
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

void SyncFolder(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

std::string Encode(std::string_view state, const SwapPlan& plan) {
  std::string text = std::string(kFirstLine) + "\n" + std::string(state) + "\n";
  for (const std::string& folder : plan.created_folders) text += "folder " + folder + "\n";
  for (const std::string& file : plan.replaced) text += "replace " + file + "\n";
  for (const std::string& file : plan.deleted) text += "delete " + file + "\n";
  for (const std::string& folder : plan.removed_folders) text += "remove-folder " + folder + "\n";
  return text + "end\n";
}

// Reads the journal; false when it is not one this library wrote whole.
bool Decode(const std::string& text, std::string& state, SwapPlan& plan) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kFirstLine) return false;
  if (!std::getline(lines, state) || (state != "staging" && state != "swap")) return false;
  while (std::getline(lines, line)) {
    if (line == "end") return true;
    size_t blank = line.find(' ');
    if (blank == std::string::npos || blank + 1 == line.size()) return false;
    std::string kind = line.substr(0, blank);
    std::string path = line.substr(blank + 1);
    if (!IsConfinedPath(path)) return false;
    if (kind == "folder") {
      plan.created_folders.push_back(path);
    } else if (kind == "replace") {
      plan.replaced.push_back(path);
    } else if (kind == "delete") {
      plan.deleted.push_back(path);
    } else if (kind == "remove-folder") {
      plan.removed_folders.push_back(path);
    } else {
      return false;
    }
  }
  return false;
}

// Writes the journal through its temporary twin, so that it is always either
// the old or the new one, and makes it durable.
MaybeError WriteJournal(const std::string& folder, std::string_view state, const SwapPlan& plan) {
  std::string temporary = Join(folder, kJournalTemporaryName);
  std::string journal = Join(folder, kJournalName);
  std::string text = Encode(state, plan);
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return SystemError(PatchErrorNumber::kCannotCreateTemporaryFile, temporary, errno);
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      close(fd);
      unlink(temporary.c_str());
      return SystemError(PatchErrorNumber::kWriteFailure, temporary, error);
    }
    written += n;
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    return SystemError(PatchErrorNumber::kWriteFailure, temporary, error);
  }
  if (rename(temporary.c_str(), journal.c_str()) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    return SystemError(PatchErrorNumber::kRenameFailure, journal, error);
  }
  SyncFolder(folder);
  return std::nullopt;
}

void RemoveJournal(const std::string& folder) {
  unlink(Join(folder, kJournalName).c_str());
  SyncFolder(folder);
}

// Carries out a committed plan. Every step may already have been done by an
// earlier, interrupted attempt.
MaybeError Swap(const std::string& folder, const SwapPlan& plan, const Checkpoint& checkpoint) {
  std::set<std::string> touched_folders;
  int step = 0;
  for (const std::string& file : plan.replaced) {
    std::string target = Join(folder, file);
    std::string staged = target + std::string(kStagingSuffix);
    if (rename(staged.c_str(), target.c_str()) != 0 && errno != ENOENT) {
      return SystemError(PatchErrorNumber::kRenameFailure, file, errno);
    }
    touched_folders.insert(ParentOf(target));
    if (checkpoint) checkpoint("swapped " + std::to_string(++step));
  }
  for (const std::string& file : plan.deleted) {
    std::string target = Join(folder, file);
    if (unlink(target.c_str()) != 0 && errno != ENOENT) {
      return SystemError(PatchErrorNumber::kRenameFailure, file, errno);
    }
    touched_folders.insert(ParentOf(target));
    if (checkpoint) checkpoint("swapped " + std::to_string(++step));
  }
  // rmdir removes only an empty folder: whatever else a folder holds (a
  // player's own file) keeps it. One left behind by a failure here is
  // harmless, so failures are not errors.
  for (const std::string& removed : plan.removed_folders) {
    std::string path = Join(folder, removed);
    if (rmdir(path.c_str()) == 0) {
      touched_folders.erase(path);
      touched_folders.insert(ParentOf(path));
    }
  }
  for (const std::string& touched : touched_folders) SyncFolder(touched);
  RemoveJournal(folder);
  return std::nullopt;
}

}  // namespace

MaybeError BeginStaging(const std::string& folder, const SwapPlan& plan) {
  return WriteJournal(folder, "staging", plan);
}

MaybeError CommitAndSwap(const std::string& folder, const SwapPlan& plan,
                         const Checkpoint& checkpoint) {
  // What the journal is about to promise must be on the disk first.
  for (const std::string& file : plan.replaced) {
    std::string staged = Join(folder, file) + std::string(kStagingSuffix);
    int fd = open(staged.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // the file already had its new contents
    int result = fdatasync(fd);
    int error = errno;
    close(fd);
    if (result != 0) {
      RollBack(folder, plan);
      return SystemError(PatchErrorNumber::kWriteFailure, staged, error);
    }
  }
  // A journal that could not be switched still says "staging".
  if (MaybeError error = WriteJournal(folder, "swap", plan)) {
    RollBack(folder, plan);
    return error;
  }
  if (checkpoint) checkpoint("committed");
  return Swap(folder, plan, checkpoint);
}

void RollBack(const std::string& folder, const SwapPlan& plan) {
  for (const std::string& file : plan.replaced) {
    unlink((Join(folder, file) + std::string(kStagingSuffix)).c_str());
  }
  for (auto made = plan.created_folders.rbegin(); made != plan.created_folders.rend(); ++made) {
    rmdir(Join(folder, *made).c_str());
  }
  RemoveJournal(folder);
}

JournalState ReadJournalState(const std::string& folder) {
  std::ifstream in(Join(folder, kJournalName), std::ios::binary);
  if (!in) return JournalState::kNone;
  std::stringstream contents;
  contents << in.rdbuf();
  std::string state;
  SwapPlan plan;
  if (!Decode(contents.str(), state, plan)) return JournalState::kUnreadable;
  return state == "swap" ? JournalState::kSwap : JournalState::kStaging;
}

MaybeError RecoverInterruptedRun(const std::string& folder) {
  std::string journal = Join(folder, kJournalName);
  unlink(Join(folder, kJournalTemporaryName).c_str());
  std::ifstream in(journal, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream contents;
  contents << in.rdbuf();
  std::string state;
  SwapPlan plan;
  if (!Decode(contents.str(), state, plan)) {
    return PatchError{PatchErrorNumber::kInvalidPatchFile,
                      "unreadable journal of an interrupted run: " + journal};
  }
  if (state == "staging") {
    RollBack(folder, plan);
    return std::nullopt;
  }
  return Swap(folder, plan, nullptr);
}

}  // namespace ravelin::patchengine
