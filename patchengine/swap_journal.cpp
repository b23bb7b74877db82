#include "patchengine/swap_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "patchengine/mapped_file.h"
#include "patchengine/patch_format.h"
#include "platform/confined_folder.h"

namespace ravelin::patchengine {
namespace {

constexpr std::string_view kFirstLine = "ravelin patch journal 2";
// No journal this library writes is larger (a run that would need one is
// refused before it changes anything): hundreds of thousands of files of
// ordinary names fit. A larger one is not read at all.
constexpr uint64_t kMaxJournalSize = uint64_t{64} << 20;
// Names tried after kJournalRejectedName when it cannot be used (a folder of
// that name, say): the same with ".1" up to this.
constexpr int kRejectedNames = 100;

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

// Whether the names `a` and `b` in the open folder `folder` are one file.
bool SameFile(int folder, const std::string& a, const std::string& b) {
  struct stat first, second;
  return fstatat(folder, a.c_str(), &first, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstatat(folder, b.c_str(), &second, AT_SYMLINK_NOFOLLOW) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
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
  if (text.size() > kMaxJournalSize) {
    return PatchError{PatchErrorNumber::kCannotCreateTemporaryFile,
                      temporary + " (the patch names too many files)"};
  }
  std::string temporary_name(kJournalTemporaryName);
  std::string journal_name(kJournalName);
  // Made anew, so that nothing planted under its name (a link to another
  // file) is written through.
  unlinkat(folder.fd, temporary_name.c_str(), 0);
  int fd = openat(folder.fd, temporary_name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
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
// value. Anything but a regular file below the folder differs, a link too
// (recovery leaves a link alone where a run would have replaced it).
Match Compare(const PatchFolder& folder, const KnownFile& file) {
  // Not blocking on a pipe planted under the name.
  UniqueFd fd(OpenBeneath(folder.fd, file.path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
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
  // What is gone already was done by the interrupted attempt; in a run of
  // its own, every file it staged or respells is there.
  auto rename_in_place = [&](const std::string& from, const std::string& to) -> MaybeError {
    int parent = folders.ParentOf(to);
    if (parent < 0 && (!recovering || errno != ENOENT)) {
      return SystemError(PatchErrorNumber::kRenameFailure, to, errno);
    }
    if (parent >= 0 && renameat(parent, NameOf(from).c_str(), parent, NameOf(to).c_str()) != 0 &&
        (!recovering || errno != ENOENT)) {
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
  // The new names by folder and folded name: a file deleted because the
  // patch spells it in another letter case.
  std::map<std::string, std::string> targets;
  for (const auto& staged : plan.staged) targets.emplace(FoldCase(staged.target), staged.target);
  for (const auto& renamed : plan.renamed) {
    targets.emplace(FoldCase(renamed.target), renamed.target);
  }
  for (const KnownFile& file : plan.deleted) {
    if (recovering && Compare(folder, file) != Match::kMatches) continue;
    int parent = folders.ParentOf(file.path);
    // Where letter case does not tell names apart, the old spelling is by
    // now the new file itself.
    auto target = targets.find(FoldCase(file.path));
    if (parent >= 0 && target != targets.end() && target->second != file.path &&
        ParentOf(target->second) == ParentOf(file.path) &&
        SameFile(parent, NameOf(file.path), NameOf(target->second))) {
      continue;
    }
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

// The journal in `folder`, if there is one: its text, or why it cannot be
// one this library wrote.
struct JournalText {
  bool there = false;
  std::string text;
  std::string why;
};

JournalText ReadJournal(int folder) {
  // Not blocking on a pipe planted under the name.
  UniqueFd fd(openat(folder, std::string(kJournalName).c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return {};
    return {true, {}, "it cannot be read"};
  }
  struct stat info;
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return {true, {}, "not a regular file"};
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxJournalSize) {
    return {true, {}, "larger than any journal of this library"};
  }
  JournalText journal{true, {}, {}};
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {true, {}, "it cannot be read"};
    if (n == 0) return journal;
    journal.text.append(buffer, static_cast<size_t>(n));
    if (journal.text.size() > kMaxJournalSize) {
      return {true, {}, "larger than any journal of this library"};
    }
  }
}

// Renames the journal that may not be obeyed out of the way; the name it
// went to.
MaybeError SetAside(const PatchFolder& folder, std::string& rejected) {
  int error = 0;
  for (int attempt = 0; attempt <= kRejectedNames; ++attempt) {
    std::string name(kJournalRejectedName);
    if (attempt > 0) name += "." + std::to_string(attempt);
    rejected = folder.path + "/" + name;
    if (renameat(folder.fd, std::string(kJournalName).c_str(), folder.fd, name.c_str()) == 0) {
      SyncFolder(folder.fd);
      return std::nullopt;
    }
    error = errno;
    // Only a name taken by something the journal cannot replace is worth
    // another try.
    if (error != EISDIR && error != ENOTEMPTY && error != EEXIST && error != ENOTDIR) break;
  }
  return SystemError(PatchErrorNumber::kRenameFailure,
                     folder.path + "/" + std::string(kJournalName), error);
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
  JournalText journal = ReadJournal(fd.get());
  if (!journal.there) return JournalState::kNone;
  std::string state;
  SwapPlan plan;
  if (!journal.why.empty() || !Decode(journal.text, state, plan).empty()) {
    return JournalState::kUnreadable;
  }
  return state == "swap" ? JournalState::kSwap : JournalState::kStaging;
}

MaybeError RecoverInterruptedRun(const PatchFolder& folder) {
  unlinkat(folder.fd, std::string(kJournalTemporaryName).c_str(), 0);
  JournalText journal = ReadJournal(folder.fd);
  if (!journal.there) return std::nullopt;
  std::string state;
  SwapPlan plan;
  std::string why = journal.why;
  if (why.empty()) why = Decode(journal.text, state, plan);
  if (why.empty() && state == "swap") why = Verify(folder, plan);
  if (!why.empty()) {
    std::string rejected;
    if (MaybeError error = SetAside(folder, rejected)) return error;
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
