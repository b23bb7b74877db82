// ravelin-publish: turns game releases into a patch host folder that a web
// or FTP server serves as it is, and checks an existing one.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "checksum/publisher_signature.h"
#include "patchengine/patch_api.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tools/patch_library_location.h"
#include "tools/publish/host_check.h"
#include "tools/publish/publish.h"
#include "tools/tool_errors.h"

namespace {

// Parses the command line and runs one of three jobs: making a key pair, checking an existing
// host, or publishing releases to one. The parsing loop in main fills one options object and a few
// local variables, and their combinations are judged only after the whole line has been read.
// Values that end up in file names are tested before a check or a publish starts, so a bad word
// stops the run with nothing touched. Both of those jobs report their steps through one Progress
// object, which has to be cleared before other text goes to the terminal.
constexpr char kProgram[] = "ravelin-publish";

// The text is joined from adjacent string literals, so RAVELIN_PATCH_LIBRARY_NAME must be a macro
// that expands to a literal, not a variable. The limits quoted here, such as 10 to 31 for
// --window-log, are written out again in the parser, so a change to one needs the same change to
// the other.
constexpr char kHelp[] =
    "Usage: ravelin-publish --host DIR --to NEW_GAME [--from OLD_GAME]... --site URL... [options]\n"
    "       ravelin-publish --check DIR [--from OLD_GAME]... [--to NEW_GAME] [--library FILE]\n"
    "                       [--public-key HEX]...\n"
    "       ravelin-publish --new-key FILE\n"
    "       ravelin-publish --help | --version\n"
    "\n"
    "The first form writes what the updater reads from a patch host into DIR, the\n"
    "folder the web server serves: manifests, checksum files, the updater's pieces,\n"
    "optional content and talk tables in DIR/zarnoth/, each patch archive in the\n"
    "folder of each site's path. Everything is written into DIR/.ravelin-publish-PID/\n"
    "first, checked, and then renamed into place (archives and pieces, then checksum\n"
    "files, then manifests); a failed run leaves DIR as it was.\n"
    "\n"
    "  --host DIR          the host root\n"
    "  --to NEW_GAME       the newest release's game folder; its version comes from\n"
    "                      its executables, as the updater reads it\n"
    "  --from OLD_GAME     an older release that players may have, repeatable: one\n"
    "                      cumulative archive each; none: only the manifests\n"
    "  --site URL          a \"site\" line of the game manifest, repeatable, in order:\n"
    "                      http://HOST/PATH, https://HOST/PATH or ftp://HOST/PATH;\n"
    "                      the archives go to\n"
    "                      DIR/PATH/ (at least one when an archive is published)\n"
    "  --edition TAG       an edition to publish for (pc, x1, x12, ...), repeatable;\n"
    "                      default: NEW_GAME's, from its xp1..xp4.key files\n"
    "  --language WORD     a language word (english, german, ..., server, beta),\n"
    "                      repeatable; default: NEW_GAME's, from its dialog.tlk\n"
    "                      (\"server\" for a dedicated server, \"beta\" for a beta client)\n"
    "  --plain NAME        a top-level file of NEW_GAME shipped whole in each archive\n"
    "                      instead of inside the binary patch, repeatable\n"
    "  --ini FILE          shipped as iniupdate.txt (INI changes)\n"
    "  --shortcut FILE     shipped as shortcut.txt (a shortcut to make)\n"
    "  --notes FILE        shipped as patch.txt (the patch notes shown after the patch)\n"
    "  --source FILE       shipped as 2dasource.zip\n"
    "  --talk-table LANGUAGE FILE\n"
    "                      DIR/zarnoth/LANGUAGE_dialog.zip holding FILE, and its .md5\n"
    "                      (a dedicated server's talk table), repeatable\n"
    "  --content FILE      the description of optional content: \"[name]\" sections with\n"
    "                      folder, key file, url and optionally size and time; without\n"
    "                      it an empty content manifest is written where there is none\n"
    "  --updater FILE      the updater: zarnoth/ravelin.ne_ and its version\n"
    "  --stub FILE         the stub: zarnoth/kestrel.ex_ and its version\n"
    "  --library FILE      the patch library: zarnoth/patchw32.dl_ and its MD5; also the\n"
    "                      library of the apply check (default: " RAVELIN_PATCH_LIBRARY_NAME
    " beside\n"
    "                      this program, else in ../lib/ravelin/ from its folder)\n"
    "  --config LANGUAGE FILE\n"
    "                      the updater's configuration file for LANGUAGE, repeatable;\n"
    "                      its version is its first line holding \"Version\" and \"=\"\n"
    "  --no-apply-check    do not apply each archive to a copy of each OLD_GAME\n"
    "  --window-log N      the largest delta window, 2^N bytes (10 to 31, default 31);\n"
    "                      larger files are sent whole\n"
    "  --sign KEY_FILE     signs what the run publishes with the secret key of\n"
    "                      KEY_FILE (from --new-key; readable by you only): a NAME.sig\n"
    "                      beside each archive, piece, package archive and talk\n"
    "                      table, a signature line at the end of each manifest, with\n"
    "                      the time SOURCE_DATE_EPOCH or the clock; the checks of\n"
    "                      the run then check every signature of the host; once a\n"
    "                      host is signed, a run without --sign is refused\n"
    "\n"
    "Keys of the autopatcher manifest not given in a run keep the host's values.\n"
    "\n"
    "  --check DIR         checks an existing host without changing it: every\n"
    "                      manifest, archive, checksum and piece; with --from and\n"
    "                      --to also that each archive turns each OLD_GAME into\n"
    "                      NEW_GAME. One line per problem, or \"DIR: the host is\n"
    "                      complete\"\n"
    "  --public-key HEX    with --check: every signature must be valid for this\n"
    "                      public key (64 hexadecimal digits, as --new-key printed\n"
    "                      it) or for another one given, repeatable\n"
    "\n"
    "  --new-key FILE      makes a publisher's key pair: the secret key into the new\n"
    "                      file FILE (readable by you only; an existing file is\n"
    "                      never replaced), the public key printed alone on\n"
    "                      standard output\n"
    "\n"
    "Exit status: 0 done, 1 failed or problems found, 2 wrong usage.\n";

// These two bind the program name to the shared helpers. Their result is returned straight from
// main, so it becomes the exit status.
int UsageError(const std::string& message) { return ravelin::tools::UsageError(kProgram, message); }
int Failure(const std::string& message) { return ravelin::tools::Failure(kProgram, message); }

// Steps on a terminal: one line rewritten in place; otherwise a line each.
class Progress {
 public:
  // Standard error is what gets tested, because the steps are written there; redirecting standard
  // output alone keeps the rewritten line.
  Progress() : terminal_(isatty(fileno(stderr)) != 0) {}
  // Covers the early returns of main, so that the shell prompt does not land behind a leftover
  // step.
  ~Progress() { Clear(); }
  void Step(std::string_view line) {
    if (!terminal_) {
      // A string_view need not end in a null byte, so its length is passed along as the precision.
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      return;
    }
    // Cut to 99 bytes because the carriage return goes back only to the start of the current
    // screen row; the upper rows of a wrapped line would stay behind.
    std::string shown(line.substr(0, 99));
    // Return to the first column, erase to the end of the row, then write; without the erase, a
    // short step would leave the tail of a longer one visible.
    std::fprintf(stderr, "\r\033[K%s", shown.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  // Does nothing when no step is on show, so it can be called repeatedly and before any output.
  // When standard error is not a terminal, nothing is ever erased, as each step already has its
  // own line.
  void Clear() {
    if (terminal_ && shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  bool terminal_;
  bool shown_ = false;
};

// Spelled out instead of using isalpha, whose answer depends on the locale; only these ASCII
// letters may reach a file name.
const std::string kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string kDigits = "0123456789";

// True when the text has at least one character and each one is in the given set. With letters and
// digits "x12" passes, while "x-1" fails at the dash and an empty text fails at once.
bool IsWord(const std::string& text, const std::string& characters) {
  return !text.empty() && text.find_first_not_of(characters) == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  ravelin::publish::PublishOptions options;
  std::string check_host;
  std::string new_key;
  std::vector<std::string> public_keys;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& argument = args[i];
    // Takes the next word as it stands and moves the shared index i onto it, so the loop's own
    // increment then steps past it. It returns false, with i unchanged, when the option is the
    // last word.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    // Needs two more words. With the option at index 4 it takes 5 and 6 and leaves i at 6, so the
    // loop goes on at 7.
    auto pair = [&](std::vector<std::pair<std::string, std::string>>& out) {
      if (i + 2 >= args.size()) return false;
      out.emplace_back(args[i + 1], args[i + 2]);
      i += 2;
      return true;
    };
    // Appends, so repeated options keep their order on the command line; an option read through
    // value alone keeps its last occurrence.
    auto list = [&](std::vector<std::string>& out) {
      std::string one;
      if (!value(one)) return false;
      out.push_back(one);
      return true;
    };
    // Stays true for options without a value; the test at the end of the loop body turns a false
    // from any of the helpers into one usage error.
    bool ok = true;
    // Answered as soon as it is met: words after it are not looked at, but an error in an earlier
    // word has already ended the run.
    if (argument == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (argument == "--version") {
      std::printf("%s %s\n", kProgram, RAVELIN_VERSION_TEXT);
      return 0;
    } else if (argument == "--host") {
      ok = value(options.host);
    } else if (argument == "--check") {
      ok = value(check_host);
    } else if (argument == "--new-key") {
      ok = value(new_key);
    } else if (argument == "--sign") {
      ok = value(options.signing_key);
    } else if (argument == "--public-key") {
      ok = list(public_keys);
    } else if (argument == "--to") {
      ok = value(options.newest);
    } else if (argument == "--from") {
      ok = list(options.older);
    } else if (argument == "--site") {
      ok = list(options.sites);
    } else if (argument == "--edition") {
      ok = list(options.editions);
    } else if (argument == "--language") {
      ok = list(options.languages);
    } else if (argument == "--plain") {
      ok = list(options.plain);
    } else if (argument == "--ini") {
      ok = value(options.ini);
    } else if (argument == "--shortcut") {
      ok = value(options.shortcut);
    } else if (argument == "--notes") {
      ok = value(options.notes);
    } else if (argument == "--source") {
      ok = value(options.source);
    } else if (argument == "--talk-table") {
      ok = pair(options.talk_tables);
    } else if (argument == "--content") {
      ok = value(options.content);
    } else if (argument == "--updater") {
      ok = value(options.updater);
    } else if (argument == "--stub") {
      ok = value(options.stub);
    } else if (argument == "--library") {
      ok = value(options.library);
    } else if (argument == "--config") {
      ok = pair(options.configs);
    } else if (argument == "--no-apply-check") {
      options.apply_check = false;
    } else if (argument == "--window-log") {
      std::string text;
      ok = value(text);
      if (ok) {
        // At most two digits are let through to std::stoi, which therefore cannot throw for bad or
        // overflowing text. Anything else becomes -1, which the range test below refuses: "9"
        // gives 9 and "abc" gives -1, and both end in the same message.
        bool digits = !text.empty() && text.size() <= 2 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
        options.window_log = digits ? std::stoi(text) : -1;
        if (options.window_log < 10 || options.window_log > 31) {
          return UsageError("--window-log takes a number from 10 to 31, not \"" + text + "\"");
        }
      }
    } else {
      return UsageError("unknown option \"" + argument + "\"");
    }
    if (!ok) return UsageError(argument + " needs a value");
  }

  if (!new_key.empty()) {
    // Exactly two words, the option and its file, are allowed, so a key is never made as a side
    // effect of a publish or a check.
    if (args.size() != 2) return UsageError("--new-key FILE goes alone");
    ravelin::Ed25519PublicKey public_key;
    // The public key is filled in by the call and may be printed only once the status is ok.
    if (ravelin::Status status = ravelin::WriteNewKeyPair(new_key, public_key); !status.ok()) {
      return Failure(status.message());
    }
    // Standard output holds the public key alone, for a script to take.
    std::printf("%s\n", ravelin::PublicKeyText(public_key).c_str());
    std::fprintf(stderr,
                 "%s: the secret key is in %s, readable by you only; keep it and its backups "
                 "off the patch host\n",
                 kProgram, new_key.c_str());
    return 0;
  }

  // Tested here so that a name with a folder in it stops the run before any archive is built.
  for (const std::string& name : options.plain) {
    if (!ravelin::IsBareFileName(name)) {
      return UsageError("--plain " + name +
                        ": only a top-level file can be shipped whole (members are unpacked "
                        "without folders)");
    }
  }
  // Editions and languages become parts of file names on the host.
  for (const std::string& edition : options.editions) {
    if (!IsWord(edition, kLetters + kDigits)) {
      return UsageError("--edition takes a tag of letters and digits (pc, x1, x12), not \"" +
                        edition + "\"");
    }
  }
  // Digits are refused here, unlike in an edition: "x1" is a valid edition but not a valid
  // language.
  for (const std::string& language : options.languages) {
    if (!IsWord(language, kLetters)) {
      return UsageError("--language takes a word of letters, not \"" + language + "\"");
    }
  }
  for (const auto& [language, file] : options.configs) {
    if (!IsWord(language, kLetters)) {
      return UsageError("--config takes a word of letters, not \"" + language + "\"");
    }
  }
  // The word becomes the start of LANGUAGE_dialog.zip, so a slash or dots in it could lead to a
  // path outside the intended folder.
  for (const auto& [language, file] : options.talk_tables) {
    if (!IsWord(language, kLetters)) {
      return UsageError("--talk-table takes a word of letters, not \"" + language + "\"");
    }
  }
  std::string looked_in;
  // Kept apart from options.library, which stays empty when --library was not given: a library
  // found by the search serves the checks without counting as one the user named.
  options.check_library = options.library.empty() ? ravelin::tools::FindPatchLibrary(
                                                        RAVELIN_PATCH_LIBRARY_NAME, looked_in)
                                                  : options.library;

  // Parsed before the mode is chosen, so a malformed key is a usage error in either mode; the
  // publish path below then refuses even well-formed ones.
  std::vector<ravelin::Ed25519PublicKey> keys;
  for (const std::string& text : public_keys) {
    ravelin::Ed25519PublicKey key;
    if (!ravelin::ParsePublicKeyText(text, key)) {
      return UsageError("--public-key takes 64 hexadecimal digits, not \"" + text + "\"");
    }
    keys.push_back(key);
  }

  Progress progress;
  // Holds a reference to progress, so it may be called only while main is running; both the check
  // and the publish receive it.
  auto step = [&](std::string_view line) { progress.Step(line); };

  if (!check_host.empty()) {
    if (!options.host.empty()) return UsageError("--check and --host do not go together");
    if (!options.signing_key.empty()) {
      return UsageError("--check takes the public key (--public-key), not --sign");
    }
    // Older releases are checked by turning them into the newest one, so --from has no target
    // without --to. The reverse is allowed: --to alone sets just the newest release.
    if (!options.older.empty() && options.newest.empty()) {
      return UsageError("--check with --from needs --to as well");
    }
    ravelin::publish::CheckOptions check;
    check.library_path = options.check_library;
    check.publisher_keys = keys;
    if (!options.newest.empty()) {
      check.newest.folder = options.newest;
      // An empty string means success, and the version arrives through the second argument. Both
      // reads come before the scratch folder is made, so a failure here leaves nothing to remove.
      if (std::string why =
              ravelin::publish::ReadReleaseVersion(options.newest, check.newest.version);
          !why.empty()) {
        return Failure(why);
      }
      for (const std::string& folder : options.older) {
        ravelin::publish::ReleaseFolder release{folder, ""};
        if (std::string why = ravelin::publish::ReadReleaseVersion(folder, release.version);
            !why.empty()) {
          return Failure(why);
        }
        check.older.push_back(release);
      }
    }
    // The scratch folder goes where the system keeps temporary files
    // (TMPDIR, else /tmp).
    std::error_code no_temp;
    // The overload with an error code does not throw; when it fails, the path it returns is empty,
    // hence the fallback on the next line.
    std::string temp = std::filesystem::temp_directory_path(no_temp).string();
    if (no_temp) temp = "/tmp";
    std::string pattern = temp + "/ravelin-publish-check-XXXXXX";
    // mkdtemp replaces the six X characters inside pattern itself and returns a pointer into it,
    // so pattern must be a writable string that outlives scratch. The folder is new and open to
    // its owner only, so parallel checks do not share one.
    const char* scratch = mkdtemp(pattern.data());
    if (!scratch) return Failure("cannot make a scratch folder in " + temp);
    check.scratch_folder = scratch;
    check.progress = step;
    std::vector<std::string> problems =
        ravelin::publish::CheckHost(ravelin::publish::HostView{check_host, ""}, check);
    std::error_code ignored;
    // Runs whether or not problems were found. An error while removing is dropped on purpose,
    // because it says nothing about the host and must not change the exit status.
    std::filesystem::remove_all(check.scratch_folder, ignored);
    progress.Clear();
    // Problems are the result of a check, so they go to standard output, one per line, where a
    // script can read them apart from the steps on standard error.
    for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
    if (!problems.empty()) return 1;
    std::printf("%s: the host is complete\n", check_host.c_str());
    return 0;
  }

  // Reached when neither a key nor a check was asked for, so publishing is the default job and
  // --host becomes compulsory.
  if (options.host.empty()) return UsageError("--host DIR is needed (or --check DIR)");
  if (!keys.empty()) {
    return UsageError("--public-key goes with --check; a run with --sign checks its own key");
  }
  if (options.newest.empty()) return UsageError("--to NEW_GAME is needed");
  options.progress = step;
  // The current step is erased first so that the note starts on an empty row; the next step then
  // draws itself below the note.
  options.note = [&](std::string_view line) {
    progress.Clear();
    std::fprintf(stderr, "%s: note: %.*s\n", kProgram, static_cast<int>(line.size()), line.data());
  };
  ravelin::publish::PublishResult result = ravelin::publish::Publish(options);
  progress.Clear();
  if (!result.ok()) {
    // Here the problems explain a failed run, so they go to standard error ahead of the closing
    // error message, unlike the findings of --check.
    for (const std::string& problem : result.problems) {
      std::fprintf(stderr, "%s\n", problem.c_str());
    }
    return Failure(result.error);
  }
  std::printf("%s: published %s\n", options.host.c_str(), options.newest.c_str());
  return 0;
}
