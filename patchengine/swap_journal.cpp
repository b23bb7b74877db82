#include "patchengine/swap_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "patchengine/confined_folder.h"
#include "patchengine/mapped_file.h"
#include "patchengine/patch_format.h"

namespace ravelin::patchengine {
namespace {

constexpr std::string_view kFirstLine = "ravelin patch journal 2";

std::string ParentOf(std::string_view relative) {
  size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(relative.substr(0, slash));
}

std::string NameOf(std::string_view relative) {
  size_t slash = relative.rfind('/');
  return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

// The folders of a run, opened below its top on demand; the last one stays
// open, since a run's files come folder by folder.
class Folders {
 public:
  explicit Folders(const PatchFolder& folder) : top_(folder.fd) {}

  // The descriptor of the folder holding `relative`; -1 with errno set.
  int ParentOf(std::string_view relative) { return Open(patchengine::ParentOf(relative)); }
  int Open(const std::string& folder) {
    if (!open_.valid() || open_name_ != folder) {
      open_.Reset(OpenBeneath(top_, folder, O_RDONLY | O_DIRECTORY));
      open_name_ = folder;
    }
    return open_.get();
  }

 private:
  int top_;
  UniqueFd open_;
  std::string open_name_;
};

void SyncFolder(int fd) {
  if (fd >= 0) fsync(fd);
}

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

std::string Encode(std::string_view state, const SwapPlan& plan) {
  std::string text = std::string(kFirstLine) + "\n" + std::string(state) + "\n";
  auto known = [](const KnownFile& file) {
    return std::to_string(file.size) + "\t" + Hex(file.check) + "\t" + file.path;
  };
  for (const std::string& folder : plan.created_folders) text += "folder\t" + folder + "\n";
  for (const auto& staged : plan.staged) {
    text += "stage\t" + known(staged.file) + "\t" + staged.target + "\n";
  }
  for (const auto& renamed : plan.renamed) {
    text += "rename\t" + known(renamed.file) + "\t" + renamed.target + "\n";
  }
  for (const KnownFile& file : plan.deleted) text += "delete\t" + known(file) + "\n";
  for (const std::string& folder : plan.removed_folders) text += "remove-folder\t" + folder + "\n";
  return text + "end\n";
}

bool ParseNumber(const std::string& text, int base, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  value = parsed;
  return true;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// A staging name is the library's own: in its target's folder, the staging
// prefix and a number.
bool IsStagingNameOf(const std::string& staged, const std::string& target) {
  if (ParentOf(staged) != ParentOf(target)) return false;
  std::string name = NameOf(staged);
  if (!name.starts_with(kStagingPrefix) || name.size() == kStagingPrefix.size()) return false;
  for (char c : std::string_view(name).substr(kStagingPrefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Reads the journal; an empty `why` when it is one this library wrote whole,
// with every name inside the folder.
std::string Decode(const std::string& text, std::string& state, SwapPlan& plan) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kFirstLine) return "not a journal of this library";
  if (!std::getline(lines, state) || (state != "staging" && state != "swap")) {
    return "unknown state";
  }
  // The size, check value and name in fields 1 to 3.
  auto known = [](const std::vector<std::string>& fields, KnownFile& file) {
    file.path = fields[3];
    return ParseNumber(fields[1], 10, file.size) && fields[2].size() == 16 &&
           ParseNumber(fields[2], 16, file.check);
  };
  while (std::getline(lines, line)) {
    if (line == "end") return lines.peek() == EOF ? "" : "text after its end";
    std::vector<std::string> fields = Fields(line);
    const std::string& kind = fields[0];
    bool good = false;
    if ((kind == "folder" || kind == "remove-folder") && fields.size() == 2) {
      good = IsConfinedPath(fields[1]);
      (kind == "folder" ? plan.created_folders : plan.removed_folders).push_back(fields[1]);
    } else if (kind == "stage" && fields.size() == 5) {
      SwapPlan::Staged staged{{}, fields[4]};
      good = known(fields, staged.file) && IsConfinedPath(staged.target) &&
             IsStagingNameOf(staged.file.path, staged.target);
      plan.staged.push_back(std::move(staged));
    } else if (kind == "rename" && fields.size() == 5) {
      SwapPlan::Renamed renamed{{}, fields[4]};
      good = known(fields, renamed.file) && IsConfinedPath(renamed.file.path) &&
             IsConfinedPath(renamed.target) &&
             ParentOf(renamed.file.path) == ParentOf(renamed.target);
      plan.renamed.push_back(std::move(renamed));
    } else if (kind == "delete" && fields.size() == 4) {
      KnownFile file;
      good = known(fields, file) && IsConfinedPath(file.path);
      plan.deleted.push_back(std::move(file));
    }
    if (!good) return "a line it does not know or a name outside the folder: " + line;
  }
  return "cut off";
}

// Writes the journal through its temporary twin, so that it is always either
// the old or the new one, and makes it durable.
MaybeError WriteJournal(const PatchFolder& folder, std::string_view state, const SwapPlan& plan) {
  std::string temporary = folder.path + "/" + std::string(kJournalTemporaryName);
  std::string text = Encode(state, plan);
  std::string temporary_name(kJournalTemporaryName);
  std::string journal_name(kJournalName);
  int fd = openat(folder.fd, temporary_name.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return SystemError(PatchErrorNumber::kCannotCreateTemporaryFile, temporary, errno);
  if (int error = WriteAll(fd, text.data(), text.size())) {
    close(fd);
    unlinkat(folder.fd, temporary_name.c_str(), 0);
    return SystemError(PatchErrorNumber::kWriteFailure, temporary, error);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    int error = errno;
    unlinkat(folder.fd, temporary_name.c_str(), 0);
    return SystemError(PatchErrorNumber::kWriteFailure, temporary, error);
  }
  if (renameat(folder.fd, temporary_name.c_str(), folder.fd, journal_name.c_str()) != 0) {
    int error = errno;
    unlinkat(folder.fd, temporary_name.c_str(), 0);
    return SystemError(PatchErrorNumber::kRenameFailure, folder.path + "/" + journal_name, error);
  }
  SyncFolder(folder.fd);
  return std::nullopt;
}

void RemoveJournal(const PatchFolder& folder) {
  unlinkat(folder.fd, std::string(kJournalName).c_str(), 0);
  SyncFolder(folder.fd);
}

enum class Match { kMissing, kMatches, kDiffers };

// Whether the file `file.path` is there with its recorded size and check
// value. Anything but a regular file below the folder differs.
Match Compare(const PatchFolder& folder, const KnownFile& file) {
  UniqueFd fd(OpenBeneath(folder.fd, file.path, O_RDONLY | O_NOFOLLOW));
  if (!fd.valid()) return errno == ENOENT ? Match::kMissing : Match::kDiffers;
  struct stat info;
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) != file.size) {
    return Match::kDiffers;
  }
  uint64_t check;
  if (CheckDescriptor(fd.get(), file.path, PatchErrorNumber::kReadFailure, check)) {
    return Match::kDiffers;
  }
  return check == file.check ? Match::kMatches : Match::kDiffers;
}

// Why a swap journal may not be obeyed; empty when it may. Every folder it
// names must lie below the top, and every staged file still there must be
// the one the run wrote.
std::string Verify(const PatchFolder& folder, const SwapPlan& plan) {
  std::set<std::string> folders;
  for (const auto& staged : plan.staged) folders.insert(ParentOf(staged.target));
  for (const auto& renamed : plan.renamed) folders.insert(ParentOf(renamed.target));
  for (const KnownFile& file : plan.deleted) folders.insert(ParentOf(file.path));
  for (const std::string& removed : plan.removed_folders) folders.insert(removed);
  for (const std::string& name : folders) {
    UniqueFd fd(OpenBeneath(folder.fd, name, O_RDONLY | O_DIRECTORY));
    if (!fd.valid() && errno != ENOENT) return name + " leads outside the folder or cannot be read";
  }
  for (const auto& staged : plan.staged) {
    if (Compare(folder, staged.file) == Match::kDiffers) {
      return "the staged file " + staged.file.path + " is not the one written for " + staged.target;
    }
  }
  return {};
}

// Carries out a committed plan. Every step may already have been done by an
// earlier, interrupted attempt; `recovering` checks each file to rename or
// delete first, since the journal is all that vouches for them then.
MaybeError Swap(const PatchFolder& folder, const SwapPlan& plan, const Checkpoint& checkpoint,
                bool recovering) {
  Folders folders(folder);
  std::set<std::string> touched;
  int step = 0;
  auto rename_in_place = [&](const std::string& from, const std::string& to) -> MaybeError {
    int parent = folders.ParentOf(to);
    if (parent < 0 && errno != ENOENT) {
      return SystemError(PatchErrorNumber::kRenameFailure, to, errno);
    }
    if (parent >= 0 && renameat(parent, NameOf(from).c_str(), parent, NameOf(to).c_str()) != 0 &&
        errno != ENOENT) {
      return SystemError(PatchErrorNumber::kRenameFailure, to, errno);
    }
    touched.insert(ParentOf(to));
    if (checkpoint) checkpoint("swapped " + std::to_string(++step));
    return std::nullopt;
  };
  for (const auto& staged : plan.staged) {
    if (MaybeError error = rename_in_place(staged.file.path, staged.target)) return error;
  }
  for (const auto& renamed : plan.renamed) {
    if (recovering && Compare(folder, renamed.file) != Match::kMatches) continue;
    if (MaybeError error = rename_in_place(renamed.file.path, renamed.target)) return error;
  }
  for (const KnownFile& file : plan.deleted) {
    if (recovering && Compare(folder, file) != Match::kMatches) continue;
    int parent = folders.ParentOf(file.path);
    if (parent >= 0 && unlinkat(parent, NameOf(file.path).c_str(), 0) != 0 && errno != ENOENT) {
      return SystemError(PatchErrorNumber::kRenameFailure, file.path, errno);
    }
    touched.insert(ParentOf(file.path));
    if (checkpoint) checkpoint("swapped " + std::to_string(++step));
  }
  // Removing a folder fails unless it is empty: whatever else it holds (a
  // player's own file) keeps it. One left behind by a failure here is
  // harmless, so failures are not errors.
  for (const std::string& removed : plan.removed_folders) {
    int parent = folders.ParentOf(removed);
    if (parent >= 0 && unlinkat(parent, NameOf(removed).c_str(), AT_REMOVEDIR) == 0) {
      touched.erase(removed);
      touched.insert(ParentOf(removed));
    }
  }
  for (const std::string& name : touched) SyncFolder(folders.Open(name));
  RemoveJournal(folder);
  return std::nullopt;
}

std::optional<std::string> ReadJournal(int folder) {
  UniqueFd fd(openat(folder, std::string(kJournalName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    return std::string();  // there, but not a journal that can be read
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string();
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::string StagingNameFor(std::string_view relative, uint64_t number) {
  std::string parent = ParentOf(relative);
  return (parent.empty() ? "" : parent + "/") + std::string(kStagingPrefix) +
         std::to_string(number);
}

MaybeError BeginStaging(const PatchFolder& folder, const SwapPlan& plan) {
  return WriteJournal(folder, "staging", plan);
}

MaybeError CommitAndSwap(const PatchFolder& folder, const SwapPlan& plan,
                         const Checkpoint& checkpoint) {
  // A journal that could not be switched still says "staging".
  if (MaybeError error = WriteJournal(folder, "swap", plan)) {
    RollBack(folder, plan);
    return error;
  }
  if (checkpoint) checkpoint("committed");
  return Swap(folder, plan, checkpoint, /*recovering=*/false);
}

void RollBack(const PatchFolder& folder, const SwapPlan& plan) {
  Folders folders(folder);
  for (const auto& staged : plan.staged) {
    int parent = folders.ParentOf(staged.file.path);
    if (parent >= 0) unlinkat(parent, NameOf(staged.file.path).c_str(), 0);
  }
  for (auto made = plan.created_folders.rbegin(); made != plan.created_folders.rend(); ++made) {
    int parent = folders.ParentOf(*made);
    if (parent >= 0) unlinkat(parent, NameOf(*made).c_str(), AT_REMOVEDIR);
  }
  RemoveJournal(folder);
}

JournalState ReadJournalState(const std::string& folder) {
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return JournalState::kNone;
  std::optional<std::string> text = ReadJournal(fd.get());
  if (!text) return JournalState::kNone;
  std::string state;
  SwapPlan plan;
  if (!Decode(*text, state, plan).empty()) return JournalState::kUnreadable;
  return state == "swap" ? JournalState::kSwap : JournalState::kStaging;
}

MaybeError RecoverInterruptedRun(const PatchFolder& folder) {
  unlinkat(folder.fd, std::string(kJournalTemporaryName).c_str(), 0);
  std::optional<std::string> text = ReadJournal(folder.fd);
  if (!text) return std::nullopt;
  std::string state;
  SwapPlan plan;
  std::string why = Decode(*text, state, plan);
  if (why.empty() && state == "swap") why = Verify(folder, plan);
  if (!why.empty()) {
    std::string rejected = folder.path + "/" + std::string(kJournalRejectedName);
    if (renameat(folder.fd, std::string(kJournalName).c_str(), folder.fd,
                 std::string(kJournalRejectedName).c_str()) != 0) {
      return SystemError(PatchErrorNumber::kRenameFailure, rejected, errno);
    }
    SyncFolder(folder.fd);
    return PatchError{PatchErrorNumber::kInvalidPatchFile,
                      "the journal of an interrupted run was not obeyed (" + why +
                          "); it was set aside as " + rejected};
  }
  if (state == "staging") {
    RollBack(folder, plan);
    return std::nullopt;
  }
  return Swap(folder, plan, nullptr, /*recovering=*/true);
}

}  // namespace ravelin::patchengine
