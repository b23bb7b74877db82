// ravelin-mkpatch: builds a patch file from an old and a new game folder,
// applies one to a folder through the patch library as the updater does,
// lists what a patch does and checks that a folder is the version a patch
// expects.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "patchengine/mapped_file.h"
#include "patchengine/md5.h"
#include "patchengine/patch_api.h"
#include "patchengine/patch_builder.h"
#include "patchengine/patch_format.h"
#include "patchengine/swap_journal.h"
#include "platform/ascii.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tools/patch_library_location.h"
#include "tools/tool_errors.h"

namespace {

namespace engine = ravelin::patchengine;

constexpr char kProgram[] = "ravelin-mkpatch";

// The library name is joined in by the preprocessor, so the macro must be a string literal. The
// range 1 to 22 is repeated in main's check and its error text; change them together.
constexpr char kHelp[] =
    "Usage: ravelin-mkpatch [--level N] [--whole-level N] [--threads N] OLD_DIR NEW_DIR OUT.rtp\n"
    "       ravelin-mkpatch --apply DIR PATCH [--library FILE]\n"
    "       ravelin-mkpatch --list PATCH\n"
    "       ravelin-mkpatch --verify DIR PATCH\n"
    "       ravelin-mkpatch --help | --version\n"
    "\n"
    "The first form writes a patch that turns OLD_DIR into NEW_DIR: added, changed\n"
    "and removed files, and whether each new file is a program (the owner's\n"
    "execute permission); unchanged files are left out. It warns when the two\n"
    "folders hold the same files. --level is the zstd level of deltas (default 3),\n"
    "--whole-level that of files sent whole (default 17; one whose first MiB barely\n"
    "compresses goes at --level), both 1 to 22; --threads the compression threads\n"
    "(default: one per core it may run on).\n"
    "\n"
    "--apply applies PATCH to DIR through the patch library, as the updater calls\n"
    "it, and shows what became of each file and the library's result. The library\n"
    "is FILE, or else " RAVELIN_PATCH_LIBRARY_NAME
    " beside this program, or else\n"
    "../lib/ravelin/" RAVELIN_PATCH_LIBRARY_NAME
    " from this program's folder (the installed layout).\n"
    "\n"
    "--list shows one line per file of PATCH: operation (new, delta, delete),\n"
    "\"x\" for a program or \"-\", old size, old MD5, new size, new MD5 (\"-\" where\n"
    "there is none) and the file's name.\n"
    "\n"
    "--verify checks, without changing anything, that DIR is exactly the version\n"
    "PATCH was made from: every file to change or delete is there with its old\n"
    "size and MD5, and no file to add is there yet. It prints \"DIR matches\", or\n"
    "one line per difference and exits with status 1.\n"
    "\n"
    "Exit status: 0 done, 1 failed or differences found, 2 wrong usage.\n";

// Callers return the result of these two helpers straight up to main as the exit status, which the
// help text promises to be 2 for wrong usage and 1 for a failure.
int UsageError(const std::string& message) { return ravelin::tools::UsageError(kProgram, message); }
int Failure(const std::string& message) { return ravelin::tools::Failure(kProgram, message); }

// Takes one to four digits and gives -1 for anything else, signs and spaces included, so -1 cannot
// be mistaken for a typed number. Four digits keep the value to 9999, well inside an int; the
// narrower ranges are main's to check.
int ParseNumber(const std::string& text) {
  if (text.empty() || text.size() > 4) return -1;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
  }
  return static_cast<int>(ravelin::LeadingDecimalNumber(text));
}

// `path` from the current folder, so that it keeps its meaning after the
// tool enters the game folder.
std::string Absolute(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath also resolves symbolic links but needs the path to exist. A missing one takes the
  // textual route below: from /home/u, "../x/./p" becomes "/home/x/p". If even that fails the path
  // comes back as given, and whoever opens it reports the error.
  if (realpath(path.c_str(), resolved)) return resolved;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// "what: reason" from a patch-engine error whose detail is "PATH (reason)".
std::string Explain(const std::string& what, const engine::PatchError& error) {
  // Searched from the end, because the path itself may contain " (", as in "game (old)/a
  // (Permission denied)". A detail of another shape is shown through the error's full text.
  size_t reason = error.detail.rfind(" (");
  if (reason == std::string::npos || !error.detail.ends_with(')')) {
    return what + ": " + error.Text();
  }
  // Skips the two characters " (" and drops the final ")". For "p (no access)", 13 long with the
  // reason at 1, this takes 13 - 1 - 3 = 9 characters from 3 on: "no access".
  return what + ": " + error.detail.substr(reason + 2, error.detail.size() - reason - 3);
}

// Reads the patch file's directory; an error text when it cannot.
std::string ReadDirectory(const std::string& patch, engine::MappedFile& file,
                          std::vector<engine::PatchEntry>& entries) {
  // The mapping is opened into the caller's object, so it stays open after this function returns.
  if (engine::MaybeError error = engine::MappedFile::OpenForReading(
          patch, engine::PatchErrorNumber::kCannotOpenPatchFile, file)) {
    return Explain("cannot read the patch file " + patch, *error);
  }
  if (engine::MaybeError error = engine::ReadPatchDirectory({file.data(), file.size()}, entries)) {
    return patch + ": " + error->Text();
  }
  // An empty text means success; List and Verify stop on anything else.
  return {};
}

// ---- --apply ----

struct ApplyRecord {
  // The name announced last. KeepNotification moves it into `files` once the library reports that
  // file done.
  std::string current;
  std::vector<std::string> files;  // each file the library finished checking or staging
  std::string error;
};
// Global because the callback receives an id and a parameter, with no place for a pointer of the
// caller's. It is not cleared anywhere, which suffices for one Apply per process.
ApplyRecord record;
// Only its address matters: KeepNotification returns it as a non-null answer, and the value is not
// read.
int go_on;

// Keeps the library's notifications: what is printed depends on how the run
// ends, since staged files are only switched in at its very end.
void* KeepNotification(uint32_t id, void* parameter) {
  // The id decides what `parameter` points to: a 32-bit count for the file count, a C string for a
  // file name or an error. Reading it before the id is known would be wrong.
  switch (id) {
    case kPatchNotifyFileCount:
      std::printf("%u %s\n", *static_cast<uint32_t*>(parameter),
                  *static_cast<uint32_t*>(parameter) == 1 ? "file" : "files");
      // Flushed so that the count shows while the library is still working, also when the output
      // goes to a pipe.
      std::fflush(stdout);
      break;
    case kPatchNotifyFile:
      // Assigning to a std::string copies the text, so the record does not depend on the library's
      // buffer after the callback returns.
      record.current = static_cast<const char*>(parameter);
      break;
    case kPatchNotifyFileDone:
      record.files.push_back(record.current);
      break;
    case kPatchNotifyError:
      // A later error replaces an earlier one, so the result line shows the last reported.
      record.error = static_cast<const char*>(parameter);
      break;
    default:
      break;
  }
  return &go_on;
}

// The switch has no default, which lets compilers warn when an operation is added without a word.
// The return after it covers values outside the enumeration.
const char* OutcomeWord(engine::Operation operation) {
  switch (operation) {
    case engine::Operation::kNew:
      return "added";
    case engine::Operation::kDelta:
      return "changed";
    case engine::Operation::kDelete:
      return "deleted";
  }
  return "done";
}

// What a failed run left in `folder`, putting right what the library left
// for recovery.
std::string FolderAfterFailure(const std::string& folder, const ravelin::DynamicLibrary& library) {
  // Read before recovery runs, since the words below depend on the state the failed run left. With
  // no journal, or an unreadable one, recovery is not called.
  engine::JournalState state = engine::ReadJournalState(folder);
  if (state == engine::JournalState::kNone) return "the folder was left unchanged";
  if (state == engine::JournalState::kUnreadable) {
    return "the folder holds a journal the library cannot read; it was left as it was";
  }
  auto finish = library.FindFunction<FinishInterruptedPatchFunction>("FinishInterruptedPatch");
  // UINT32_MAX marks a library without the function, so one number carries both outcomes; 0 is
  // success, and other values are quoted in the message.
  uint32_t result = finish ? finish(folder.c_str()) : UINT32_MAX;
  // The state decides the direction told to the user: a swap under way is carried forward to the
  // new version, and merely staged files are rolled back.
  bool swap = state == engine::JournalState::kSwap;
  if (result == 0) {
    return swap ? "the switch to the new files was cut short and finished by recovery: the folder "
                  "is at the new version"
                : "the folder was rolled back by recovery: it is unchanged";
  }
  std::string why = result == UINT32_MAX ? "the library has no FinishInterruptedPatch"
                                         : "recovery failed with " + std::to_string(result);
  return std::string(swap ? "the switch to the new files was cut short" : "staged files remain") +
         " and " + why + "; the library's next run in this folder " +
         (swap ? "finishes" : "rolls back") + " it";
}

// Runs one patch through the library and reports it. The order matters: the library is located and
// the paths are made absolute while the user's folder is still current, then the game folder is
// entered, and only then is the library loaded and called.
int Apply(const std::string& folder, const std::string& patch, std::string library) {
  if (library.empty()) {
    std::string looked_in;
    library = ravelin::tools::FindPatchLibrary(RAVELIN_PATCH_LIBRARY_NAME, looked_in);
    if (library.empty()) {
      return Failure(std::string("cannot find ") + RAVELIN_PATCH_LIBRARY_NAME + ": not " +
                     looked_in + "; name it with --library");
    }
  }
  // Must come before SetCurrentFolder: a relative "update.rtp" would afterwards be looked for
  // inside the game folder.
  library = Absolute(library);
  std::string patch_path = Absolute(patch);
  std::string folder_path = Absolute(folder);
  // The words for each file; a patch the tool cannot read is left to the
  // library to report.
  engine::MappedFile patch_file;
  std::vector<engine::PatchEntry> entries;
  // The returned error text is dropped on purpose; `entries` serves just to choose the words
  // printed after success.
  ReadDirectory(patch_path, patch_file, entries);

  // The updater works in the game folder and passes the patch file by name.
  if (ravelin::Status entered = ravelin::SetCurrentFolder(folder_path); !entered.ok()) {
    return Failure("cannot enter the folder " + entered.message());
  }
  ravelin::DynamicLibrary loaded;
  ravelin::Status load = loaded.Load(library);
  if (!load.ok()) return Failure("cannot load the library: " + load.message());
  auto apply = loaded.FindFunction<RTPatchApply32Function>("RTPatchApply32");
  if (!apply) return Failure(library + " has no RTPatchApply32");
  // The quotes keep a path with spaces in one piece: "/games/my game" and "/tmp/a.rtp" give
  // "/games/my game" "/tmp/a.rtp" -u, followed by a space.
  std::string command_line = "\"" + folder_path + "\" \"" + patch_path + "\" -u ";
  // KeepNotification fills `record` during this call, so its contents are complete only after the
  // return.
  uint32_t result = apply(command_line.c_str(), KeepNotification, 1);

  if (result == kPatchApplied) {
    // Keyed by the path as the patch stores it. A reported name that is not found, as when the
    // directory could not be read, is printed as "done".
    std::map<std::string, engine::Operation> operations;
    for (const engine::PatchEntry& entry : entries) operations[entry.path] = entry.operation;
    for (const std::string& name : record.files) {
      auto operation = operations.find(name);
      const char* word = operation == operations.end() ? "done" : OutcomeWord(operation->second);
      // Seven columns fit the longest words, "changed" and "deleted", so the names line up.
      std::printf("%-7s %s\n", word, name.c_str());
    }
    std::printf("result: applied (%u)\n", result);
  } else if (result == kPatchFolderInUse) {
    // Kept apart from the failures below, because FolderAfterFailure may start recovery, and the
    // journal it would act on could belong to the other run.
    std::printf("another run works on the folder; it was left alone\n");
    std::printf("result: folder in use (%u)\n", result);
  } else {
    std::printf("%s\n", FolderAfterFailure(folder_path, loaded).c_str());
    if (record.error.empty()) {
      std::printf("result: failed (%u)\n", result);
    } else {
      std::printf("result: failed, %s (%u)\n", record.error.c_str(), result);
    }
  }
  // Status 1 covers a failed run even if recovery then brought the folder to the new version; the
  // printed line tells the difference.
  return result == kPatchApplied ? 0 : 1;
}

// ---- --list ----

std::string SizeText(uint64_t size, bool present) { return present ? std::to_string(size) : "-"; }

std::string Md5Text(const engine::Md5Digest& digest, bool present) {
  return present ? engine::Md5Hex(digest) : "-";
}

int List(const std::string& patch) {
  engine::MappedFile file;
  std::vector<engine::PatchEntry> entries;
  if (std::string error = ReadDirectory(patch, file, entries); !error.empty()) {
    return Failure(error);
  }
  for (const engine::PatchEntry& entry : entries) {
    // A new file has no old side and a deleted one no new side; a delta has both. The missing side
    // is shown as "-", so the columns keep their places.
    bool has_old = entry.operation != engine::Operation::kNew;
    bool has_new = entry.operation != engine::Operation::kDelete;
    const char* operation = entry.operation == engine::Operation::kNew     ? "new"
                            : entry.operation == engine::Operation::kDelta ? "delta"
                                                                           : "delete";
    // 32 columns are the length of an MD5 in hex. The name comes last because it varies in length
    // and may hold spaces. The temporary strings behind the c_str() calls live until printf
    // returns.
    std::printf("%-6s %c %14s %-32s %14s %-32s %s\n", operation,
                (entry.attributes & engine::kExecutable) ? 'x' : '-',
                SizeText(entry.old_size, has_old).c_str(), Md5Text(entry.old_md5, has_old).c_str(),
                SizeText(entry.new_size, has_new).c_str(), Md5Text(entry.new_md5, has_new).c_str(),
                entry.path.c_str());
  }
  return 0;
}

// ---- --verify ----

// How the file at `path` differs from what the patch expects of it; empty
// when it does not.
std::string Difference(const std::string& path, const engine::PatchEntry& entry) {
  bool wants_old = entry.operation != engine::Operation::kNew;
  ravelin::FileKind kind;
  if (ravelin::Status found = ravelin::GetFileKind(path, kind); !found.ok()) {
    if (found.code() != ravelin::StatusCode::kNotFound) {
      // The message is "PATH: the system's reason"; the path is said already.
      return "cannot be read: " + found.message().substr(path.size() + 2);
    }
    // Absence is what the patch expects of a file it adds, and a difference for one it changes or
    // deletes.
    return wants_old ? "missing" : "";
  }
  if (kind != ravelin::FileKind::kFile) return "not a file";
  engine::MappedFile file;
  if (engine::MaybeError error =
          engine::MappedFile::OpenForReading(path, engine::PatchErrorNumber::kReadFailure, file)) {
    return Explain("cannot be read", *error);
  }
  // Computed even when the size already differs, because the message for other contents quotes it.
  engine::Md5Digest md5 = engine::Md5Of(file.data(), file.size());
  bool is_old = wants_old && file.size() == entry.old_size && md5 == entry.old_md5;
  bool is_new = entry.operation != engine::Operation::kDelete && file.size() == entry.new_size &&
                md5 == entry.new_md5;
  // The old version is tested first, so an entry whose old and new contents are equal counts as a
  // match. "Already the new version" is a difference too, and makes Verify return 1.
  if (is_old) return "";
  if (is_new) return "already the new version";
  std::string found = "size " + std::to_string(file.size()) + ", MD5 " + engine::Md5Hex(md5);
  if (!wants_old) return "is there (" + found + "); the patch adds it";
  return "other contents (" + found + "; expected size " + std::to_string(entry.old_size) +
         ", MD5 " + engine::Md5Hex(entry.old_md5) + ")";
}

int Verify(const std::string& folder, const std::string& patch) {
  engine::MappedFile file;
  std::vector<engine::PatchEntry> entries;
  if (std::string error = ReadDirectory(patch, file, entries); !error.empty()) {
    return Failure(error);
  }
  ravelin::FileKind kind;
  // The folder is checked before its files. Without this, a patch that only adds files would match
  // a folder that does not exist, since each absent file would look right.
  if (ravelin::Status found = ravelin::GetFileKind(folder, kind); !found.ok()) {
    return Failure("cannot read the folder " + found.message());
  }
  if (kind != ravelin::FileKind::kFolder) {
    return Failure("cannot read the folder " + folder + ": not a folder");
  }
  // Trailing slashes are dropped so that "game//" and "a" join as "game/a"; the size test keeps
  // "/" from becoming empty. Messages go on using `folder` as it was typed.
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  int differences = 0;
  // The loop goes on after a difference, so one run lists them all. Just the files named in the
  // patch are looked at: others in the folder go unnoticed, and a patch without entries matches
  // any readable folder.
  for (const engine::PatchEntry& entry : entries) {
    // Names are found whatever their letter case, as the library finds them.
    std::string path = ravelin::HostPath(base + "/" + entry.path);
    std::string difference = Difference(path, entry);
    if (difference.empty()) continue;
    std::printf("%s: %s\n", entry.path.c_str(), difference.c_str());
    ++differences;
  }
  if (differences > 0) return 1;
  std::printf("%s matches\n", folder.c_str());
  return 0;
}

// ---- building ----

int Build(const std::string& old_folder, const std::string& new_folder, const std::string& out,
          const engine::BuildOptions& options) {
  engine::BuildSummary summary;
  std::string error = engine::BuildPatch(old_folder, new_folder, out, options, summary);
  if (!error.empty()) return Failure(error);
  // Unchanged files are left out of the sum. A patch that changes nothing is still a success with
  // status 0; the warning goes to stderr, apart from the summary on stdout.
  bool changes_nothing = summary.added + summary.changed + summary.removed == 0;
  if (changes_nothing) {
    std::fprintf(stderr, "%s: warning: %s and %s hold the same files; the patch changes nothing\n",
                 kProgram, old_folder.c_str(), new_folder.c_str());
  }
  // The whole files are part of the changed count, not added to it. The cast gives %llu exactly
  // the type it reads.
  std::printf("%d added, %d changed (%d whole), %d removed, %d unchanged; %llu bytes%s\n",
              summary.added, summary.changed, summary.changed_whole, summary.removed,
              summary.unchanged, static_cast<unsigned long long>(summary.patch_size),
              changes_nothing ? "; the patch changes nothing" : "");
  return 0;
}

}  // namespace

// Reads the arguments from left to right, options and names in any order, and checks combinations
// only after the loop, when the mode is known. --help and --version answer as soon as they are
// reached, so a wrong option before them is reported instead.
int main(int argc, char** argv) {
  engine::BuildOptions options;
  std::string mode;  // "", "--apply", "--list" or "--verify"
  std::string library;
  std::vector<std::string> build_options_given;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (argument == "--version") {
      std::printf("%s %s\n", kProgram, RAVELIN_VERSION_TEXT);
      return 0;
    }
    if (argument == "--apply" || argument == "--list" || argument == "--verify") {
      // Repeating the same mode is accepted; two different ones are refused.
      if (!mode.empty() && mode != argument) {
        return UsageError("\"" + mode + "\" and \"" + argument + "\" do not go together");
      }
      mode = argument;
    } else if (argument == "--level" || argument == "--whole-level" || argument == "--threads" ||
               argument == "--library") {
      if (i + 1 >= argc) return UsageError("option \"" + argument + "\" needs a value");
      // The next argument is the value whatever it looks like: "--level --help" complains of the
      // bad value "--help" and shows no help.
      std::string value = argv[++i];
      if (argument == "--library") {
        library = value;
        continue;
      }
      build_options_given.push_back(argument);
      int number = ParseNumber(value);
      bool is_level = argument != "--threads";
      // A negative number is ParseNumber's refusal. "--level 0" and "--level 23" fail the level
      // range, while "--threads 0" passes; "--threads 1001" fails the last test.
      if (number < 0 || (is_level && (number < 1 || number > 22)) || number > 1000) {
        return UsageError("bad value for \"" + argument + "\": \"" + value + "\"" +
                          (is_level ? " (1 to 22)" : " (0 to 1000)"));
      }
      if (argument == "--level") {
        options.level = number;
      } else if (argument == "--whole-level") {
        options.whole_level = number;
      } else {
        options.threads = number;
      }
    } else if (argument.size() > 1 && argument[0] == '-') {
      // A lone "-" does not come here: it is one character long and is taken as a file name.
      return UsageError("unknown option \"" + argument + "\"");
    } else {
      arguments.push_back(argument);
    }
  }
  // Waits until after the loop, since the mode may follow the option, as in "--level 5 --list
  // p.rtp". The first build option given is the one named.
  if (!mode.empty() && !build_options_given.empty()) {
    return UsageError("\"" + build_options_given[0] + "\" does not go with \"" + mode + "\"");
  }
  // An empty --library value counts as not given, and Apply then searches for the library itself.
  if (!library.empty() && mode != "--apply") {
    return UsageError("\"--library\" goes with \"--apply\" only");
  }
  // One name for --list, three for building, two for --apply and --verify. The exact match here is
  // what keeps the indexes into `arguments` below in range.
  size_t wanted = mode == "--list" ? 1 : mode.empty() ? 3 : 2;
  if (arguments.size() != wanted) {
    const char* expected = mode == "--list"    ? "--list takes PATCH"
                           : mode.empty()      ? "expected OLD_DIR NEW_DIR OUT.rtp"
                           : mode == "--apply" ? "--apply takes DIR and PATCH"
                                               : "--verify takes DIR and PATCH";
    return UsageError(expected);
  }
  if (mode == "--apply") return Apply(arguments[0], arguments[1], library);
  if (mode == "--list") return List(arguments[0]);
  if (mode == "--verify") return Verify(arguments[0], arguments[1]);
  return Build(arguments[0], arguments[1], arguments[2], options);
}
